// What the flux tallies of a step become: the particle lists handed to surface charging, the
// process sums of the tallies on flux output steps, their node values and the blocks of
// picFLUX_results.dat. Every exchange is collective over femComm; the sums add the processes
// in rank order, so every run of the same deck gives the same numbers.
#include <mpi.h>

#include <algorithm>
#include <iomanip>
#include <ostream>
#include <string>

#include "fem/FEMStepperBase.h"
#include "mesh/ElementCounts.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "numerics/VectorOps.h"
#include "pic/PicState.h"
#include "pic/PicSupport.h"
#include "pic/femPIC.h"
#include "run/FatalRunError.h"
#include "run/RunState.h"

namespace kirvo {

using picdetail::femBarrier;

namespace {

const std::string fluxStars(37, '*');

// The root's verdict on the flux file, shared so that every process stops together.
void stopUnlessWritten(bool rootOk) {
    int ok = rootOk ? 1 : 0;
    MPI_Bcast(&ok, 1, MPI_INT, 0, femComm);
    if (ok == 0) {
        stopRunWith("The particle flux file picFLUX_results.dat could not be written", true);
    }
}

bool isRoot() {
    return hostRankIndex() == 0;
}

} // namespace

const std::vector<double>& femPIC::BoundaryFaceAreas() {
    const auto& faces = rezedi->boundaryFaces;
    if (boundaryFaceArea.size() == faces.size()) {
        return boundaryFaceArea;
    }
    boundaryFaceArea.assign(faces.size(), 0.0);
    const auto& P = rezedi->nodes;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const auto& f = faces[i];
        const auto at = [&](std::size_t k) -> const std::vector<double>& {
            return P[static_cast<std::size_t>(f[k])];
        };
        if (f.size() == 4 || f.size() == 5) {
            boundaryFaceArea[i] = TriangleArea(at(0), at(1), at(2));
        }
        if (f.size() == 5) {
            boundaryFaceArea[i] += TriangleArea(at(0), at(2), at(3));
        }
    }
    return boundaryFaceArea;
}

void femPIC::ClearFluxTallies() {
    const std::size_t R = environments.size() + 1;
    const std::size_t bfaces = rezedi->boundaryFaces.size();
    boundaryFaceParticles.assign(bfaces, {});
    boundaryFaceCopies.assign(bfaces, {});
    boundaryFaceFlux.assign(R, std::vector<double>(bfaces, 0.0));
    nodeFluxRows.assign(R, std::vector<double>(rezedi->nodes.size(), 0.0));
    femBarrier();
    const std::size_t elements = elementFaceLists.size();
    faceParticleLists.resize(elements);
    faceParticleCopies.resize(elements);
    faceRezediFlux.resize(R);
    for (auto& row : faceRezediFlux) {
        row.resize(elements);
    }
    for (std::size_t e = 0; e < elements; ++e) {
        const std::size_t faces = elementFaceLists[e].size();
        faceParticleLists[e].assign(faces, {});
        faceParticleCopies[e].assign(faces, {});
        for (std::size_t r = 0; r < R; ++r) {
            faceRezediFlux[r][e].assign(faces, 0.0);
        }
    }
    femBarrier();
}

