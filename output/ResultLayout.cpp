#include "output/ResultLayout.h"

#include "fem/FEMStepperBase.h"
#include "model/ModelState.h"
#include "run/RunState.h"

#include <iomanip>

namespace kirvo {

void putReal(std::ostream& os, double value, int width) {
    os << std::left << std::scientific << std::setprecision(6) << std::setw(width) << value;
}

void putInteger(std::ostream& os, long long value, int width) {
    os << std::left << std::setw(width) << value;
}

int valueColumnCount(const std::vector<Declaration>& declarations) {
    int count = 0;
    for (const auto& d : declarations) {
        count += d.columns;
    }
    return count;
}

void writeCountLine(std::ostream& os, std::size_t nodeCount, std::size_t elementCount,
                    long long stepCount, const std::vector<Declaration>& declarations) {
    os << "   " << nodeCount << "   " << elementCount << "   " << valueColumnCount(declarations)
       << "   " << stepCount << " ";
    for (const auto& d : declarations) {
        os << std::left << std::setw(d.width) << d.text;
    }
    os << '\n';
}

void writeStartAndNodeLines(std::ostream& os, const std::vector<std::vector<double>>& nodes) {
    os << "#File started at: " << '\n';
    for (const auto& n : nodes) {
        os << "  ";
        for (int k = 0; k < 3; ++k) {
            putReal(os, n[static_cast<std::size_t>(k)]);
        }
        os << '\n';
    }
}

void writeTimeLine(std::ostream& os, int block, double time) {
    os << "#time      " << block << "     " << block << "  " << std::scientific
       << std::setprecision(9) << time << '\n';
}

void writeTableHead(std::ostream& os, double time, int timeDigits,
                    const std::vector<std::string>& labels, int labelWidth) {
    os << "\n******************************\n"
       << "***** Simulation Update ******\n"
       << "******************************\n";
    os << "\nCurrent time: " << std::scientific << std::setprecision(timeDigits) << time << '\n';
    os << "\nQuantities on the Nodes:\n";
    os << std::scientific << std::setprecision(2);
    os << std::left << std::setw(10) << "Node" << std::setw(15) << "x-location" << std::setw(15)
       << "y-location" << std::setw(15) << "z-location";
    for (const auto& label : labels) {
        os << std::setw(labelWidth) << label;
    }
    os << '\n';
    *logStream << std::setprecision(6);
}

void writeRowStart(std::ostream& os, int node, const std::vector<double>& coordinates) {
    putInteger(os, node, 10);
    for (int k = 0; k < 3; ++k) {
        putReal(os, coordinates[static_cast<std::size_t>(k)]);
    }
}

void logAbsentNode(int node) {
    *logStream << "Skipping output for node " << node << ", "
               << "this node was not present on the volume elements" << '\n';
}

femRezedi& resultModel(FEMStepperBase& stepper) {
    if (worldSize > 1 && stepper.globalModel != nullptr) {
        return *stepper.globalModel;
    }
    return *stepper.model;
}

double blockTime(const FEMStepperBase& stepper) {
    return fluidCyclesCoupled ? stepper.fluidTime : stepper.time;
}

bool writesResults() {
    return worldRank == rootRank;
}

} // namespace kirvo
