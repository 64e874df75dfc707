#pragma once
// What the mesh half of a model holds, table by table: the heap bytes of this process and the
// bytes held once per host in a shared segment. For the memory reports of the benchmarks and
// the set-up log.
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace kirvo {

class femRezedi;

struct TableMemory {
    std::string name;
    std::size_t privateBytes = 0;
    std::size_t sharedBytes = 0;
};

// Every mesh table of the model, in declaration order.
std::vector<TableMemory> MeshTableMemory(const femRezedi& m);

// One line: the private and shared totals per element and the largest private tables.
void WriteMeshMemoryLine(std::ostream& out, const femRezedi& m);

} // namespace kirvo
