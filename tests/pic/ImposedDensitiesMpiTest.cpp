// Densities imposed over the gathered moments: a density surface overwrites its boundary's
// elements, a data-file environment every element it lives in; the element charge follows
// the imposed rows, the same at every process count.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <set>

#include "model/TimeTable.h"
#include "pic/MotionKernels.h"
#include "tests/pic/PicFixture.h"

namespace kirvo {
namespace {

using test::PicRun;

const char* const twoEnvironments =
    "Grid Counts 10 10 10\nEnvironments 2 2000 0 0 0 0\n"
    "Maxwellian\nDensity 1e6\nTemperature 2\nKappa 1 0 1 1\n"
    "Maxwellian\nDensity 1e6\nTemperature 1\nKappa 2 0 1 1\n";

// Recognisable rows: density, mean energy and momentum differ per row and element.
void fillRows(femPIC& pic, femRezedi& m) {
    const std::size_t E = m.elements.size();
    const std::size_t R = pic.environments.size() + 1;
    const auto zero = std::vector<std::vector<double>>(R, std::vector<double>(E, 0.0));
    m.picDensity = m.picEnergy = m.picEnergyContent = zero;
    m.picMomentumX = m.picMomentumY = m.picMomentumZ = zero;
    for (std::size_t r = 1; r < R; ++r) {
        for (std::size_t e = 0; e < E; ++e) {
            const double n = 1e6 * static_cast<double>(r + e % 3);
            m.picDensity[r][e] = n;
            m.picEnergy[r][e] = 1e-19 * static_cast<double>(r + e % 5);
            m.picEnergyContent[r][e] = n * m.picEnergy[r][e] * m.GetVolume(static_cast<int>(e));
            m.picMomentumX[r][e] = m.picMomentumY[r][e] = m.picMomentumZ[r][e] = 1e-20 * n;
        }
    }
}

struct Rows {
    std::vector<std::vector<double>> picDensity, picEnergy, picEnergyContent, picMomentumX;
    explicit Rows(const femRezedi& m)
        : picDensity(m.picDensity), picEnergy(m.picEnergy),
          picEnergyContent(m.picEnergyContent), picMomentumX(m.picMomentumX) {}
};

double charge(const femPIC& pic, const femRezedi& m, std::size_t e) {
    double q = 0.0;
    for (std::size_t l = 0; l < pic.environments.size(); ++l) {
        q += motion::RealCharge(pic.environments[l].species,
                                pic.environments[l].rezediMultiplier) *
             m.picDensity[l + 1][e];
    }
    return q;
}

TEST(PicImposedDensities, DensitySurfaceOverwritesItsElements) {
    PicRun run(test::cubeMesh(1), "PIC_Body 1 = Reflect 1 2 0 0\nFieldsOff = True\n",
               twoEnvironments);
    femPIC& pic = *run.pic;
    femRezedi& m = run.model();
    pic.Initialize();
    ASSERT_GE(pic.boundaryElements.size(), 2u);
    const std::set<int> surface(pic.boundaryElements[1].begin(), pic.boundaryElements[1].end());
    ASSERT_FALSE(surface.empty());
    ASSERT_LT(surface.size(), m.elements.size());
    // Boundary 2 imposes 5e6 on environment 0 only; environment 1 has no table there.
    TimeTable table;
    table.add(0.0, 5e6);
    m.densitySurfaceTables[2] = {table};
    m.densitySurfaceSpecies[2][1] = 0;
    fillRows(pic, m);
    const Rows before(m);
    pic.imposedMass = pic.imposedEnergy = 0.0;
    pic.ApplyImposedDensities();

    double mass = 0.0, energy = 0.0;
    for (std::size_t e = 0; e < m.elements.size(); ++e) {
        SCOPED_TRACE(testing::Message() << "element " << e);
        const double V = m.GetVolume(static_cast<int>(e));
        const bool on = surface.count(static_cast<int>(e)) != 0;
        for (std::size_t r = 1; r <= 2; ++r) {
            const auto& env = pic.environments[r - 1];
            const double c = r == 1 ? 5e6 : 0.0;
            if (!on) {
                EXPECT_EQ(m.picDensity[r][e], before.picDensity[r][e]);
                EXPECT_EQ(m.picEnergyContent[r][e], before.picEnergyContent[r][e]);
                EXPECT_EQ(m.picMomentumX[r][e], before.picMomentumX[r][e]);
                continue;
            }
            EXPECT_EQ(m.picDensity[r][e], c);
            EXPECT_EQ(m.picEnergyContent[r][e], V * before.picEnergy[r][e] * c);
            EXPECT_EQ(m.picMomentumX[r][e], 0.0);
            EXPECT_EQ(m.picMomentumZ[r][e], 0.0);
            mass += (c - before.picDensity[r][e]) * motion::RestMass(env.species, env.massMultiplier) * V;
            energy += V * before.picEnergy[r][e] * c - before.picEnergyContent[r][e];
        }
        // The charge is rebuilt from the rows, everywhere.
        const double q = charge(pic, m, e);
        EXPECT_NEAR(m.picRezedi[e], q, 1e-12 * std::abs(q) + 1e-30);
    }
    EXPECT_NEAR(pic.imposedMass, mass, 1e-12 * std::abs(mass));
    EXPECT_NEAR(pic.imposedEnergy, energy, 1e-12 * std::abs(energy));
    // A second call changes nothing more.
    const double m1 = pic.imposedMass;
    pic.ApplyImposedDensities();
    EXPECT_NEAR(pic.imposedMass, m1, 1e-12 * std::abs(m1));

    // A boundary without elements stops the imposition on every process alike: rows untouched.
    test::ScopedLogCapture log;
    m.densitySurfaceTables.clear();
    m.densitySurfaceTables[99] = {table};
    fillRows(pic, m);
    const auto rows = m.picDensity;
    pic.ApplyImposedDensities();
    EXPECT_EQ(m.picDensity, rows);
    EXPECT_NE(log.text().find("Error in PIC Source Surface: Code 081523a"), std::string::npos);
    MPI_Barrier(MPI_COMM_WORLD);
}

TEST(PicImposedDensities, DataFileDensityFillsItsVolumeAndRenormalises) {
    PicRun run(test::cubeMesh(1), "PIC_Body 1 = Reflect 1 2 0 0\nFieldsOff = True\n",
               twoEnvironments);
    femPIC& pic = *run.pic;
    femRezedi& m = run.model();
    pic.renormalizeRequested = false;
    pic.Initialize();
    pic.imposedDensityActive = false;
    auto& env = pic.environments[1];
    env.dataFileFlags[EnvironmentSpecies::densityFlag] = true;
    env.densityTable = {{0.0, 3e6}, {1e3, 3e6}};
    fillRows(pic, m);
    const Rows before(m);
    pic.ApplyImposedDensities();
    EXPECT_TRUE(pic.imposedDensityActive);
    const double Ek = 1.38e-23 * 11604.525 * 1.0;
    for (std::size_t e = 0; e < m.elements.size(); ++e) {
        SCOPED_TRACE(testing::Message() << "element " << e);
        const double V = m.GetVolume(static_cast<int>(e));
        EXPECT_EQ(m.picDensity[1][e], before.picDensity[1][e]);
        EXPECT_EQ(m.picDensity[2][e], 3e6);
        EXPECT_EQ(m.picEnergy[2][e], Ek);
        EXPECT_EQ(m.picEnergyContent[2][e], V * Ek * 3e6);
        const double q = charge(pic, m, e);
        EXPECT_NEAR(m.picRezedi[e], q, 1e-12 * std::abs(q) + 1e-30);
    }
}

} // namespace
} // namespace kirvo
