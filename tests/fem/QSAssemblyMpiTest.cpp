// The element assembly into the permittivity, conductivity and mass rows, at 1 and 3
// processes, against one process adding every element's integrals in element order into plain
// hash rows: each row must hold the same columns in the same stored order (the products walk
// rows in that order) and the same bits, whichever process filled it.
#include "tests/fem/QSFixture.h"

#include "fem/ElementAccess.h"
#include "model/ModelState.h"

#include <boost/unordered_map.hpp>

#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

using namespace kirvo;

namespace {

using Entries = std::vector<std::pair<int, std::uint64_t>>;
using OracleRow = boost::unordered_map<int, double>;

std::uint64_t bitsOf(double v) {
    std::uint64_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

template <class Row> Entries entriesOf(const Row& row) {
    Entries out;
    for (const auto& [column, value] : row) {
        out.emplace_back(column, bitsOf(value));
    }
    return out;
}

// Row r as stored, in storage order, whichever storage the matrix has.
Entries storedRow(const SparseMatrix& a, int r) {
    const auto k = static_cast<std::size_t>(r);
    return a.local ? entriesOf(a.rows[k]) : entriesOf((*a.sharedRows)[k]);
}

struct Oracle {
    std::vector<OracleRow> permittivity;
    std::vector<OracleRow> conductivity;
    std::vector<OracleRow> mass;
};

// Every element in order, every row of it, every column of it: the assembly's definition.
Oracle assembleByOneProcess(const FEMStepperQS& stepper, const femRezedi& m) {
    const std::size_t n = m.nodes.size();
    Oracle o{std::vector<OracleRow>(n), std::vector<OracleRow>(n), std::vector<OracleRow>(n)};
    for (std::size_t ei = 0; ei < m.elements.size(); ++ei) {
        const int e = static_cast<int>(ei);
        const auto& el = m.elements[ei];
        const int k = static_cast<int>(el.size()) - 1;
        const double eps = stepper.elementPermittivity(e);
        const double sigma = stepper.elementConductivity(e);
        const detail::ElementAccess integral(m, e);
        for (int i = 0; i < k; ++i) {
            const int r = el[static_cast<std::size_t>(i)];
            const auto ru = static_cast<std::size_t>(r);
            for (int j = 0; j < k; ++j) {
                const int c = el[static_cast<std::size_t>(j)];
                o.mass[ru][c] += integral.mass(i, j);
            }
            if (stepper.constrainedNode(r)) {
                o.conductivity[ru][r] = 1.0;
                continue;
            }
            for (int j = 0; j < k; ++j) {
                const int c = el[static_cast<std::size_t>(j)];
                const double s = integral.laplace(i, j);
                if (eps != 0.0) {
                    o.permittivity[ru][c] += eps * s;
                }
                if (sigma != 0.0) {
                    o.conductivity[ru][c] += sigma * s;
                }
            }
        }
    }
    return o;
}

TEST(QSAssembly, RowsHoldTheEntriesOfOneProcessInItsOrder) {
    test::SlabSpec slab;
    slab.lx = 1.0;
    slab.ly = 0.7;
    slab.lz = 0.4;
    slab.nx = 4;
    slab.ny = 3;
    slab.nz = 4;
    slab.layerBodies = {1, 1, 2, 2};
    slab.sideBoundary = 0;
    std::ostringstream call;
    call << "Lumped = False\n"
         << "Material 1 = 2.0 1e-10 1e8 0 1\nMaterial 2 = 6.0 1e-11 1e8 0 1\n"
         << "Body 1 = 0 1\nBody 2 = 0 2\nBoundary 1 = 100.0\nBoundary 2 = 0.0\n"
         << test::oneStage;
    test::QSRun run(test::hexSlab(slab), call.str());
    ASSERT_TRUE(run.setupOk) << run.log.text();
    EXPECT_EQ(run.stepper->assembleAllRows, worldSize <= 1);
    const Oracle o = assembleByOneProcess(*run.stepper, *run.model);
    const struct {
        const char* name;
        const SparseMatrix& matrix;
        const std::vector<OracleRow>& rows;
    } cases[] = {{"permittivity", run.stepper->permittivityMatrix, o.permittivity},
                 {"conductivity", run.stepper->conductivityMatrix, o.conductivity},
                 {"mass", run.stepper->massMatrix, o.mass}};
    for (const auto& c : cases) {
        int wrong = 0;
        for (int r = 0; r < run.nodeCount() && wrong < 3; ++r) {
            const Entries expected = entriesOf(c.rows[static_cast<std::size_t>(r)]);
            const Entries got = storedRow(c.matrix, r);
            if (got != expected) {
                ++wrong;
                ADD_FAILURE() << c.name << " row " << r << ": " << got.size() << " entries, "
                              << expected.size() << " expected, or another order or value";
            }
        }
    }
    // A row that holds nothing would make the comparison vacuous.
    EXPECT_GT(storedRow(run.stepper->permittivityMatrix, run.nodeCount() / 2).size(), 8u);
}

} // namespace
