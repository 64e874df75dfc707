#pragma once
// The volume source of every (element, node) pair a step's source assembly reads, each value
// computed once. With a shared segment and several processes, each process evaluates one
// contiguous run of elements into the exchange vector and every process then reads the values
// of the elements around its rows; otherwise the process evaluates the elements it needs
// itself. The values are the evaluator's, so every row sums the same numbers in the same order
// whichever process computed them.
#include "model/femRezedi.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace kirvo::detail {

class ElementSourceTable {
public:
    // needed: per node, whether this process assembles its row (an element is needed when one
    // of its nodes is); null leaves the table empty and Fill a no-op.
    ElementSourceTable(femRezedi& m, const std::vector<char>* needed);
    ElementSourceTable(const ElementSourceTable&) = delete;
    ElementSourceTable& operator=(const ElementSourceTable&) = delete;

    // Evaluates source(node, element) for the pairs of the table; collective over femComm
    // when the work is divided (a failed growth of the exchange vector falls back, on every
    // process, to each process evaluating what it needs).
    void Fill(const std::function<double(int, int)>& source);
    // The values of element e in the order of its node list; valid after Fill, until Release,
    // for every element this process needs.
    const double* Values(std::size_t e) const;
    // Every process has read its values (collective when divided): the exchange vector is free.
    void Release();
    // The last pair a single process evaluates (last element with nodes, its last node); -1
    // when there is none.
    int LastElement() const { return lastElement_; }
    int LastNode() const { return lastNode_; }
    bool Divided() const { return divided_; }

private:
    bool growExchange(std::size_t need);

    femRezedi& model_;
    const std::vector<char>* needed_;
    std::vector<std::size_t> offsets_; // element e's values at [offsets_[e], offsets_[e + 1])
    std::vector<double> local_;
    const double* values_ = nullptr;
    bool divided_ = false;
    int lastElement_ = -1;
    int lastNode_ = -1;
};

} // namespace kirvo::detail
