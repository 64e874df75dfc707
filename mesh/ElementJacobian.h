#pragma once
// The Jacobian scheme shared by the element tables: J(a, c) is the derivative of physical
// coordinate c along reference direction a (both 1 to 3), its determinant by first-row
// expansion, and the cyclic cofactors, whose matrix is the adjugate of J.
#include <array>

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

} // namespace kirvo::jacobian
