#include "radiation/engine/ElectronStepTables.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kirvo {

namespace {

constexpr int mantissaBits = 52;
constexpr int shift = mantissaBits - OctaveGrid::bits;
constexpr std::uint64_t low = (std::uint64_t{1} << shift) - 1;
constexpr double fractionScale = 1.0 / static_cast<double>(std::uint64_t{1} << shift);

std::uint64_t keyOf(double x) { return std::bit_cast<std::uint64_t>(x) >> shift; }
double nodeOf(std::uint64_t key) { return std::bit_cast<double>(key << shift); }

double lerp(double a, double b, double f) { return a + f * (b - a); }

// Top of the electron tables, MeV (ElectronTables clamps there).
constexpr double topEnergy = 1e4;

} // namespace

OctaveGrid::OctaveGrid(double lo, double hi) {
    firstKey_ = keyOf(lo);
    std::uint64_t last = keyOf(hi);
    if (nodeOf(last) < hi) {
        ++last;
    }
    last = std::max(last, firstKey_ + 1);
    nodes_.reserve(static_cast<std::size_t>(last - firstKey_ + 1));
    for (std::uint64_t k = firstKey_; k <= last; ++k) {
        nodes_.push_back(nodeOf(k));
    }
}

OctaveGrid::Place OctaveGrid::place(double x) const {
    const std::uint64_t b = std::bit_cast<std::uint64_t>(x);
    return {static_cast<std::size_t>((b >> shift) - firstKey_),
            static_cast<double>(b & low) * fractionScale};
}

ElectronStepTables::ElectronStepTables(const TransportMaterial& m, bool positron, double cutEnergy)
    : direct_(m, positron, cutEnergy), far_(m, positron, cutEnergy, farFraction, &direct_.mottTables()),
      stepFunction_(StandardStepFunction(positron ? "e+" : "e-", positron ? 1.0 : -1.0)),
      grid_(ElectronTables::LowestEnergy(), topEnergy) {
    nodes_.resize(grid_.size());
    for (std::size_t k = 0; k < grid_.size(); ++k) {
        const double T = grid_.node(k);
        Node& n = nodes_[k];
        n.range = direct_.Range(T);
        n.delta = direct_.DeltaCrossSection(T);
        n.brem = direct_.BremCrossSection(T);
        n.annihilation = direct_.AnnihilationCrossSection(T);
        n.hardElastic = direct_.HardElasticCrossSection(T);
        n.elastic = 1.0 / direct_.ElasticMfp(T);
        n.softLambda1 = direct_.SoftTransportMfp(T);
        n.hardElasticFar = far_.HardElasticCrossSection(T);
        n.softLambda1Far = far_.SoftTransportMfp(T);
        const double discrete = n.delta + n.brem + n.annihilation;
        n.events = {discrete + n.hardElastic, discrete + n.hardElasticFar, discrete + n.elastic};
    }
    const std::size_t top = nodes_.size() - 1;
    rangeGrid_ = OctaveGrid(nodes_.front().range, nodes_[top].range);
    rangeBin_.resize(rangeGrid_.size());
    std::size_t k = 0;
    for (std::size_t j = 0; j < rangeGrid_.size(); ++j) {
        while (k + 1 < top && nodes_[k + 1].range <= rangeGrid_.node(j)) {
            ++k;
        }
        rangeBin_[j] = static_cast<std::uint32_t>(k);
    }
}

ElectronStepTables::At ElectronStepTables::at(double T) const {
    At a;
    if (grid_.inside(T)) {
        const OctaveGrid::Place p = grid_.place(T);
        const Node& n0 = nodes_[p.bin];
        const Node& n1 = nodes_[p.bin + 1];
        const double f = p.fraction;
        a.range = lerp(n0.range, n1.range, f);
        a.delta = lerp(n0.delta, n1.delta, f);
        a.brem = lerp(n0.brem, n1.brem, f);
        a.annihilation = lerp(n0.annihilation, n1.annihilation, f);
        a.hardElastic = lerp(n0.hardElastic, n1.hardElastic, f);
        a.elastic = lerp(n0.elastic, n1.elastic, f);
        a.softLambda1 = lerp(n0.softLambda1, n1.softLambda1, f);
        a.hardElasticFar = lerp(n0.hardElasticFar, n1.hardElasticFar, f);
        a.softLambda1Far = lerp(n0.softLambda1Far, n1.softLambda1Far, f);
        a.onGrid = true;
    } else {
        a.range = direct_.Range(T);
        a.delta = direct_.DeltaCrossSection(T);
        a.brem = direct_.BremCrossSection(T);
        a.annihilation = direct_.AnnihilationCrossSection(T);
        a.hardElastic = direct_.HardElasticCrossSection(T);
        a.elastic = 1.0 / direct_.ElasticMfp(T);
        a.softLambda1 = direct_.SoftTransportMfp(T);
        a.hardElasticFar = far_.HardElasticCrossSection(T);
        a.softLambda1Far = far_.SoftTransportMfp(T);
    }
    a.discrete = a.delta + a.brem + a.annihilation;
    return a;
}

