// The currents of one surface step over the processes: the root's currents, J, its diagonal
// and the flux vectors equal those of a one-process run, in both matrix modes, with and
// without conductors or dielectrics.
#include "model/MaterialTable.h"
#include "tests/harness/TestSupport.h"
#include "tests/surface/SurfaceTestSupport.h"

#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

using namespace kirvo;
using namespace kirvo::test;

namespace {

bool isRoot() {
    return worldRank == rootRank;
}

class RootOnly {
public:
    RootOnly() { MPI_Comm_split(MPI_COMM_WORLD, isRoot() ? 0 : MPI_UNDEFINED, 0, &comm); }
    ~RootOnly() {
        if (comm != MPI_COMM_NULL) {
            MPI_Comm_free(&comm);
        }
    }
    RootOnly(const RootOnly&) = delete;
    RootOnly& operator=(const RootOnly&) = delete;
    MPI_Comm comm = MPI_COMM_NULL;
};

EnvironmentSpecies species(double n, double t, int kind) {
    EnvironmentSpecies s;
    s.density = n;
    s.temperature = t;
    s.species = kind;
    s.massMultiplier = 1.0;
    s.rezediMultiplier = 1.0;
    s.kind = EnvironmentKind::General;
    return s;
}

// Secondary, backscatter, proton and photo yields, so that every element has a field term.
SurfaceMaterial emitter(bool conductor) {
    SurfaceMaterial m = conductor ? conductorMaterial() : dielectricMaterial();
    m.bulkConductivity = conductor ? 0.0 : 1e-13;
    m.atomicNumber = 5.0;
    m.deltaMax = 2.1;
    m.eMax = 0.15;
    m.range1 = 71.5;
    m.exponent1 = 0.6;
    m.range2 = 312.0;
    m.exponent2 = 1.77;
    m.protonYield = 0.455;
    m.protonMax = 140.0;
    m.photoemission = 2e-5;
    m.density = 1420.0;
    const ScopedLogCapture quiet;
    FitSEYCurve(m);
    return m;
}

struct Collected {
    std::vector<double> currents, diagonal, j;
    std::array<std::vector<double>, 8> flux;
    std::vector<double> weights; // the ground-row area weights
    // Full matrices, one ground: the ground row's dielectric entries written out here, with
    // every conductor's field term, and the field terms themselves.
    std::vector<double> groundRow, conductorFieldTerms;
    bool otherFluxOnlyOwnConductors = true;
    bool storedPotentialsTaken = true;
    bool fieldCouplingOnlyByConduction = true;
};

// materialOf: 0 conductor, 1 dielectric.
Collected collect(MPI_Comm comm, const SurfaceMesh& mesh, const std::vector<int>& materialOf,
                  int order, bool coupledGround, bool analytic, bool frozen, bool packed = true) {
    nearestNeighborOrder = order;
    frozenNormalFields = frozen;
    Collected out;
    SurfaceCase c(mesh, {emitter(true), emitter(false)}, materialOf, comm,
                  comm == MPI_COMM_NULL ? 0 : std::min(worldSize, 2));
    if (comm == MPI_COMM_NULL) {
        return out;
    }
    const ScopedLogCapture log;
    SurfacePotentials& s = *c.object;
    s.DetermineCapacitance();
    s.BuildMatrices();
    const int n = s.dielectricElementCount;
    const int h = static_cast<int>(mesh.elements.size());
    s.environments = {species(1e6, 4.0, 1), species(1e6, 4.0, 2)};
    s.seyForm = &SEY_base_form1;
    s.analyticFormalism = analytic;
    s.packedExchange = packed;
    s.illumination.periodIntensity = {1.0};
    s.elementLength.assign(static_cast<std::size_t>(h), 0.0);
    s.fieldLength.assign(static_cast<std::size_t>(h), 0.0);
    for (int e = 0; e < h; ++e) {
        s.elementLength[static_cast<std::size_t>(e)] = 0.3 + 0.01 * (e % 7);
        s.fieldLength[static_cast<std::size_t>(e)] = 0.5;
    }
    for (std::size_t e = 0; e < s.dielectricRecords.size(); ++e) {
        s.dielectricRecords[e].illumination = e % 2 == 0 ? -0.5 : 1e-6;
    }
    for (std::size_t e = 0; e < s.conductorRecords.size(); ++e) {
        s.conductorRecords[e].illumination = e % 2 == 1 ? -0.7 : 1e-6;
    }
    // What the root broadcasts is set on the root alone; the others start from other values.
    const bool broadcastRoot = isRoot();
    const double ground = broadcastRoot ? -2.0 : 99.0;
    s.groundPotential = ground;
    s.minPotential = broadcastRoot ? -12.0 : 5.0;
    s.maxPotential = broadcastRoot ? 3.0 : 50.0;
    s.illumination.time = broadcastRoot ? 10.0 : -1.0;
    s.allFieldsNegative = broadcastRoot ? 0 : 1;
    s.potentials.assign(static_cast<std::size_t>(n) + 1, broadcastRoot ? 0.0 : 7.0);
    s.allPotentials.assign(static_cast<std::size_t>(h), broadcastRoot ? ground : 7.0);
    for (int i = 0; i < n && broadcastRoot; ++i) {
        const double v = -10.0 + 13.0 * ((i * 7) % 11) / 10.0;
        // With frozen fields the stored potentials replace the ones being advanced.
        s.potentials[static_cast<std::size_t>(i)] = frozen ? v + 1.0 : v;
        s.allPotentials[static_cast<std::size_t>(i)] = v;
    }
    s.potentials[static_cast<std::size_t>(n)] = ground;
    for (int e = 0; e < h; ++e) {
        const double field = broadcastRoot ? 4.0 * ((e % 5) - 2) + 0.5 : 0.0;
        s.normalFields[static_cast<std::size_t>(s.fieldSlotNew)][static_cast<std::size_t>(e)] =
            field;
        s.normalFields[static_cast<std::size_t>(s.fieldSlotOld)][static_cast<std::size_t>(e)] =
            field / 2.0;
    }
    if (coupledGround) {
        s.chassisGround = {broadcastRoot ? -2.0 : 1.0};
        s.ComputeCurrentsCoupled();
    } else {
        s.ComputeCurrents();
    }
    for (int i = 0; i < n && frozen; ++i) {
        if (s.potentials[static_cast<std::size_t>(i)] != s.allPotentials[static_cast<std::size_t>(i)]) {
            out.storedPotentialsTaken = false;
        }
    }
    out.flux = s.fluxVectors;
    if (!isRoot()) {
        for (const auto& vector : s.fluxVectors) {
            for (int e = 0; e < n; ++e) {
                if (vector.at(static_cast<std::size_t>(e)) != 0.0) {
                    out.otherFluxOnlyOwnConductors = false;
                }
            }
        }
        return out;
    }
    out.currents = s.currents;
    out.diagonal = s.currentSlopeDiagonal;
    for (std::size_t e = 0; e < s.elements.size(); ++e) {
        out.weights.push_back(s.groundWeight(static_cast<int>(e)));
    }
    // Frozen fields in full-matrix mode: between dielectrics only surface conduction couples.
    for (int i = 0; i < n && frozen && !sharedMatrixMode(); ++i) {
        for (int j = 0; j < n; ++j) {
            const auto iu = static_cast<std::size_t>(i);
            const auto ju = static_cast<std::size_t>(j);
            if (i != j && s.currentSlopeDense(iu, ju) != s.conductionDense(iu, ju)) {
                out.fieldCouplingOnlyByConduction = false;
            }
        }
    }
    if (!coupledGround && !sharedMatrixMode()) {
        const int conductors = h - n;
        std::vector<double>& terms = out.conductorFieldTerms;
        for (int j = 0; j < conductors; ++j) {
            const auto e = static_cast<std::size_t>(n + j);
            s.contextLimitLength = s.elementLength[e];
            s.contextFieldLength = s.fieldLength[e];
            s.contextNormalField = s.normalFields[static_cast<std::size_t>(s.fieldSlotNew)][e];
            s.contextPreviousNormalField =
                s.normalFields[static_cast<std::size_t>(s.fieldSlotOld)][e];
            const auto ju = static_cast<std::size_t>(j);
            terms.push_back(
                s.FieldLimitTerm(ground, *s.conductorMaterials[ju], s.conductorRecords[ju]));
        }
        for (int i = 0; i < n; ++i) {
            const SurfaceMaterial& m = *s.dielectricMaterials[static_cast<std::size_t>(i)];
            const double g = -m.bulkConductivity / m.thickness;
            double sum = 0.0;
            const auto nu = static_cast<std::size_t>(n);
            const auto iu = static_cast<std::size_t>(i);
            for (int j = 0; j < conductors; ++j) {
                const auto ju = static_cast<std::size_t>(j);
                sum += s.groundWeight(n + j) * s.normalFieldDense(nu + ju, iu) * terms[ju];
            }
            out.groundRow.push_back((0.0 + -g * s.groundWeight(i) + sum) +
                                    s.conductionDense(nu, iu));
        }
    }
    for (int i = 0; i <= n; ++i) {
        for (int j = 0; j <= n; ++j) {
            out.j.push_back(sharedMatrixMode() ? s.currentSlopeMatrix.Get(i, j, 0)
                                               : s.currentSlopeDense(static_cast<std::size_t>(i),
                                                                     static_cast<std::size_t>(j)));
        }
    }
    return out;
}

// The same bits: every sum over elements runs in element order on the root, whichever
// process evaluated its terms (the ground's total is a near cancellation in a floating run,
// where a partial sum per process once made 1 and 3 processes part at 1e-5 after 2000 s).
void expectSame(const std::vector<double>& a, const std::vector<double>& b,
                const std::string& what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_TRUE(std::isfinite(a[i])) << what << " entry " << i;
        EXPECT_EQ(a[i], b[i]) << what << " entry " << i;
        // A zero's sign too: result files print -0 and 0 apart.
        EXPECT_EQ(std::signbit(a[i]), std::signbit(b[i])) << what << " entry " << i;
    }
}

