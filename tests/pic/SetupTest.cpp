// Set-up refusals and limits of the particle model, and the surface/element matching.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "run/FatalRunError.h"
#include "tests/pic/PicFixture.h"

namespace kirvo {
namespace {

using test::PicRun;

// A missing row is reported through the flag and the log while the fixture is being built, without
// an exception, so no case needs Initialize. The third case repeats the second in the legacy
// format, where the row has no Reflect word.
TEST(PicSetup, VolumeWithoutItsPicBodyRowClearsTheCheck) {
    struct Case {
        const char* name;
        const char* rows;
        bool legacy;
    };
    const Case cases[] = {{"no rows at all", "", false},
                          {"row of volume 2 missing", "PIC_Body 1 = Reflect 1 0\n", false},
                          {"legacy, row of volume 2 missing", "PIC_Body 1 = 1 0\n", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The std::string around the prefix is needed because two C strings cannot be joined with
        // +.
        const std::string rows = std::string(c.legacy ? "PIC_Legacy Format = True\n" : "") + c.rows;
        PicRun run(test::cubeMesh(0, 1.0, {1, 1, 2, 2}), rows,
                   test::environmentsFile("-1 10 10", 20000, {1e6}), 2);
        EXPECT_FALSE(picVolumeCheckOk);
        // With no rows at all volume 1 lacks its row too. The search asks only for the message on
        // volume 2, so other messages in the log do not matter.
        EXPECT_NE(run.logText().find("PIC: volume 2 of rezedi.elmt has no PIC_Body row"),
                  std::string::npos);
    }
}

// A row holds one number per environment and then a second group of the same length. Two
// environments therefore need four numbers after Reflect, and this row has two.
TEST(PicSetup, ShortRowClearsTheCheck) {
    PicRun run(test::cubeMesh(0), "PIC_Body 1 = Reflect 1 0\n",
               test::environmentsFile("-1 10 10", 20000, {1e6, 1e6}));
    EXPECT_FALSE(picVolumeCheckOk);
}

TEST(PicSetup, EnvironmentExcludedEverywhereGetsNothing) {
    // Environment 2 is excluded (-5 reads as -9999) in the only volume.
    PicRun run(test::cubeMesh(1), "PIC_Body 1 = Reflect 1 -5 0 0\n",
               test::environmentsFile("-1 10 10", 20000, {1e6, 1e6}));
    // Stops here if the set-up already failed, since the shares below mean nothing without a
    // complete set of rows.
    ASSERT_TRUE(picVolumeCheckOk);
    femPIC& pic = *run.pic;
    pic.Initialize();
    ASSERT_EQ(pic.environmentShare.size(), 2u);
    EXPECT_EQ(pic.environmentShare[1], 0.0);
    // Volume and share are both 0 here, so a plain n V / share would be 0/0. NaN compares unequal
    // to 0, so this line catches that as well.
    EXPECT_EQ(pic.environmentWeight[1], 0.0);
    EXPECT_EQ(pic.sourceParticlesPerElement[1], 0);
    EXPECT_EQ(pic.environmentVolumes[1], 0.0);
    // Only environment 1 of the file is left in the total, so it receives the whole N = 20000.
    EXPECT_NEAR(pic.environmentShare[0], 20000.0, 1e-8);
    EXPECT_TRUE(std::isfinite(pic.environmentWeight[0]));
    for (const auto& row : run.model().picDensity) {
        for (double v : row) {
            EXPECT_TRUE(std::isfinite(v));
        }
    }
}

TEST(PicSetup, LegacyRowsCountTheElementsThatListTheEnvironment) {
    // Legacy rows list environment numbers: volume 1 lists 1, volume 2 lists 2.
    PicRun run(test::cubeMesh(1, 1.0, {1, 1, 2, 2}),
               "PIC_Legacy Format = True\nPIC_Body 1 = 1 0\nPIC_Body 2 = 2 0\n",
               test::environmentsFile("-1 10 10", 20000, {1e6, 2e6}), 2);
    ASSERT_TRUE(picVolumeCheckOk);
    femPIC& pic = *run.pic;
    pic.Initialize();
    const std::uint64_t half = run.model().elements.size() / 2;
    // Each half of the cube is one volume, so each environment counts half the elements. Comparing
    // whole vectors also checks that there are exactly two entries.
    EXPECT_EQ(pic.environmentElementCounts, (std::vector<std::uint64_t>{half, half}));
    EXPECT_NEAR(pic.environmentVolumes[0], 0.5, 1e-12);
    EXPECT_NEAR(pic.environmentVolumes[1], 0.5, 1e-12);
    // ceil((N / 2) / elements), made even.
    const auto per = static_cast<std::int32_t>(std::ceil(10000.0 / static_cast<double>(half)));
    // The count per element splits N evenly over the environments, unlike the shares below, which
    // follow density. With 384 tetrahedra half is 192: 10000 / 192 = 52.08, rounded up to 53, made
    // even as 54.
    EXPECT_EQ(pic.sourceParticlesPerElement[0], per + per % 2);
    // n_k sv_k over the total: 1/3 and 2/3 of N, every particle of the same weight.
    EXPECT_NEAR(pic.environmentShare[0], 20000.0 / 3.0, 1e-8);
    EXPECT_NEAR(pic.environmentShare[1], 40000.0 / 3.0, 1e-8);
    // Both come to 75: 1e6 x 0.5 / 6666.67 and 2e6 x 0.5 / 13333.33. Sharing N by density times
    // volume is what makes the weights equal.
    EXPECT_DOUBLE_EQ(pic.environmentWeight[0], pic.environmentWeight[1]);
}

TEST(PicSetup, AmbientEnvironmentTakesAtMostFiftyOfWeightOne) {
    PicRun run(test::cubeMesh(0), "PIC_Body 1 = Reflect 1 1 0 0\n",
               "Grid Counts -1 10 10\nEnv 2 20000 0 0 0 0\n"
               "Ambient\nDensity 80\nTemperature 1\nKappa 1 0 1 1\n"
               "Maxwellian\nDensity 1e6\nTemperature 1\nKappa 2 0 1 1\n");
    femPIC& pic = *run.pic;
    pic.Initialize();
    // Density 80 in the cube of volume 1 means 80 real particles, over the limit of 50. The share
    // is cut to 50 and the weight stays 1, not 80 / 50 = 1.6.
    EXPECT_EQ(pic.environmentShare[0], 50.0);
    EXPECT_EQ(pic.environmentWeight[0], 1.0);
    // The Ambient environment is left out of the total: the other gets all N.
    EXPECT_NEAR(pic.environmentShare[1], 20000.0, 1e-8);
    EXPECT_NEAR(pic.environmentWeight[1], 1e6 / 20000.0, 1e-6);
}

TEST(PicSetup, AmbientEnvironmentExcludedEverywhereGetsNoParticles) {
    // The Ambient environment is excluded (-5 reads as -9999) in the only volume.
    PicRun run(test::cubeMesh(0), "PIC_Body 1 = Reflect -5 1 0 0\n",
               "Grid Counts -1 10 10\nEnv 2 20000 0 0 0 0\n"
               "Ambient\nDensity 80\nTemperature 1\nKappa 1 0 1 1\n"
               "Maxwellian\nDensity 1e6\nTemperature 1\nKappa 2 0 1 1\n");
    femPIC& pic = *run.pic;
    pic.Initialize();
    EXPECT_EQ(pic.environmentShare[0], 0.0);
    // The fixed weight of 1 applies only where the Ambient environment has a volume to fill;
    // excluded, it drops to 0 like the share.
    EXPECT_EQ(pic.environmentWeight[0], 0.0);
    // Takes the other environment's slots, its count per element times the elements, from the
    // total. Anything left over would be slots reserved for the excluded environment.
    EXPECT_EQ(pic.RequiredSlots() - pic.sourceParticlesPerElement[1] * run.model().elements.size(),
              0u);
    EXPECT_NEAR(pic.environmentShare[1], 20000.0, 1e-8);
}

TEST(PicSetup, FluxFileThatCannotBeOpenedStopsTheRun) {
    try {
        PicRun run(test::cubeMesh(0), "PIC_Flux = True 5\nPIC_Body 1 = Reflect 1 0\n",
                   test::environmentsFile("-1 10 10", 20000, {1e6}), 1,
                   [] { std::filesystem::create_directory("picFLUX_results.dat"); });
        ADD_FAILURE() << "no stop";
    } catch (const FatalRunError& e) {
        EXPECT_TRUE(e.collective());
        EXPECT_EQ(std::string(e.what()),
                  "The particle flux file picFLUX_results.dat could not be opened for writing");
    }
    // The fixture's constructor threw, so its destructor never runs. The globals it had set are
    // put back by hand, or the next test would start from them.
    resetPicState();
    picOn = false;
}

TEST(PicSetup, FluxFileIsOpenedAndClosedChecked) {
    PicRun run(test::cubeMesh(0), "PIC_Flux = True 5\nPIC_Body 1 = Reflect 1 0\n",
               test::environmentsFile("-1 10 10", 20000, {1e6}));
    EXPECT_EQ(run.pic->fluxInterval, 5);
    // The stream is open as soon as the fixture is built, before any Initialize, and Finish closes
    // it even when no step was taken.
    EXPECT_TRUE(picFluxStream.is_open());
    EXPECT_NE(run.logText().find("Writing PIC Flux results every 5 time steps."),
              std::string::npos);
    run.pic->Finish();
    EXPECT_FALSE(picFluxStream.is_open());
    EXPECT_NE(run.logText().find("Particle-in-Cell Model 'Escaped Particles': 0"),
              std::string::npos);
}

TEST(PicSetup, PopulationAboveTheStoreStopsTheRun) {
    // 70 environments in 384 tetrahedra: two particles each per element, 53760 slots, over
    // the 50000 of N = 10000.
    const int envs = 70;
    std::string row = "PIC_Body 1 = Reflect";
    for (int k = 0; k < envs; ++k) {
        row += " 1";
    }
    for (int k = 0; k < envs; ++k) {
        row += " 0";
    }
    PicRun run(test::cubeMesh(1), row + "\n",
               test::environmentsFile("-1 10 10", 10000, std::vector<double>(envs, 1e6)));
    ASSERT_TRUE(picVolumeCheckOk);
    femPIC& pic = *run.pic;
    // The capacity is 5 N, fixed when the store is opened. Initialize only compares its need with
    // it and does not enlarge the store.
    EXPECT_EQ(pic.store.capacity(), 50000u);
    try {
        pic.Initialize();
        ADD_FAILURE() << "no stop";
    } catch (const FatalRunError& e) {
        EXPECT_TRUE(e.collective());
        // Per element 10000 / 70 / 384 = 0.37 rounds up to 1 and is made even as 2; 2 x 384 x 70 =
        // 53760.
        EXPECT_NE(std::string(e.what()).find("needs 53760 particle slots, but the store holds 50000"),
                  std::string::npos)
            << e.what();
    }
    // The refusal comes before any slot is taken into use.
    EXPECT_EQ(pic.slotCount, 0u);
}

TEST(PicSetup, CapacityCountsTheTwoEvReserve) {
    // 60 environments: 46080 slots of pairs fit the 50000 of N = 10000, but not with the
    // 7500 two-eV slots (1.5 x N / 2) that follow them.
    const int envs = 60;
    std::string row = "PIC_Body 1 = Reflect";
    for (int k = 0; k < 2 * envs; ++k) {
        row += k < envs ? " 1" : " 0";
    }
    std::string file = test::environmentsFile("-1 10 10", 10000, std::vector<double>(envs, 1e6));
    const std::size_t flag = file.find(" 0 0 0 0\n");
    ASSERT_NE(flag, std::string::npos);
    // Sets the last of the four flags on the Env line, which asks for the two-eV particles. Old
    // and new text are both 9 characters long, so the rest of the file is untouched.
    file.replace(flag, 9, " 0 0 0 1\n");
    surfaceChargingOn = true;
    PicRun run(test::cubeMesh(1), row + "\n", file);
    ASSERT_TRUE(picVolumeCheckOk);
    femPIC& pic = *run.pic;
    // The set-up adds one environment to the 60 of the file. Without it the need would be 46080
    // slots, which fit, and the test would prove nothing.
    ASSERT_EQ(pic.environments.size(), static_cast<std::size_t>(envs + 1));
    try {
        pic.Initialize();
        ADD_FAILURE() << "no stop";
    } catch (const FatalRunError& e) {
        EXPECT_TRUE(e.collective());
        // 46080 + 7500 = 53580.
        EXPECT_NE(std::string(e.what()).find("needs 53580 particle slots, but the store holds 50000"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(pic.slotCount, 0u);
}

TEST(PicSetup, FluxFileHeaderIsWrittenAndChecked) {
    // ELMER_OUT: the header of the mesh, one "scalar: Flux" column per row.
    elmerOut = true;
    plannedSubIterations = 7;
    {
        PicRun run(test::cubeMesh(0), "PIC_Flux = True 5\nPIC_Body 1 = Reflect 1 0\n",
                   test::environmentsFile("-1 10 10", 20000, {1e6}));
        run.pic->Initialize();
        // Finish closes the stream, so buffered lines reach the disk before the file is read back
        // below.
        run.pic->Finish();
        const femRezedi& m = run.model();
        std::ifstream in("picFLUX_results.dat");
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) {
            lines.push_back(l);
        }
        // Every face of rezedi.bnd and every element of rezedi.elmt.
        std::size_t faces = 0;
        // The boundary faces are counted from the mesh file and added to the elements, because the
        // header's element count covers both.
        std::ifstream bnd("rezedi.bnd");
        for (std::string l; std::getline(bnd, l);) {
            faces += l.empty() ? 0 : 1;
        }
        std::ostringstream first;
        // The 2 is the number of scalar columns named after it, and the 7 is plannedSubIterations
        // as set above.
        first << "   " << m.nodes.size() << "   " << m.elements.size() + faces
              << "   2   7 " << "scalar: Flux0     " << "scalar: Flux1     ";
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], first.str());
        EXPECT_EQ(lines[1], "#File started at: ");
        // Hexahedra take two lines each.
        EXPECT_EQ(lines.size(), 4 + m.nodes.size() + 2 * m.elements.size() + faces);
        EXPECT_EQ(lines.back(), "#endgroup all");
    }
    // A file that takes no data stops every process, naming it.
    try {
        PicRun run(test::cubeMesh(0), "PIC_Flux = True 5\nPIC_Body 1 = Reflect 1 0\n",
                   test::environmentsFile("-1 10 10", 20000, {1e6}), 1, [] {
                       // /dev/full opens normally but refuses written data for lack of space. The
                       // opening check in the constructor therefore passes, and the failure shows
                       // only when Initialize writes the header.
                       std::filesystem::create_symlink("/dev/full", "picFLUX_results.dat");
                   });
        run.pic->Initialize();
        ADD_FAILURE() << "no stop";
    } catch (const FatalRunError& e) {
        EXPECT_TRUE(e.collective());
        EXPECT_EQ(std::string(e.what()),
                  "The particle flux file picFLUX_results.dat could not be written");
    }
    // Closing may try again to write buffered data and set the error state, so clear comes second.
    // The stream is global and would carry that state into later tests.
    picFluxStream.close();
    picFluxStream.clear();
    elmerOut = false;
    plannedSubIterations = 0;
}

TEST(PicSetup, StoreThatCannotBeCreatedStopsTheRunNamingItsSize) {
    // 2e5 cells per axis: 8e15 cells, counted in 64 bits, far beyond any host.
    try {
        PicRun run(test::cubeMesh(0), "PIC_Body 1 = Reflect 1 0\n",
                   test::environmentsFile("200000 200000 200000", 10000, {1e6}));
        ADD_FAILURE() << "no stop";
    } catch (const FatalRunError& e) {
        EXPECT_TRUE(e.collective());
        EXPECT_NE(std::string(e.what()).find("bytes could not be created"), std::string::npos)
            << e.what();
        // 8e15 cells at 8 bytes give 64000000000000000, and the other 16801024 bytes are the rest
        // of the store. The text is exact, so a change to the store's arrays or their element
        // types changes this number.
        EXPECT_NE(std::string(e.what()).find("64000000016801024 bytes"), std::string::npos) << e.what();
    }
    resetPicState();
    picOn = false;
}

// Initialize is not called, so these are the values the opening of the store itself leaves in the
// slots.
TEST(PicSetup, StoreSlotsStartEmpty) {
    PicRun run(test::cubeMesh(0), "PIC_Body 1 = Reflect 1 0\n",
               test::environmentsFile("-1 10 10", 10000, {1e6}));
    const auto& st = run.pic->store;
    ASSERT_EQ(st.densFrac->size(), 50000u);
    EXPECT_EQ((*st.densFrac)[49999], 0.0);
    EXPECT_EQ((*st.kenv)[3], 0);
    // Elements are numbered from 0, so an empty slot needs -1 to belong to none.
    EXPECT_EQ((*st.elemnow)[3], -1);
    // A fresh slot already has onoff at 1, so that value alone does not show that a slot holds a
    // particle.
    EXPECT_EQ((*st.onoff)[3], 1);
    EXPECT_EQ((*st.beta)[3], 1.0);
    EXPECT_EQ(st.kelemMap->size(), 8u); // grid off
    EXPECT_EQ(st.insW->size(), run.model().elements.size());
    EXPECT_TRUE(st.owns(0));
}

} // namespace
} // namespace kirvo
