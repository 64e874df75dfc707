#include "run/SharedMemoryNames.h"

#include <boost/interprocess/shared_memory_object.hpp>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kirvo {
namespace {

std::array<std::string, sharedMemoryNameCount> buildInitialNames() {
    std::array<std::string, sharedMemoryNameCount> n;
    std::size_t i = 0;
    n[i++] = "str_double_share";
    n[i++] = "str_fmm_mem";
    n[i++] = "str_fmm_mutex";
    for (int k = 1; k <= 8; ++k) {
        const std::string s = std::to_string(k);
        n[i++] = "str_surf_share" + s;
        n[i++] = "str_surf_int" + s;
        n[i++] = "str_surf_fmm_mem" + s;
        n[i++] = "str_surf_fmm_mutex" + s;
    }
    for (const char* t :
         {"str_tree", "str_dens", "str_xvel", "str_yvel", "str_zvel", "str_xpos", "str_ypos",
          "str_zpos", "str_x1pos", "str_y1pos", "str_z1pos", "str_x2pos", "str_y2pos", "str_z2pos",
          "str_beta", "str_xforce1", "str_xforce2", "str_xforce3", "str_yforce1", "str_yforce2",
          "str_yforce3", "str_zforce1", "str_zforce2", "str_zforce3", "str_mass", "str_onoff",
          "str_elemnow", "str_elemwas", "str_elem2was", "str_kenv", "str_kelem_map", "str_rezedi",
          "str_rezedi1", "str_rezedi2", "str_rezedi3", "str_tempera", "str_px_dens", "str_py_dens",
          "str_pz_dens", "str_tstep", "str_dens_frac", "str_ins_w", "str_pic_mem", "str_pic_mutex",
          "str_fem_mem", "str_g4_mem", "str_g4_mutex", "str_f", "str_fex", "str_fey", "str_fez",
          "str_fch", "str_c", "str_e", "str_id", "str_nonid", "str_let", "str_flux", "str_cs",
          "str_s", "str_g4", "str_pl", "str_csr_mutex"}) {
        n[i++] = t;
    }
    for (std::size_t k = 1; k <= sharedMatrixNameCount; ++k) {
        n[i++] = "str_csr_mem_" + std::to_string(k);
    }
    if (i != sharedMemoryNameCount) {
        throw std::logic_error("shared memory name table has the wrong length");
    }
    return n;
}

std::array<std::size_t, 44> buildLoadExitIndices() {
    std::array<std::size_t, 44> idx{};
    std::size_t i = 0;
    idx[i++] = 1; // str_fmm_mem
    idx[i++] = 2; // str_fmm_mutex
    for (int k = 1; k <= 8; ++k) {
        idx[i++] = static_cast<std::size_t>(5 + 4 * (k - 1));
    }
    for (int k = 1; k <= 8; ++k) {
        idx[i++] = static_cast<std::size_t>(6 + 4 * (k - 1));
    }
    idx[i++] = 77; // str_pic_mem
    idx[i++] = 78; // str_pic_mutex
    for (std::size_t k = 0; k < sharedMatrixNameCount; ++k) {
        idx[i++] = 98 + k;
    }
    idx[i++] = 97; // str_csr_mutex
    idx[i++] = 80; // str_g4_mem
    idx[i++] = 79; // str_fem_mem
    idx[i++] = 81; // str_g4_mutex
    return idx;
}

void removeName(const std::string& name) {
    if (name.empty()) {
        return;
    }
    boost::interprocess::shared_memory_object::remove(name.c_str());
}

// The suffix applied so far, and the lock held for it. Plain values: nothing here may be
// destroyed before the exit removal below has run.
std::string* appliedSuffix() {
    static std::string* suffix = new std::string;
    return suffix;
}
int lockFd = -1;
std::string* lockedPath() {
    static std::string* path = new std::string;
    return path;
}
NameOwnership ownership = NameOwnership::Unclaimed;

std::string lockPathFor(const std::string& suffix) {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::is_directory("/dev/shm", ec)
                                          ? std::filesystem::path("/dev/shm")
                                          : std::filesystem::temp_directory_path(ec);
    return (dir / ("kirvo_rezedi_run" + suffix + ".lock")).string();
}

// Opens the lock file (created when missing; read-only is enough for flock, so a file another
// user created serves as well) and takes the lock without waiting; -1 when it is held or the
// file cannot be opened.
int tryLock(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -1;
    }
    int r = 0;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    // The holder unlinks the file when it ends: a lock won on a file no longer under the path
    // is no lock, and the caller tries again.
    struct stat held {};
    struct stat named {};
    if (r != 0 || ::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Lets go of a lock taken by tryLock, removing its file first so no lock file outlives it.
void unlockAndRemove(int fd, const std::string& path) {
    ::unlink(path.c_str());
    ::close(fd);
}

// Removes stale objects of the load-and-exit list when the program loads (plain names, only
// when no live run holds their lock) and again when the process exits (suffixed names, unless
// they belong to another run), while the strings still exist.
struct LoadExitRemoval {
    LoadExitRemoval() {
        // The table is built first, so it is destroyed after this object, whose destructor
        // still reads it, whether the removal below runs or not.
        static_cast<void>(sharedMemoryNames());
        const std::string path = lockPathFor("");
        const int fd = tryLock(path);
        if (fd >= 0) {
            run();
            unlockAndRemove(fd, path);
        }
    }
    ~LoadExitRemoval() {
        if (ownership != NameOwnership::Foreign) {
            run();
        }
        releaseRunLock();
    }
    static void run() {
        auto& t = sharedMemoryNames();
        for (std::size_t i : loadExitRemovalIndices()) {
            removeName(t.all[i]);
        }
    }
};

} // namespace

const std::array<std::string, sharedMemoryNameCount>& initialSharedMemoryNames() {
    static const std::array<std::string, sharedMemoryNameCount> names = buildInitialNames();
    return names;
}

const std::array<std::size_t, 44>& loadExitRemovalIndices() {
    static const std::array<std::size_t, 44> idx = buildLoadExitIndices();
    return idx;
}

SharedMemoryNameTable& sharedMemoryNames() {
    static SharedMemoryNameTable table{initialSharedMemoryNames()};
    return table;
}

std::string& SharedMemoryNameTable::byInitialName(std::string_view initial) {
    const auto& init = initialSharedMemoryNames();
    for (std::size_t i = 0; i < init.size(); ++i) {
        if (init[i] == initial) {
            return all[i];
        }
    }
    throw std::invalid_argument("unknown shared memory name " + std::string(initial));
}

void appendNameSuffix(const std::string& suffix) {
    for (auto& n : sharedMemoryNames().all) {
        n += suffix;
    }
    *appliedSuffix() += suffix;
}

std::string runLockPath() { return lockPathFor(*appliedSuffix()); }

bool takeRunLock() {
    const std::string path = runLockPath();
    if (lockFd >= 0 && *lockedPath() == path) {
        return true;
    }
    releaseRunLock();
    for (int attempt = 0; attempt < 20; ++attempt) {
        lockFd = tryLock(path);
        if (lockFd >= 0) {
            *lockedPath() = path;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void releaseRunLock() {
    if (lockFd >= 0) {
        unlockAndRemove(lockFd, *lockedPath());
        lockFd = -1;
        lockedPath()->clear();
    }
}

void setNameOwnership(NameOwnership o) { ownership = o; }
NameOwnership nameOwnership() { return ownership; }

void removeSharedMemory() {
    for (const auto& n : sharedMemoryNames().all) {
        removeName(n);
    }
}

bool isValidShmemSuffix(std::string_view suffix) {
    if (suffix.size() > maxShmemSuffixLength) {
        return false;
    }
    for (char c : suffix) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

namespace {
// Constructed after the table on first use above; destroyed before it.
const LoadExitRemoval loadExitRemoval;
} // namespace

} // namespace kirvo
