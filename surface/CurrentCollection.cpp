// The element currents of one surface step, evaluated over the processes of the share and
// assembled on the root into the current vector and the current-derivative matrix J.
#include "numerics/CommHelpers.h"
#include "numerics/MatrixOps.h"
#include "run/FatalRunError.h"
#include "run/RunState.h"
#include "surface/SurfacePotentials.h"
#include "surface/SurfaceState.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kirvo {
namespace {

double entryOr0(const std::vector<double>& values, std::size_t i) {
    return i < values.size() ? values[i] : 0.0;
}

// Adds +0 to every entry, as a sum over processes does: a -0 becomes +0, nothing else moves.
void addZero(std::vector<double>& v) {
    for (double& x : v) {
        x += 0.0;
    }
}

// The element results of every process on the root in one gather. Each process sends a block
// of one size: its two counts, then per owned dielectric its index, the dielectric values and
// its flux entries, per owned conductor its index, the conductor values and its flux entries.
// The root adds what it receives where the exchange one vector at a time added it (its own
// entries plus 0, the others' into zeros), so its vectors take the same bits.
void gatherResults(MPI_Comm comm, int processes, bool root, int n, int conductors,
                   const std::vector<int>& ownedDielectrics,
                   const std::vector<int>& ownedConductors,
                   const std::array<std::vector<double>*, 5>& dielectricValues,
                   const std::array<std::vector<double>*, 3>& conductorValues,
                   std::array<std::vector<double>, 8>& flux) {
    const auto p = static_cast<std::size_t>(processes);
    const std::size_t dielectricItem = 1 + dielectricValues.size() + flux.size();
    const std::size_t conductorItem = 1 + conductorValues.size() + flux.size();
    const std::size_t most = 2 + dielectricItem * ((static_cast<std::size_t>(n) + p - 1) / p) +
                             conductorItem * ((static_cast<std::size_t>(conductors) + p - 1) / p);
    std::vector<double> block(most, 0.0);
    std::size_t at = 0;
    block[at++] = static_cast<double>(ownedDielectrics.size());
    block[at++] = static_cast<double>(ownedConductors.size());
    const auto nu = static_cast<std::size_t>(n);
    for (int e : ownedDielectrics) {
        const auto eu = static_cast<std::size_t>(e);
        block[at++] = static_cast<double>(e);
        for (const std::vector<double>* v : dielectricValues) {
            block[at++] = (*v)[eu];
        }
        for (const std::vector<double>& f : flux) {
            block[at++] = f[eu];
        }
    }
    for (int j : ownedConductors) {
        const auto ju = static_cast<std::size_t>(j);
        block[at++] = static_cast<double>(j);
        for (const std::vector<double>* v : conductorValues) {
            block[at++] = (*v)[ju];
        }
        for (const std::vector<double>& f : flux) {
            block[at++] = f[nu + ju];
        }
    }
    std::vector<double> all(root ? most * p : 0);
    MPI_Gather(block.data(), static_cast<int>(most), MPI_DOUBLE, all.data(),
               static_cast<int>(most), MPI_DOUBLE, 0, comm);
    if (!root) {
        return;
    }
    for (std::vector<double>* v : dielectricValues) {
        for (std::size_t i = 0; i < nu; ++i) {
            (*v)[i] += 0.0;
        }
    }
    for (std::vector<double>* v : conductorValues) {
        addZero(*v);
    }
    for (std::vector<double>& f : flux) {
        addZero(f);
    }
    // The index a block names must be one the sender owns: another process's slot is never
    // written twice.
    const auto index = [](double x, std::size_t count, std::size_t sender, std::size_t p) {
        const auto i = static_cast<std::size_t>(x);
        if (!(x >= 0.0) || i >= count || i % p != sender) {
            stopRunWith(std::string("A surface current gather named element ") +
                            std::to_string(x) + " that its sender does not evaluate",
                        false);
        }
        return i;
    };
    for (std::size_t q = 1; q < p; ++q) {
        const double* b = all.data() + q * most;
        std::size_t k = 2;
        const auto dielectricCount = static_cast<std::size_t>(b[0]);
        const auto conductorCount = static_cast<std::size_t>(b[1]);
        for (std::size_t d = 0; d < dielectricCount; ++d) {
            const std::size_t e = index(b[k++], nu, q, p);
            for (std::vector<double>* v : dielectricValues) {
                (*v)[e] += b[k++];
            }
            for (std::vector<double>& f : flux) {
                f[e] += b[k++];
            }
        }
        for (std::size_t c = 0; c < conductorCount; ++c) {
            const std::size_t j = index(b[k++], static_cast<std::size_t>(conductors), q, p);
            for (std::vector<double>* v : conductorValues) {
                (*v)[j] += b[k++];
            }
            for (std::vector<double>& f : flux) {
                f[nu + j] += b[k++];
            }
        }
    }
}

} // namespace

