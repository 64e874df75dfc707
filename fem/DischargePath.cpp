#include "fem/DischargePath.h"

#include "fem/FEMStepperBase.h"
#include "model/femRezedi.h"
#include "run/RunState.h"

#include <mpi.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <vector>

namespace kirvo {

namespace {

void femBarrier() {
    if (femComm != MPI_COMM_NULL) {
        MPI_Barrier(femComm);
    }
}

int femSize() {
    int size = 1;
    if (femComm != MPI_COMM_NULL) {
        MPI_Comm_size(femComm, &size);
    }
    return size;
}

} // namespace

std::mt19937& dischargeGenerator() {
    static std::mt19937 generator; // default seed 5489
    return generator;
}

DischargePath::DischargePath(FEMStepperBase& s) : stepper(s) {
    const auto seed = static_cast<std::uint32_t>(static_cast<unsigned long long>(std::time(nullptr)) +
                                                 static_cast<unsigned long long>(std::rand() % 1000) +
                                                 static_cast<unsigned long long>(worldRank));
    dischargeGenerator().seed(seed);
}

void DischargePath::Check() {
    *logStream << '\n'
               << starLine << '\n'
               << "Beginning Discharge Path Check" << '\n'
               << starLine << '\n'
               << '\n';
    femRezedi& m = *stepper.model;
    std::vector<int> chosen;
    if (worldRank == rootRank) {
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        const int n = static_cast<int>(m.nodes.size());
        for (int a = 0; a < n; ++a) {
            bool near = false;
            double d = 1.0;
            if (static_cast<std::size_t>(a) < m.nodeNeighbours.size()) {
                for (int g : m.nodeNeighbours[static_cast<std::size_t>(a)]) {
                    if (chosenNodes.contains(g)) {
                        near = true;
                        d = fieldEnhancement;
                    }
                }
            }
            const double ex = stepper.NodeValue(a, 1);
            const double ey = stepper.NodeValue(a, 2);
            const double ez = stepper.NodeValue(a, 3);
            const double e = std::sqrt(ex * ex + ey * ey + ez * ez);
            const std::vector<double> props = m.MaterialProperties(a, -1, stepper.time);
            const double h = props.size() > 2 ? props[2] : 0.0;
            const bool boundary = m.boundaryNodes.contains(a);
            double t = 0.0;
            // A node without a positive breakdown field is never chosen (the deck reader
            // refuses such a material when the discharge model is on).
            if (!boundary && h > 0.0) {
                if (near) {
                    t = std::max(0.0, 1.0 - std::exp(-(e - h * d) / (h * d)));
                } else if (e > h) {
                    t = 1.0 - std::exp(-(e - h) / h);
                }
            }
            const double u = uniform(dischargeGenerator());
            if (t > u) {
                chosen.push_back(a);
            }
        }
    }
    if (femSize() > 1) {
        femBarrier();
        int count = static_cast<int>(chosen.size());
        MPI_Bcast(&count, 1, MPI_INT, 0, femComm);
        chosen.resize(static_cast<std::size_t>(count));
        femBarrier();
        MPI_Bcast(chosen.data(), count, MPI_INT, 0, femComm);
        femBarrier();
    }
    for (int a : chosen) {
        chosenNodes.insert(a);
    }
    femBarrier();
}

void markDischargedNodes(FEMStepperBase& s) {
    if (s.dischargePath == nullptr) {
        return;
    }
    for (int n : s.dischargePath->chosenNodes) {
        s.DischargedNodes.insert(n);
        s.ChannelNodes.insert(n);
    }
}

} // namespace kirvo
