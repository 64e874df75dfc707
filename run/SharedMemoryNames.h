#pragma once
// Names of every host-shared object of the program. Users read the current text each time
// they touch an object, so the "--shmem" suffix applied at start-up reaches all of them.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace kirvo {

inline constexpr std::size_t sharedMemoryNameCount = 118;
inline constexpr std::size_t sharedMatrixNameCount = 20;

struct SharedMemoryNameTable {
    std::array<std::string, sharedMemoryNameCount> all;

    // Fixed entries, by position in `all`.
    std::string& doubleShare() { return all[0]; }
    std::string& fmmMem() { return all[1]; }
    std::string& fmmMutex() { return all[2]; }
    // Surface share k = 1..8.
    std::string& surfShare(int k) { return all[3 + 4 * (k - 1)]; }
    std::string& surfInt(int k) { return all[4 + 4 * (k - 1)]; }
    std::string& surfFmmMem(int k) { return all[5 + 4 * (k - 1)]; }
    std::string& surfFmmMutex(int k) { return all[6 + 4 * (k - 1)]; }
    std::string& tree() { return all[35]; }
    std::string& dens() { return all[36]; }
    std::string& picMem() { return all[77]; }
    std::string& picMutex() { return all[78]; }
    std::string& femMem() { return all[79]; }
    std::string& g4Mem() { return all[80]; }
    std::string& g4Mutex() { return all[81]; }
    std::string& csrMutex() { return all[97]; }
    // Shared sparse matrix k = 1..20.
    std::string& csrMem(int k) { return all[98 + (k - 1)]; }

    // Any entry by its initial text (for the objects inside segments); throws on a bad name.
    std::string& byInitialName(std::string_view initial);
};

// The program-wide table, built before main runs.
SharedMemoryNameTable& sharedMemoryNames();

// Initial texts in table order.
const std::array<std::string, sharedMemoryNameCount>& initialSharedMemoryNames();

// Indices of the 44 names also removed at program load and process exit.
const std::array<std::size_t, 44>& loadExitRemovalIndices();

// Appends the suffix to every name, in table order.
void appendNameSuffix(const std::string& suffix);

// Removes a shared-memory object under each of the names; results are ignored.
void removeSharedMemory();

// ---- The lock of a live run's names
// One process per host holds an flock on a file named after the suffix for the whole run, so
// a start never removes the objects of a run that is still going: leftovers are removed only
// by the process that could take the lock. The lock ends with the process, however it ends;
// its file is removed when the process lets it go.

// The lock file of the current suffix: "kirvo_rezedi_run<suffix>.lock" in /dev/shm (the
// namespace of the shared-memory objects), or in the temporary directory where that is absent.
std::string runLockPath();
// Takes the lock of the current suffix without waiting, retrying for about a second so that
// the brief probe of a starting program does not count as a live run. True when this process
// holds it (also when it already did).
bool takeRunLock();
// Lets the lock go (tests).
void releaseRunLock();

// Whether this process may remove the names at exit: Unclaimed (no run control, as in tests)
// and Owned (the run took its lock) remove them; Foreign (the names belong to another live
// run, or the run stopped before it knew) leaves them alone.
enum class NameOwnership { Unclaimed, Owned, Foreign };
void setNameOwnership(NameOwnership ownership);
NameOwnership nameOwnership();

// A suffix is accepted when it only holds letters, digits, '_', '-' and '.', at most 64 of them,
// so it cannot change what operating-system object a name refers to.
bool isValidShmemSuffix(std::string_view suffix);
inline constexpr std::size_t maxShmemSuffixLength = 64;

} // namespace kirvo