// The root's inputs of the evaluation in one broadcast: the potential limits, the time, the
// all-negative flag, the potentials, both field slots, the stored potentials, the chassis
// grounds (coupled) and the ground. Every process holds vectors of the root's sizes.
void SurfacePotentials::broadcastStepInputs(bool coupled) {
    std::vector<double>& newFields = normalFields.at(static_cast<std::size_t>(fieldSlotNew));
    std::vector<double>& oldFields = normalFields.at(static_cast<std::size_t>(fieldSlotOld));
    std::vector<std::vector<double>*> vectors{&potentials, &newFields, &oldFields,
                                              &allPotentials};
    if (coupled) {
        vectors.push_back(&chassisGround);
    }
    std::vector<double> pack{minPotential, maxPotential, illumination.time,
                             static_cast<double>(allFieldsNegative), groundPotential};
    for (const std::vector<double>* v : vectors) {
        pack.insert(pack.end(), v->begin(), v->end());
    }
    MPI_Bcast(pack.data(), static_cast<int>(pack.size()), MPI_DOUBLE, 0, share.hostComm);
    minPotential = pack[0];
    maxPotential = pack[1];
    illumination.time = pack[2];
    allFieldsNegative = static_cast<int>(pack[3]);
    groundPotential = pack[4];
    std::size_t at = 5;
    for (std::vector<double>* v : vectors) {
        std::copy(pack.begin() + static_cast<std::ptrdiff_t>(at),
                  pack.begin() + static_cast<std::ptrdiff_t>(at + v->size()), v->begin());
        at += v->size();
    }
}

void SurfacePotentials::shareYieldsOverProcesses(bool coupled) {
    const MPI_Comm comm = share.hostComm;
    const auto nu = static_cast<std::size_t>(dielectricElementCount);
    refreshYieldMemo();
    yieldPending_.clear();
    yieldSweepSeen_.clear();
    // The yields every process would ask for: those of a conductor at the ground potential
    // where no photoelectron barrier shifts the potential, with the field limit off (a field of
    // 0) or held at the span to the lowest potential (a field beyond every element's), one
    // element per conductor material. Every process sweeps the same elements and notes every
    // yield asked for, in the same order, whatever its table holds.
    yieldSweep_ = true;
    std::unordered_set<const SurfaceMaterial*> swept;
    for (std::size_t j = 0; j < conductorMaterials.size() && !coupled && !hybridMode; ++j) {
        const SurfaceMaterial& material = *conductorMaterials[j];
        if (!swept.insert(&material).second) {
            continue;
        }
        SurfaceElementRecord dark = conductorRecords.at(j);
        dark.illumination = 1.0;
        contextLimitLength = entryOr0(elementLength, nu + j);
        contextFieldLength = entryOr0(fieldLength, nu + j);
        contextPreviousNormalField = 0.0;
        for (const double field : {0.0, 1e300}) {
            contextNormalField = field;
            CurrentSlope(groundPotential, material, dark);
            ElementFlux(groundPotential, material, dark);
        }
    }
    yieldSweep_ = false;

    // Key d is evaluated by process d mod P (or taken from its table), and the values reach
    // every process in one gather.
    int me = 0;
    int processes = 1;
    MPI_Comm_rank(comm, &me);
    MPI_Comm_size(comm, &processes);
    const auto p = static_cast<std::size_t>(processes);
    const std::size_t count = yieldPending_.size();
    std::vector<double> values;
    for (std::size_t d = static_cast<std::size_t>(me); d < count; d += p) {
        const YieldKey& k = yieldPending_[d];
        const auto it = yieldMemo_.find(k);
        values.push_back(it != yieldMemo_.end()
                             ? it->second
                             : computeYield(k.kind, *k.material,
                                            *static_cast<const EnvironmentSpecies*>(k.environment),
                                            std::bit_cast<double>(k.potentialBits)));
    }
    std::vector<int> counts(p, 0);
    std::vector<int> starts(p, 0);
    for (std::size_t q = 0; q < p; ++q) {
        counts[q] = static_cast<int>(count > q ? (count - q + p - 1) / p : 0);
        starts[q] = q == 0 ? 0 : starts[q - 1] + counts[q - 1];
    }
    std::vector<double> all(count);
    MPI_Allgatherv(values.data(), static_cast<int>(values.size()), MPI_DOUBLE, all.data(),
                   counts.data(), starts.data(), MPI_DOUBLE, comm);
    for (std::size_t q = 0; q < p; ++q) {
        auto at = static_cast<std::size_t>(starts[q]);
        for (std::size_t d = q; d < count; d += p) {
            yieldMemo_.insert_or_assign(yieldPending_[d], all[at++]);
        }
    }
    yieldPending_.clear();
    yieldSweepSeen_.clear();
}