struct Case {
    std::string name;
    std::vector<int> materialOf;
    int order;
    bool coupled;
    bool analytic;
    bool frozen = false;
};

std::vector<Case> collectionCases(std::size_t h) {
    std::vector<int> mixed(h, 1);
    for (std::size_t e = 0; e < h; e += 3) {
        mixed[e] = 0;
    }
    return {
        {"mixed, full matrices", mixed, 0, false, true},
        {"mixed, full matrices, implicit", mixed, 0, false, false},
        {"mixed, nearest neighbours", mixed, 1, false, true},
        {"mixed, nearest neighbours, implicit, chassis grounds", mixed, 1, true, false},
        {"no conductor", std::vector<int>(h, 1), 0, false, false},
        {"no dielectric", std::vector<int>(h, 0), 0, false, false},
        {"no dielectric, nearest neighbours", std::vector<int>(h, 0), 1, false, true},
        {"mixed, full matrices, frozen fields", mixed, 0, false, false, true},
        {"mixed, nearest neighbours, frozen fields", mixed, 1, false, true, true},
    };
}

// Bit for bit, the sign of a zero included.
void expectBits(const std::vector<double>& a, const std::vector<double>& b,
                const std::string& what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(std::memcmp(&a[i], &b[i], sizeof(double)), 0)
            << what << " entry " << i << ": " << a[i] << " against " << b[i];
    }
}

} // namespace

