/*
 * Flattens a model's tables into named byte strings, so that two meshes can be compared by
 * comparing maps. The add overloads reduce hash sets and hash maps to sorted vectors first, then
 * pass them to the two vector templates, which write through put. Rows and values held in vectors
 * keep their stored order, so a difference in that order shows up as a difference in bytes.
 */
#pragma once
// A model's tables as bytes, for comparing meshes across process counts and runs.
#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mesh/NodeNeighbourLists.h"
#include "numerics/SharedTable.h"

namespace kirvo::test {

// Tables of a model as bytes, in an order that does not depend on how hash containers iterate.
class TableBytes {
public:
    template <class T> void add(const std::string& name, const std::vector<T>& v) {
        auto& out = bytes_[name];
        put(out, v.size());
        for (const auto& x : v) {
            put(out, x);
        }
    }
    // Each row's length goes before its values, so {{1, 2}, {3}} and {{1}, {2, 3}} give different
    // bytes although their values run the same.
    template <class T> void add(const std::string& name, const std::vector<std::vector<T>>& v) {
        auto& out = bytes_[name];
        put(out, v.size());
        for (const auto& row : v) {
            put(out, row.size());
            for (const auto& x : row) {
                put(out, x);
            }
        }
    }
    void add(const std::string& name, const std::vector<std::unordered_set<int>>& v) {
        std::vector<std::vector<int>> rows;
        for (const auto& s : v) {
            rows.emplace_back(s.begin(), s.end());
            std::sort(rows.back().begin(), rows.back().end());
        }
        add(name, rows);
    }
    // Rows in their stored order (which the particle sums follow).
    void add(const std::string& name, const IntRows& rows) { add(name, rows.lists()); }
    void add(const std::string& name, const RecordRows::Row& row) { add(name, row.lists()); }
    void add(const std::string& name, const NodeNeighbourLists& lists) {
        add(name, lists.lists());
    }
    void add(const std::string& name, const std::unordered_set<int>& s) {
        std::vector<int> v(s.begin(), s.end());
        std::sort(v.begin(), v.end());
        add(name, v);
    }
    void add(const std::string& name, const std::unordered_map<int, int>& m) {
        std::vector<std::vector<int>> rows;
        for (const auto& [k, v] : m) {
            rows.push_back({k, v});
        }
        std::sort(rows.begin(), rows.end());
        add(name, rows);
    }
    // Each row is the key followed by its values, 7 -> {3, 1} becoming {7, 3, 1}. Keys are unique,
    // so the sort is settled by the key and never reorders the values.
    void add(const std::string& name, const std::unordered_map<int, std::vector<int>>& m) {
        std::vector<std::vector<int>> rows;
        for (const auto& [k, v] : m) {
            rows.push_back({k});
            rows.back().insert(rows.back().end(), v.begin(), v.end());
        }
        std::sort(rows.begin(), rows.end());
        add(name, rows);
    }
    const std::map<std::string, std::vector<char>>& bytes() const { return bytes_; }

private:
    // Copies the object representation, so doubles compare bit for bit (0.0 differs from -0.0). T
    // must hold its data inline, without pointers or padding.
    template <class T> static void put(std::vector<char>& out, const T& x) {
        const char* p = reinterpret_cast<const char*>(&x);
        out.insert(out.end(), p, p + sizeof(T));
    }
    // Adding twice under one name appends to the same entry.
    std::map<std::string, std::vector<char>> bytes_;
};

} // namespace kirvo::test