void SurfFlux(const femPIC& pic) {
    std::ostream& log = *logStream;
    const auto& matches = pic.surfaceElementMatches;
    if (surfaceParticleLists.size() < matches.size()) {
        surfaceParticleLists.resize(matches.size());
    }
    const std::size_t S = surfaceParticleLists.size();
    // This process's list of every element, flattened in element order.
    std::vector<int> counts(S, 0);
    std::vector<std::uint64_t> own;
    // The copies of the same crossings, six numbers each (the last 1 for a kept copy).
    constexpr int copyWidth = 6;
    std::vector<double> ownCopies;
    // Emptied in place: the lists keep their room from step to step.
    surfaceParticleCopies.resize(S);
    for (auto& copies : surfaceParticleCopies) {
        copies.clear();
    }
    for (std::size_t s = 0; s < S; ++s) {
        surfaceParticleLists[s].clear();
        if (s >= matches.size() || matches[s].size() < 2) {
            continue;
        }
        const auto el = static_cast<std::size_t>(matches[s][0]);
        const auto f = static_cast<std::size_t>(matches[s][1]);
        if (matches[s][0] < 0 || el >= faceParticleLists.size()) {
            log << "Sizing issue in SurfFlux():"
                << " Code 0509 Z"
                << "\n";
            continue;
        }
        if (matches[s][1] < 0 || f >= faceParticleLists[el].size()) {
            log << "Sizing issue in SurfFlux():"
                << " Code 0509 W"
                << "\n";
            continue;
        }
        const auto& list = faceParticleLists[el][f];
        counts[s] = static_cast<int>(list.size());
        own.insert(own.end(), list.begin(), list.end());
        const bool copied = el < faceParticleCopies.size() && f < faceParticleCopies[el].size() &&
                            faceParticleCopies[el][f].size() == list.size();
        for (std::size_t k = 0; k < list.size(); ++k) {
            const BookedParticle b = copied ? faceParticleCopies[el][f][k] : BookedParticle{};
            ownCopies.insert(ownCopies.end(), {b.rezedi, b.mass, b.speedSquared, b.weight,
                                               b.timeStep, b.booked ? 1.0 : 0.0});
        }
    }
    const int P = picdetail::femSize();
    femBarrier();
    std::vector<int> allCounts(S * static_cast<std::size_t>(P), 0);
    MPI_Allgather(counts.data(), static_cast<int>(S), MPI_INT, allCounts.data(),
                  static_cast<int>(S), MPI_INT, femComm);
    std::vector<int> lengths(static_cast<std::size_t>(P), 0);
    std::vector<int> offsets(static_cast<std::size_t>(P), 0);
    int total = 0;
    for (int p = 0; p < P; ++p) {
        int n = 0;
        for (std::size_t s = 0; s < S; ++s) {
            n += allCounts[static_cast<std::size_t>(p) * S + s];
        }
        lengths[static_cast<std::size_t>(p)] = n;
        offsets[static_cast<std::size_t>(p)] = total;
        total += n;
    }
    // One exchange: each crossing's slot with its copy.
    struct Entry {
        std::uint64_t slot;
        double copy[copyWidth];
    };
    std::vector<Entry> mine(own.size());
    for (std::size_t k = 0; k < own.size(); ++k) {
        mine[k].slot = own[k];
        std::copy(ownCopies.begin() + static_cast<std::ptrdiff_t>(copyWidth * k),
                  ownCopies.begin() + static_cast<std::ptrdiff_t>(copyWidth * (k + 1)), mine[k].copy);
    }
    std::vector<int> byteLengths(lengths.size()), byteOffsets(offsets.size());
    for (std::size_t p = 0; p < lengths.size(); ++p) {
        byteLengths[p] = static_cast<int>(sizeof(Entry)) * lengths[p];
        byteOffsets[p] = static_cast<int>(sizeof(Entry)) * offsets[p];
    }
    std::vector<Entry> all(static_cast<std::size_t>(total));
    MPI_Allgatherv(mine.data(), static_cast<int>(sizeof(Entry) * mine.size()), MPI_BYTE, all.data(),
                   byteLengths.data(), byteOffsets.data(), MPI_BYTE, femComm);
    // Element by element, the processes in rank order.
    std::vector<std::size_t> cursor(offsets.begin(), offsets.end());
    for (std::size_t s = 0; s < S; ++s) {
        for (int p = 0; p < P; ++p) {
            const auto pu = static_cast<std::size_t>(p);
            const auto n = static_cast<std::size_t>(allCounts[pu * S + s]);
            auto& list = surfaceParticleLists[s];
            auto& copies = surfaceParticleCopies[s];
            for (std::size_t k = cursor[pu]; k < cursor[pu] + n; ++k) {
                const double* c = all[k].copy;
                list.push_back(all[k].slot);
                copies.push_back({c[0], c[1], c[2], c[3], c[4], c[5] != 0.0});
            }
            cursor[pu] += n;
        }
    }
    femBarrier();
}