TEST(ComputeCurrents, RootResultsEqualAcrossProcessCounts) {
    const SurfaceSwitches keep;
    const ScopedWorkDir dir(true);
    const SurfaceMesh mesh = icosphere(1, 1.0);
    const std::size_t h = mesh.elements.size();
    for (const Case& c : collectionCases(h)) {
        SCOPED_TRACE(c.name);
        Collected serial;
        {
            const RootOnly one;
            serial = collect(one.comm, mesh, c.materialOf, c.order, c.coupled, c.analytic,
                             c.frozen);
        }
        const Collected spread = collect(femComm, mesh, c.materialOf, c.order, c.coupled,
                                         c.analytic, c.frozen);
        int ok = spread.otherFluxOnlyOwnConductors && spread.storedPotentialsTaken ? 1 : 0;
        int all = 0;
        MPI_Allreduce(&ok, &all, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
        EXPECT_EQ(all, 1);
        if (!isRoot()) {
            continue;
        }
        EXPECT_TRUE(serial.storedPotentialsTaken);
        EXPECT_TRUE(spread.fieldCouplingOnlyByConduction);
        expectSame(spread.currents, serial.currents, "currents");
        expectSame(spread.diagonal, serial.diagonal, "diagonal");
        expectSame(spread.j, serial.j, "J");
        for (std::size_t k = 0; k < spread.flux.size(); ++k) {
            expectSame(spread.flux[k], serial.flux[k], "flux vector " + std::to_string(k));
        }
        // The ground current is the conductors' total plus the bulk currents to ground, each
        // density weighted by its element's area.
        const std::size_t n = serial.currents.size() - 1;
        double conductors = 0.0;
        double bulk = 0.0;
        ASSERT_EQ(serial.weights.size(), h);
        for (std::size_t e = 0; e < h; ++e) {
            if (e >= n) {
                conductors += serial.weights[e] * serial.flux[SurfaceRezediBase::totalCurrent][e];
            } else {
                bulk -= serial.weights[e] * serial.flux[SurfaceRezediBase::bulkCurrent][e];
            }
        }
        // The ground row's entries of the dielectrics: minus their bulk coefficients and the
        // conductors' field terms through the field matrix, every conductor summed in order.
        if (!serial.groundRow.empty()) {
            ASSERT_EQ(serial.groundRow.size(), n);
            for (std::size_t i = 0; i < n; ++i) {
                EXPECT_EQ(serial.j[n * (n + 1) + i], serial.groundRow[i]) << "ground row, " << i;
            }
            EXPECT_TRUE(serial.conductorFieldTerms.empty() ||
                        std::any_of(serial.conductorFieldTerms.begin(),
                                    serial.conductorFieldTerms.end(),
                                    [](double l) { return l != 0.0; }));
        }
        EXPECT_NEAR(serial.currents[n], conductors + bulk,
                    1e-12 * std::max(std::fabs(conductors), std::fabs(bulk)));
        EXPECT_NE(serial.currents[n], 0.0);
    }
}

// The one broadcast and the one gather against the exchange of one vector at a time, on the
// same processes: the root's currents, J, its diagonal and flux vectors, and the flux entries
// every other process keeps, bit for bit.
TEST(ComputeCurrents, PackedExchangeGivesTheBitsOfTheVectorByVectorExchange) {
    const SurfaceSwitches keep;
    const ScopedWorkDir dir(true);
    const SurfaceMesh mesh = icosphere(1, 1.0);
    for (const Case& c : collectionCases(mesh.elements.size())) {
        SCOPED_TRACE(c.name);
        const Collected byVectors = collect(femComm, mesh, c.materialOf, c.order, c.coupled,
                                            c.analytic, c.frozen, false);
        const Collected packed = collect(femComm, mesh, c.materialOf, c.order, c.coupled,
                                         c.analytic, c.frozen, true);
        int ok = packed.otherFluxOnlyOwnConductors && packed.storedPotentialsTaken ? 1 : 0;
        for (std::size_t k = 0; k < packed.flux.size(); ++k) {
            ok = ok && packed.flux[k].size() == byVectors.flux[k].size() &&
                 std::memcmp(packed.flux[k].data(), byVectors.flux[k].data(),
                             packed.flux[k].size() * sizeof(double)) == 0;
        }
        int all = 0;
        MPI_Allreduce(&ok, &all, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
        EXPECT_EQ(all, 1) << "flux vectors differ on some process";
        if (!isRoot()) {
            continue;
        }
        expectBits(packed.currents, byVectors.currents, "currents");
        expectBits(packed.diagonal, byVectors.diagonal, "diagonal");
        expectBits(packed.j, byVectors.j, "J");
    }
}
