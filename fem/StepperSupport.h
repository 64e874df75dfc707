#pragma once
// Assembly helpers of both field steppers: matrix scales written by the owner of a row, the
// read-add-write of one entry, the material row of an element and the rows a process assembles.
#include "fem/FEMStepperBase.h"
#include "model/CouplingViews.h"
#include "model/femRezedi.h"
#include "numerics/SparseMatrix.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace kirvo::detail {

// The scales of row (and column) k, written by the owner of the row; through SetScales, so the
// kept row snapshots of the products see the change.
inline void setScales(SparseMatrix& a, int k, double rowScale, double colScale) {
    a.SetScales(k, rowScale, colScale);
}

// A sum of 0 creates no shared entry: a local row never holds a 0, and a shared row that held
// the ones a local row lacks would list (and its products add) its entries in another order
// than the local row of a one-process run. Axis-aligned tetrahedra and wedges give many
// element integrals of exactly 0.
inline void addTo(SparseMatrix& a, int r, int c, double v) {
    const double sum = a.Get(r, c, 0) + v;
    if (sum == 0.0 && !a.local) {
        const auto& row = (*a.sharedRows)[static_cast<std::size_t>(r)];
        if (row.find(c) == row.end()) {
            return;
        }
    }
    a.Set(r, c, sum);
}

// Row of the material of element e (volume index -> volume definition -> material number);
// null when the tables do not hold it.
inline const std::vector<double>* materialRow(const femRezedi& m, int e) {
    const auto& el = m.elements[static_cast<std::size_t>(e)];
    if (el.empty()) {
        return nullptr;
    }
    const int volume = el.back();
    if (volume < 0 || static_cast<std::size_t>(volume) >= m.volumeDefinitions.size()) {
        return nullptr;
    }
    const auto& def = m.volumeDefinitions[static_cast<std::size_t>(volume)];
    if (def.size() < 2) {
        return nullptr;
    }
    const int material = def[1];
    if (material < 1 || static_cast<std::size_t>(material) > m.materials.size()) {
        return nullptr;
    }
    return &m.materials[static_cast<std::size_t>(material) - 1];
}

// Per node: 1 when this process assembles its row (every row with allRows).
inline std::vector<char> assembledRowFlags(const femRezedi& m, bool allRows) {
    const std::size_t n = m.nodes.size();
    if (allRows) {
        return std::vector<char>(n, 1);
    }
    std::vector<char> rows(n, 0);
    for (int r : m.share.ownedRows) {
        if (r >= 0 && static_cast<std::size_t>(r) < n) {
            rows[static_cast<std::size_t>(r)] = 1;
        }
    }
    return rows;
}

// With more than one FEM process: sizes the model's share to the mesh as read, creates and
// attaches its segment with room for the per-element tables, and gives the model the place
// that holds them there (collective over femComm). Before femRezedi::NodeNeighbors.
void openTableShare(femRezedi& m);

// Radiation-induced conductivity k D^p of element e (material row `row`) at the element's dose
// rate; 0 without radiation coupling or dose-rate results.
inline double radiationConductivity(const femRezedi& m, int e, const std::vector<double>* row) {
    if (!m.radiationCoupled || m.radiationResults == nullptr || row == nullptr ||
        row->size() < 5 || (*row)[3] == 0.0) {
        return 0.0;
    }
    return (*row)[3] * std::pow(m.radiationResults->DoseRate(e), (*row)[4]);
}

// The discharge states win over every other conductivity of a node: the channel value during
// an event, the post-arc value for a node that broke down before.
inline double dischargeConductivity(const FEMStepperBase& s, int node, double sigma,
                                    double channel, double postArc) {
    if (s.ChannelNodes.contains(node)) {
        return channel;
    }
    if (s.DischargedNodes.contains(node)) {
        return postArc;
    }
    return sigma;
}

} // namespace kirvo::detail