void femPIC::UpdateFluxInformation() {
    std::ostream& log = *logStream;
    const bool output = FluxOutputStep();
    femBarrier();
    if (picFemFlux && output) {
        femBarrier();
        if (picdetail::femSize() > 1) {
            for (auto& row : boundaryFaceFlux) {
                femBarrier();
                SumElementVector(row);
            }
        }
        femBarrier();
        BoundaryFluxToNodes();
        femBarrier();
        stopUnlessWritten(!isRoot() || WriteFluxStep());
    } else if (picFlux && output) {
        femBarrier();
        const std::size_t rows = faceRezediFlux.size();
        for (std::size_t r = 0; r < rows; ++r) {
            const std::size_t elements = faceRezediFlux[r].size();
            if (elements > 50) {
                const std::size_t every = elements / 50;
                for (std::size_t k = 0; k < elements; k += every) {
                    log << "Updating PIC Flux Information (" << r + 1 << "/" << rows
                        << "): " << std::fixed << std::setprecision(0)
                        << 100.0 * static_cast<double>(k) / static_cast<double>(elements) << "%"
                        << std::defaultfloat << std::setprecision(6) << "\n";
                }
            }
            // One exchange for the row: every element's faces end to end.
            std::vector<double> flat;
            for (const auto& faces : faceRezediFlux[r]) {
                flat.insert(flat.end(), faces.begin(), faces.end());
            }
            SumElementVector(flat);
            std::size_t at = 0;
            for (auto& faces : faceRezediFlux[r]) {
                for (double& v : faces) {
                    v = flat[at++];
                }
            }
        }
        log << "\n";
        femBarrier();
        stopUnlessWritten(!isRoot() || WriteFluxStep());
    }
    femBarrier();
    if (isRoot() && store.insW != nullptr) {
        store.insW->assign(rezedi->elements.size(), 0.0);
    }
    femBarrier();
}

void femPIC::BoundaryFluxToNodes() {
    meanBoundaryFlux = 0.0;
    const auto& faces = rezedi->boundaryFaces;
    const auto& areas = BoundaryFaceAreas();
    const std::size_t nodes = rezedi->nodes.size();
    const std::size_t R = environments.size() + 1;
    nodeFluxRows.resize(R, std::vector<double>(nodes, 0.0));
    for (std::size_t i = 0; i < R; ++i) {
        femBarrier();
        std::vector<double> count(nodes, 1e-12);
        auto& row = nodeFluxRows[i];
        row.resize(nodes, 0.0);
        for (std::size_t k = 0; k < faces.size(); ++k) {
            const double value = k < boundaryFaceFlux[i].size() ? boundaryFaceFlux[i][k] : 0.0;
            if (i > 0) {
                meanBoundaryFlux += value * areas[k];
            }
            const std::size_t n = faces[k].size();
            if (n != static_cast<std::size_t>(QuadNodeCount) + 1 &&
                n != static_cast<std::size_t>(TriangleNodeCount) + 1) {
                continue;
            }
            for (std::size_t j = 0; j + 1 < n; ++j) {
                const auto node = static_cast<std::size_t>(faces[k][j]);
                count[node] += 1.0;
                row[node] += value;
            }
        }
        femBarrier();
        for (std::size_t n = 0; n < nodes; ++n) {
            row[n] /= count[n];
        }
        femBarrier();
    }
    if (boundaryArea > 0.0) {
        meanBoundaryFlux /= boundaryArea;
    }
}

