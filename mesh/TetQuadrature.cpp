/*
 * Computes S, six times the signed volume, and the S-scaled node gradients of each linear
 * tetrahedron, then answers element integrals from those two tables. The constructor and Rebuild
 * both end in SetupPositions, which fills the tables from the node differences given by Jacobian.
 * ShapeIntegral, Mass, Gradient and Stiffness read only the stored tables, whereas SixVolume,
 * JacobianEntry and Cofactor recompute from the current coordinates. After nodes move, the two
 * groups therefore disagree until the affected positions are set up again. The node and element
 * lists must outlive the table.
 */
#include "mesh/TetQuadrature.h"

#include <cmath>
#include <numeric>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

#include "run/RunState.h"

namespace kirvo {

TetQuadrature::TetQuadrature(const std::vector<std::vector<double>>& nodeList,
                             const std::vector<std::vector<int>>& elementList,
                             const TablePlace& place)
    : nodes(&nodeList), elements(&elementList) {
    Setup(place);
}

// Rows are nodes 1 to 3 relative to node 0, columns are x, y, z. Only the first four entries of
// the element list are read, so trailing entries do no harm.
jacobian::Matrix TetQuadrature::Jacobian(int t) const {
    const std::vector<int>& element = (*elements)[static_cast<std::size_t>(t)];
    const auto& p0 = (*nodes)[static_cast<std::size_t>(element[0])];
    jacobian::Matrix J{};
    for (int a = 1; a <= 3; ++a) {
        const auto& pa = (*nodes)[static_cast<std::size_t>(element[a])];
        for (int c = 1; c <= 3; ++c) {
            J[a - 1][c - 1] = pa[c - 1] - p0[c - 1];
        }
    }
    return J;
}

double TetQuadrature::JacobianEntry(int a, int c, int t) const {
    return jacobian::at(Jacobian(t), a, c);
}

double TetQuadrature::Cofactor(int a, int b, int t) const {
    return jacobian::Cofactor(Jacobian(t), a, b);
}

// The sign follows the node order: (0,0,0), (1,0,0), (0,1,0), (0,0,1) gives 1, and swapping two
// nodes gives -1.
double TetQuadrature::SixVolume(int t) const {
    // Rows P_1 - P_0, P_2 - P_0, P_3 - P_0, expanded along the first column.
    const jacobian::Matrix M = Jacobian(t);
    return M[0][0] * (M[1][1] * M[2][2] - M[2][1] * M[1][2]) -
           M[1][0] * (M[0][1] * M[2][2] - M[2][1] * M[0][2]) +
           M[2][0] * (M[0][1] * M[1][2] - M[1][1] * M[0][2]);
}

void TetQuadrature::Setup(const TablePlace& place) {
    const bool parts = jacobian::SetupInParts(
        place, elements->size(),
        [this](const std::vector<int>& positions, bool whole) { SetupPositions(positions, whole); },
        sixVolumes, gradients);
    // The report reads sixVolumes at every position, so it must come after the parts have been set
    // up.
    if (parts) {
        // Every process logs the whole mesh's lines, as one process alone would.
        std::vector<int> all(elements->size());
        std::iota(all.begin(), all.end(), 0);
        ReportIllDefined(all);
    }
}

std::size_t TetQuadrature::PrivateBytes() const {
    return sixVolumes.privateBytes() + gradients.privateBytes();
}

std::size_t TetQuadrature::SharedBytes() const {
    return sixVolumes.sharedBytes() + gradients.sharedBytes();
}

void TetQuadrature::Rebuild(const std::vector<std::vector<double>>& nodeList,
                            const std::vector<std::vector<int>>& elementList,
                            const std::vector<int>& positions) {
    nodes = &nodeList;
    elements = &elementList;
    // Resizing comes first because SetupPositions writes by index. Only listed positions are
    // recomputed, so the list must name every new tetrahedron and every one whose nodes changed.
    sixVolumes.resize(elements->size());
    gradients.resize(elements->size());
    SetupPositions(positions, true);
}

void TetQuadrature::ReportIllDefined(const std::vector<int>& positions) const {
    for (int t : positions) {
        if (sixVolumes[static_cast<std::size_t>(t)] == 0.0) {
            *logStream << "Ill-defined element " << t << std::endl;
        }
    }
}

void TetQuadrature::SetupPositions(const std::vector<int>& positions, bool report) {
    // The whole list is checked before the first write, so a bad position throws without any entry
    // being overwritten.
    for (int t : positions) {
        if (t < 0 || static_cast<std::size_t>(t) >= elements->size()) {
            throw std::out_of_range("TetQuadrature: position " + std::to_string(t) +
                                    " outside the " + std::to_string(elements->size()) +
                                    " tetrahedra");
        }
    }
    // Volumes get their own pass because the report below reads them.
    for (int t : positions) {
        sixVolumes[static_cast<std::size_t>(t)] = SixVolume(t);
    }
    if (report) {
        ReportIllDefined(positions);
    }
    for (int t : positions) {
        const jacobian::Matrix J = Jacobian(t);
        auto& G = gradients[static_cast<std::size_t>(t)];
        for (int k = 0; k < 3; ++k) {
            const double c1 = jacobian::Cofactor(J, k + 1, 1);
            const double c2 = jacobian::Cofactor(J, k + 1, 2);
            const double c3 = jacobian::Cofactor(J, k + 1, 3);
            // The four shape functions sum to 1, so their gradients sum to zero and node 0 takes
            // the negated sum of the others.
            G[0][k] = -(c1 + c2 + c3);
            G[1][k] = c1;
            G[2][k] = c2;
            G[3][k] = c3;
        }
    }
}

double TetQuadrature::ShapeIntegral(int t, int /*j*/) const {
    return std::fabs(sixVolumes[static_cast<std::size_t>(t)]) / 24;
}

// With S = 1 the entries are 1/60 and 1/120; a row sums to 1/60 + 3/120 = 1/24, which is
// ShapeIntegral.
double TetQuadrature::Mass(int t, int i, int j) const {
    const double S = std::fabs(sixVolumes[static_cast<std::size_t>(t)]);
    return i == j ? S / 60 : S / 120;
}

double TetQuadrature::Gradient(int t, int /*i*/, int j, int k) const {
    return gradients[static_cast<std::size_t>(t)][static_cast<std::size_t>(j)]
                    [static_cast<std::size_t>(k)] /
           24;
}

double TetQuadrature::Stiffness(int t, int i, int j, int k, int l) const {
    const auto pos = static_cast<std::size_t>(t);
    const double S = std::fabs(sixVolumes[pos]);
    // Each gradient carries a factor S, so volume S/6 times two gradients leaves one division by
    // S, which a flat element cannot take.
    if (S == 0.0) {
        return 0.0;
    }
    return gradients[pos][static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] *
           gradients[pos][static_cast<std::size_t>(j)][static_cast<std::size_t>(l)] / (S * 6);
}

} // namespace kirvo
