// The capacitance and field matrices of surface objects: a conducting sphere against its
// analytic capacitance, equality across process counts and inversion paths, the stops on
// matrices that are not finite.
#include "numerics/Blas.h"
#include "numerics/GaussElimination.h"
#include "run/FatalRunError.h"
#include "surface/MatrixBuildShared.h"
#include "tests/harness/TestSupport.h"
#include "tests/surface/SurfaceTestSupport.h"

#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace kirvo;
using namespace kirvo::test;

namespace {

// Vacuum permittivity in F/m. The full-build test uses it for the analytic 4 pi eps0 R and to turn
// a sum of E.n entries into charge; at R = 2 m the analytic value is about 2.225e-10 F.
constexpr double eps0 = 8.854e-12;

// Guards the checks that read matrix entries, since those are held on the root. Collective calls
// must stay outside such a branch or the other processes would not take part.
bool isRoot() {
    return worldRank == rootRank;
}

// A communicator of the root alone (null elsewhere): the one-process build.
class RootOnly {
public:
    // MPI_Comm_split is collective over MPI_COMM_WORLD, so every process has to construct a
    // RootOnly at the same point, including those that get a null communicator. Constructing it
    // under isRoot() would leave the root waiting.
    RootOnly() { MPI_Comm_split(MPI_COMM_WORLD, isRoot() ? 0 : MPI_UNDEFINED, 0, &comm); }
    // MPI_Comm_free may not be given MPI_COMM_NULL, which is what every process but the root
    // holds. The object must also go before MPI is finalised, so the tests keep it in a local
    // scope.
    ~RootOnly() {
        if (comm != MPI_COMM_NULL) {
            MPI_Comm_free(&comm);
        }
    }
    // A copy would hold the same handle, and the second destructor would free a communicator that
    // is already gone.
    RootOnly(const RootOnly&) = delete;
    RootOnly& operator=(const RootOnly&) = delete;
    MPI_Comm comm = MPI_COMM_NULL;
};

// x with C x = 1 (root), by LAPACK when loaded.
std::vector<double> solveOnes(const RowMajorMatrix& c) {
    const int n = static_cast<int>(c.rows());
    std::vector<double> x(static_cast<std::size_t>(n), 1.0);
    const auto& blas = detail::blasRoutines();
    // dgetrf overwrites its matrix with the factors and dgetrs overwrites the right-hand side with
    // the solution, so C is copied first and x, filled with ones, comes back as the answer.
    if (blas.luAvailable()) {
        std::vector<double> lu = c.values();
        std::vector<int> pivots(static_cast<std::size_t>(n));
        int info = 0;
        // The Fortran interface takes its scalars by address, so even the single right-hand side
        // needs a variable.
        const int one = 1;
        blas.dgetrf(&n, &n, lu.data(), &n, pivots.data(), &info);
        // The column-major view of row-major C is C^T: solve with its transpose.
        blas.dgetrs("T", &n, &one, lu.data(), &n, pivots.data(), x.data(), &n, &info, 1);
        return x;
    }
    // Without LAPACK the same system goes through GaussEliminate, which takes a vector per row. No
    // transpose is needed here, since row i is copied as row i.
    DenseMatrix rows(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        rows[static_cast<std::size_t>(i)].assign(c.row(static_cast<std::size_t>(i)),
                                                 c.row(static_cast<std::size_t>(i)) + n);
    }
    return GaussEliminate(rows, x);
}

// Largest |a - b| over the largest |b|.
double relativeDifference(const std::vector<double>& a, const std::vector<double>& b) {
    // Vectors of different length give a value far above any tolerance used here, so a missing or
    // misshapen matrix fails the comparison instead of being read past its end.
    if (a.size() != b.size()) {
        return 1e300;
    }
    double diff = 0.0, scale = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        diff = std::max(diff, std::abs(a[k] - b[k]));
        scale = std::max(scale, std::abs(b[k]));
    }
    // A reference that is all zeros has no scale, so the absolute difference is returned. Two
    // empty vectors give 0 and count as equal, which is why callers first assert that the
    // reference is not empty. Example: {1, 2.1} against {1, 2} gives 0.1 / 2 = 0.05.
    return scale > 0.0 ? diff / scale : diff;
}

// What a build leaves on the root, copied out so the object can go.
struct BuildResult {
    std::vector<double> normalField, charge, fieldCharge, layer, diagonal, groundRow, groundColumn;
    bool nanMatrix = false;
};

// Reads the dense members, so it suits full-matrix builds; the neighbour-mode test reads its
// sparse matrices entry by entry with Get instead.
BuildResult resultOf(const SurfacePotentials& s) {
    BuildResult r;
    r.normalField = s.normalFieldDense.values();
    r.charge = s.rezediDense.values();
    r.fieldCharge = s.fieldRezediDense.values();
    r.layer = s.layerDense.values();
    r.diagonal = s.capacitanceDiagonal;
    r.groundRow = s.capacitanceGroundColumn;
    r.groundColumn = s.capacitanceGroundRow;
    r.nanMatrix = s.nanMatrix;
    return r;
}