double femPIC::NodeFlux(int node, int row) const {
    const auto n = static_cast<std::size_t>(node);
    const auto r = static_cast<std::size_t>(row);
    if (picFemFlux) {
        return r < nodeFluxRows.size() && n < nodeFluxRows[r].size() ? nodeFluxRows[r][n] : 0.0;
    }
    if (n >= nodeElementFaces.size()) {
        return 0.0;
    }
    const auto& pairs = nodeElementFaces[n];
    const std::size_t k = pairs.size() / 2;
    if (k == 0) {
        return 0.0;
    }
    const auto rowSum = [&](std::size_t q) {
        double sum = 0.0;
        for (std::size_t p = 0; p < k; ++p) {
            const auto el = static_cast<std::size_t>(pairs[2 * p]);
            const auto f = static_cast<std::size_t>(pairs[2 * p + 1]);
            sum += faceRezediFlux[q][el][f];
        }
        return sum;
    };
    double sum = 0.0;
    if (r > 0) {
        sum = rowSum(r);
    } else {
        for (std::size_t q = 1; q < faceRezediFlux.size(); ++q) {
            sum += rowSum(q);
        }
    }
    return sum / static_cast<double>(k);
}

bool femPIC::WriteFluxStep() {
    std::ostream& out = picFluxStream;
    std::ostream& log = *logStream;
    const std::size_t n = rezedi->nodes.size();
    const int R = static_cast<int>(environments.size()) + 1;
    const double t = currentTime();
    double rowZeroSum = 0.0;
    const auto value = [&](double v) {
        out << std::left << std::setw(15) << std::scientific << std::setprecision(6) << v;
    };
    // A node's flux columns; row 0 also goes into the average of the log line.
    const auto fluxColumns = [&](std::size_t node) {
        for (int r = 0; r < R; ++r) {
            const double v = NodeFlux(static_cast<int>(node), r);
            if (r == 0) {
                rowZeroSum += v;
            }
            value(v);
        }
    };
    if (elmerOut) {
        fluxBlockCounter += 1;
        out << "#time      " << fluxBlockCounter << "     " << fluxBlockCounter << "  "
            << std::scientific << std::setprecision(9) << t << "\n";
        for (std::size_t node = 0; node < n; ++node) {
            fluxColumns(node);
            out << "\n";
        }
    } else {
        out << "\n******************************"
            << "\n"
            << "***** Simulation Update ******"
            << "\n"
            << "******************************"
            << "\n";
        out << "\nCurrent time: " << std::scientific << std::setprecision(9) << t;
        out << "\nQuantities on the Nodes:"
            << "\n";
        out << std::left << std::setw(10) << "Node" << std::setw(15) << "x-location"
            << std::setw(15) << "y-location" << std::setw(15) << "z-location";
        for (int r = 0; r < R; ++r) {
            out << std::setw(18) << ("Flux" + std::to_string(r));
        }
        out << "\n";
        for (std::size_t node = 0; node < n; ++node) {
            if (rezedi->nodeElements.count(static_cast<int>(node)) == 0) {
                log << "Skipping output for node " << node << ", "
                    << "this node was not present on the volume elements"
                    << "\n";
                continue;
            }
            out << std::left << std::setw(10) << node;
            for (std::size_t a = 0; a < 3; ++a) {
                value(rezedi->nodes[node][a]);
            }
            fluxColumns(node);
            out << "\n";
        }
    }
    out << std::defaultfloat << std::setprecision(6) << std::right;
    out.flush();
    const double average = picFemFlux ? meanBoundaryFlux
                           : n > 0    ? rowZeroSum / static_cast<double>(n)
                                      : 0.0;
    log << fluxStars << "\n"
        << "Average Flux " << std::left << std::scientific << std::setprecision(6) << average
        << std::defaultfloat << std::right << "\n"
        << fluxStars << "\n\n";
    log.flush();
    return static_cast<bool>(out);
}

} // namespace kirvo
