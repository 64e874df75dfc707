#pragma once
// One block of memory mapped by every process of a communicator that lives on one host, for
// tables a model builds once per mesh and then only reads: each process writes its part and
// all read the whole, so the host holds one copy and each process zeroes only its share of the
// pages. The block's name exists only while the processes open it: the root removes it as soon
// as every process holds its mapping, so no object outlives the run however it ends. The
// mapping itself goes with the block (or the process); letting it go is not collective.
#include <mpi.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kirvo {

class HostBlock {
public:
    HostBlock() = default;
    ~HostBlock() { release(); }
    HostBlock(const HostBlock&) = delete;
    HostBlock& operator=(const HostBlock&) = delete;
    HostBlock(HostBlock&& other) noexcept { take(other); }
    HostBlock& operator=(HostBlock&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }

    // Collective over comm: bytes of zeroed memory that every process of comm maps, named
    // after nameBase while it is opened. False on every process (and nothing held) when comm
    // has a single process or spans hosts, or when any process could not reserve or map it.
    bool create(MPI_Comm comm, std::size_t bytes, const std::string& nameBase);
    // Local: takes the pages of [first, first + bytes) in one call, before this process
    // writes them (cheaper than a fault per page); advice only.
    static void prepare(void* first, std::size_t bytes);
    // Local: unmaps the block.
    void release();

    char* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool held() const { return data_ != nullptr; }

    // Offsets of consecutive tables in a block: each starts on a cache line.
    static std::size_t aligned(std::size_t bytes) { return (bytes + 63) / 64 * 64; }

private:
    void take(HostBlock& other) {
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

// A table read through one pointer: either this process's own storage or a part of a host
// block that another object holds (and that outlives the view).
template <class T, class Alloc = std::allocator<T>> class HostTable {
public:
    using value_type = T;

    // count entries of value in this process's own storage.
    void assign(std::size_t count, const T& value = T{}) {
        own_.assign(count, value);
        data_ = own_.data();
        size_ = own_.size();
    }
    // The entries of v, which the table takes over.
    void adopt(std::vector<T, Alloc>&& v) {
        own_ = std::move(v);
        data_ = own_.data();
        size_ = own_.size();
    }
    // count entries at first, in a host block: the view's entries are the block's.
    void view(T* first, std::size_t count) {
        std::vector<T, Alloc>().swap(own_);
        data_ = first;
        size_ = count;
    }
    void clear() {
        std::vector<T, Alloc>().swap(own_);
        data_ = nullptr;
        size_ = 0;
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

private:
    std::vector<T, Alloc> own_;
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace kirvo
