// The source right-hand side of the quasistatic stepper with the source values evaluated once
// per (element, node) pair over the processes: at 1 and 3 processes every row holds the bits of
// one process's element-by-element sum (each row's terms visited in increasing element order),
// on a mesh of moved nodes with two materials, a source constant in space, a source that
// follows a time table, a node-based source that varies from element to element and a "Power"
// plate.
#include "fem/ElementAccess.h"
#include "fem/ElementSourceTable.h"
#include "tests/fem/QSFixture.h"

#include <cmath>
#include <cstring>
#include <sstream>

using namespace kirvo;
using test::QSRun;

namespace {

// 3 x 3 x 6 hexahedra, the lower three layers body 1 and the upper three body 2, every node
// moved by up to a fifth of a cell so that no two elements have the same integrals.
test::MeshFiles movedSlab() {
    test::SlabSpec slab;
    slab.nx = 3;
    slab.ny = 3;
    slab.nz = 6;
    slab.sideBoundary = 0;
    slab.layerBodies = {1, 1, 1, 2, 2, 2};
    test::MeshFiles mesh = test::hexSlab(slab);
    const double cell = 1.0 / 6.0;
    for (std::size_t i = 0; i < mesh.nodes.size(); ++i) {
        auto& x = mesh.nodes[i];
        const double s = static_cast<double>(i);
        x[0] += 0.2 * cell * std::sin(1.3 * s);
        x[1] += 0.2 * cell * std::sin(2.1 * s + 0.5);
        x[2] += 0.2 * cell * std::cos(0.7 * s);
    }
    return mesh;
}

std::string deck(const std::string& table) {
    std::ostringstream call;
    call << "Material 1 = 2.0 1e-10 1e8 0 1\n"
         << "Material 2 = 5.0 3e-11 1e8 0 1\n"
         << "Source 1 = Analytic 1e-3\n"
         << "Source 2 = Analytic " << table << "\n"
         << "Source 3 = NodeBased 2e-4 40 41 42 47 48 49 60 61 62 63\n"
         << "Body 1 = 1 1\nBody 2 = 2 2\n"
         << "Boundary 1 = 2.5 Power 250\nBoundary 2 = 0.0\n"
         << test::oneStage;
    return call.str();
}

// One process's sum: every element in order, its rows' terms mass(i, j) d s(node j) in node
// order; a constrained row holds its boundary value.
std::vector<double> oneProcessRhs(FEMStepperQS& s) {
    femRezedi& m = *s.model;
    std::vector<double> rhs(m.nodes.size(), 0.0);
    for (std::size_t ei = 0; ei < m.elements.size(); ++ei) {
        const int e = static_cast<int>(ei);
        const auto& el = m.elements[ei];
        const int k = static_cast<int>(el.size()) - 1;
        const detail::ElementAccess integral(m, e);
        for (int i = 0; i < k; ++i) {
            const int r = el[static_cast<std::size_t>(i)];
            const auto ru = static_cast<std::size_t>(r);
            if (m.boundaryNodes.contains(r) && !m.NullBoundaryNode(r)) {
                rhs[ru] = s.NodeBoundaryValue(r);
                continue;
            }
            for (int j = 0; j < k; ++j) {
                const int c = el[static_cast<std::size_t>(j)];
                rhs[ru] += integral.mass(i, j) * 1.0 * m.VolumeSourceValue(c, e, s.time);
            }
        }
    }
    return rhs;
}

std::size_t differingBits(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) {
        return std::max(a.size(), b.size());
    }
    std::size_t bad = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        bad += std::memcmp(&a[i], &b[i], sizeof(double)) != 0 ? 1 : 0;
    }
    return bad;
}

} // namespace

TEST(QSSourceSplit, RowsHoldOneProcessSumsBitForBitAtEachTime) {
    test::ScopedWorkDir tables(true);
    const std::filesystem::path table = tables.path() / "source_ramp.dat";
    if (worldRank == 0) {
        tables.write("source_ramp.dat", "0 1e-4\n1e-3 5e-3\n2e-3 -2e-3\n");
    }
    MPI_Barrier(MPI_COMM_WORLD);
    QSRun run(movedSlab(), deck(table.string()));
    ASSERT_TRUE(run.setupOk) << run.log.text();
    FEMStepperQS& s = *run.stepper;
    ASSERT_TRUE(run.model->timeDependentSources);
    for (double t : {0.0, 4e-4, 1.7e-3}) {
        s.time = t;
        s.UpdateSources();
        const std::vector<double> want = oneProcessRhs(s);
        EXPECT_EQ(differingBits(s.sourceRhs, want), 0u) << "t = " << t;
        // The sums are not all alike: the node-based source and the moved nodes vary them.
        const double first = want[static_cast<std::size_t>(run.nodeCount() / 2)];
        std::size_t distinct = 0;
        for (double v : want) {
            distinct += v != first ? 1 : 0;
        }
        EXPECT_GT(distinct, want.size() / 2) << "t = " << t;
    }
    // The "Power" plate holds its first value, the grounded plate 0.
    const auto bottom = run.nodesWhere([](auto& p) { return std::abs(p[2]) < 0.05; });
    ASSERT_FALSE(bottom.empty());
    for (int i : bottom) {
        if (run.model->boundaryNodes.contains(i)) {
            EXPECT_EQ(s.sourceRhs[static_cast<std::size_t>(i)], 2.5) << i;
        }
    }
    MPI_Barrier(MPI_COMM_WORLD);
}

TEST(QSSourceSplit, EachValueIsEvaluatedOnceOverTheProcesses) {
    QSRun run(movedSlab(), deck("1e-4"));
    ASSERT_TRUE(run.setupOk) << run.log.text();
    femRezedi& m = *run.model;
    const std::vector<char> every(m.nodes.size(), 1);
    detail::ElementSourceTable table(m, &every);
    long long calls = 0;
    table.Fill([&](int node, int e) {
        ++calls;
        return 1000.0 * e + node;
    });
    std::size_t wrong = 0;
    std::size_t pairs = 0;
    for (std::size_t e = 0; e < m.elements.size(); ++e) {
        const double* v = table.Values(e);
        for (std::size_t j = 0; j + 1 < m.elements[e].size(); ++j, ++pairs) {
            wrong += v[j] != 1000.0 * static_cast<double>(e) + m.elements[e][j] ? 1 : 0;
        }
    }
    table.Release();
    EXPECT_EQ(wrong, 0u);
    long long total = calls;
    MPI_Allreduce(&calls, &total, 1, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_EQ(total, static_cast<long long>(pairs));
    EXPECT_EQ(table.Divided(), worldSize > 1);
    if (worldSize > 1) {
        EXPECT_LT(calls, static_cast<long long>(pairs));
    }
}
