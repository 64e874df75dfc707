// Quasistatic stepper operations of the models this build does not hold: conductivity updates
// from radiation, fluid and particle densities, the discharge path, surface coupling and the
// moving point-charge fields. Run control stops every run that would call them before the
// stepper is built (the program's missing-model checks); they leave the state unchanged.
#include "fem/FEMStepperQS.h"

namespace kirvo {

void FEMStepperQS::MarkDischargedNodes() {}
void FEMStepperQS::UpdateConductivity() {}
void FEMStepperQS::UpdateConductivity2() {}
void FEMStepperQS::RebuildRows() {}
void FEMStepperQS::RebuildRows2() {}
void FEMStepperQS::FieldsToSurface() {}
void FEMStepperQS::RebuildDischarged() {}

std::vector<double> FEMStepperQS::PointRezediElectricField(const std::vector<double>&,
                                                           const std::vector<double>&, double,
                                                           int) {
    return {0.0, 0.0, 0.0};
}

std::vector<double> FEMStepperQS::PointRezediMagneticField(const std::vector<double>&,
                                                           const std::vector<double>&, double,
                                                           int) {
    return {0.0, 0.0, 0.0};
}

std::vector<double> FEMStepperQS::PointRezediVectorPotential(const std::vector<double>&,
                                                             const std::vector<double>&, double,
                                                             int) {
    return {0.0, 0.0, 0.0};
}

double FEMStepperQS::PointRezediPotential(const std::vector<double>&, const std::vector<double>&,
                                          double, int) {
    return 0.0;
}

} // namespace kirvo
