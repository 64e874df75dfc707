#pragma once
// A set of slot numbers kept as one flag per slot: the particle loops ask it once per slot per
// stage, and a flag read is far cheaper than a hash look-up.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kirvo {

class SlotFlags {
public:
    void insert(std::uint64_t s) {
        const auto i = static_cast<std::size_t>(s);
        if (i >= flags_.size()) {
            flags_.resize(i + 1 > 2 * flags_.size() ? i + 1 : 2 * flags_.size(), 0);
        }
        if (flags_[i] == 0) {
            flags_[i] = 1;
            ++size_;
        }
    }
    std::size_t count(std::uint64_t s) const {
        const auto i = static_cast<std::size_t>(s);
        return i < flags_.size() ? flags_[i] : 0;
    }
    void erase(std::uint64_t s) {
        const auto i = static_cast<std::size_t>(s);
        if (i < flags_.size() && flags_[i] != 0) {
            flags_[i] = 0;
            --size_;
        }
    }
    void clear() {
        flags_.clear();
        size_ = 0;
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    std::vector<std::uint8_t> flags_;
    std::size_t size_ = 0;
};

} // namespace kirvo