// The sphere of 320 triangles, every fourth of them dielectric, and a conducting plate.
SurfaceMesh mixedMesh(std::vector<int>& materialOf) {
    // Two subdivisions of the icosahedron give 20 * 4 * 4 = 320 triangles, which is where the
    // fixed bound of the loop below comes from.
    SurfaceMesh m = icosphere(2, 0.5);
    m.append(plate(0.4, -1.0, -0.2, -0.2));
    materialOf.assign(m.elements.size(), 0);
    // The values index the material list given to SurfaceCase: 0 conductor, 1 dielectric. Stopping
    // at 320 makes 80 sphere triangles dielectric and leaves the appended plate all conductor.
    for (std::size_t e = 0; e < 320; e += 4) {
        materialOf[e] = 1;
    }
    return m;
}

// Called by every process, also by those whose communicator is null: they construct the case,
// return an empty result and take no part in the build. With factorised true the field solve uses
// factors of C, otherwise the distributed inversion and product.
BuildResult buildMixed(MPI_Comm comm, int matrixMembers, bool factorised) {
    std::vector<int> materialOf;
    const SurfaceMesh mesh = mixedMesh(materialOf);
    SurfaceCase c(mesh, {conductorMaterial(), dielectricMaterial()}, materialOf, comm,
                  matrixMembers);
    if (comm == MPI_COMM_NULL) {
        return {};
    }
    const ScopedLogCapture log;
    c.object->DetermineCapacitance();
    // Has to be set before BuildMatrices, the call that forms E.n and so depends on the choice.
    c.object->factorisedFieldSolve = factorised;
    c.object->BuildMatrices();
    return resultOf(*c.object);
}

// b is the reference that sets the scale of each difference. The tolerance of 1e-12 leaves room
// for rounding, because the two inversion paths do their arithmetic in different orders.
void expectSame(const BuildResult& a, const BuildResult& b, const std::string& what) {
    EXPECT_LT(relativeDifference(a.normalField, b.normalField), 1e-12) << what;
    EXPECT_LT(relativeDifference(a.charge, b.charge), 1e-12) << what;
    EXPECT_LT(relativeDifference(a.fieldCharge, b.fieldCharge), 1e-12) << what;
    // Held to exact equality, unlike the computed matrices around it: no rounding difference is
    // accepted here.
    EXPECT_EQ(a.layer, b.layer) << what;
    EXPECT_LT(relativeDifference(a.diagonal, b.diagonal), 1e-12) << what;
    EXPECT_LT(relativeDifference(a.groundRow, b.groundRow), 1e-12) << what;
    EXPECT_LT(relativeDifference(a.groundColumn, b.groundColumn), 1e-12) << what;
}

// Runs f on every process and tells whether each threw the collective stop with the text.
bool stopsEverywhere(const std::function<void()>& f, const std::string& text) {
    // Stays 0 when f returns without throwing, so a process that carries on counts as not stopped.
    int stopped = 0;
    try {
        f();
    } catch (const FatalRunError& e) {
        // Both conditions are needed: the error must be marked collective and carry the expected
        // text. A stop for another reason, or one raised for a single process, counts as 0.
        stopped = e.collective() && std::string(e.what()).find(text) != std::string::npos ? 1 : 0;
    }
    int all = 0;
    // The minimum turns one dissenting process into a failure everywhere: flags 1, 1, 0 give 0 on
    // all three. Being a reduction over MPI_COMM_WORLD, it requires every process to call
    // stopsEverywhere.
    MPI_Allreduce(&stopped, &all, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    return all == 1;
}

} // namespace

