#pragma once
// Flat forms of the surface object's lookup tables, which it keeps for its life on every
// process: an element-index map as one array indexed by key, and the edge lists of the
// neighbour matching as one sorted key array with its elements in compressed rows. Both read
// as the hash maps they replace (find / end, at, count, the lists in the order they were
// added) at a tenth of their memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kirvo {

// A map from small non-negative int keys (element indices) to ints, held as one entry per key
// up to the largest key set. find returns a pointer to {key, value}, or end() (null) when the
// key was never set.
class IndexMap {
public:
    struct Entry {
        int first = -1; // the key when set, else -1
        int second = 0;
    };
    using const_iterator = const Entry*;

    IndexMap() = default;
    IndexMap(std::initializer_list<std::pair<int, int>> entries) { assign(entries); }
    IndexMap& operator=(std::initializer_list<std::pair<int, int>> entries) {
        assign(entries);
        return *this;
    }

    void clear() {
        entries_.clear();
        entries_.shrink_to_fit();
        count_ = 0;
    }
    // Room for keys [0, keys) without growing one at a time.
    void reserve(std::size_t keys) { entries_.reserve(keys); }
    int& operator[](int key) {
        if (key < 0) {
            throw std::out_of_range("IndexMap: negative key");
        }
        const auto k = static_cast<std::size_t>(key);
        if (k >= entries_.size()) {
            entries_.resize(k + 1);
        }
        Entry& e = entries_[k];
        if (e.first < 0) {
            e.first = key;
            e.second = 0;
            ++count_;
        }
        return e.second;
    }
    const_iterator find(int key) const {
        if (key < 0 || static_cast<std::size_t>(key) >= entries_.size()) {
            return end();
        }
        const Entry& e = entries_[static_cast<std::size_t>(key)];
        return e.first < 0 ? end() : &e;
    }
    const_iterator end() const { return nullptr; }
    std::size_t count(int key) const { return find(key) != end() ? 1 : 0; }
    int at(int key) const {
        const const_iterator e = find(key);
        if (e == end()) {
            throw std::out_of_range("IndexMap::at");
        }
        return e->second;
    }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

private:
    void assign(std::initializer_list<std::pair<int, int>> entries) {
        clear();
        for (const auto& [k, v] : entries) {
            if (count(k) == 0) { // the first of repeated keys, as a map's list constructor
                (*this)[k] = v;
            }
        }
    }
    std::vector<Entry> entries_;
    std::size_t count_ = 0;
};

// The elements of every edge key, in the order they were added: keys sorted, each key's
// elements in one run of a shared array. Additions collect in a list until Finish sorts them
// in (each key keeping its order of addition); lookups read the finished table.
class EdgeElementTable {
public:
    void Add(std::uint64_t key, int element) { pending_.push_back({key, element, 0}); }
    // Room for the given number of additions before the next Finish, so the list does not
    // leave the heap the blocks it outgrew.
    void reserve(std::size_t additions) { pending_.reserve(pending_.size() + additions); }
    // Sorts the additions into the table, after what it held already.
    void Finish() {
        if (pending_.empty()) {
            return;
        }
        // Each addition with its place in the order of addition, the table's own first (a
        // table still empty sorts the list itself, without a copy beside it).
        std::vector<Added> all;
        if (keys_.empty()) {
            all.swap(pending_);
        } else {
            all.reserve(elements_.size() + pending_.size());
            for (std::size_t k = 0; k < keys_.size(); ++k) {
                for (std::int32_t r = offsets_[k]; r < offsets_[k + 1]; ++r) {
                    all.push_back({keys_[k], elements_[static_cast<std::size_t>(r)], 0});
                }
            }
            all.insert(all.end(), pending_.begin(), pending_.end());
            std::vector<Added>().swap(pending_);
        }
        for (std::size_t r = 0; r < all.size(); ++r) {
            all[r].order = static_cast<std::int32_t>(r);
        }
        // In place: no buffer of a stable sort beside the list.
        std::sort(all.begin(), all.end(), [](const Added& a, const Added& b) {
            return a.key != b.key ? a.key < b.key : a.order < b.order;
        });
        std::vector<std::uint64_t>().swap(keys_);
        std::vector<std::int32_t>().swap(offsets_);
        std::vector<std::int32_t>().swap(elements_);
        std::size_t distinct = 0;
        for (std::size_t r = 0; r < all.size(); ++r) {
            distinct += r == 0 || all[r].key != all[r - 1].key ? 1 : 0;
        }
        keys_.reserve(distinct);
        offsets_.reserve(distinct + 1);
        elements_.reserve(all.size());
        for (const Added& a : all) {
            if (keys_.empty() || keys_.back() != a.key) {
                keys_.push_back(a.key);
                offsets_.push_back(static_cast<std::int32_t>(elements_.size()));
            }
            elements_.push_back(a.element);
        }
        offsets_.push_back(static_cast<std::int32_t>(elements_.size()));
    }
    // The elements of key (empty when no element has it).
    std::span<const std::int32_t> at(std::uint64_t key) const {
        const auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
        if (it == keys_.end() || *it != key) {
            return {};
        }
        const auto k = static_cast<std::size_t>(it - keys_.begin());
        return {elements_.data() + offsets_[k],
                static_cast<std::size_t>(offsets_[k + 1] - offsets_[k])};
    }
    std::size_t count(std::uint64_t key) const {
        return std::binary_search(keys_.begin(), keys_.end(), key) ? 1 : 0;
    }
    // Number of distinct keys.
    std::size_t size() const { return keys_.size(); }
    bool empty() const { return keys_.empty() && pending_.empty(); }
    void clear() {
        std::vector<std::uint64_t>().swap(keys_);
        std::vector<std::int32_t>().swap(offsets_);
        std::vector<std::int32_t>().swap(elements_);
        std::vector<Added>().swap(pending_);
    }

private:
    struct Added {
        std::uint64_t key;
        std::int32_t element;
        std::int32_t order;
    };
    std::vector<std::uint64_t> keys_;
    std::vector<std::int32_t> offsets_;  // keys_.size() + 1 starts into elements_
    std::vector<std::int32_t> elements_;
    std::vector<Added> pending_;
};

} // namespace kirvo
