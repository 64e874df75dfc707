#pragma once
// Containers that live in managed host-shared segments.
#include <boost/functional/hash.hpp>
#include <boost/interprocess/allocators/allocator.hpp>
#include <boost/interprocess/containers/vector.hpp>
#include <boost/interprocess/managed_shared_memory.hpp>
#include <boost/unordered_map.hpp>

#include <functional>
#include <utility>

namespace kirvo::shm {

using Segment = boost::interprocess::managed_shared_memory;
using SegmentManager = Segment::segment_manager;
template <class T> using Allocator = boost::interprocess::allocator<T, SegmentManager>;

using DoubleVector = boost::interprocess::vector<double, Allocator<double>>;
using IntVector = boost::interprocess::vector<int, Allocator<int>>;

// One sparse-matrix row: column -> stored value.
using Row = boost::unordered_map<int, double, boost::hash<int>, std::equal_to<int>,
                                 Allocator<std::pair<const int, double>>>;
using RowVector = boost::interprocess::vector<Row, Allocator<Row>>;

} // namespace kirvo::shm