// Runs the build steps one by one and stops after InitialMatrixBuild, because BuildMatrices
// releases capacitanceDense, which the solve needs. The error must stay within a bound for the two
// coarser meshes and shrink at each refinement.
TEST(SphereCapacitance, ConvergesToFourPiEpsilonR) {
    const SurfaceSwitches keep;
    const ScopedWorkDir dir(true);
    const double radius = 1.5;
    // Starting at 1.0 lets the first level pass with any error below 100 %. Only the root updates
    // it, as only the root computes an error.
    double previous = 1.0;
    // 5120 triangles take half a minute on one process: that level runs where the pairs are
    // split over three or more.
    std::vector<int> levelList{2, 3};
    if (worldSize >= 3) {
        levelList.push_back(4);
    }
    for (int levels : levelList) {
        const SurfaceMesh mesh = icosphere(levels, radius);
        SurfaceCase c(mesh, {conductorMaterial()}, allOf(mesh.elements.size()));
        const ScopedLogCapture log;
        auto& s = *c.object;
        // The steps run in the order the other tests use: matrices created, elements renumbered,
        // neighbours matched, then the pairs filled in. All processes make these calls; the solve
        // that follows is the root's alone.
        s.DetermineCapacitance();
        s.CreateMatrices();
        s.RenumberElements();
        s.MatchNeighbors();
        const int h = static_cast<int>(mesh.elements.size());
        s.InitialMatrixBuild(h);
        EXPECT_FALSE(s.nanMatrix);
        double error = 0.0;
        if (isRoot()) {
            // Row i of C x = 1 puts element i at unit potential, so x is the surface charge
            // density divided by 4 pi eps0. On an exact sphere it is 1 / (4 pi R) everywhere.
            const std::vector<double> x = solveOnes(s.capacitanceDense);
            double q = 0.0;
            for (int i = 0; i < h; ++i) {
                // Density times area, summed over the body. The exact sphere gives 4 pi R^2 / (4
                // pi R) = R, so q should approach 1.5 here. The sum relies on record i and matrix
                // row i being the same element.
                q += s.elementRecords[static_cast<std::size_t>(i)].area * x[static_cast<std::size_t>(i)];
            }
            // 4 pi eps0 q against 4 pi eps0 R.
            error = q / radius - 1.0;
            std::printf("sphere of %d triangles: capacitance error %.4f %%\n", h, 100.0 * error);
            // The bounds tighten with the mesh, 3 % at 320 triangles and 1 % at 1280. The level of
            // 5120 has no bound of its own and is held only by having to improve on the one
            // before.
            if (h == 1280) {
                EXPECT_LT(std::abs(error), 0.01);
            }
            if (h == 320) {
                EXPECT_LT(std::abs(error), 0.03);
            }
            EXPECT_LT(std::abs(error), previous) << h << " triangles";
            previous = std::abs(error);
        }
    }
}

// A sphere at one volt has the normal field 1 / R everywhere, and the sum of a row of E.n is the
// field on that element with all elements at one volt. At R = 2 each row should therefore sum to
// about 0.5.
TEST(SphereCapacitance, FullBuildGivesRowSumsOfOneOverR) {
    const SurfaceSwitches keep;
    const ScopedWorkDir dir(true);
    const double radius = 2.0;
    const SurfaceMesh mesh = icosphere(3, radius);
    SurfaceCase c(mesh, {conductorMaterial()}, allOf(mesh.elements.size()));
    const ScopedLogCapture log;
    auto& s = *c.object;
    s.DetermineCapacitance();
    s.BuildMatrices();
    EXPECT_FALSE(s.nanMatrix);
    EXPECT_EQ(s.dielectricElementCount, 0);
    if (isRoot()) {
        const std::size_t h = mesh.elements.size();
        ASSERT_EQ(s.normalFieldDense.rows(), h);
        // Gathers every entry for the field route below: 1280 rows of about 0.5 give roughly 640,
        // and eps0 times that is about 5.67e-9.
        double total = 0.0;
        for (std::size_t i = 0; i < h; ++i) {
            double sum = 0.0;
            for (std::size_t j = 0; j < h; ++j) {
                sum += s.normalFieldDense(i, j);
            }
            total += sum;
            ASSERT_NEAR(sum * radius, 1.0, 0.04) << "row " << i;
        }
        // All conductors: one reduced row, the body's charge per volt over the reference area;
        // the field route (eps0 times the sum of every E.n entry) agrees to its own accuracy.
        ASSERT_EQ(s.rezediDense.rows(), 1u);
        const double capacitance = s.rezediDense(0, 0) * s.groundReferenceArea;
        // 12.5663706 is 4 pi, so the divisor is the analytic capacitance. This charge route is
        // held to 0.5 %, the field route on the next line to 3 %.
        EXPECT_NEAR(capacitance / (12.5663706 * eps0 * radius), 1.0, 0.005);
        EXPECT_NEAR(s.rezediDense(0, 0) / (eps0 * total), 1.0, 0.03);
        EXPECT_EQ(s.capacitanceDense.rows(), 0u); // released after the build
        EXPECT_EQ(s.fieldDense.rows(), 0u);
        EXPECT_NE(log.text().find("Geometry Processing: "), std::string::npos);
        EXPECT_NE(log.text().find("Initial matrix build approximate: "), std::string::npos);
    }
}

TEST(BuildMatrices, SameMatricesOnOneAndAllProcessesAndBothInversions) {
    const SurfaceSwitches keep;
    const ScopedWorkDir dir(true);
    // Declared outside the block so that the copied matrices outlive the communicator and the
    // surface object they came from.
    BuildResult serial;
    {
        const RootOnly one;
        serial = buildMixed(one.comm, 1, true);
    }
    // Two matrix processes where there are two, otherwise one, so the test also runs on a single
    // process.
    const int members = std::min(worldSize, 2);
    // Both spread builds are made by every process and in the same order, since they communicate
    // over femComm. Neither can move under the root's branch below.
    const BuildResult spreadPart = buildMixed(femComm, members, false);
    const BuildResult spreadLu = buildMixed(femComm, members, true);
    if (isRoot()) {
        EXPECT_FALSE(serial.nanMatrix);
        EXPECT_FALSE(spreadPart.nanMatrix);
        // Without this, empty matrices on both sides would compare as equal and the test would
        // pass having checked nothing.
        ASSERT_FALSE(serial.normalField.empty());
        expectSame(spreadLu, serial, "factorised solve, all processes");
        expectSame(spreadPart, serial, "distributed inversion and product");
    }
    // Outside the root's branch on purpose of coverage: the flag has to be clear on every process,
    // not just where the matrices are.
    EXPECT_FALSE(spreadLu.nanMatrix);
}

