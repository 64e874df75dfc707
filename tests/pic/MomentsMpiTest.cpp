// Per-element moments of the particles: one known particle, and conservation of number,
// energy and momentum over 1000 random particles at 1 and 3 processes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "model/ModelState.h"
#include "tests/pic/PicFixture.h"

namespace kirvo {
namespace {

using test::PicRun;

constexpr double c = 299792458.0;
constexpr double me = 9.10938356e-31;

struct Particle {
    int element;
    int environment;
    double weight, mass, rezedi;
    double v[3];
};

// Writes the particles into the store: each slot by its owner; every process counts them.
void place(femPIC& pic, const std::vector<Particle>& ps) {
    auto& st = pic.store;
    // The density rows start empty, as after the sub-step's snapshot.
    for (auto& row : pic.rezedi->picDensity) {
        std::fill(row.begin(), row.end(), 0.0);
    }
    for (std::size_t s = 0; s < ps.size(); ++s) {
        if (!st.owns(s)) {
            continue;
        }
        pic.rankParticles.insert(s);
        const Particle& p = ps[s];
        (*st.elemnow)[s] = p.element;
        (*st.kenv)[s] = p.environment;
        (*st.densFrac)[s] = p.weight;
        (*st.mass)[s] = p.mass;
        (*st.rezedi)[s] = p.rezedi;
        (*st.xvel)[s] = p.v[0];
        (*st.yvel)[s] = p.v[1];
        (*st.zvel)[s] = p.v[2];
    }
    pic.slotCount = ps.size();
    MPI_Barrier(MPI_COMM_WORLD);
}

double gammaOf(const Particle& p) {
    return 1.0 / std::sqrt(1.0 - (p.v[0] * p.v[0] + p.v[1] * p.v[1] + p.v[2] * p.v[2]) / (c * c));
}

TEST(PicMoments, OneParticle) {
    PicRun run(test::cubeMesh(0, 0.04), "PIC_Body 1 = Reflect 1 0\n",
               test::environmentsFile("-1 10 10", 20000, {1e6}));
    femPIC& pic = *run.pic;
    pic.Initialize();
    femRezedi& m = run.model();
    ASSERT_NEAR(m.GetVolume(5), 1e-6, 1e-18);
    // Slot 1 would belong to the second process; slot 0 is the particle, slot 1 lies nowhere.
    place(pic, {{5, 0, 2.0, me, -3.2e-19, {0.1 * c, 0.0, 0.0}}, {-1, 0, 7.0, me, 1.0, {0, 0, 0}}});
    pic.GatherDensity();
    pic.GatherMoments();
    const double gamma = 1.0 / std::sqrt(0.99);
    const double content = (gamma - 1.0) * me * c * c * 2.0;
    for (std::size_t r : {0u, 1u}) {
        EXPECT_NEAR(m.picDensity[r][5], 2e6, 1e-6);
        EXPECT_NEAR(m.picEnergyContent[r][5], content, 1e-12 * content);
        EXPECT_NEAR(m.picEnergy[r][5], content / (2.0 + 1e-12), 1e-12 * content);
        EXPECT_NEAR(m.picParticleNumber[r][5], 2.0, 1e-15);
        EXPECT_NEAR(m.picMomentumX[r][5], gamma * me * 2.0 * 0.1 * c / 1e-6, 1e-30);
        EXPECT_EQ(m.picDensity[r][6], 0.0);
        EXPECT_EQ(m.picEnergy[r][6], 0.0);
    }
    // The charge density stays negative; an empty element's Debye term is that of
    // T = 1e-12 eV and n = 1e-18 cm^-3 per row.
    EXPECT_NEAR(m.picRezedi[5], -3.2e-19 / 1e-6, 1e-25);
    const double lambda = 7.43 * std::sqrt(1e-12) / std::sqrt(1e-18);
    EXPECT_NEAR(m.debyeElementTerm[6], 1.0 / (lambda * lambda), 1e-20);
}

class PicMomentsRandom : public ::testing::TestWithParam<bool> {};

TEST_P(PicMomentsRandom, SumsAreConserved) {
    picSmoothing = GetParam();
    PicRun run(test::cubeMesh(1, 0.04), "PIC_Body 1 = Reflect 1 1 0 0\n",
               test::environmentsFile("-1 10 10", 20000, {1e6, 1e5}));
    femPIC& pic = *run.pic;
    picSmoothing = GetParam();
    pic.Initialize();
    femRezedi& m = run.model();
    const int E = static_cast<int>(m.elements.size());
    std::mt19937_64 g(11); // the same particles on every rank
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Particle> ps;
    double W = 0.0, K = 0.0, Px = 0.0, Q = 0.0;
    for (int k = 0; k < 1000; ++k) {
        Particle p{static_cast<int>(u(g) * E) % E, k % 2, 1.0 + 9.0 * u(g),
                   (k % 2 == 0 ? 1.0 : 1836.0) * me, (k % 2 == 0 ? -1.0 : 1.0) * 1.6e-19,
                   {0.3 * c * (2 * u(g) - 1), 0.3 * c * (2 * u(g) - 1), 0.3 * c * (2 * u(g) - 1)}};
        ps.push_back(p);
        const double gm = gammaOf(p);
        W += p.weight;
        K += (gm - 1.0) * p.mass * c * c * p.weight;
        Px += gm * p.mass * p.weight * p.v[0];
        Q += p.rezedi;
    }
    place(pic, ps);
    pic.GatherDensity();
    pic.GatherMoments();
    double w = 0.0, wn = 0.0, k = 0.0, px = 0.0, q = 0.0;
    for (int e = 0; e < E; ++e) {
        const double v = m.GetVolume(e);
        w += v * m.picDensity[0][static_cast<std::size_t>(e)];
        wn += m.picParticleNumber[0][static_cast<std::size_t>(e)];
        k += m.picEnergyContent[0][static_cast<std::size_t>(e)];
        px += v * m.picMomentumX[0][static_cast<std::size_t>(e)];
        q += v * m.picRezedi[static_cast<std::size_t>(e)];
    }
    // Number and energy are shared out to neighbours so that they add up; the neighbour
    // average of the density, momentum and charge rows keeps no volume integral.
    EXPECT_NEAR(wn, W, 1e-13 * W);
    EXPECT_NEAR(k, K, 1e-13 * K);
    if (!GetParam()) {
        EXPECT_NEAR(px, Px, 1e-13 * std::abs(Px) + 1e-13 * K / c);
        EXPECT_NEAR(q, Q, 1e-13 * 1.6e-19 * 1000);
        EXPECT_NEAR(w, W, 1e-13 * W);
    }
    // The serial sums in slot order and the process-order totals agree to round-off, and
    // every rank holds the same arrays.
    double root = k;
    MPI_Bcast(&root, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    EXPECT_EQ(root, k);
    std::vector<double> serial(static_cast<std::size_t>(E), 0.0);
    if (!GetParam()) {
        for (const Particle& p : ps) {
            serial[static_cast<std::size_t>(p.element)] += p.weight;
        }
        for (int e = 0; e < E; ++e) {
            EXPECT_NEAR(m.picParticleNumber[0][static_cast<std::size_t>(e)],
                        serial[static_cast<std::size_t>(e)], 1e-14 * W);
        }
    }
    picSmoothing = false;
}

INSTANTIATE_TEST_SUITE_P(Smoothing, PicMomentsRandom, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Smoothed" : "Plain"; });

} // namespace
} // namespace kirvo
