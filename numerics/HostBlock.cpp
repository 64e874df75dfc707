#include "numerics/HostBlock.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kirvo {

namespace {

// Whether every process of comm shares memory with the others (one host), on every process.
bool oneHost(MPI_Comm comm, int size) {
    MPI_Comm host = MPI_COMM_NULL;
    MPI_Comm_split_type(comm, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &host);
    int local = 1;
    if (host != MPI_COMM_NULL) {
        MPI_Comm_size(host, &local);
        MPI_Comm_free(&host);
    }
    int least = 0;
    MPI_Allreduce(&local, &least, 1, MPI_INT, MPI_MIN, comm);
    return least == size;
}

bool allAgree(MPI_Comm comm, bool ok) {
    int mine = ok ? 1 : 0;
    int all = 0;
    MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_MIN, comm);
    return all == 1;
}

} // namespace

bool HostBlock::create(MPI_Comm comm, std::size_t bytes, const std::string& nameBase) {
    release();
    int size = 1;
    int rank = 0;
    if (comm == MPI_COMM_NULL) {
        return false;
    }
    MPI_Comm_size(comm, &size);
    MPI_Comm_rank(comm, &rank);
    if (size < 2 || !oneHost(comm, size)) {
        return false;
    }
    const std::size_t length = std::max<std::size_t>(bytes, 64);
    // The root's process id and a count make the name unique on the host; the base carries the
    // run's suffix. The object is created exclusively, so no other object is ever opened.
    static unsigned long long made = 0;
    std::array<char, 256> name{};
    int fd = -1;
    if (rank == 0) {
        const std::string text = "/" + nameBase + "_block_" + std::to_string(::getpid()) + "_" +
                                 std::to_string(made++);
        if (text.size() < name.size()) {
            std::copy(text.begin(), text.end(), name.begin());
            fd = ::shm_open(name.data(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
            if (fd >= 0 && ::ftruncate(fd, static_cast<off_t>(length)) != 0) {
                ::close(fd);
                ::shm_unlink(name.data());
                fd = -1;
            }
        }
        if (fd < 0) {
            name[0] = '\0';
        }
    }
    MPI_Bcast(name.data(), static_cast<int>(name.size()), MPI_CHAR, 0, comm);
    if (name[0] == '\0') {
        return false;
    }
    if (rank != 0) {
        fd = ::shm_open(name.data(), O_RDWR | O_CLOEXEC, 0600);
    }
    // The pages are taken as the processes first write them: the file system must have room
    // for all of them now (a full one would fail a write, not a call). The root looks once.
    bool ok = fd >= 0;
    if (rank == 0 && ok) {
        struct statvfs room {};
        ok = ::fstatvfs(fd, &room) == 0 &&
             static_cast<double>(room.f_bavail) * static_cast<double>(room.f_frsize) >=
                 2.0 * static_cast<double>(length) + static_cast<double>(std::size_t{64} << 20);
    }
    ok = allAgree(comm, ok);
    void* map = MAP_FAILED;
    if (ok) {
        map = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    ok = allAgree(comm, ok && map != MAP_FAILED);
    // Every process holds its mapping (or has given up): the name goes now.
    if (rank == 0) {
        ::shm_unlink(name.data());
    }
    if (!ok) {
        if (map != MAP_FAILED) {
            ::munmap(map, length);
        }
        return false;
    }
    data_ = static_cast<char*>(map);
    size_ = length;
    return true;
}

void HostBlock::prepare(void* first, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::uintptr_t page = 4096;
    const auto a = reinterpret_cast<std::uintptr_t>(first) / page * page;
    const auto b = reinterpret_cast<std::uintptr_t>(first) + bytes;
    if (bytes > 0) {
        static_cast<void>(::madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE));
    }
#else
    static_cast<void>(first);
    static_cast<void>(bytes);
#endif
}

void HostBlock::release() {
    if (data_ != nullptr) {
        ::munmap(data_, size_);
    }
    data_ = nullptr;
    size_ = 0;
}

} // namespace kirvo