void SurfacePotentials::ComputeCurrents() {
    collectCurrents(false);
}

void SurfacePotentials::ComputeCurrentsCoupled() {
    collectCurrents(true);
}

// An element without a chassis entry belongs to the first chassis, as every element does
// without a chassis file.
int SurfacePotentials::chassisOf(int element) const {
    const auto mesh = solverToMesh.find(element);
    const int meshElement = mesh != solverToMesh.end() ? mesh->second : element;
    const auto it = elementChassis.find(meshElement);
    return it != elementChassis.end() && it->second >= 1 ? it->second : 1;
}

void SurfacePotentials::collectCurrents(bool coupled) {
    const bool several = share.hostSize > 1;
    const bool root = !several || hostRankIndex() == 0;
    const auto sync = [&] {
        if (several) {
            detail::barrierOn(share.hostComm);
        }
    };
    const int n = dielectricElementCount;
    const int conductorsInAll = static_cast<int>(conductorRecords.size());
    const int total = n + conductorsInAll;
    const std::size_t nu = static_cast<std::size_t>(n);
    const std::size_t totalU = static_cast<std::size_t>(total);
    const bool sparse = sharedMatrixMode();
    const bool denseField = !sparse || fullFieldMatrix > 0.0;

    // Step 1.
    if (!coupled) {
        sync();
        if (frozenNormalFields) {
            if (root) {
                for (std::size_t i = 0; i < nu; ++i) {
                    potentials.at(i) = allPotentials.at(i);
                    if (i < elementRecords.size()) {
                        elementRecords[i].potential = allPotentials[i];
                    }
                }
            }
            sync();
        }
    }
    // The owned lists follow the element order: dielectric i, conductor j, element k.
    // The exchange vector carries the n + 1 system entries as well as the N element entries.
    if (share.firstBlockCount != n || share.secondBlockCount != conductorsInAll ||
        share.rowCount != total || share.sharedLength < total + 1) {
        sync();
        share.sharedLength = std::max(share.sharedLength, total + 1);
        share.firstBlockCount = n;
        share.secondBlockCount = conductorsInAll;
        share.rowCount = total;
        share.ownedFirstBlock.clear();
        share.ownedSecondBlock.clear();
        share.PartitionOwners(false);
        share.PartitionOwners(true);
        sync();
    }
    bulkGroundCurrent = 0.0;
    groundCoefficient = 0.0;
    currentSlopeDiagonal.assign(nu + 1, 0.0);
    currents.assign(nu + 1, 0.0);
    for (std::vector<double>& vector : fluxVectors) {
        vector.assign(totalU, 0.0);
    }
    if (root) {
        if (sparse) {
            currentSlopeMatrix.Clear();
            currentSlopeMatrix.Allocate(n + 1, localMatrices);
        } else {
            currentSlopeDense.assign(nu + 1, nu + 1);
        }
    }

    // Step 2.
    std::vector<double>& newFields = normalFields.at(static_cast<std::size_t>(fieldSlotNew));
    std::vector<double>& oldFields = normalFields.at(static_cast<std::size_t>(fieldSlotOld));
    const bool packed = several && packedExchange;
    if (packed) {
        broadcastStepInputs(coupled);
        if (shareYields && !picMode) {
            shareYieldsOverProcesses(coupled);
        }
    } else {
        share.NodeBroadcastDouble(minPotential);
        share.NodeBroadcastDouble(maxPotential);
        share.NodeBroadcastDouble(illumination.time);
        share.NodeBroadcastInt(allFieldsNegative);
        share.NodeCopyVector(potentials, 0);
        share.NodeCopyVector(newFields, 0);
        share.NodeCopyVector(oldFields, 0);
        share.NodeCopyVector(allPotentials, 0);
        if (coupled) {
            share.NodeCopyVector(chassisGround, 0);
        }
        share.NodeBroadcastDouble(groundPotential);
    }

    const auto groundOf = [&](int element) {
        if (!coupled) {
            return groundPotential;
        }
        return chassisGround.at(static_cast<std::size_t>(chassisOf(element) - 1));
    };

    // Step 3: the owned dielectrics.
    std::vector<double> elementCurrents(nu, 0.0);
    std::vector<double> fieldTerms(nu, 0.0);
    std::vector<double> slopes(nu, 0.0);
    std::vector<double> groundCoefficients(nu, 0.0);
    // Each element's share of the ground's bulk current, summed in element order below, so
    // that the sum has the same bits at any process count (partial sums per process would
    // round differently).
    std::vector<double> bulkShares(nu, 0.0);
    for (int e : share.ownedFirstBlock) {
        const auto eu = static_cast<std::size_t>(e);
        contextLimitLength = entryOr0(elementLength, eu);
        contextFieldLength = entryOr0(fieldLength, eu);
        contextNormalField = entryOr0(newFields, eu);
        contextPreviousNormalField = entryOr0(oldFields, eu);
        double slope = 0.0;
        double fieldTerm = 0.0;
        bulkGroundCurrent = 0.0;
        elementCurrents[eu] = ElementCurrentAt(e, *dielectricMaterials.at(eu),
                                               dielectricRecords.at(eu), groundOf(e), slope,
                                               fieldTerm);
        bulkShares[eu] = bulkGroundCurrent;
        fieldTerms[eu] = fieldTerm;
        slopes[eu] = slope;
        groundCoefficients[eu] = groundCoefficient;
    }

    // J is written through this, whichever storage the mode uses.
    const auto addJ = [&](int i, int j, double x) {
        if (sparse) {
            currentSlopeMatrix.Set(i, j, currentSlopeMatrix.Get(i, j, 0) + x);
        } else {
            currentSlopeDense(static_cast<std::size_t>(i), static_cast<std::size_t>(j)) += x;
        }
    };
    // Under FEM surface charging the object builds no field matrix (the field solver holds the
    // fields): an entry outside the matrix couples nothing.
    const auto fieldAt = [&](int i, int j) {
        if (denseField) {
            const auto r = static_cast<std::size_t>(i);
            const auto c = static_cast<std::size_t>(j);
            return r < normalFieldDense.rows() && c < normalFieldDense.cols()
                       ? normalFieldDense(r, c)
                       : 0.0;
        }
        return i >= 0 && i < normalFieldMatrix.n ? normalFieldMatrix.Get(i, j, 0) : 0.0;
    };

    // Step 5: the dielectric part of J, on the root.
    const auto dielectricJ = [&] {
        std::copy(elementCurrents.begin(), elementCurrents.end(), currents.begin());
        for (int i = 0; i < n; ++i) {
            const double g = groundCoefficients[static_cast<std::size_t>(i)];
            // The ground collects minus the element's bulk current (g (V_i - V_g)), so its
            // row carries -g at i and +g on the diagonal: the same signs as the element row.
            // The ground row counts the element's current, not its density.
            const double w = groundWeight(i);
            addJ(i, n, -g);
            addJ(n, i, -g * w);
            currentSlopeDiagonal[static_cast<std::size_t>(i)] =
                slopes[static_cast<std::size_t>(i)] + g;
            currentSlopeDiagonal[nu] += g * w;
        }
        const bool ownFieldOnly = !sparse && !coupled && frozenNormalFields;
        for (int j = 0; j < n; ++j) {
            const double l = fieldTerms[static_cast<std::size_t>(j)];
            if (l == 0.0) {
                continue;
            }
            for (int k = 0; k < n; ++k) {
                if (k != j) {
                    if (!ownFieldOnly) {
                        addJ(j, k, fieldAt(j, k) * l);
                    }
                } else {
                    currentSlopeDiagonal[static_cast<std::size_t>(j)] += fieldAt(j, j) * l;
                }
            }
            double conductorField = 0.0;
            for (int c = n; c < total; ++c) {
                conductorField += inGround(static_cast<std::size_t>(c)) ? fieldAt(j, c) : 0.0;
            }
            addJ(j, n, l * conductorField);
        }
    };

    // Step 6: the owned conductors.
    std::vector<double> conductorFieldTerms(static_cast<std::size_t>(conductorsInAll), 0.0);
    double slopeSum = 0.0;
    double currentSum = 0.0;
    // The conductors' weighted currents and slopes, summed on the root in element order.
    std::pair<std::vector<double>, std::vector<double>> conductorTerms{
        std::vector<double>(static_cast<std::size_t>(conductorsInAll), 0.0),
        std::vector<double>(static_cast<std::size_t>(conductorsInAll), 0.0)};
    const auto evaluateConductors = [&] {
        const std::vector<int>& owned = share.ownedSecondBlock;
        std::vector<double> levels;
        std::vector<std::array<double, 2>> lengths;
        std::vector<double> fields, previousFields;
        std::vector<const SurfaceMaterial*> materials;
        std::vector<const SurfaceElementRecord*> records;
        for (int j : owned) {
            const auto ju = static_cast<std::size_t>(j);
            const std::size_t element = nu + ju;
            levels.push_back(groundOf(n + j));
            lengths.push_back({entryOr0(elementLength, element), entryOr0(fieldLength, element)});
            fields.push_back(entryOr0(newFields, element));
            previousFields.push_back(entryOr0(oldFields, element));
            materials.push_back(conductorMaterials.at(ju));
            records.push_back(&conductorRecords.at(ju));
        }
        currentSum = ElementCurrentsRange(owned, levels, lengths, fields, previousFields,
                                          materials, records, conductorFieldTerms, slopeSum,
                                          &conductorTerms);
    };
    const auto sumConductorTerms = [&] {
        currentSum = 0.0;
        slopeSum = 0.0;
        for (std::size_t j = 0; j < conductorTerms.first.size(); ++j) {
            currentSum += conductorTerms.first[j];
            slopeSum += conductorTerms.second[j];
        }
    };

    if (packed) {
        // Every element is evaluated before the one gather; the root's assembly below runs
        // in the order of the exchange one vector at a time, so its results have those bits.
        // The conductors add no bulk current (their terms are zeros), kept apart to be added
        // after the dielectric sum as they were.
        bulkGroundCurrent = 0.0;
        evaluateConductors();
        const double conductorBulk = bulkGroundCurrent;
        gatherResults(share.hostComm, share.hostSize, root, n, conductorsInAll,
                      share.ownedFirstBlock, share.ownedSecondBlock,
                      {&elementCurrents, &fieldTerms, &slopes, &groundCoefficients, &bulkShares},
                      {&conductorFieldTerms, &conductorTerms.first, &conductorTerms.second},
                      fluxVectors);
        // The others keep only their conductors' flux entries, as after the second gather.
        if (!root) {
            for (std::vector<double>& vector : fluxVectors) {
                std::fill(vector.begin(), vector.begin() + static_cast<std::ptrdiff_t>(
                                                               std::min(nu, vector.size())),
                          0.0);
            }
        }
        bulkGroundCurrent = 0.0;
        for (double b : bulkShares) {
            bulkGroundCurrent += b;
        }
        bulkGroundCurrent += conductorBulk;
        if (root) {
            dielectricJ();
        }
        sumConductorTerms();
    } else {
        // Step 4: the first gather.
        if (several) {
            for (std::vector<double>* vector :
                 {&elementCurrents, &fieldTerms, &slopes, &groundCoefficients, &bulkShares}) {
                sync();
                share.PublishOwned(*vector, 2);
                sync();
                share.AddSharedPrefix(*vector);
                sync();
            }
            for (std::vector<double>& vector : fluxVectors) {
                sync();
                share.PublishOwned(vector, 0);
                sync();
                share.AddSharedVector(vector);
                sync();
            }
            if (!root) {
                for (std::vector<double>& vector : fluxVectors) {
                    vector.assign(totalU, 0.0);
                }
            }
        } else {
            // The gathers above add every entry to a zero, which turns a -0 into +0; one
            // process does the same so its files have the bits of any other count.
            for (std::vector<double>* vector :
                 {&elementCurrents, &fieldTerms, &slopes, &groundCoefficients, &bulkShares}) {
                addZero(*vector);
            }
            for (std::vector<double>& vector : fluxVectors) {
                addZero(vector);
            }
        }
        bulkGroundCurrent = 0.0;
        for (double b : bulkShares) {
            bulkGroundCurrent += b;
        }
        if (root) {
            dielectricJ();
        }
        evaluateConductors();
        // Step 7: the second gather.
        if (several) {
            sync();
            share.PublishOwned(conductorFieldTerms, 1);
            sync();
            share.AddSharedSlice(conductorFieldTerms, false);
            sync();
            for (std::vector<double>* vector : {&conductorTerms.first, &conductorTerms.second}) {
                share.PublishOwned(*vector, 1);
                sync();
                share.AddSharedSlice(*vector, false);
                sync();
            }
            sumConductorTerms();
            for (std::vector<double>& vector : fluxVectors) {
                sync();
                share.PublishOwned(vector, 3);
                sync();
                share.AddSharedSlice(vector, true);
                sync();
            }
        } else {
            for (std::vector<double>* vector :
                 {&conductorFieldTerms, &conductorTerms.first, &conductorTerms.second}) {
                addZero(*vector);
            }
            sumConductorTerms();
            for (std::vector<double>& vector : fluxVectors) {
                addZero(vector);
            }
        }
    }
    if (!root) {
        return;
    }

    // Step 8: the ground row. A conductor whose field term is 0 adds a signed zero to each sum,
    // which leaves every sum's bits as they are (a sum from +0 never becomes -0), the field
    // matrix being finite; so only the others are visited, in the same order. Without the field
    // limit that is none of them, and the row is not read across the conductors for every
    // dielectric.
    // The sums run over the conductors' rows of the field matrix, row by row, each dielectric's
    // sum still adding its conductors in order.
    std::vector<double> groundRowSums(nu, 0.0);
    for (int j = 0; j < conductorsInAll; ++j) {
        const double term = conductorFieldTerms[static_cast<std::size_t>(j)];
        if (term == 0.0) {
            continue;
        }
        const double weight = groundWeight(n + j);
        for (int i = 0; i < n; ++i) {
            groundRowSums[static_cast<std::size_t>(i)] += weight * fieldAt(n + j, i) * term;
        }
    }
    for (int i = 0; i < n; ++i) {
        addJ(n, i, groundRowSums[static_cast<std::size_t>(i)]);
    }
    for (int j = 0; j < conductorsInAll; ++j) {
        currentSlopeDiagonal[nu] += groundWeight(n + j) * fieldAt(n + j, n + j) *
                                    conductorFieldTerms[static_cast<std::size_t>(j)];
    }
    currentSlopeDiagonal[nu] += slopeSum;
    if (sparse) {
        if (conductionMatrix.n == n + 1) {
            currentSlopeMatrix = AddSparse(currentSlopeMatrix, conductionMatrix);
        }
    } else if (conductionDense.rows() == nu + 1 && conductionDense.cols() == nu + 1) {
        for (std::size_t i = 0; i <= nu; ++i) {
            for (std::size_t j = 0; j <= nu; ++j) {
                currentSlopeDense(i, j) += conductionDense(i, j);
            }
        }
    }

    // Step 9: the implicit step wants the diagonal inside J; the explicit ones read it apart.
    if (!analyticFormalism) {
        for (int j = 0; j <= n; ++j) {
            const double d = currentSlopeDiagonal[static_cast<std::size_t>(j)];
            if (sparse) {
                currentSlopeMatrix.Set(j, j, d);
            } else {
                currentSlopeDense(static_cast<std::size_t>(j), static_cast<std::size_t>(j)) += d;
            }
        }
    }

    // Step 10.
    currents[nu] = currentSum + bulkGroundCurrent;
    contextLimitLength = defaultLength;
}

} // namespace kirvo
