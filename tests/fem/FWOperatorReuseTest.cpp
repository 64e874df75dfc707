// The full-wave step operators kept between solves give the same bits as rebuilding them at
// every solve: each deck runs twice, first rebuilding (reuseOperators off), then keeping them,
// and every field vector is compared exactly after every step. The decks take every path that
// changes an operator: the orders of the time discretisation, a new step length, a reset of
// the solve count, a conductivity update, components constrained on different rows, the
// consistent masses and the E/B mode. At 1 and 3 processes.
#include "tests/fem/FWFixture.h"

#include "fem/ElementAccess.h"
#include "fem/StepperSupport.h"
#include "model/CouplingViews.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace kirvo;
using test::plateSlab;
using test::FWRun;

namespace {

class FixedDoseRate : public RadiationDeposition {
public:
    double DepositedRezedi(int) const override { return 0.0; }
    double DoseRate(int) const override { return 2.0; }
};

// The top plate's potential: one period of a sine over 40 ns.
std::string plateTable() {
    std::ostringstream out;
    out.precision(17);
    for (int k = 0; k <= 400; ++k) {
        const double t = k * 1e-10;
        out << t << " " << 100.0 * std::sin(2.0 * M_PI * t / 40e-9) << "\n";
    }
    return out.str();
}

const std::string stage = "Intervals = 1\nSizes = 1e-9\nOutput = 1\n"
                          "Tolerance = 1e-13\nMaxIter = 500\nPrecondition = True\n";
const std::string vectorPlates = "Vector Boundary X 1 = 0.0\nVector Boundary Y 1 = 0.0\n"
                                 "Vector Boundary Z 1 = 0.0\nVector Boundary X 2 = 0.0\n"
                                 "Vector Boundary Y 2 = 0.0\nVector Boundary Z 2 = 0.0\n";

struct Deck {
    const char* name;
    test::MeshFiles mesh;
    std::string call;
    // Between steps k and k + 1 (both runs alike).
    std::function<void(FWRun&, int)> between;
};

// Step lengths: a first stage, a longer second one, then a stage start (solve count reset).
const std::vector<double> steps = {1e-9, 1e-9, 1e-9, 1e-9, 2e-9, 2e-9, 2e-9, 1e-9, 1e-9, 1e-9};
constexpr int resetBefore = 7;

std::vector<std::vector<std::vector<double>>> run(const Deck& d, bool reuse,
                                                  std::array<int, 3>* builds) {
    FWRun r(d.mesh, d.call, true, {{"plate.dat", plateTable()}});
    EXPECT_TRUE(r.setupOk) << r.log.text();
    std::vector<std::vector<std::vector<double>>> out;
    if (!r.setupOk) {
        return out;
    }
    r.stepper->reuseOperators = reuse;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        if (static_cast<int>(k) == resetBefore) {
            r.stepper->solveCount = 0;
        }
        r.step(steps[k]);
        out.push_back(r.stepper->fields);
        if (d.between) {
            d.between(r, static_cast<int>(k));
        }
    }
    if (builds != nullptr) {
        *builds = r.stepper->operatorBuilds;
    }
    return out;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

} // namespace

TEST(FWOperatorReuse, KeptOperatorsGiveTheRebuiltOperatorsBits) {
    FixedDoseRate dose;
    const std::vector<Deck> decks = {
        {"Lorenz, plate swinging",
         plateSlab(),
         "Material 1 = 1.0 1e-3 1e8 0 0 1.0\nBody 1 = 0 1\nBoundary 1 = 0.0\n"
         "Boundary 2 = plate.dat\n" +
             vectorPlates + stage,
         {}},
        // Ax is free on the top plate, Ay and Az are not: the work matrix changes rows
        // between the components.
        {"Lorenz, Ax free on one plate, consistent masses",
         plateSlab(),
         "Lumped = False\nMaterial 1 = 2.0 1e-3 1e8 0 0 1.0\nBody 1 = 0 1\n"
         "Boundary 1 = 0.0\nBoundary 2 = plate.dat\nVector Boundary X 1 = 0.0\n"
         "Vector Boundary Y 1 = 0.0\nVector Boundary Z 1 = 0.0\nVector Boundary X 2 = Null\n"
         "Vector Boundary Y 2 = 0.0\nVector Boundary Z 2 = 0.0\n" +
             stage,
         {}},
        // Conduction: the orders 1, 2 and 3 of the Coulomb solve, a conductor side, and the
        // conductivity raised by the dose rate after the third step.
        {"Coulomb, conductivity update", plateSlab(3),
         "LORENZ = False\nMaterial 1 = 1.0 1e-2 1e8 1e-2 1 1.0\nBody 1 = 0 1\n"
         "Boundary 1 = 0.0\nBoundary 2 = plate.dat\nBoundary 3 = Conductive\n"
         "Vector Boundary X 3 = Null\nVector Boundary Y 3 = Null\nVector Boundary Z 3 = Null\n" +
             vectorPlates + stage,
         [&dose](FWRun& r, int k) {
             if (k == 2) {
                 r.model->radiationCoupled = true;
                 r.model->radiationResults = &dose;
                 r.stepper->UpdateConductivity();
             }
         }},
        // E and B: the lower half carries a current along x, so Ex and Bx are constrained on
        // other rows than the other components.
        {"E/B mode",
         plateSlab(0, {1, 1, 2, 2}),
         "Material 1 = 1.0 1e-3 1e8 0 0 1.0\nSource 1 = Analytic Current 1.0 1\nBody 1 = 1 1\n"
         "Body 2 = 0 1\nBoundary 1 = 0.0\nBoundary 2 = 0.0\n" +
             vectorPlates + stage,
         {}},
    };
    for (const Deck& d : decks) {
        SCOPED_TRACE(d.name);
        const auto rebuilt = run(d, false, nullptr);
        std::array<int, 3> builds{};
        const auto kept = run(d, true, &builds);
        ASSERT_EQ(rebuilt.size(), steps.size());
        ASSERT_EQ(kept.size(), steps.size());
        for (std::size_t k = 0; k < steps.size(); ++k) {
            for (std::size_t c = 0; c < rebuilt[k].size(); ++c) {
                EXPECT_TRUE(sameBits(rebuilt[k][c], kept[k][c])) << "step " << k << " field " << c;
            }
        }
        // Something moved, and the operators were kept for most solves: at most two builds
        // per change of order, step length, conductivity or component constraints.
        double largest = 0.0;
        for (const auto& v : kept.back()) {
            for (double x : v) {
                largest = std::max(largest, std::abs(x));
            }
        }
        EXPECT_GT(largest, 0.0);
        EXPECT_LE(builds[1], 12) << builds[1];
        EXPECT_LT(builds[0] + builds[1], static_cast<int>(steps.size()) * 2);
    }
}

