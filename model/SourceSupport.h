#pragma once
// Pieces shared by the source evaluators and the charge accumulation: the relaxation rule,
// the entry selection of a volume definition, guarded look-ups and the femComm helpers.
#include "model/femRezedi.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace kirvo::sources {

inline constexpr double vacuumPermittivity = 8.8541878128e-12; // F/m

// Permittivity and conductivity of an element's material row.
struct MaterialPair {
    double eps = 0.0;
    double sigma = 0.0;
};

// One step's share of a source quantity x in a medium of permittivity eps and conductivity
// sigma: the integral over the step of x decaying with the charge relaxation time eps/sigma.
// A medium without positive permittivity does not relax (r = 0).
inline double relaxationRatio(double dt, MaterialPair m) {
    return m.eps > 0.0 ? dt * m.sigma / m.eps : 0.0;
}
inline double relaxed(double x, double dt, MaterialPair m) {
    const double r = relaxationRatio(dt, m);
    if (r < 1e-4) {
        return x * dt * (1.0 - r / 2.0);
    }
    return x * (1.0 - std::exp(-r)) * m.eps / m.sigma;
}

// The volume index of an element (the last entry of its list), -1 when it has none.
inline int volumeOf(const femRezedi& m, int e) {
    if (e < 0 || static_cast<std::size_t>(e) >= m.elements.size() ||
        m.elements[static_cast<std::size_t>(e)].empty()) {
        return -1;
    }
    return m.elements[static_cast<std::size_t>(e)].back();
}

// The volume definition of an element; null when the element or its volume is unknown.
inline const std::vector<int>* definitionOf(const femRezedi& m, int e) {
    const int v = volumeOf(m, e);
    if (v < 0 || static_cast<std::size_t>(v) >= m.volumeDefinitions.size()) {
        return nullptr;
    }
    return &m.volumeDefinitions[static_cast<std::size_t>(v)];
}

// Values 0 and 1 of the material row named by the element's volume definition (zeros when
// the definition or the row is missing, which the basic checks exclude).
inline MaterialPair materialOf(const femRezedi& m, int e) {
    const std::vector<int>* def = definitionOf(m, e);
    if (def == nullptr || def->size() < 2) {
        return {};
    }
    const int row = (*def)[1] - 1;
    if (row < 0 || static_cast<std::size_t>(row) >= m.materials.size() ||
        m.materials[static_cast<std::size_t>(row)].size() < 2) {
        return {};
    }
    const auto& r = m.materials[static_cast<std::size_t>(row)];
    return {r[0], r[1]};
}

// The source entry that position k of a volume definition names: entry s - 1, or the last
// entry when s < 1 or at position 1 (the material number). -1 when there is no such entry.
inline int entryAt(const femRezedi& m, const std::vector<int>& def, std::size_t k) {
    const int count = static_cast<int>(m.sourceKinds.size());
    const int s = def[k];
    const int i = (s < 1 || k == 1) ? count - 1 : s - 1;
    return (i >= 0 && i < count) ? i : -1;
}

// Resolves every source entry's kinds to flags.
inline void resolveKinds(const femRezedi& m) {
    m.sourceKindFlags.clear();
    m.sourceKindFlags.reserve(m.sourceKinds.size());
    for (const auto& kinds : m.sourceKinds) {
        m.sourceKindFlags.push_back(SourceKindFlags::of(kinds));
    }
}

// The flags of source entry i (a valid index of sourceKinds), resolved again when entries were
// added since.
inline const SourceKindFlags& kindFlags(const femRezedi& m, std::size_t i) {
    if (m.sourceKindFlags.size() != m.sourceKinds.size()) {
        resolveKinds(m);
    }
    return m.sourceKindFlags[i];
}

// Value of kind `kind` of a kind map, or null when the kind is absent.
inline const double* kindValue(const femRezedi::KindMap& kinds, const char* kind) {
    const auto it = kinds.find(kind);
    return it == kinds.end() ? nullptr : &it->second;
}

// Guarded reads of per-node and per-element lists: entries the list does not hold are 0.
inline double at(const std::vector<double>& v, int i) {
    return (i >= 0 && static_cast<std::size_t>(i) < v.size()) ? v[static_cast<std::size_t>(i)]
                                                              : 0.0;
}
template <class Rows> double at(const Rows& rows, std::size_t row, int i) {
    return row < rows.size() ? at(rows[row], i) : 0.0;
}

inline double tableValue(const femRezedi& m, int i, double t) {
    return static_cast<std::size_t>(i) < m.sourceTables.size()
               ? femRezedi::TimeTableValue(t, m.sourceTables[static_cast<std::size_t>(i)])
               : 0.0;
}

// The processes of femComm; a process outside it counts as a run of its own.
int femSize();
int femRank();
void femBarrier();
// Every process of femComm but the root sends `values` to the root, which adds them to its
// own in rank order; nothing is broadcast. Lengths must agree (a mismatch is logged and only
// the common entries are added).
void femSumToRoot(std::vector<double>& values);
// The root's vector to every process of femComm.
void femBroadcast(std::vector<double>& values);
void femBroadcast(std::vector<int>& values);

} // namespace kirvo::sources
