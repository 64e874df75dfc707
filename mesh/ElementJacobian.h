#pragma once
// The Jacobian scheme shared by the element tables: J(a, c) is the derivative of physical
// coordinate c along reference direction a (both 1 to 3), its determinant by first-row
// expansion, and the cyclic cofactors, whose matrix is the adjugate of J.
#include "numerics/SharedTable.h"

#include <array>
#include <cstddef>
#include <numeric>
#include <utility>
#include <vector>

namespace kirvo::jacobian {

using Matrix = std::array<std::array<double, 3>, 3>;

// Entry (a, c), 1-based.
inline double at(const Matrix& J, int a, int c) {
    return J[a - 1][c - 1];
}

inline double Determinant(const Matrix& J) {
    return at(J, 1, 1) * (at(J, 2, 2) * at(J, 3, 3) - at(J, 3, 2) * at(J, 2, 3)) -
           at(J, 1, 2) * (at(J, 2, 1) * at(J, 3, 3) - at(J, 3, 1) * at(J, 2, 3)) +
           at(J, 1, 3) * (at(J, 2, 1) * at(J, 3, 2) - at(J, 3, 1) * at(J, 2, 2));
}

// Adjugate entry (a, b), 1-based: J^-1 = C / det J.
inline double Cofactor(const Matrix& J, int a, int b) {
    const int a1 = a % 3 + 1;
    const int a2 = (a + 1) % 3 + 1;
    const int b1 = b % 3 + 1;
    const int b2 = (b + 1) % 3 + 1;
    return at(J, b2, a2) * at(J, b1, a1) - at(J, b1, a2) * at(J, b2, a1);
}

// J of one element from its node coordinates, with dN(n, a) the derivative of shape function
// n (1-based) along reference direction a at the point in question.
template <int NodeCount, class ShapeDerivative>
Matrix Build(const std::vector<std::vector<double>>& nodes, const std::vector<int>& element,
             ShapeDerivative dN) {
    Matrix J{};
    for (int a = 1; a <= 3; ++a) {
        for (int c = 1; c <= 3; ++c) {
            double sum = 0.0;
            for (int n = 0; n < NodeCount; ++n) {
                sum += dN(n + 1, a) *
                       nodes[static_cast<std::size_t>(element[static_cast<std::size_t>(n)])]
                            [static_cast<std::size_t>(c - 1)];
            }
            J[static_cast<std::size_t>(a - 1)][static_cast<std::size_t>(c - 1)] = sum;
        }
    }
    return J;
}

// Sizes the per-element tables of a quadrature table to count entries: emptied first for a
// full set-up, grown with the old entries kept for a rebuild.
template <class... Tables> void SizeTables(std::size_t count, bool empty, Tables&... tables) {
    if (empty) {
        (tables.assign(count, {}), ...);
    } else {
        (tables.resize(count), ...);
    }
}

// Sets up the per-element tables of a quadrature table at place: in shared storage each process
// fills its part between barriers, otherwise (or when the segment had no room for one of them,
// the same on every process) every process fills them all. fill(positions, whole) fills the
// given elements, whole telling that they are all of them in private storage. Returns true when
// the shared path was taken.
template <class Fill, class... Tables>
bool SetupInParts(const TablePlace& place, std::size_t count, Fill fill, Tables&... tables) {
    if (!place.shared()) {
        SizeTables(count, true, tables...);
        std::vector<int> all(count);
        std::iota(all.begin(), all.end(), 0);
        fill(all, true);
        return false;
    }
    (tables.assignShared(place, count), ...);
    const bool split = (tables.shared() && ...);
    if (!split) {
        SizeTables(count, true, tables...);
    }
    const auto [first, last] =
        split ? place.part(count) : std::pair<std::size_t, std::size_t>{0, count};
    std::vector<int> mine(last - first);
    std::iota(mine.begin(), mine.end(), static_cast<int>(first));
    fill(mine, false);
    place.barrier();
    return true;
}

} // namespace kirvo::jacobian
