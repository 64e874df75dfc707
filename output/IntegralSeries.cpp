/*
 * Turns the state of the field solver into one output block per call: first the field values of
 * the nodes, then the radiation columns, then the integral rows. writeIntegrals gathers a node's
 * values once in a struct that feeds the text columns and, in node table form, the binary record
 * as well, so both show the same numbers. Material and radiation terms come through the callbacks
 * in resultSources, and one that is not set counts as 0. Between calls the code relies on
 * firstIntegralCall, integralNodeCount, femOutputCount and the dose totals in the model. Writing
 * the radiation rows is what advances those totals, so a second call for the same step would add
 * its dose twice.
 */
#include "output/IntegralSeries.h"

#include "fem/FEMStepperBase.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "output/OutputState.h"
#include "output/ResultLayout.h"
#include "output/SolnBinWriter.h"
#include "run/RunState.h"

#include <array>
#include <iomanip>
#include <string>
#include <vector>

namespace kirvo {
namespace {

// The femREZEDI columns of one node.
struct FieldNodeValues {
    double potential = 0;
    std::array<double, 3> e{};
    std::array<double, 3> b{}; // full-wave stepper only
    std::array<double, 3> j{};
    double sigma = 0;
    // 1 for a channel or discharged node, 0 for the rest.
    int arcNode = 0;
    double energyDensity = 0;
    double chargeDensity = 0;
};

// Reads the node's columns at time t; materialMissing is set when no material evaluator is
// installed, in which case the material terms are 0.
FieldNodeValues fieldNodeValues(FEMStepperBase& stepper, femRezedi& model, int node, double t,
                                bool& materialMissing) {
    FieldNodeValues v;
    // NodeValue is read by component: 0 is the potential, 1 to 3 the electric field and 4, further
    // down, the charge density.
    v.potential = stepper.NodeValue(node, 0);
    for (int c = 0; c < 3; ++c) {
        v.e[static_cast<std::size_t>(c)] = stepper.NodeValue(node, c + 1);
    }
    // Without the full-wave stepper b keeps its zeros. The text output then leaves the columns
    // out, while the binary record still receives the zeros.
    if (fullWave) {
        for (int c = 0; c < 3; ++c) {
            v.b[static_cast<std::size_t>(c)] = stepper.NodeMagneticField(node, c + 1);
        }
    }
    std::vector<double> material;
    if (resultSources.materialProperties) {
        material = resultSources.materialProperties(model, node, t);
    } else {
        materialMissing = true;
    }
    // The evaluator's first entry is taken as permittivity and the second as conductivity. A
    // shorter result leaves the missing one at 0.
    const double permittivity = material.size() > 0 ? material[0] : 0.0;
    const double conductivity = material.size() > 1 ? material[1] : 0.0;
    // The order decides for a node that is in both sets: it gets the channel conductivity. In
    // either case the material's conductivity is replaced, while its permittivity still enters the
    // energy density.
    if (stepper.ChannelNodes.contains(node)) {
        v.sigma = channelConductivity;
        v.arcNode = 1;
    } else if (stepper.DischargedNodes.contains(node)) {
        v.sigma = postArcConductivity;
        v.arcNode = 1;
    } else {
        v.sigma = conductivity;
    }
    double e2 = 0;
    for (std::size_t c = 0; c < 3; ++c) {
        // Current density is sigma times the field, and the energy density is half the
        // permittivity times the squared field. With sigma 2, permittivity 4 and E = (3, 0, 4), j
        // is (6, 0, 8), e2 is 25 and the energy density 50.
        v.j[c] = v.sigma * v.e[c];
        e2 += v.e[c] * v.e[c];
    }
    v.energyDensity = 0.5 * permittivity * e2;
    v.chargeDensity = stepper.NodeValue(node, 4);
    return v;
}

// Values in declaration order: Potential, E, [B], J, Sigma, ArcNode, EnDens, ChDens.
void putFieldValues(std::ostream& os, const FieldNodeValues& v) {
    // Both output forms share this order, so the node table labels in writeIntegrals must follow
    // it: 11 values per node, or 14 with the magnetic field.
    putReal(os, v.potential);
    for (double x : v.e) {
        putReal(os, x);
    }
    if (fullWave) {
        for (double x : v.b) {
            putReal(os, x);
        }
    }
    for (double x : v.j) {
        putReal(os, x);
    }
    putReal(os, v.sigma);
    putInteger(os, v.arcNode);
    putReal(os, v.energyDensity);
    putReal(os, v.chargeDensity);
}

// Copies the gathered values without computing anything again. xyz must hold at least three
// coordinates.
NodeSolutionRecord solutionRecord(int node, const std::vector<double>& xyz,
                                  const FieldNodeValues& v) {
    NodeSolutionRecord r;
    r.node = node;
    r.x = xyz[0];
    r.y = xyz[1];
    r.z = xyz[2];
    r.potential = v.potential;
    r.ex = v.e[0];
    r.ey = v.e[1];
    r.ez = v.e[2];
    r.bx = v.b[0];
    r.by = v.b[1];
    r.bz = v.b[2];
    r.jx = v.j[0];
    r.jy = v.j[1];
    r.jz = v.j[2];
    r.sigma = v.sigma;
    r.arcNode = v.arcNode;
    r.energyDensity = v.energyDensity;
    r.chargeDensity = v.chargeDensity;
    return r;
}

// The radREZEDI columns of node L; adds this call's dose increments to the totals first.
void putRadiationValues(std::ostream& os, FEMStepperBase& stepper, femRezedi& model, int node,
                        double t) {
    const auto& s = resultSources;
    // The flux has a second condition: it stays 0 unless evaluateFlux is set, even when its
    // callback is installed.
    const double transport = s.volumeSource ? s.volumeSource(model, node, t) : 0.0;
    const double flux = evaluateFlux && s.fluxDensity ? s.fluxDensity(model, node, -1, -1) : 0.0;
    const double iDose = s.ionizingDose ? s.ionizingDose(model, node) : 0.0;
    const double nonIDose = s.nonIonizingDose ? s.nonIonizingDose(model, node) : 0.0;
    const double let = s.linearEnergyTransfer ? s.linearEnergyTransfer(model, node) : 0.0;
    const auto i = static_cast<std::size_t>(node);
    // The rates are weighted with the step length, and the row then shows a total that includes
    // this step. A total of 6 with a rate of 2 and dt = 0.5 becomes 7. The arrays must already
    // cover this node, which writeIntegrals ensures beforehand.
    model.totalIonizingDose[i] += iDose * stepper.dt;
    model.totalNonIonizingDose[i] += nonIDose * stepper.dt;
    model.totalLet[i] += let * stepper.dt;
    for (double x : {transport, flux, iDose, model.totalIonizingDose[i], nonIDose,
                     model.totalNonIonizingDose[i], let, model.totalLet[i]}) {
        putReal(os, x);
    }
}

void logMissingMaterial() {
    *logStream << "No material evaluator: Sigma, JDens and EnDens of the field results are"
               << " written as 0 outside the discharge nodes" << '\n';
}

// The position in this list is also the index into stepper.integrals and integralStreams, so a
// title cannot be moved or inserted on its own.
constexpr std::array<const char*, 11> fullWaveTitles = {
    "Jx Information: In",    "Jy Information: In",    "Jz Information: In",
    "Jx Information: Out",   "Jy Information: Out",   "Jz Information: Out",
    "Jx Information: Total", "Jy Information: Total", "Jz Information: Total",
    "Rezedi Information",    "Transport Information"};
constexpr std::array<const char*, 2> quasistaticTitles = {"Rezedi Information",
                                                          "Transport Information"};

// One row of every integral series, its label line on the first call, and the log report.
void writeSeries(FEMStepperBase& stepper, double t, bool first) {
    std::ostream& log = *logStream;
    log << '\n';
    // Has to run before the loop, which reads stepper.integrals.
    stepper.ComputeIntegrals();
    const std::size_t count = fullWave ? fullWaveTitles.size() : quasistaticTitles.size();
    static const std::vector<double> none;
    for (std::size_t k = 0; k < count; ++k) {
        std::ostream& file = integralStreams[k];
        // A series the stepper did not supply is treated as empty: its file still gets a row,
        // holding the time alone, so the rows of all series stay in step.
        const std::vector<double>& values =
            k < stepper.integrals.size() ? stepper.integrals[k] : none;
        if (first) {
            file << "Time ";
        }
        log << (fullWave ? fullWaveTitles[k] : quasistaticTitles[k]) << '\n';
        for (std::size_t j = 0; j < values.size(); ++j) {
            // For three values the label line reads "Time Total", then B1 and B2, each after a
            // tab. Entry 0 is thus the total and the later entries are numbered from 1.
            const std::string label = j == 0 ? "Total" : "\tB" + std::to_string(j);
            log << label;
            if (first) {
                file << label;
            }
        }
        if (first) {
            file << '\n';
        }
        file << t;
        log << '\n';
        for (std::size_t j = 0; j < values.size(); ++j) {
            log << (j == 0 ? "" : "   ") << values[j];
            file << "   " << values[j];
        }
        file << '\n';
        // Flushed per row, so a finished step is handed to the file even if the run ends early.
        file.flush();
        log << "\n\n";
    }
    log.flush();
}

} // namespace

// An early return also skips the integrals and the dose totals and leaves firstIntegralCall set,
// so the first call that really writes still does the setup.
void writeIntegrals(FEMStepperBase& stepper) {
    if (minimalFileWriting || !writesResults()) {
        return;
    }
    femRezedi& model = resultModel(stepper);
    // blockT labels the blocks and the series rows, whereas the plain solver time t goes to the
    // material and radiation callbacks.
    const double blockT = blockTime(stepper);
    const double t = stepper.time;
    const int nodeCount = static_cast<int>(model.nodes.size());
    const auto nodeSlots = static_cast<std::size_t>(nodeCount);
    if (firstIntegralCall) {
        // The ElmerPost field blocks below write this many rows each time, so every block keeps
        // the size of the first one even if the model gains nodes later.
        integralNodeCount = nodeCount;
        if (model.radiationCoupled) {
            model.totalNonIonizingDose.assign(nodeSlots, 0.0);
            model.totalIonizingDose.assign(nodeSlots, 0.0);
            model.totalLet.assign(nodeSlots, 0.0);
        }
    }
    if (model.radiationCoupled && model.totalIonizingDose.size() < nodeSlots) {
        // Totals cover every node; a node the first call did not know starts from 0.
        model.totalNonIonizingDose.resize(nodeSlots, 0.0);
        model.totalIonizingDose.resize(nodeSlots, 0.0);
        model.totalLet.resize(nodeSlots, 0.0);
    }
    bool materialMissing = false;
    if (elmerOut) {
        // Advanced before the blocks are written and shared by the field and radiation files.
        // writeFluxTable uses the same counter without changing it.
        ++femOutputCount;
        *logStream << std::setprecision(6);
        writeTimeLine(femResultsStream, femOutputCount, blockT);
        for (int i = 0; i < integralNodeCount; ++i) {
            putFieldValues(femResultsStream,
                           fieldNodeValues(stepper, model, i, t, materialMissing));
            femResultsStream << '\n';
        }
        femResultsStream.flush();
        if (model.radiationCoupled) {
            *logStream << std::setprecision(6);
            writeTimeLine(radResultsStream, femOutputCount, blockT);
            for (int i = 0; i < nodeCount; ++i) {
                putRadiationValues(radResultsStream, stepper, model, i, t);
                radResultsStream << '\n';
            }
            radResultsStream.flush();
        }
    } else {
        std::vector<std::string> labels{"Potential", "Ex", "Ey", "Ez"};
        if (fullWave) {
            labels.insert(labels.end(), {"Bx", "By", "Bz"});
        }
        labels.insert(labels.end(),
                      {"Jx", "Jy", "Jz", "Sigma", "ArcNode", "EnergyDens", "RezediDens"});
        writeTableHead(femResultsStream, blockT, 12, labels, 15);
        std::vector<NodeSolutionRecord> records;
        for (int i = 0; i < nodeCount; ++i) {
            // A node outside every volume is logged and left out of the table, so row position is
            // not node number here; each row therefore starts with its node number. Skipped nodes
            // get no binary record either.
            if (!model.volumeNodes.contains(i)) {
                logAbsentNode(i);
                continue;
            }
            const auto& xyz = model.nodes[static_cast<std::size_t>(i)];
            const FieldNodeValues v = fieldNodeValues(stepper, model, i, t, materialMissing);
            writeRowStart(femResultsStream, i, xyz);
            putFieldValues(femResultsStream, v);
            femResultsStream << '\n';
            // Records are collected only when they will be wanted, and handed over as one step
            // after the text table is flushed.
            if (solnBin) {
                records.push_back(solutionRecord(i, xyz, v));
            }
        }
        femResultsStream.flush();
        if (solnBin && resultsWriter) {
            resultsWriter->WriteStep(blockT, fullWave, records);
        }
        if (model.radiationCoupled) {
            writeTableHead(radResultsStream, blockT, 12,
                           {"Transport", "FluxDens", "IDose", "TotalIDose", "NonIDose",
                            "TotalNonIDose", "LET", "TotalLET"},
                           15);
            // No node is skipped here, unlike in the field table, so the totals of every node
            // advance.
            for (int i = 0; i < nodeCount; ++i) {
                writeRowStart(radResultsStream, i, model.nodes[static_cast<std::size_t>(i)]);
                putRadiationValues(radResultsStream, stepper, model, i, t);
                radResultsStream << '\n';
            }
            radResultsStream.flush();
        }
    }
    // The flag is gathered over all nodes and reported once per call instead of once per node.
    if (materialMissing) {
        logMissingMaterial();
    }
    // The flag is passed on before it is cleared, because writeSeries needs it to put the label
    // line above the first row.
    writeSeries(stepper, blockT, firstIntegralCall);
    firstIntegralCall = false;
}

} // namespace kirvo
