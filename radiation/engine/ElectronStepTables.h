#pragma once
// What one condensed-history step of an electron or positron reads, tabulated per material at
// set-up from ElectronTables (whose physics stays the only source of the numbers): the
// restricted range and its exact inverse, the discrete-event cross-sections and the soft
// multiple-scattering transport mean free path.
//
// The grid has 128 bins per octave. A value's bin and its place in the bin come from the bits of
// its floating-point representation (exponent and leading mantissa bits), and quantities are
// linear within a bin, so a step reads them without a logarithm or an exponential. The range
// is linear in energy on each bin, and the energy at a range is the inverse of those pieces, so
// a step integrated in range comes back to its own energy. Against the direct evaluation the
// tables agree to 2e-4 (the check is in tests/radiation/ElectronStepTablesTest.cpp).
// No MPI, no files.
#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "radiation/EmConstructors.h"
#include "radiation/engine/ElectronPhysics.h"

namespace kirvo {

// Bins of 2^-bits octave width between two positive values; a value's bin is read off its bits.
class OctaveGrid {
public:
    static constexpr int bits = 7; // 128 bins per octave

    OctaveGrid() = default;
    // Nodes from the bin holding lo up to the node at or above hi.
    OctaveGrid(double lo, double hi);

    struct Place {
        std::size_t bin = 0;
        double fraction = 0.0; // in [0, 1)
    };
    // True when x lies on the grid (lowest node <= x < highest node).
    bool inside(double x) const { return x >= nodes_.front() && x < nodes_.back(); }
    // x must be inside.
    Place place(double x) const;
    std::size_t size() const { return nodes_.size(); }
    double node(std::size_t k) const { return nodes_[k]; }

private:
    std::uint64_t firstKey_ = 0;
    std::vector<double> nodes_;
};

// The per-material step tables of one particle (electron or positron).
//
// Two splits of the elastic scattering: hard collisions mixedFraction transport mean free paths
// apart near a boundary, and farFraction apart where the track cannot reach one within its
// residual range (nothing there reads the fine structure of the path, and the step costs
// scale as the number of hard collisions).
class ElectronStepTables {
public:
    static constexpr double farFraction = 0.5;

    ElectronStepTables(const TransportMaterial& m, bool positron, double cutEnergy);

    // The direct tables and the sampling of secondaries and deflections.
    const ElectronTables& direct() const { return direct_; }
    // The same physics with the far split of the elastic scattering.
    const ElectronTables& far() const { return far_; }
    const StepFunction& stepFunction() const { return stepFunction_; }

    // What a step reads at one energy.
    struct At {
        double range = 0.0;   // mm
        double discrete = 0.0; // delta + brem + annihilation, 1/mm
        double delta = 0.0, brem = 0.0, annihilation = 0.0; // 1/mm
        double hardElastic = 0.0;   // hard elastic collisions of mixed scattering, 1/mm
        double elastic = 0.0;       // all elastic collisions (single scattering), 1/mm
        double softLambda1 = 0.0;   // soft transport mean free path, mm
        double hardElasticFar = 0.0, softLambda1Far = 0.0; // the same, the far split
        bool onGrid = false;
    };
    At at(double T) const;
    // The rate of the events a step tracks one by one (At::discrete and the hard elastic
    // collisions of the split, or every elastic collision with single scattering), 1/mm.
    enum class Events { Near, Far, Single };
    double EventRate(double T, Events kind) const;
    static double EventRate(const At& a, Events kind) {
        return a.discrete + (kind == Events::Near  ? a.hardElastic
                             : kind == Events::Far ? a.hardElasticFar
                                                   : a.elastic);
    }
    double Range(double T) const;
    double SoftTransportMfp(double T) const;
    double SoftTransportMfpFar(double T) const;
    // The energy whose range is range.
    double EnergyAtRange(double range) const;

    // Bytes the tables take.
    std::size_t bytes() const {
        return nodes_.size() * sizeof(Node) + rangeBin_.size() * sizeof(std::uint32_t) + sizeof(*this);
    }

private:
    struct Node {
        double range, delta, brem, annihilation, hardElastic, elastic, softLambda1, hardElasticFar,
            softLambda1Far;
        std::array<double, 3> events; // EventRate by kind
    };
    ElectronTables direct_;
    ElectronTables far_;
    StepFunction stepFunction_;
    OctaveGrid grid_;
    std::vector<Node> nodes_;
    // The inverse of the range: per bin of a grid over the range, the last energy bin whose
    // range lies at or below the bin's lower node, so that a range finds its energy bin in a
    // step or two.
    OctaveGrid rangeGrid_;
    std::vector<std::uint32_t> rangeBin_;
};

// Fast draws for the step: a uniform number in [0, 1) from the top 53 bits of one engine output;
// a standard normal number (Marsaglia's polar method, one per call, so a step keeps no state);
// a gamma number of the given shape and unit scale (Marsaglia and Tsang, 2000; below shape 1
// through shape + 1 and a power of a uniform).
double UniformDraw(std::mt19937_64& rng);
double StandardNormal(std::mt19937_64& rng);
double SampleGamma(double shape, std::mt19937_64& rng);

} // namespace kirvo