namespace {

// The projections' right-hand sides as one pass per operator makes them (the loop the single
// pass replaced), on the rows this process assembles, before the sums over the processes. The
// derivatives of a component of A along its own axis are not projected: zeros.
std::vector<double> perOperatorPass(const FEMStepperFW& s, int k) {
    const femRezedi& m = *s.model;
    std::vector<double> b(m.nodes.size(), 0.0);
    if (k == 4 || k == 8 || k == 12) {
        return b;
    }
    const std::vector<char> mine = detail::assembledRowFlags(m, s.assembleAllRows);
    const auto& f =
        s.fields[static_cast<std::size_t>(s.operatorField[static_cast<std::size_t>(k)])];
    const int direction = s.operatorDirection[static_cast<std::size_t>(k)];
    for (std::size_t ei = 0; ei < m.elements.size(); ++ei) {
        const int e = static_cast<int>(ei);
        const auto& el = m.elements[ei];
        const int count = static_cast<int>(el.size()) - 1;
        const double eps = k == 3 ? s.elementPermittivity(e) : 0.0;
        const detail::ElementAccess integral(m, e);
        for (int i = 0; i < count; ++i) {
            const auto r = static_cast<std::size_t>(el[static_cast<std::size_t>(i)]);
            if (mine[r] == 0) {
                continue;
            }
            for (int j = 0; j < count; ++j) {
                const double fc = f[static_cast<std::size_t>(el[static_cast<std::size_t>(j)])];
                if (k == 3) {
                    for (int l = 0; l < 3; ++l) {
                        b[r] += eps * fc * integral.stiffness(i, j, l, l);
                    }
                } else {
                    b[r] += integral.gradient(i, j, direction) * fc;
                }
            }
        }
    }
    return b;
}

} // namespace

// One pass over the elements for all the operators of a sub-solve gives each right-hand side
// the bits of a pass of its own, on hexahedra and on tetrahedra (whose integrals are often
// exactly 0), with two permittivities.
TEST(FWOperatorReuse, OnePassProjectionsGiveThePerOperatorSums) {
    test::SlabSpec shape;
    shape.nx = 2;
    shape.ny = 2;
    shape.nz = 4;
    shape.sideBoundary = 0;
    shape.layerBodies = {1, 1, 2, 2};
    for (const bool tets : {false, true}) {
        SCOPED_TRACE(tets ? "tetrahedra" : "hexahedra");
        FWRun r(tets ? test::tetSlab(shape) : test::hexSlab(shape),
                "Material 1 = 1.0 1e-3 1e8 0 0 1.0\nMaterial 2 = 3.0 1e-3 1e8 0 0 2.0\n"
                "Body 1 = 0 1\nBody 2 = 0 2\nBoundary 1 = 0.0\nBoundary 2 = plate.dat\n" +
                    vectorPlates + stage,
                true, {{"plate.dat", plateTable()}});
        ASSERT_TRUE(r.setupOk) << r.log.text();
        FEMStepperFW& s = *r.stepper;
        for (int k = 0; k < 4; ++k) {
            r.step(1e-9);
        }
        // Every projected field differs from node to node, so each operator sums real terms.
        for (int k = 0; k < 4; ++k) {
            s.fields[static_cast<std::size_t>(k)][0] += 1.0 + k;
        }
        const std::pair<int, int> ranges[2] = {{0, 3}, {4, 12}};
        for (const auto& [first, last] : ranges) {
            std::vector<std::vector<double>> expected;
            for (int k = first; k <= last; ++k) {
                expected.push_back(perOperatorPass(s, k));
            }
            // Each process compares the rows it assembles. With several processes these rows
            // went through the sum over the processes, which may turn a -0 into +0.
            s.AssembleGradRhs(*r.model, first, last);
            const std::vector<char> mine = detail::assembledRowFlags(*r.model, s.assembleAllRows);
            for (int k = first; k <= last; ++k) {
                const auto& got = s.gradRhs[static_cast<std::size_t>(k)];
                const auto& want = expected[static_cast<std::size_t>(k - first)];
                int nonzero = 0;
                for (std::size_t i = 0; i < want.size(); ++i) {
                    if (mine[i] != 0) {
                        const bool same = s.assembleAllRows
                                              ? std::memcmp(&got[i], &want[i], sizeof(double)) == 0
                                              : got[i] == want[i];
                        EXPECT_TRUE(same)
                            << "operator " << k << " row " << i << ": " << got[i] << " " << want[i];
                        nonzero += want[i] != 0.0 ? 1 : 0;
                    }
                }
                if (k != 4 && k != 8 && k != 12) {
                    EXPECT_GT(nonzero, 0) << k;
                }
            }
        }
    }
}
