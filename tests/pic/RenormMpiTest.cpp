// The renormalisation draws every element's particles anew from its moments: the particle
// number, momentum and (when the mean momentum allows it) kinetic energy of each element and
// environment are those of the moments, at every process count.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>

#include "pic/MotionKernels.h"
#include "tests/pic/PicFixture.h"

namespace kirvo {
namespace {

using test::PicRun;
constexpr double c = motion::lightSpeed;

// An electron environment of 2 eV and a proton environment of 1 eV.
const char* const twoEnvironments =
    "Grid Counts 10 10 10\nEnvironments 2 10000 0 0 0 0\n"
    "Maxwellian\nDensity 1e6\nTemperature 2\nKappa 1 0 1 1\n"
    "Maxwellian\nDensity 1e6\nTemperature 1\nKappa 2 0 1 1\n";

struct Moments {
    std::vector<std::vector<double>> n, content, px, py, pz;
    std::vector<std::vector<double>> scale; // n times the momentum length of the mean energy
};

// Element moments with a mean momentum of `fraction` times the momentum length of the mean
// energy, in a direction that turns from element to element.
Moments prescribe(femPIC& pic, femRezedi& m, double fraction) {
    const std::size_t E = m.elements.size();
    Moments M;
    const std::size_t R = pic.environments.size() + 1;
    M.n = M.content = M.px = M.py = M.pz = M.scale = std::vector<std::vector<double>>(R, std::vector<double>(E, 0.0));
    for (std::size_t j = 0; j < pic.environments.size(); ++j) {
        const auto& env = pic.environments[j];
        const double mass = motion::RestMass(env.species, env.massMultiplier);
        for (std::size_t e = 0; e < E; ++e) {
            const double vol = m.GetVolume(static_cast<int>(e));
            const double n = 1e6 * (1.0 + static_cast<double>(e % 3));
            const double K = motion::ThermalEnergy(0.5 + static_cast<double>(e % 5));
            const double s = motion::KineticSpeed(K, mass);
            const double U = mass * s / std::sqrt(1.0 - s * s / (c * c));
            const double a = 0.7 * static_cast<double>(e);
            const motion::Vec3 d{std::cos(a) * 0.6, std::sin(a) * 0.6, 0.8};
            M.n[j + 1][e] = n;
            M.scale[j + 1][e] = U * n;
            M.content[j + 1][e] = K * n * vol;
            M.px[j + 1][e] = fraction * U * d[0] * n;
            M.py[j + 1][e] = fraction * U * d[1] * n;
            M.pz[j + 1][e] = fraction * U * d[2] * n;
        }
    }
    m.picDensity = M.n;
    m.picEnergyContent = M.content;
    m.picMomentumX = M.px;
    m.picMomentumY = M.py;
    m.picMomentumZ = M.pz;
    return M;
}

// The density rows are zeroed first, as the sub-step's snapshot does.
void gather(femPIC& pic, femRezedi& m) {
    for (auto& row : m.picDensity) {
        std::fill(row.begin(), row.end(), 0.0);
    }
    pic.GatherDensity();
    pic.GatherMoments();
}

// Per row and element the kinetic energy of the particles, summed over the processes with
// gamma - 1 = gamma^2 beta^2 / (gamma + 1): the moments' own formula loses the energy of slow
// protons to cancellation.
std::vector<double> kineticContent(femPIC& pic, std::size_t rows, std::size_t elements) {
    std::vector<double> sum(rows * elements, 0.0);
    for (std::uint64_t s = 0; s < pic.slotCount; ++s) {
        if (!pic.IsLive(s)) {
            continue;
        }
        const double v2 = std::pow((*pic.store.xvel)[s], 2) + std::pow((*pic.store.yvel)[s], 2) +
                          std::pow((*pic.store.zvel)[s], 2);
        const double g2b2 = v2 / (c * c - v2);
        const double K = g2b2 / (std::sqrt(1.0 + g2b2) + 1.0) * (*pic.store.mass)[s] * c * c;
        const auto r = static_cast<std::size_t>((*pic.store.kenv)[s] + 1);
        const auto e = static_cast<std::size_t>((*pic.store.elemnow)[s]);
        sum[r * elements + e] += K * (*pic.store.densFrac)[s];
    }
    MPI_Allreduce(MPI_IN_PLACE, sum.data(), static_cast<int>(sum.size()), MPI_DOUBLE, MPI_SUM,
                  MPI_COMM_WORLD);
    return sum;
}

void expectMoments(femPIC& pic, femRezedi& m, const Moments& M, bool energy) {
    gather(pic, m);
    const std::vector<double> K = kineticContent(pic, M.n.size(), m.elements.size());
    pic.GatherMoments();
    for (std::size_t r = 1; r < M.n.size(); ++r) {
        for (std::size_t e = 0; e < m.elements.size(); ++e) {
            SCOPED_TRACE(testing::Message() << "row " << r << " element " << e);
            const double n = M.n[r][e];
            ASSERT_NEAR(m.picDensity[r][e], n, 1e-10 * n);
            const double pn = M.scale[r][e];
            EXPECT_NEAR(m.picMomentumX[r][e], M.px[r][e], 1e-10 * pn);
            EXPECT_NEAR(m.picMomentumY[r][e], M.py[r][e], 1e-10 * pn);
            EXPECT_NEAR(m.picMomentumZ[r][e], M.pz[r][e], 1e-10 * pn);
            if (energy) {
                EXPECT_NEAR(K[r * m.elements.size() + e], M.content[r][e], 1e-10 * M.content[r][e]);
            }
        }
    }
}

// A slow proton's kinetic energy is a part in 1e10 of its rest energy, so a pair whose random
// direction falls near the pair's total momentum must still give each member exactly the
// momentum length asked for, whatever the angle.
TEST(PicRenorm, PairMembersKeepTheirEnergyAtEveryAngleToTheTotalMomentum) {
    const double m = motion::RestMass(2, 1.0);
    const double K = motion::ThermalEnergy(0.5);
    const double s = motion::KineticSpeed(K, m);
    const double U = m * s / std::sqrt(1.0 - s * s / (c * c));
    const motion::Vec3 P{0.0, 0.36 * U, 0.48 * U};
    const double ey = 0.6, ez = 0.8; // P's direction
    for (const double angle : {0.0, 1e-11, 1e-9, 1e-6, 1e-3, 0.7, 3.14159265358979 - 1e-7}) {
        SCOPED_TRACE(testing::Message() << "angle " << angle);
        // U at `angle` from P, turned about the x axis within the plane of y and z.
        const double ca = std::cos(angle), sa = std::sin(angle);
        const motion::Vec3 pr{0.0, U * (ca * ey - sa * ez), U * (ca * ez + sa * ey)};
        motion::Vec3 p1{}, p2{};
        motion::PairMomenta(P, pr, p1, p2);
        for (std::size_t a = 0; a < 3; ++a) {
            EXPECT_NEAR(p1[a] + p2[a], P[a], 1e-15 * U);
        }
        if (angle == 0.0) {
            continue; // no plane to split in: the wide form, which keeps the momentum only
        }
        for (const motion::Vec3& p : {p1, p2}) {
            // gamma - 1 = (p/mc)^2 / (gamma + 1), free of cancellation
            const double x2 = motion::dot(p, p) / (m * m * c * c);
            const double kinetic = x2 / (std::sqrt(1.0 + x2) + 1.0) * m * c * c;
            EXPECT_NEAR(kinetic, K, 1e-13 * K);
        }
    }
}

TEST(PicRenorm, ElementsKeepNumberMomentumAndEnergy) {
    struct Case {
        const char* name;
        double fraction;
        bool requested, energy;
    };
    const Case cases[] = {
        {"opposite pairs", 0.0, true, true},
        {"pairs about a mean momentum", 0.6, true, true},
        {"mean momentum beyond the pair's reach", 1.7, true, false},
        {"every member at the mean momentum", 0.6, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PicRun run(test::cubeMesh(1, 1.0), "PIC_Body 1 = Reflect 1 2 0 0\nFieldsOff = True\n",
                   twoEnvironments);
        femPIC& pic = *run.pic;
        pic.Initialize();
        picRandomEngine.seed(99u + static_cast<unsigned>(worldRank));
        const Moments M = prescribe(pic, run.model(), k.fraction);
        pic.renormalizeRequested = k.requested;
        pic.Renormalize();
        EXPECT_GT(pic.slotCount, 0u);
        expectMoments(pic, run.model(), M, k.energy);
        // Every mean speed is finite and reaches the limits.
        pic.TimeStepLimits(1.0, 0);
        for (std::size_t j = 0; j < 2; ++j) {
            EXPECT_TRUE(std::isfinite(pic.environmentMeanSpeed[j]));
            EXPECT_GT(pic.environmentMeanSpeed[j], 0.0);
        }
    }
}

TEST(PicRenorm, EmptyElementsGiveParticlesOfTheEnvironmentTemperature) {
    PicRun run(test::cubeMesh(1, 1.0), "PIC_Body 1 = Reflect 1 2 0 0\nFieldsOff = True\n",
               twoEnvironments);
    femPIC& pic = *run.pic;
    pic.Initialize();
    femRezedi& m = run.model();
    for (auto* rows : {&m.picDensity, &m.picEnergyContent, &m.picMomentumX, &m.picMomentumY,
                       &m.picMomentumZ}) {
        for (auto& row : *rows) {
            std::fill(row.begin(), row.end(), 0.0);
        }
    }
    pic.Renormalize();
    const double expected[2] = {8.3857e5, motion::KineticSpeed(motion::ThermalEnergy(1.0),
                                                               motion::protonMass)};
    for (std::uint64_t s = 0; s < pic.slotCount; ++s) {
        if (!pic.IsLive(s)) {
            continue;
        }
        const int k = (*pic.store.kenv)[s];
        const double v = std::hypot((*pic.store.xvel)[s], (*pic.store.yvel)[s], (*pic.store.zvel)[s]);
        const double mass = (*pic.store.mass)[s];
        // gamma - 1 = gamma^2 beta^2 / (gamma + 1), free of cancellation.
        const double g2b2 = v * v / (c * c - v * v);
        const double kinetic = g2b2 / (std::sqrt(1.0 + g2b2) + 1.0) * mass * c * c;
        const double kT = motion::ThermalEnergy(k == 0 ? 2.0 : 1.0);
        ASSERT_NEAR(kinetic, kT, 1e-12 * kT);
        ASSERT_NEAR(v, expected[k], k == 0 ? 5.0 : 1e-6 * expected[k]);
        ASSERT_EQ((*pic.store.densFrac)[s], 0.0);
    }
}

TEST(PicRenorm, SwitchedOffSlotsComeBackAtTheNextRenormalisation) {
    PicRun run(test::cubeMesh(1, 1.0), "PIC_Body 1 = Reflect 1 2 0 0\nFieldsOff = True\n",
               twoEnvironments);
    femPIC& pic = *run.pic;
    pic.Initialize();
    const Moments M = prescribe(pic, run.model(), 0.3);
    pic.Renormalize();
    // Every third slot goes: switched off, and dropped by its owner.
    for (std::uint64_t s = 0; s < pic.slotCount; s += 3) {
        if (pic.store.owns(s)) {
            (*pic.store.onoff)[s] = 0;
            pic.rankParticles.erase(s);
        }
    }
    MPI_Barrier(MPI_COMM_WORLD);
    gather(pic, run.model());
    EXPECT_LT(run.model().picDensity[1][0], 0.9 * M.n[1][0]);
    prescribe(pic, run.model(), 0.3);
    pic.Renormalize();
    expectMoments(pic, run.model(), M, true);
}

} // namespace
} // namespace kirvo