// A sphere large enough for E.n to go to a team of threads on the root, one thread per matrix
// process, while the others sleep: the same matrices as one process's, to the bit.
TEST(BuildMatrices, ThreadedFactorisationGivesTheOneProcessMatrices) {
    const SurfaceSwitches keep;
    const ScopedWorkDir dir(true);
    const SurfaceMesh mesh = icosphere(3, 1.0); // 1280 triangles
    std::vector<int> materialOf(mesh.elements.size(), 0);
    for (std::size_t e = 0; e < materialOf.size(); e += 5) {
        materialOf[e] = 1;
    }
    // Leaves factorisedFieldSolve at the object's own setting and hands the captured log back
    // through text, because the test checks which route was taken as well as the numbers.
    const auto build = [&](MPI_Comm comm, int members, std::string& text) {
        SurfaceCase c(mesh, {conductorMaterial(), dielectricMaterial()}, materialOf, comm,
                      members);
        if (comm == MPI_COMM_NULL) {
            return BuildResult{};
        }
        const ScopedLogCapture log;
        c.object->DetermineCapacitance();
        c.object->BuildMatrices();
        text = log.text();
        return resultOf(*c.object);
    };
    std::string oneText, allText;
    BuildResult serial;
    {
        const RootOnly one;
        serial = build(one.comm, 1, oneText);
    }
    // All processes are matrix processes here, so the team of threads expected in the log has
    // worldSize members.
    const BuildResult spread = build(femComm, worldSize, allText);
    EXPECT_FALSE(spread.nanMatrix);
    if (isRoot()) {
        EXPECT_FALSE(serial.nanMatrix);
        ASSERT_FALSE(serial.normalField.empty());
        EXPECT_TRUE(spread.normalField == serial.normalField);
        EXPECT_TRUE(spread.charge == serial.charge);
        EXPECT_TRUE(spread.fieldCharge == serial.fieldCharge);
        EXPECT_EQ(spread.layer, serial.layer);
        EXPECT_TRUE(spread.diagonal == serial.diagonal);
        EXPECT_TRUE(spread.groundRow == serial.groundRow);
        EXPECT_TRUE(spread.groundColumn == serial.groundColumn);
        EXPECT_EQ(oneText.find("threads"), std::string::npos);
        // A team is expected only with more than one process and a BLAS whose thread count can be
        // set. Otherwise the same matrices must come out without one.
        const bool threaded = worldSize > 1 && detail::blasRoutines().setThreads != nullptr;
        // Comparing two booleans tests both directions: the log line must be there when a team is
        // expected and absent when it is not.
        EXPECT_EQ(allText.find("E.n factorised and solved on " + std::to_string(worldSize) +
                               " threads") != std::string::npos,
                  threaded);
    }
}

// The mixed mesh goes in a few chunks of rows; the sphere of 1280 triangles in some fifty,
// which the processes deal among themselves.
TEST(BuildMatrices, PairMatricesEqualBitForBitAcrossProcessCounts) {
    const SurfaceSwitches keep;
    std::vector<int> mixedOf;
    const SurfaceMesh mixed = mixedMesh(mixedOf);
    const SurfaceMesh sphere = icosphere(3, 1.0);
    std::vector<int> sphereOf(sphere.elements.size(), 0);
    for (std::size_t e = 0; e < sphereOf.size(); e += 7) {
        sphereOf[e] = 1;
    }
    for (const auto& [mesh, materialOf] :
         {std::pair{&mixed, &mixedOf}, std::pair{&sphere, &sphereOf}}) {
        const int h = static_cast<int>(mesh->elements.size());
        // Stops after InitialMatrixBuild so that F and C can be copied as the pairs left them,
        // before any inversion brings in rounding. Processes with a null communicator leave both
        // vectors empty.
        const auto pairBuild = [&](MPI_Comm comm, std::vector<double>& f,
                                   std::vector<double>& cap) {
            SurfaceCase c(*mesh, {conductorMaterial(), dielectricMaterial()}, *materialOf, comm);
            if (comm == MPI_COMM_NULL) {
                return;
            }
            const ScopedLogCapture log;
            c.object->CreateMatrices();
            c.object->RenumberElements();
            c.object->MatchNeighbors();
            c.object->InitialMatrixBuild(h);
            f = c.object->fieldDense.values();
            cap = c.object->capacitanceDense.values();
        };
        std::vector<double> f1, c1;
        {
            const RootOnly one;
            pairBuild(one.comm, f1, c1);
        }
        // The other processes write their chunks into the root's rows, or send them by message.
        for (const bool direct : {true, false}) {
            // Set on every process before the build, so that senders and root agree on how the
            // rows travel.
            surfacebuild::directRowWrites = direct;
            std::vector<double> fAll, cAll;
            pairBuild(femComm, fAll, cAll);
            if (isRoot()) {
                EXPECT_EQ(f1, fAll) << h << " triangles, direct writes " << direct;
                EXPECT_EQ(c1, cAll) << h << " triangles, direct writes " << direct;
                // The self term of a flat element is 2 pi. Read on the root only, where f1 has
                // entries.
                EXPECT_EQ(f1[0], 6.2831853);
            }
        }
        // Put back so that the builds that follow in this process write directly again.
        surfacebuild::directRowWrites = true;
    }
}

