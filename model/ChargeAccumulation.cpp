// Volume charge carried from step to step under the Lorenz gauge, the cross-process node sum,
// and the two set-up passes that tie the volume mesh to the surface-charging model.
#include "model/CouplingViews.h"
#include "model/SurfaceChargingLink.h"
#include "model/ModelState.h"
#include "model/ReaderSupport.h"
#include "model/SourceSupport.h"
#include "model/femRezedi.h"
#include "run/RunState.h"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <iomanip>

namespace kirvo {
namespace {

using sources::femBarrier;
using sources::kindValue;
using sources::MaterialPair;
using sources::relaxed;

// Every list of the accumulation has one item per source entry and one value per node.
void sizeNodeBasedLists(femRezedi& m) {
    const std::size_t entries = m.sourceKinds.size();
    const std::size_t nodeTotal = m.nodes.size();
    // Sizes are only raised, by taking the larger of the old and the needed one, so charge carried
    // from earlier steps survives the call and just the new places start at 0.
    m.nodeBasedRezedi.resize(std::max(m.nodeBasedRezedi.size(), entries));
    for (auto& v : m.nodeBasedRezedi) {
        v.resize(std::max(v.size(), nodeTotal), 0.0);
    }
    // Two rows per source entry: row 2i holds the summed contributions of entry i and row 2i + 1
    // how many were summed. With 3 entries there are 6 rows, and entry 1 uses rows 2 and 3.
    m.nodeBasedIncrement.resize(std::max(m.nodeBasedIncrement.size(), 2 * entries));
    for (auto& v : m.nodeBasedIncrement) {
        v.resize(std::max(v.size(), nodeTotal), 0.0);
    }
}

// Advances the stored charge of every element by one time step: first the contributions of its
// source entries are added, then the total is decayed. The stored value is the state between
// steps, so a second call for the same step would add and decay again.
void accumulateElementCharge(femRezedi& m, double t) {
    const double dt = m.timeStep;
    // Growing without clearing keeps the charge of earlier steps; elements new to the list start
    // uncharged.
    if (m.elementVolumeRezedi.size() < m.elements.size()) {
        m.elementVolumeRezedi.resize(m.elements.size(), 0.0);
    }
    for (std::size_t e = 0; e < m.elements.size(); ++e) {
        const int element = static_cast<int>(e);
        const MaterialPair material = sources::materialOf(m, element);
        double& stored = m.elementVolumeRezedi[e];
        if (const std::vector<int>* def = sources::definitionOf(m, element)) {
            for (std::size_t k = 0; k < def->size(); ++k) {
                const int i = sources::entryAt(m, *def, k);
                if (i < 0) {
                    continue;
                }
                // The entry's kinds as resolved once, not four name lookups an element.
                const SourceKindFlags& kinds = sources::kindFlags(m, static_cast<std::size_t>(i));
                // The kinds are tested one by one, not as alternatives, so an entry that carries
                // several of them adds a contribution for each.
                if (kinds.coupled) {
                    const double r =
                        m.radiationResults ? m.radiationResults->DepositedRezedi(element) : 0.0;
                    stored += relaxed(r, dt, material);
                }
                if (kinds.regFile) {
                    stored += relaxed(sources::tableValue(m, i, t), dt, material);
                }
                if (kinds.analytic) {
                    stored += relaxed(kinds.analyticValue, dt, material);
                }
                if (kinds.particlePic) {
                    // This rate is read from the per-element array that the particle model fills,
                    // so the array has to be up to date before the accumulation runs.
                    stored += relaxed(sources::at(m.elementSourceRezedi, element), dt, material);
                }
            }
        }
        // The decay comes after the additions, so this step's contributions are reduced too. It
        // stands outside the definition test: an element without sources still loses its charge.
        // With a ratio of 0.5 the factor is about 0.607, and a total of 10 becomes 6.07.
        stored *= std::exp(-sources::relaxationRatio(dt, material));
    }
}

// Node counterpart of the element pass: sums the increments over all processes, adds their mean to
// the stored charge, clears them for the next step and then applies the decay. The sums are
// collective, so every process has to get here with the same number of entries and nodes.
void accumulateNodeBasedCharge(femRezedi& m) {
    const std::size_t entries = m.sourceKinds.size();
    const std::size_t nodeTotal = m.nodes.size();
    sizeNodeBasedLists(m);

    femBarrier();
    // With a single process the local rows already are the full sums.
    if (sources::femSize() > 1) {
        for (std::size_t row = 0; row < 2 * entries; ++row) {
            m.NodeVectorSum(m.nodeBasedIncrement[row]);
        }
    }
    femBarrier();
    for (std::size_t i = 0; i < entries; ++i) {
        const auto& sum = m.nodeBasedIncrement[2 * i];
        const auto& count = m.nodeBasedIncrement[2 * i + 1];
        for (std::size_t n = 0; n < nodeTotal; ++n) {
            // The mean is taken after both rows have been summed over the processes, so it weighs
            // every contribution equally: a sum of 6 over a count of 3 adds 2. Nodes that received
            // nothing have count 0 and are skipped, which avoids a division by zero.
            if (count[n] > 0.0) {
                m.nodeBasedRezedi[i][n] += sum[n] / count[n];
            }
        }
    }

    femBarrier();
    for (std::size_t row = 0; row < 2 * entries; ++row) {
        // Cleared only after the means have been taken; a row left filled would be counted again
        // in the next step.
        m.nodeBasedIncrement[row].assign(nodeTotal, 0.0);
    }
    m.nodeBasedDecay.resize(std::max(m.nodeBasedDecay.size(), entries));
    for (std::size_t i = 0; i < entries; ++i) {
        // A large start value for the minimum search below, so that the first element at a node
        // sets the factor.
        m.nodeBasedDecay[i].assign(nodeTotal, 1e20);
    }
    // A node's charge decays by the fastest relaxation among the elements around it.
    const double dt = m.timeStep;
    for (std::size_t e = 0; e < m.elements.size(); ++e) {
        // With nodeBasedC set, one fixed material pair replaces the look-up for every element, so
        // all elements give the same factor.
        const MaterialPair material =
            m.nodeBasedC ? MaterialPair{femRezedi::nodeBasedCValue0, femRezedi::nodeBasedCValue1}
                         : sources::materialOf(m, static_cast<int>(e));
        const double v = std::exp(-sources::relaxationRatio(dt, material));
        const auto& list = m.elements[e];
        // The last item of an element's list is its volume index, not a node, so the loop stops
        // one short. Writing p + 1 < size instead of p < size - 1 also keeps an empty list from
        // wrapping around in unsigned arithmetic.
        for (std::size_t p = 0; p + 1 < list.size(); ++p) {
            const int node = list[p];
            if (node < 0 || static_cast<std::size_t>(node) >= nodeTotal) {
                continue;
            }
            for (std::size_t i = 0; i < entries; ++i) {
                double& decay = m.nodeBasedDecay[i][static_cast<std::size_t>(node)];
                // The smallest factor is the fastest decay: a node between elements with factors
                // 0.9 and 0.6 keeps 0.6. The factor depends on material and time step alone, so it
                // is the same for every source entry.
                decay = std::min(decay, v);
            }
        }
    }

    femBarrier();
    for (std::size_t i = 0; i < entries; ++i) {
        for (std::size_t n = 0; n < nodeTotal; ++n) {
            m.nodeBasedRezedi[i][n] *= m.nodeBasedDecay[i][n];
        }
    }
    femBarrier();
}

// The root is left out because the callers only compare distances, and squaring keeps their order.
// b must hold at least three coordinates.
double squaredDistance(const std::array<double, 3>& a, const std::vector<double>& b) {
    const double dx = a[0] - b[0];
    const double dy = a[1] - b[1];
    const double dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

// Missing coordinates are taken as 0, so a list of 2 and 5 becomes the point (2, 5, 0).
std::array<double, 3> point(const std::vector<double>& v) {
    return {v.size() > 0 ? v[0] : 0.0, v.size() > 1 ? v[1] : 0.0, v.size() > 2 ? v[2] : 0.0};
}

// Position of the point of `candidates` nearest to p; the first of equal distances wins. -1
// when there are no candidates.
template <class Points, class Distance> int nearest(const Points& candidates, Distance distance) {
    int best = -1;
    double bestDistance = 0.0;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const double d = distance(candidates[k]);
        // best < 0 accepts the first candidate whatever its distance, so the initial bestDistance
        // is never compared. The strict < is what lets the earlier of two equal candidates stay.
        if (best < 0 || d < bestDistance) {
            best = static_cast<int>(k);
            bestDistance = d;
        }
    }
    return best;
}

// Only the presence of the kind counts, not its value. The range test comes first, so a boundary
// index of -1 or one past the list gives false.
bool isSurfIRezediBoundary(const femRezedi& m, int b) {
    return b >= 0 && static_cast<std::size_t>(b) < m.boundaryKinds.size() &&
           kindValue(m.boundaryKinds[static_cast<std::size_t>(b)], "Surf_I_Rezedi") != nullptr;
}

} // namespace

// Entry point, meant for one call per time step because each call both adds and decays. Without
// the Lorenz gauge nothing is changed; with it the element charge is always advanced, and the node
// charge only when nodeBased is set.
void femRezedi::AccumulateVolumeRezedi(double time) {
    if (!lorenzGauge) {
        return;
    }
    femBarrier();
    accumulateElementCharge(*this, time);
    femBarrier();
    if (!nodeBased) {
        femBarrier();
        return;
    }
    accumulateNodeBasedCharge(*this);
}

// Replaces values on each process by the entry-wise sum over all of them. It is collective: each
// process must call it with a vector of the same length, and in the same order of vectors, or the
// barriers and messages no longer pair up.
void femRezedi::NodeVectorSum(std::vector<double>& values) {
    if (share.hostComm != MPI_COMM_NULL) {
        // Through the host-shared slots of the node share: the root adds the slots of the
        // other processes to each entry in index order (two barriers per entry, the leading
        // barrier of each sum closing the previous one), then hands out its vector.
        const auto hostBarrier = [this] { MPI_Barrier(share.hostComm); };
        hostBarrier();
        for (double& v : values) {
            share.NodeSum(v);
        }
        hostBarrier();
        hostBarrier();
        share.NodeCopyVector(values, 0);
        hostBarrier();
        return;
    }
    // A share not attached to the host: the same sums from point-to-point messages.
    femBarrier();
    sources::femSumToRoot(values);
    femBarrier();
    femBarrier();
    sources::femBroadcast(values);
    femBarrier();
}

// Makes two links between the meshes. Each volume node on a Surf_I_Rezedi boundary gets the
// surface elements around its nearest surface node; then, if the coupling needs it, each surface
// element gets the volume nodes nearest to its own nodes.
void femRezedi::IndependentBoundaries() {
    // Gives the reference below something to bind to when there is no surface link; the searches
    // then run over an empty list.
    static const std::vector<std::array<double, 3>> noPoints;
    const auto& surfaceNodes = surfaceLink ? surfaceLink->SurfaceNodes() : noPoints;

    for (const auto& [node, boundary] : nodeBoundary) {
        if (!isSurfIRezediBoundary(*this, boundary) || node < 0 ||
            static_cast<std::size_t>(node) >= nodes.size()) {
            continue;
        }
        const auto& here = nodes[static_cast<std::size_t>(node)];
        const int k = nearest(surfaceNodes, [&here](const std::array<double, 3>& p) {
            return squaredDistance(p, here);
        });
        // The link numbers surface nodes from 1, while nearest counts from 0: position 4 becomes
        // number 5. With no candidate the number falls back to 1.
        const int g = k < 0 ? 1 : k + 1;
        // Indexing creates the item, so the node has a list, possibly an empty one, even without a
        // surface link.
        auto& list = independentElements[node];
        if (surfaceLink != nullptr) {
            const std::vector<int> ids = surfaceLink->ElementsOfSurfaceNode(g);
            // The ids are appended without a test for duplicates, so running this pass again would
            // list them again.
            list.insert(list.end(), ids.begin(), ids.end());
        }
    }

    if (surfaceLink == nullptr || !(surfaceLink->FieldCoupling() || picOn)) {
        return;
    }
    // Found once per surface node, since elements share nodes and every search goes through the
    // whole volume mesh.
    std::vector<int> nearestVolumeNode(surfaceNodes.size(), -1);
    for (std::size_t k = 0; k < surfaceNodes.size(); ++k) {
        const auto& p = surfaceNodes[k];
        nearestVolumeNode[k] =
            nearest(nodes, [&p](const std::vector<double>& v) { return squaredDistance(p, v); });
    }
    const auto& elementNodes = surfaceLink->SurfaceElementNodes();
    for (std::size_t s = 0; s < elementNodes.size(); ++s) {
        for (int number : elementNodes[s]) {
            // Element node numbers count from 1: number 7 reads position 6, and number 0 gives -1
            // and is skipped.
            const int k = number - 1;
            if (k < 0 || static_cast<std::size_t>(k) >= nearestVolumeNode.size() ||
                nearestVolumeNode[static_cast<std::size_t>(k)] < 0) {
                continue;
            }
            // The surface element is passed by its 0-based position. Two of its nodes may have the
            // same nearest volume node, which is then passed twice.
            surfaceLink->AddElementVolumeNode(static_cast<int>(s),
                                                  nearestVolumeNode[static_cast<std::size_t>(k)]);
        }
    }
}

// Fills wakeDensities with one factor per species and node. The nodes are shared out among the
// processes and the parts joined by a sum, so all processes must call it together.
void femRezedi::WakeReduce() {
    if (!picBarometric && !picNonlinear) {
        return;
    }
    logNotice("Evaluating Wake Reduced Density...", true);
    static const std::vector<EnvironmentSpecies> noSpecies;
    const auto& species = surfaceLink ? surfaceLink->Species() : noSpecies;
    const std::size_t nodeTotal = nodes.size();
    // The zeros matter: a process leaves the nodes of the others at 0, so that the sum at the end
    // brings in each value exactly once.
    wakeDensities.assign(species.size(), std::vector<double>(nodeTotal, 0.0));
    femBarrier();

    const std::size_t processes = static_cast<std::size_t>(sources::femSize());
    const std::size_t own = static_cast<std::size_t>(sources::femRank());
    const std::size_t stride = nodeTotal / 50;
    for (std::size_t s = 0; s < species.size(); ++s) {
        // Nodes are dealt out in turn: with 4 processes, rank 1 computes nodes 1, 5, 9 and so on.
        for (std::size_t j = own; j < nodeTotal; j += processes) {
            // The size test has to come first, because below 50 nodes the stride is 0 and the
            // remainder would divide by zero. With 1000 nodes the stride is 20, a message every 2
            // percent, printed by the process that owns the node.
            if (nodeTotal > 50 && j % stride == 0) {
                *logStream << "Wake Reduced Density Approximate: " << std::fixed
                           << std::setprecision(0)
                           << static_cast<double>(j) * 100.0 / static_cast<double>(nodeTotal) << "%"
                           << std::endl;
            }
            // The link is not tested here: without it the species list is empty and the loop body
            // is never entered.
            const double f = surfaceLink->WakeFactor(point(nodes[j]), static_cast<int>(s));
            // Factors below 0.001 are raised to 0.001. This happens before the sum, on the
            // computing process alone, so the floor is not added up over the processes.
            wakeDensities[s][j] = std::max(f, 0.001);
        }
    }

    femBarrier();
    for (std::size_t s = 0; s < species.size(); ++s) {
        femBarrier();
        if (own != 0) {
            *logStream << wakeDensities[s].size() << " " << worldRank << std::endl;
        }
        // Every node was computed by one process and is 0 on the others: the sum on the root
        // is the whole table.
        sources::femSumToRoot(wakeDensities[s]);
        femBarrier();
        sources::femBroadcast(wakeDensities[s]);
        femBarrier();
    }
}

} // namespace kirvo
