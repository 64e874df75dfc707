#pragma once
// Tables of the yield laws of one material: in each cell of a binary grid in the impact energy
// (16 cells an octave, cut along the bits of the energy, so a law's steps at 1, 10, 40 and
// 80 keV fall on cell edges) the degree-7 Chebyshev interpolant of the law, as a polynomial.
// A cell whose interpolant misses the law by more than 1e-11 relative at any of its check
// points, or that holds a step of the law inside it (1.4 keV of form 1, 0.05 keV of the
// backscatter law, 0.476 keV of the proton law), and energies outside the grid, take the law
// itself. Every law of the table is >= 0, so a quadrature of E Y(E) with positive weights over
// the table is within the same bound of the quadrature over the law. Kernels: no MPI, no files.
#include "surface/SurfaceMaterial.h"
#include "surface/Yields.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kirvo {

class YieldLawTable {
public:
    // The table of `law` for the yield terms of `material` as they are now; nullptr for a law
    // without one (only form 1, the backscatter law and the proton law have tables). Tables are
    // kept per thread, keyed by the law and the values of the material's yield terms.
    static const YieldLawTable* For(SEYForm law, const SurfaceMaterial& material);

    // The law at e keV: the interpolant in a tabulated cell, the law itself elsewhere. A cell
    // is built when an energy first falls in it (a cell depends on the law and its place only,
    // so the values do not depend on the order of the calls).
    double operator()(double energyKeV) const {
        const auto bits = std::bit_cast<std::uint64_t>(energyKeV);
        if (bits >= lowBits_ && bits < highBits_) {
            const std::uint64_t cell = (bits - lowBits_) >> positionBits;
            if (state_[cell] == unbuilt) {
                build(cell);
            }
            if (state_[cell] == tabulated) {
                // The place in the cell, -1 to 1, from the energy's low mantissa bits.
                const double x =
                    static_cast<double>(static_cast<std::int64_t>(bits & positionMask)) *
                        positionScale -
                    1.0;
                return cells_[cell].evaluate(x);
            }
        }
        return law_(material_, energyKeV);
    }

    // Cells an octave, as bits of the mantissa.
    static constexpr int cellBits = 4;
    static constexpr int degree = 7;
    // Relative bound each tabulated cell meets at its check points.
    static constexpr double cellBound = 1e-11;

    // How many cells take the interpolant, every cell built (for the tests).
    std::size_t TabulatedCells() const;
    std::size_t Cells() const { return cells_.size(); }

private:
    static constexpr int positionBits = 52 - cellBits;
    static constexpr std::uint64_t positionMask = (std::uint64_t{1} << positionBits) - 1;
    static constexpr double positionScale =
        2.0 / static_cast<double>(std::uint64_t{1} << positionBits);

    struct alignas(64) Cell {
        // The interpolant as a polynomial in the place x, lowest power first.
        std::array<double, degree + 1> c{};
        // Estrin's scheme: a short chain of dependent operations, so that the nodes of a
        // quadrature overlap.
        double evaluate(double x) const {
            const double x2 = x * x;
            const double x4 = x2 * x2;
            const double a = c[0] + c[1] * x;
            const double b = c[2] + c[3] * x;
            const double d = c[4] + c[5] * x;
            const double e = c[6] + c[7] * x;
            return (a + b * x2) + (d + e * x2) * x4;
        }
    };
    static_assert(degree == 7, "Cell::evaluate is written out for degree 7");

    YieldLawTable(SEYForm law, const SurfaceMaterial& material);
    // Fits cell k and checks it against the law: tabulated, or the law where it misses.
    void build(std::uint64_t k) const;

    static constexpr unsigned char unbuilt = 0;
    static constexpr unsigned char tabulated = 1;
    static constexpr unsigned char byLaw = 2;

    SEYForm law_;
    SurfaceMaterial material_;
    std::uint64_t lowBits_ = 0;
    std::uint64_t highBits_ = 0;
    std::vector<double> steps_; // where the law steps inside a cell (keV)
    mutable std::vector<Cell> cells_;
    mutable std::vector<unsigned char> state_;

    friend struct YieldLawTableCache;
};

} // namespace kirvo
