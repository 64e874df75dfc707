#include "surface/YieldTables.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

namespace kirvo {
namespace {

// The grid: 2^-12 keV (0.24 eV) to 2^14 keV (16 MeV); energies outside take the law.
constexpr double lowestEnergy = 0x1p-12;
constexpr double highestEnergy = 0x1p14;

// The material's terms that the laws of Yields.h read.
using YieldTerms = std::array<double, 14>;

YieldTerms termsOf(const SurfaceMaterial& m) {
    return {m.deltaMax,  m.eMax,         m.range1,      m.exponent1, m.range2,
            m.exponent2, m.seyFitFactor, m.fitA,        m.fitB,      m.fitC,
            m.fitD,      m.atomicNumber, m.protonYield, m.protonMax};
}

// The energies (keV) at which a law steps inside a cell; its other steps lie on cell edges.
std::vector<double> stepsOf(SEYForm law) {
    if (law == &SEY_base_form1) {
        return {1.4};
    }
    if (law == &Backscatter_base_form) {
        return {0.05};
    }
    if (law == &PEY_base_form) {
        return {0.476};
    }
    return {};
}

bool hasTable(SEYForm law) {
    return law == &SEY_base_form1 || law == &Backscatter_base_form || law == &PEY_base_form;
}

} // namespace

struct YieldLawTableCache {
    struct Entry {
        SEYForm law;
        YieldTerms terms;
        std::unique_ptr<YieldLawTable> table;
    };
    std::vector<Entry> entries;

    const YieldLawTable* find(SEYForm law, const SurfaceMaterial& m) {
        const YieldTerms terms = termsOf(m);
        for (const Entry& e : entries) {
            if (e.law == law && std::memcmp(e.terms.data(), terms.data(), sizeof terms) == 0) {
                return e.table.get();
            }
        }
        // Materials edited again and again (a fit, a test) must not pile up tables.
        if (entries.size() >= 64) {
            entries.clear();
        }
        entries.push_back({law, terms, std::unique_ptr<YieldLawTable>(new YieldLawTable(law, m))});
        return entries.back().table.get();
    }
};

const YieldLawTable* YieldLawTable::For(SEYForm law, const SurfaceMaterial& material) {
    if (!hasTable(law)) {
        return nullptr;
    }
    thread_local YieldLawTableCache cache;
    return cache.find(law, material);
}

YieldLawTable::YieldLawTable(SEYForm law, const SurfaceMaterial& material)
    : law_(law), material_(material), lowBits_(std::bit_cast<std::uint64_t>(lowestEnergy)),
      highBits_(std::bit_cast<std::uint64_t>(highestEnergy)), steps_(stepsOf(law)) {
    const std::size_t count = (highBits_ - lowBits_) >> positionBits;
    cells_.resize(count);
    state_.assign(count, unbuilt);
}

namespace {

constexpr int points = YieldLawTable::degree + 1;

// The cosines every cell's fit takes: row 0 the Chebyshev nodes cos(pi (j + 1/2) / n), row
// i + 1 the terms cos(pi i (j + 1/2) / n) of coefficient i. The same values whichever cell
// asks, computed once.
const std::array<std::array<double, points>, points + 1>& chebyshevCosines() {
    static const auto table = [] {
        constexpr double pi = 3.14159265358979323846;
        std::array<std::array<double, points>, points + 1> c{};
        for (int j = 0; j < points; ++j) {
            c[0][static_cast<std::size_t>(j)] = std::cos(pi * (j + 0.5) / points);
        }
        for (int i = 0; i < points; ++i) {
            for (int j = 0; j < points; ++j) {
                c[static_cast<std::size_t>(i) + 1][static_cast<std::size_t>(j)] =
                    std::cos(pi * i * (j + 0.5) / points);
            }
        }
        return c;
    }();
    return table;
}

} // namespace

void YieldLawTable::build(std::uint64_t k) const {
    constexpr int n = points;
    const auto& cosines = chebyshevCosines();
    Cell& cell = cells_[k];
    state_[k] = byLaw;
    const double start = std::bit_cast<double>(lowBits_ + (k << positionBits));
    const double end = std::bit_cast<double>(lowBits_ + ((k + 1) << positionBits));
    const double half = (end - start) / 2.0;
    const auto energyAt = [&](double x) { return start + half * (x + 1.0); };
    for (double s : steps_) {
        if (s > start && s < end) {
            return;
        }
    }
    std::array<double, n> f{};
    for (int j = 0; j < n; ++j) {
        f[static_cast<std::size_t>(j)] =
            law_(material_, energyAt(cosines[0][static_cast<std::size_t>(j)]));
    }
    // Chebyshev coefficients, then the powers of x they make: T_0 = 1, T_1 = x,
    // T_(i+1) = 2x T_i - T_(i-1).
    std::array<std::array<double, n>, n> t{};
    t[0][0] = 1.0;
    t[1][1] = 1.0;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        for (std::size_t p = 0; p < n; ++p) {
            t[i + 1][p] = (p > 0 ? 2.0 * t[i][p - 1] : 0.0) - t[i - 1][p];
        }
    }
    cell.c.fill(0.0);
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int j = 0; j < n; ++j) {
            sum += f[static_cast<std::size_t>(j)] *
                   cosines[static_cast<std::size_t>(i) + 1][static_cast<std::size_t>(j)];
        }
        const double a = (i == 0 ? 1.0 : 2.0) * sum / n;
        for (std::size_t p = 0; p < n; ++p) {
            cell.c[p] += a * t[static_cast<std::size_t>(i)][p];
        }
    }
    // Checked on 16 even points from the cell's start and just below its end, in the place
    // the lookup computes from the energy's bits.
    for (int i = 0; i <= 16; ++i) {
        const double e = i < 16 ? energyAt(-1.0 + i / 8.0) : std::nextafter(end, 0.0);
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(e);
        if (bits < lowBits_ + (k << positionBits) || bits >= lowBits_ + ((k + 1) << positionBits)) {
            continue;
        }
        const double x =
            static_cast<double>(static_cast<std::int64_t>(bits & positionMask)) * positionScale -
            1.0;
        const double exact = law_(material_, e);
        if (!std::isfinite(exact) ||
            !(std::fabs(cell.evaluate(x) - exact) <= cellBound * std::fabs(exact))) {
            return;
        }
    }
    state_[k] = tabulated;
}

std::size_t YieldLawTable::TabulatedCells() const {
    std::size_t count = 0;
    for (std::uint64_t k = 0; k < state_.size(); ++k) {
        if (state_[k] == unbuilt) {
            build(k);
        }
        count += state_[k] == tabulated ? 1 : 0;
    }
    return count;
}

} // namespace kirvo
