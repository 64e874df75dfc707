#pragma once
// The products a sparse solver takes of its matrix, with the share's barrier discipline: in
// shared mode each process computes the rows it owns into the exchange slots between barriers
// and every process copies the whole result; in local mode every process computes every row.
// The rows are read into a compact snapshot (taken after the first barrier, when every owner
// has finished writing) that the matrix keeps until it changes; its products give the same
// bits as the hash-row walk.
#include "numerics/CompactRows.h"
#include "numerics/ParallelShare.h"
#include "numerics/SparseMatrix.h"

#include <memory>
#include <vector>

namespace kirvo::detail {

// Stops the run (on every process alike) when b or x does not have one entry per row of A.
void requireSolverSizes(const SparseMatrix& a, const std::vector<double>& x,
                        const std::vector<double>& b, const char* solver);

class SparseOperator {
public:
    SparseOperator(ParallelShare& share, const SparseMatrix& a);

    // y = A x. With trailingBarrier the shared-mode product ends with a third barrier (the
    // BiCGstab(l) products do, the plain product does not).
    void apply(const std::vector<double>& x, std::vector<double>& y, bool trailingBarrier);
    // out = b + A(-y), the residual product: three barriers in shared mode. Returns the sum of
    // out_i^2 in increasing i from 0.0, the squared norm as the vector helpers form it.
    double residual(const std::vector<double>& b, const std::vector<double>& y,
                    std::vector<double>& out);

private:
    void snapshot();
    ParallelShare& share_;
    const SparseMatrix& a_;
    bool shared_;
    std::shared_ptr<const CompactRows> rows_;
};

} // namespace kirvo::detail