// One process builds the full matrices in bands of columns, each with the tables of its own
// sources: the bits of the build by rows with the tables of every source, for bands of four
// columns, of a width that leaves a short last band and wider than the mesh, and passes of 4
// to 2048 rows. (PairMatricesEqualBitForBitAcrossProcessCounts holds the bands of one process
// to the rows of several.)
TEST(BuildMatrices, BandsOfColumnsGiveTheBitsOfTheBuildByRows) {
    const SurfaceSwitches keep;
    SurfaceMesh sphere = icosphere(3, 1.0);
    // A sliver among the last rows and one among the first columns.
    sphere.elements[1270][2] = sphere.elements[1270][1];
    // Repeating a node leaves a triangle without area. The flag must be raised by the build by
    // rows and by every shape of band, whichever band or pass the two slivers fall in.
    sphere.elements[37][2] = sphere.elements[37][0];
    const std::vector<int> materialOf(sphere.elements.size(), 0);
    const int h = static_cast<int>(sphere.elements.size());
    struct Built {
        std::vector<double> f, c;
        bool nan = false;
    };
    const auto pairBuild = [&](bool bands, std::size_t columns, std::size_t rows) {
        Built out;
        // Splitting the communicator here makes each pairBuild call collective: the other
        // processes must call it just as often as the root, although they return at once.
        const RootOnly one;
        SurfaceCase c(sphere, {conductorMaterial()}, materialOf, one.comm);
        if (one.comm == MPI_COMM_NULL) {
            return out;
        }
        const ScopedLogCapture log;
        // The switches are set on the root alone, after the early return, and must be in place
        // before InitialMatrixBuild.
        surfacebuild::bandBuild = bands;
        surfacebuild::bandColumns = columns;
        surfacebuild::bandRows = rows;
        c.object->CreateMatrices();
        c.object->RenumberElements();
        c.object->MatchNeighbors();
        c.object->InitialMatrixBuild(h);
        out.f = c.object->fieldDense.values();
        out.c = c.object->capacitanceDense.values();
        out.nan = c.object->nanMatrix;
        return out;
    };
    const Built rows = pairBuild(false, 256, 512);
    // Pairs of band width and rows per pass. With 1280 elements, 92 columns make 13 full bands and
    // a last one of 84, and 36 rows make 35 full passes and one of 20; 4096 columns cover the mesh
    // in a single band.
    const std::vector<std::array<std::size_t, 2>> shapes{
        {4, 4}, {92, 36}, {256, 512}, {4096, 2048}};
    for (const auto& [columns, passRows] : shapes) {
        const Built bands = pairBuild(true, columns, passRows);
        if (isRoot()) {
            EXPECT_TRUE(rows.nan);
            EXPECT_EQ(bands.nan, rows.nan) << columns << " x " << passRows;
            // Exact comparison also demands entries that are not NaN, since NaN differs from
            // itself. The slivers must show in the flag while the stored values stay comparable.
            EXPECT_EQ(bands.f, rows.f) << columns << " x " << passRows;
            EXPECT_EQ(bands.c, rows.c) << columns << " x " << passRows;
        }
    }
    surfacebuild::bandBuild = true;
    surfacebuild::bandColumns = 256;
    surfacebuild::bandRows = 512;
}

