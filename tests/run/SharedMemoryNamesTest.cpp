#include "run/SharedMemoryNames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <sys/wait.h>

using namespace kirvo;

TEST(SharedMemoryNames, TableOrderAndFamilies) {
    const auto& n = initialSharedMemoryNames();
    ASSERT_EQ(n.size(), 118u);
    EXPECT_EQ(n[0], "str_double_share");
    EXPECT_EQ(n[1], "str_fmm_mem");
    EXPECT_EQ(n[3], "str_surf_share1");
    EXPECT_EQ(n[6], "str_surf_fmm_mutex1");
    EXPECT_EQ(n[34], "str_surf_fmm_mutex8");
    EXPECT_EQ(n[35], "str_tree");
    EXPECT_EQ(n[59], "str_mass");
    EXPECT_EQ(n[77], "str_pic_mem");
    EXPECT_EQ(n[79], "str_fem_mem");
    EXPECT_EQ(n[81], "str_g4_mutex");
    EXPECT_EQ(n[94], "str_s");
    EXPECT_EQ(n[97], "str_csr_mutex");
    EXPECT_EQ(n[98], "str_csr_mem_1");
    EXPECT_EQ(n[117], "str_csr_mem_20");
    EXPECT_EQ(std::set<std::string>(n.begin(), n.end()).size(), n.size());
}

TEST(SharedMemoryNames, LoadExitListIsTheSegmentsAndLocks) {
    const auto& n = initialSharedMemoryNames();
    std::set<std::string> names;
    for (auto i : loadExitRemovalIndices()) {
        names.insert(n[i]);
    }
    EXPECT_EQ(names.size(), 44u);
    for (const char* s : {"str_fmm_mem", "str_fmm_mutex", "str_surf_fmm_mem8",
                          "str_surf_fmm_mutex1", "str_pic_mem", "str_pic_mutex", "str_csr_mem_20",
                          "str_csr_mutex", "str_g4_mem", "str_fem_mem", "str_g4_mutex"}) {
        EXPECT_TRUE(names.count(s)) << s;
    }
    EXPECT_FALSE(names.count("str_double_share"));
}

TEST(SharedMemoryNames, SuffixReachesEveryNameAndAccessorsSeeIt) {
    // The harness applied this binary's suffix before the tests ran.
    auto& t = sharedMemoryNames();
    const auto& init = initialSharedMemoryNames();
    const std::string sfx = t.all[0].substr(init[0].size());
    ASSERT_FALSE(sfx.empty());
    for (std::size_t i = 0; i < init.size(); ++i) {
        EXPECT_EQ(t.all[i], init[i] + sfx);
    }
    EXPECT_EQ(t.csrMem(12), "str_csr_mem_12" + sfx);
    EXPECT_EQ(t.surfFmmMem(3), "str_surf_fmm_mem3" + sfx);
    EXPECT_EQ(t.byInitialName("str_fex"), "str_fex" + sfx);
    appendNameSuffix("");
    EXPECT_EQ(t.all[0], init[0] + sfx);
}

TEST(SharedMemoryNames, SuffixValidation) {
    struct Case {
        std::string suffix;
        bool ok;
    };
    const Case cases[] = {{"", true},
                          {"_run-1.a", true},
                          {std::string(64, 'x'), true},
                          {std::string(65, 'x'), false},
                          {"a/b", false},
                          {"../x", false},
                          {"a b", false},
                          {"a;rm", false},
                          {"\xc3\xa9", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(isValidShmemSuffix(c.suffix), c.ok) << c.suffix;
    }
}

TEST(SharedMemoryNames, RemovingNothingIsQuiet) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    removeSharedMemory();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The lock of a run's names is held by one open file for the run's life: any other taker
// fails while it is held, and its file goes when it is let go.
TEST(SharedMemoryNames, RunLockIsExclusiveAndLeavesNoFile) {
    const std::string path = runLockPath();
    const std::string sfx =
        sharedMemoryNames().all[0].substr(initialSharedMemoryNames()[0].size());
    EXPECT_NE(path.find("kirvo_rezedi_run" + sfx + ".lock"), std::string::npos) << path;
    const std::string probe = "flock -n -E 7 " + path + " true";
    ASSERT_TRUE(takeRunLock());
    EXPECT_TRUE(takeRunLock()); // the holder asking again keeps it
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(WEXITSTATUS(std::system(probe.c_str())), 7);
    releaseRunLock();
    EXPECT_FALSE(std::filesystem::exists(path));
    // Free again: an outside taker gets it (and leaves the file, which the next take reuses).
    EXPECT_EQ(WEXITSTATUS(std::system(probe.c_str())), 0);
    ASSERT_TRUE(takeRunLock());
    releaseRunLock();
    EXPECT_FALSE(std::filesystem::exists(path));
}
