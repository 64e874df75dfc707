#pragma once
// One record per surface triangle, shared by surface charging and radiation transport.
#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kirvo {

// An element's neighbours (solver indices) and the conductance to each: a map with a handful
// of keys, kept as one short array of pairs in the order the keys were first set, which is
// also the order it is read in.
class NeighbourConductances {
public:
    using value_type = std::pair<int, double>;
    using const_iterator = std::vector<value_type>::const_iterator;

    NeighbourConductances() = default;
    NeighbourConductances(std::initializer_list<value_type> entries) { assign(entries); }
    NeighbourConductances& operator=(std::initializer_list<value_type> entries) {
        assign(entries);
        return *this;
    }

    double& operator[](int key) {
        for (value_type& e : entries_) {
            if (e.first == key) {
                return e.second;
            }
        }
        entries_.emplace_back(key, 0.0);
        return entries_.back().second;
    }
    const_iterator find(int key) const {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->first == key) {
                return it;
            }
        }
        return entries_.end();
    }
    std::size_t count(int key) const { return find(key) != end() ? 1 : 0; }
    double at(int key) const {
        const auto it = find(key);
        if (it == end()) {
            throw std::out_of_range("NeighbourConductances::at");
        }
        return it->second;
    }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear() { std::vector<value_type>().swap(entries_); }
    // Room for entries keys without growing one at a time.
    void reserve(std::size_t entries) { entries_.reserve(entries); }
    // Gives back the room left over from growing one entry at a time.
    void shrink_to_fit() { entries_.shrink_to_fit(); }

private:
    void assign(std::initializer_list<value_type> entries) {
        entries_.clear();
        for (const auto& [k, v] : entries) {
            if (count(k) == 0) { // the first of repeated keys, as a map's list constructor
                entries_.emplace_back(k, v);
            }
        }
    }
    std::vector<value_type> entries_;
};

struct SurfaceElementRecord {
    double transportCurrent = 0.0;  // A/m2 deposited by the transport runs
    double fluxSourceCurrent = 0.0; // A/m2 of the particle flux source
    std::array<double, 3> normal{}; // unit (p2 - p1) x (p3 - p1)
    std::array<double, 3> centroid{};
    double illumination = 0.0; // sun cosine, or the dark value 1e-6
    double area = 0.0;         // m2
    // Neighbouring element (solver index) to its surface-conduction coefficient, S.
    NeighbourConductances neighbourConductance;
    double potential = 0.0; // V
};

// The record as the host-shared segments hold it: 19 doubles, in field order, the neighbour
// conductances as eight slots. Other models address these slots by number.
namespace recordSlot {
inline constexpr std::size_t transport = 0;
inline constexpr std::size_t fluxSource = 1;
inline constexpr std::size_t normal = 2;
inline constexpr std::size_t centroid = 5;
inline constexpr std::size_t illumination = 8;
inline constexpr std::size_t area = 9;
inline constexpr std::size_t conductance = 10;
inline constexpr std::size_t conductanceSlots = 8;
inline constexpr std::size_t potential = 18;
inline constexpr std::size_t count = 19;
} // namespace recordSlot

static_assert(recordSlot::fluxSource == recordSlot::transport + 1);
static_assert(recordSlot::normal == recordSlot::fluxSource + 1);
static_assert(recordSlot::centroid == recordSlot::normal + 3);
static_assert(recordSlot::illumination == recordSlot::centroid + 3);
static_assert(recordSlot::area == recordSlot::illumination + 1);
static_assert(recordSlot::conductance == recordSlot::area + 1);
static_assert(recordSlot::potential == recordSlot::conductance + recordSlot::conductanceSlots);
static_assert(recordSlot::count == recordSlot::potential + 1);
static_assert(recordSlot::transport == 0 && recordSlot::fluxSource == 1 &&
              recordSlot::illumination == 8 && recordSlot::area == 9 &&
              recordSlot::potential == 18 && recordSlot::count == 19);

using PackedRecord = std::array<double, recordSlot::count>;

// The conductances go in ascending neighbour order, the first eight of them.
inline PackedRecord PackRecord(const SurfaceElementRecord& r) {
    PackedRecord p{};
    p[recordSlot::transport] = r.transportCurrent;
    p[recordSlot::fluxSource] = r.fluxSourceCurrent;
    for (std::size_t k = 0; k < 3; ++k) {
        p[recordSlot::normal + k] = r.normal[k];
        p[recordSlot::centroid + k] = r.centroid[k];
    }
    p[recordSlot::illumination] = r.illumination;
    p[recordSlot::area] = r.area;
    std::vector<std::pair<int, double>> sorted(r.neighbourConductance.begin(),
                                               r.neighbourConductance.end());
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t k = 0; k < sorted.size() && k < recordSlot::conductanceSlots; ++k) {
        p[recordSlot::conductance + k] = sorted[k].second;
    }
    p[recordSlot::potential] = r.potential;
    return p;
}

// Takes every scalar field back; the neighbour map keeps its keys, which the slots lack.
inline void UnpackRecord(const PackedRecord& p, SurfaceElementRecord& r) {
    r.transportCurrent = p[recordSlot::transport];
    r.fluxSourceCurrent = p[recordSlot::fluxSource];
    for (std::size_t k = 0; k < 3; ++k) {
        r.normal[k] = p[recordSlot::normal + k];
        r.centroid[k] = p[recordSlot::centroid + k];
    }
    r.illumination = p[recordSlot::illumination];
    r.area = p[recordSlot::area];
    r.potential = p[recordSlot::potential];
}

// The program-wide whole-vehicle table of records.
extern std::vector<SurfaceElementRecord> surfaceElementRecords;

} // namespace kirvo