// Compares the sparse matrices of one process with those of all, then asks for a refill of every
// pair, which must reproduce the E.n of a build that had no neighbour limit.
TEST(BuildMatrices, NeighbourModeAgreesAcrossProcessCountsAndRefillsTheFullMatrix) {
    const SurfaceSwitches keep;
    const ScopedWorkDir dir(true);
    std::vector<int> materialOf;
    const SurfaceMesh mesh = icosphere(2, 1.0);
    materialOf.assign(mesh.elements.size(), 0);
    for (std::size_t e = 0; e < materialOf.size(); e += 3) {
        materialOf[e] = 1;
    }
    struct Sparse {
        std::vector<double> en, charge, dense;
        bool nan = true;
    };
    const auto build = [&](MPI_Comm comm, int order, double fill) {
        // Both settings are globals shared with the later builds, so they are set before the case
        // is constructed, and the fill is cleared again on both ways out. The order is left as
        // set.
        nearestNeighborOrder = order;
        fullFieldMatrix = fill;
        Sparse out;
        SurfaceCase c(mesh, {conductorMaterial(), dielectricMaterial()}, materialOf, comm,
                      comm == MPI_COMM_NULL ? 0 : std::min(worldSize, 2));
        if (comm == MPI_COMM_NULL) {
            fullFieldMatrix = 0.0;
            return out;
        }
        const ScopedLogCapture log;
        auto& s = *c.object;
        s.DetermineCapacitance();
        s.BuildMatrices();
        out.nan = s.nanMatrix;
        if (isRoot()) {
            const int h = static_cast<int>(mesh.elements.size());
            // The reduced charge matrix has a row for each dielectric element and one for the
            // conducting body. Every third of 320 triangles is dielectric, 107 in all, so n is
            // 108.
            const int n = s.dielectricElementCount + 1;
            // The sparse E.n is read only when it has the size of the mesh; otherwise en stays
            // empty, which the assertion on the serial result would show.
            if (s.normalFieldMatrix.n == h) {
                for (int i = 0; i < h; ++i) {
                    for (int j = 0; j < h; ++j) {
                        // Written out in full, absent entries included, so that two sparse
                        // matrices with different storage can be compared position by position.
                        out.en.push_back(s.normalFieldMatrix.Get(i, j, 0));
                    }
                }
            }
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) {
                    out.charge.push_back(s.rezediMatrix.Get(i, j, 0));
                }
            }
            out.dense = s.normalFieldDense.values();
        }
        fullFieldMatrix = 0.0;
        return out;
    };
    Sparse serial;
    {
        const RootOnly one;
        serial = build(one.comm, 2, 0.0);
    }
    const Sparse spread = build(femComm, 2, 0.0);
    EXPECT_FALSE(spread.nan);
    if (isRoot()) {
        EXPECT_FALSE(serial.nan);
        ASSERT_FALSE(serial.en.empty());
        EXPECT_LT(relativeDifference(spread.en, serial.en), 1e-12);
        EXPECT_LT(relativeDifference(spread.charge, serial.charge), 1e-12);
    }
    // A refill of every pair gives the full-matrix E.n.
    const Sparse refilled = build(femComm, 2, 1.0);
    // The previous build left the order at 2; 0 selects the full matrices for the reference.
    nearestNeighborOrder = 0;
    const BuildResult full = [&] {
        SurfaceCase c(mesh, {conductorMaterial(), dielectricMaterial()}, materialOf);
        const ScopedLogCapture log;
        c.object->DetermineCapacitance();
        c.object->BuildMatrices();
        return resultOf(*c.object);
    }();
    EXPECT_FALSE(refilled.nan);
    if (isRoot()) {
        ASSERT_FALSE(refilled.dense.empty());
        EXPECT_LT(relativeDifference(refilled.dense, full.normalField), 1e-12);
    }
}

// With order 1 each row keeps only its own element, so inverting C means taking reciprocals and
// E.n(i, i) is 2 pi / C(i, i). Multiplying by the diagonal of C must give back 2 pi.
TEST(BuildMatrices, OrderOneGivesTheReciprocalDiagonal) {
    const SurfaceSwitches keep;
    const ScopedWorkDir dir(true);
    nearestNeighborOrder = 1;
    const SurfaceMesh mesh = icosphere(1, 1.0);
    SurfaceCase c(mesh, {dielectricMaterial()}, allOf(mesh.elements.size()));
    const ScopedLogCapture log;
    auto& s = *c.object;
    s.DetermineCapacitance();
    s.CreateMatrices();
    s.RenumberElements();
    s.MatchNeighbors();
    if (isRoot()) {
        const int h = static_cast<int>(mesh.elements.size());
        s.AdditionalMatrixOperations(h);
        // Taken before FormNormalFieldSparse, so the check uses the diagonal that went into the
        // inversion.
        std::vector<double> diagonal;
        for (int i = 0; i < h; ++i) {
            diagonal.push_back(s.capacitance.Get(i, i, 0));
            EXPECT_EQ(s.capacitance.rows[static_cast<std::size_t>(i)].size(), 1u);
        }
        s.FormNormalFieldSparse();
        for (int i = 0; i < h; ++i) {
            EXPECT_NEAR(s.normalFieldMatrix.Get(i, i, 0) * diagonal[static_cast<std::size_t>(i)],
                        6.2831853, 1e-12);
            EXPECT_EQ(s.normalFieldMatrix.rows[static_cast<std::size_t>(i)].size(), 1u);
        }
        EXPECT_FALSE(s.nanMatrix);
    }
}

