// The particle store at 1 and 3 processes: once it is open, every page of a process's own runs
// among the first N slots of every per-slot array (N particles, a capacity of 5 N) is in that
// process's page tables (the host root filled them all; the others map theirs when they open
// it), so the first steps take no page faults on them.
#include <gtest/gtest.h>
#include <mpi.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/pic/PicFixture.h"

namespace kirvo {
namespace {

using test::PicRun;

// Whether the kernel maps pages on request (MADV_POPULATE_WRITE, Linux 5.14).
bool kernelMapsOnRequest() {
#ifdef MADV_POPULATE_WRITE
    const std::size_t bytes = 4096;
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        return false;
    }
    const bool ok = ::madvise(p, bytes, MADV_POPULATE_WRITE) == 0;
    ::munmap(p, bytes);
    return ok;
#else
    return false;
#endif
}

// The pages in [first, first + bytes) that this process's page tables do not hold
// (/proc/self/pagemap: bit 63 of a page's entry is "present"); a page whose entry cannot be
// read counts as not held.
std::size_t unmappedPages(int pagemap, const void* first, std::size_t bytes) {
    const std::uintptr_t page = 4096;
    const auto a = reinterpret_cast<std::uintptr_t>(first) / page;
    const auto b = (reinterpret_cast<std::uintptr_t>(first) + bytes + page - 1) / page;
    std::vector<std::uint64_t> entries(b - a);
    const auto want = static_cast<ssize_t>(entries.size() * sizeof(std::uint64_t));
    if (::pread(pagemap, entries.data(), static_cast<std::size_t>(want),
                static_cast<off_t>(a * sizeof(std::uint64_t))) != want) {
        return entries.size();
    }
    std::size_t missing = 0;
    for (const std::uint64_t e : entries) {
        missing += (e >> 63) == 0 ? 1 : 0;
    }
    return missing;
}

TEST(PicStore, OwnRunsAreMappedOnceTheStoreIsOpen) {
    if (!kernelMapsOnRequest()) {
        GTEST_SKIP() << "the kernel does not map pages on request";
    }
    // 20000 particles: a capacity of 100000 slots. The set-up writes only some of the first
    // 20000 (the cube's population), so many of their pages are touched by nothing but the
    // store's opening.
    PicRun fixture(test::cubeMesh(0, 0.04), "PIC_Body 1 = Reflect 1 0\n",
               test::environmentsFile("-1 10 10", 20000, {1e6}));
    femPIC& pic = *fixture.pic;
    pic.Initialize();
    auto& st = pic.store;
    const int pagemap = ::open("/proc/self/pagemap", O_RDONLY);
    if (pagemap < 0) {
        GTEST_SKIP() << "no /proc/self/pagemap to read";
    }
    const std::uint64_t run = st.ownBlock();
    const std::uint64_t capacity = st.capacity();
    const std::uint64_t population = capacity / 5;
    std::size_t missing = 0;
    std::size_t checked = 0;
    const auto check = [&](const void* base, std::size_t size) {
        for (std::uint64_t s = st.nextOwned(0); s < population; s = st.nextOwned(s + run)) {
            const std::uint64_t end = std::min(population, s + run);
            const char* first = static_cast<const char*>(base) + s * size;
            missing += unmappedPages(pagemap, first, static_cast<std::size_t>((end - s) * size));
            checked += 1;
        }
    };
    for (auto* a : {st.onoff, st.elemnow, st.elemwas, st.elem2was, st.kenv}) {
        ASSERT_EQ(a->size(), capacity);
        check(&(*a)[0], sizeof(int));
    }
    for (auto* a : {st.xvel, st.yvel, st.zvel, st.xpos, st.ypos, st.zpos, st.x1pos, st.y1pos,
                    st.z1pos, st.x2pos, st.y2pos, st.z2pos, st.beta, st.xforce1, st.xforce2,
                    st.xforce3, st.yforce1, st.yforce2, st.yforce3, st.zforce1, st.zforce2,
                    st.zforce3, st.mass, st.rezedi, st.densFrac, st.tstep}) {
        ASSERT_EQ(a->size(), capacity);
        check(&(*a)[0], sizeof(double));
    }
    ::close(pagemap);
    EXPECT_GT(checked, 0u);
    EXPECT_EQ(missing, 0u) << "pages of this process's own runs not mapped, over " << checked
                           << " runs";
    // Every process checked its own: one verdict for the run.
    int bad = ::testing::Test::HasFailure() ? 1 : 0;
    MPI_Allreduce(MPI_IN_PLACE, &bad, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    EXPECT_EQ(bad, 0);
}

} // namespace
} // namespace kirvo