double ElectronStepTables::EventRate(double T, Events kind) const {
    if (!grid_.inside(T)) {
        return EventRate(at(T), kind);
    }
    const OctaveGrid::Place p = grid_.place(T);
    const auto k = static_cast<std::size_t>(kind);
    return lerp(nodes_[p.bin].events[k], nodes_[p.bin + 1].events[k], p.fraction);
}

double ElectronStepTables::Range(double T) const {
    if (T <= 0.0) {
        return 0.0;
    }
    if (!grid_.inside(T)) {
        return direct_.Range(T);
    }
    const OctaveGrid::Place p = grid_.place(T);
    return lerp(nodes_[p.bin].range, nodes_[p.bin + 1].range, p.fraction);
}

double ElectronStepTables::SoftTransportMfp(double T) const {
    if (!grid_.inside(T)) {
        return direct_.SoftTransportMfp(T);
    }
    const OctaveGrid::Place p = grid_.place(T);
    return lerp(nodes_[p.bin].softLambda1, nodes_[p.bin + 1].softLambda1, p.fraction);
}

double ElectronStepTables::SoftTransportMfpFar(double T) const {
    if (!grid_.inside(T)) {
        return far_.SoftTransportMfp(T);
    }
    const OctaveGrid::Place p = grid_.place(T);
    return lerp(nodes_[p.bin].softLambda1Far, nodes_[p.bin + 1].softLambda1Far, p.fraction);
}

double ElectronStepTables::EnergyAtRange(double range) const {
    if (range <= 0.0) {
        return 0.0;
    }
    const std::size_t top = grid_.size() - 1;
    if (range < nodes_.front().range || range >= nodes_[top].range) {
        return direct_.EnergyAtRange(range);
    }
    // The bin k with R_k <= range < R_k+1.
    std::size_t k = rangeBin_[rangeGrid_.place(range).bin];
    while (k + 1 < top && nodes_[k + 1].range <= range) {
        ++k;
    }
    const double f = (range - nodes_[k].range) / (nodes_[k + 1].range - nodes_[k].range);
    return lerp(grid_.node(k), grid_.node(k + 1), f);
}

double UniformDraw(std::mt19937_64& rng) { return static_cast<double>(rng() >> 11) * 0x1.0p-53; }

double StandardNormal(std::mt19937_64& rng) {
    for (;;) {
        const double x = 2.0 * UniformDraw(rng) - 1.0;
        const double y = 2.0 * UniformDraw(rng) - 1.0;
        const double r2 = x * x + y * y;
        if (r2 < 1.0 && r2 > 0.0) {
            return x * std::sqrt(-2.0 * std::log(r2) / r2);
        }
    }
}

double SampleGamma(double shape, std::mt19937_64& rng) {
    if (!(shape > 0.0)) {
        return 0.0;
    }
    if (shape < 1.0) {
        const double u = UniformDraw(rng);
        return SampleGamma(shape + 1.0, rng) * std::pow(1.0 - u, 1.0 / shape);
    }
    const double d = shape - 1.0 / 3.0;
    const double c = 1.0 / std::sqrt(9.0 * d);
    for (;;) {
        const double x = StandardNormal(rng);
        double v = 1.0 + c * x;
        if (v <= 0.0) {
            continue;
        }
        v = v * v * v;
        const double u = 1.0 - UniformDraw(rng); // in (0, 1]
        const double x2 = x * x;
        if (u < 1.0 - 0.0331 * x2 * x2 || std::log(u) < 0.5 * x2 + d * (1.0 - v + std::log(v))) {
            return d * v;
        }
    }
}

} // namespace kirvo