TEST(BuildMatrices, CollinearTriangleStopsTheRunEverywhere) {
    const SurfaceSwitches keep;
    const ScopedWorkDir dir(true);
    // Order 0 takes the full matrices, order 2 the neighbour mode; both must notice the sliver.
    for (int order : {0, 2}) {
        nearestNeighborOrder = order;
        SurfaceMesh mesh = plate(1.0, 0.0);
        mesh.append(collinearSliver(5.0));
        // Three elements: the two triangles of the plate and the sliver appended to them.
        SurfaceCase c(mesh, {dielectricMaterial()}, allOf(3));
        const ScopedLogCapture log;
        auto& s = *c.object;
        s.DetermineCapacitance();
        s.BuildMatrices();
        EXPECT_TRUE(s.nanMatrix) << "order " << order; // on every process
        if (isRoot()) {
            EXPECT_NE(log.text().find("Sliver Element: "), std::string::npos);
        }
        const std::vector<const SurfacePotentials*> objects{&s};
        // Marking the matrix does not end the run by itself. RequireUsableSurfaceObjects turns the
        // flag into the stop, which every process has to see.
        EXPECT_TRUE(stopsEverywhere([&] { RequireUsableSurfaceObjects(objects, femComm); },
                                    "NaN Matrix Elements"))
            << "order " << order;
    }
}

TEST(BuildMatrices, SingularCapacitanceMarksTheMatrixInBothModes) {
    const SurfaceSwitches keep;
    // Two rows alike: finite entries, no inverse.
    for (bool factorised : {true, false}) {
        SurfaceCase c(plate(1.0, 0.0), {dielectricMaterial()}, allOf(2));
        auto& s = *c.object;
        const ScopedLogCapture log;
        if (isRoot()) {
            s.capacitanceDense.assign(2, 2);
            s.fieldDense.assign(2, 2);
            // The second row is twice the first, so the determinant is 1 * 4 - 2 * 2 = 0.
            // Eliminating with the pivot 2 leaves exactly 2 - 0.5 * 4 = 0, with no rounding to
            // hide the singularity.
            s.capacitanceDense.values() = {1.0, 2.0, 2.0, 4.0};
            s.fieldDense.values() = {6.2831853, 0.1, 0.1, 6.2831853};
        }
        s.factorisedFieldSolve = factorised;
        // Called on every process although only the root has filled matrices, because the
        // distributed path shares the work out. The flag is then checked on the root.
        s.FormNormalFieldDense();
        if (isRoot()) {
            EXPECT_TRUE(s.nanMatrix) << (factorised ? "factorised" : "distributed");
        }
    }
    nearestNeighborOrder = 2;
    {
        SurfaceCase c(plate(1.0, 0.0), {dielectricMaterial()}, allOf(2));
        auto& s = *c.object;
        const ScopedLogCapture log;
        s.CreateMatrices();
        // The same singular matrix in sparse form, with the identity as field, so that only the
        // inversion can raise the flag.
        if (isRoot()) {
            s.capacitance.Set(0, 0, 1.0);
            s.capacitance.Set(0, 1, 2.0);
            s.capacitance.Set(1, 0, 2.0);
            s.capacitance.Set(1, 1, 4.0);
            s.field.Set(0, 0, 1.0);
            s.field.Set(1, 1, 1.0);
        }
        s.FormNormalFieldSparse();
        if (isRoot()) {
            EXPECT_TRUE(s.nanMatrix);
        }
    }
    nearestNeighborOrder = 1;
    {
        // A zero diagonal gives an infinite inverse entry, which used to pass the scans; no
        // field entry meets it, so E.n stays finite and only the scan of C^-1 sees it.
        SurfaceCase c(plate(1.0, 0.0), {dielectricMaterial()}, allOf(2));
        auto& s = *c.object;
        const ScopedLogCapture log;
        s.CreateMatrices();
        if (isRoot()) {
            // Element 1 gets no diagonal in C or F. Its reciprocal is 1 / 0, infinite, and the
            // message is expected to name that entry by row and column, 1 1.
            s.capacitance.Set(0, 0, 1.0);
            s.field.Set(0, 0, 1.0);
            s.FormNormalFieldSparse();
            EXPECT_TRUE(s.nanMatrix);
            EXPECT_NE(log.text().find("cimatrix_um is infinite 1 1"), std::string::npos);
        }
    }
}

// The count of entries that are not finite, with bad entries at the ends of every thread's
// part and just beside them; the largest finite value is not one of them.
TEST(NonFiniteOn, CountsEveryBadEntryWhereverTheThreadsSplit) {
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    // Lengths that do not divide evenly among most of the thread counts, from a handful of entries
    // to 100003, so that the parts differ in size.
    for (std::size_t n : {std::size_t{10}, std::size_t{4096 * 3 - 1}, std::size_t{100003}}) {
        for (int threads : {1, 2, 3, 8}) {
            // The largest finite value fills the rest, so a scan that added entries up would
            // overflow to infinity and count wrongly.
            std::vector<double> values(n, std::numeric_limits<double>::max());
            std::size_t placed = 0;
            const auto parts = static_cast<std::size_t>(threads);
            // Runs to parts inclusive to cover the end of the last part. For 10 entries on 3
            // threads the edges are 0, 3, 6 and 10, which spoils every index but 8 and makes
            // placed 9.
            for (std::size_t t = 0; t <= parts; ++t) {
                const std::size_t edge = n * t / parts;
                // At edge 0 the subtraction wraps to the largest size_t, which the test at < n
                // drops together with positions past the end.
                for (std::size_t at : {edge - 1, edge, edge + 1}) {
                    // With short parts the neighbourhoods overlap; skipping entries already
                    // spoiled keeps placed equal to the number of distinct bad positions.
                    if (at < n && std::isfinite(values[at])) {
                        values[at] = bad[placed % 3];
                        ++placed;
                    }
                }
            }
            EXPECT_EQ(surfacebuild::NonFiniteOn(values, threads), placed)
                << n << " entries on " << threads << " threads";
            // The threaded count must also match the plain one on the same data.
            EXPECT_EQ(surfacebuild::NonFiniteOn(values, threads), surfacebuild::nonFinite(values));
        }
    }
}

// A matrix large enough for the threaded solve on the root (1280 triangles): an entry of F or
// of C that is not finite marks the matrix on the root, with its own message, at any count.
TEST(BuildMatrices, ThreadedSolveMarksFieldAndFactorsThatAreNotFinite) {
    const SurfaceSwitches keep;
    const SurfaceMesh mesh = icosphere(3, 1.0);
    const std::size_t h = mesh.elements.size();
    for (bool badFactor : {false, true}) {
        SurfaceCase c(mesh, {conductorMaterial()}, allOf(h));
        auto& s = *c.object;
        const ScopedLogCapture log;
        if (isRoot()) {
            s.capacitanceDense.assign(h, h);
            s.fieldDense.assign(h, h);
            // A dominant diagonal of 2 beside single entries of 0.1 keeps C invertible, so only
            // the planted NaN can mark the matrix. The remainder wraps the last row's neighbour to
            // column 0.
            for (std::size_t i = 0; i < h; ++i) {
                s.capacitanceDense(i, i) = 2.0;
                s.capacitanceDense(i, (i + 1) % h) = 0.1;
                s.fieldDense(i, i) = 1.0;
            }
            (badFactor ? s.capacitanceDense(h - 1, 3) : s.fieldDense(h / 2, 7)) =
                std::numeric_limits<double>::quiet_NaN();
        }
        s.factorisedFieldSolve = true;
        s.FormNormalFieldDense();
        if (isRoot()) {
            EXPECT_TRUE(s.nanMatrix) << (badFactor ? "C" : "F");
            const std::string text = log.text();
            // The message tells the two causes apart: a NaN in C has to surface in the
            // factorisation, a NaN in F only in the finished E.n.
            EXPECT_NE(text.find(badFactor ? "cimatrix_um is singular" : "E.n matrix is not finite"),
                      std::string::npos)
                << text;
            const bool threaded = worldSize > 1 && detail::blasRoutines().setThreads != nullptr;
            // The line about the team is expected in both cases, so a marked matrix does not
            // suppress it.
            EXPECT_EQ(text.find("E.n factorised and solved on") != std::string::npos, threaded);
        }
    }
}

TEST(RequireUsableSurfaceObjects, EveryChassisObjectIsChecked) {
    const SurfaceSwitches keep;
    SurfaceCase whole(plate(1.0, 0.0), {dielectricMaterial()}, allOf(2));
    // One record for each of the two plate triangles. Both chassis objects are built from this
    // vector and from the nodes, elements and materials of whole.
    std::vector<SurfaceElementRecord> records(2);
    SurfacePotentials chassis1(whole.nodes, whole.elements, whole.materialPointers, records);
    SurfacePotentials chassis2(whole.nodes, whole.elements, whole.materialPointers, records);
    const std::vector<const SurfacePotentials*> objects{whole.object.get(), &chassis1, &chassis2};
    const ScopedLogCapture log;
    // Objects that are all usable must pass first, which shows that the stops below come from the
    // flags set afterwards.
    EXPECT_NO_THROW(RequireUsableSurfaceObjects(objects, femComm));
    // Only the root holds the matrices, so only its flag is set.
    chassis2.nanMatrix = isRoot();
    EXPECT_TRUE(stopsEverywhere([&] { RequireUsableSurfaceObjects(objects, femComm); },
                                "NaN Matrix Elements"));
    // Cleared so that the next stop can come only from inputOk. That flag is then false on the
    // root alone and on the middle object, and a different message is expected.
    chassis2.nanMatrix = false;
    chassis1.inputOk = !isRoot();
    EXPECT_TRUE(stopsEverywhere([&] { RequireUsableSurfaceObjects(objects, femComm); },
                                "Surface Charging Error"));
}
