// Adaptive meshing over the processes of femComm in one shared directory: the mesh comes out
// the same, byte for byte, as a one-process run of the same input, conserves the volume, and
// reads back into the same tables.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "AdaptSupport.h"
#include "MeshReadSupport.h"
#include "model/ModelState.h"
#include "numerics/NumericsState.h"
#include "run/RunState.h"
#include "tests/harness/SwitchReset.h"
#include "tests/harness/TestSupport.h"

using namespace kirvo;

namespace {

class AdaptMpi : public test::SwitchResetTest {
protected:
    void TearDown() override {
        SwitchResetTest::TearDown();
        adaptMesh = false;
    }
    test::ScopedLogCapture log;
};

struct Settings {
    std::vector<int> boundaries; // 0-based
    int layers = 4;
    double length = 0.1;
    double limit = 0.0;
};

std::unique_ptr<femRezedi> readAdaptive(const Settings& s) {
    return test::readMesh(true, [&](femRezedi& m) {
        m.volumeDefinitions = {{1, 1}};
        m.sourceKinds.resize(1);
        m.adaptBoundaries.insert(s.boundaries.begin(), s.boundaries.end());
        m.adaptLayers = s.layers;
        m.adaptLength = s.length;
        m.adaptLimit = s.limit;
    });
}

// The layout of a one-process run, on this process alone, for as long as it lives. The mesh
// is read as without adaptive meshing, whose readers wait for the other processes.
class OneProcess {
public:
    OneProcess() : comm_(femComm), count_(femProcessCount), size_(worldSize), adapt_(adaptMesh) {
        femComm = MPI_COMM_SELF;
        femProcessCount = 1;
        worldSize = 1;
        adaptMesh = false;
    }
    ~OneProcess() {
        femComm = comm_;
        femProcessCount = count_;
        worldSize = size_;
        adaptMesh = adapt_;
    }
    OneProcess(const OneProcess&) = delete;
    OneProcess& operator=(const OneProcess&) = delete;

private:
    MPI_Comm comm_;
    int count_;
    int size_;
    bool adapt_;
};

struct MeshText {
    std::string pts;
    std::string elmt;
};

// The adapted files of a one-process run of the input, made by the root in its own directory
// and handed to every process.
MeshText oneProcessResult(const test::MeshFiles& files, const Settings& s) {
    MeshText out;
    // Every process makes its directory, so that the names of later shared ones agree.
    test::ScopedWorkDir own(false);
    if (worldRank == rootRank) {
        OneProcess alone;
        files.write(".");
        auto m = readAdaptive(s);
        EXPECT_TRUE(m->AdaptMesh());
        out.pts = test::readFile("rezedi.pts");
        out.elmt = test::readFile("rezedi.elmt");
    }
    for (std::string* text : {&out.pts, &out.elmt}) {
        int size = static_cast<int>(text->size());
        MPI_Bcast(&size, 1, MPI_INT, rootRank, MPI_COMM_WORLD);
        text->resize(static_cast<std::size_t>(size));
        MPI_Bcast(text->data(), size, MPI_CHAR, rootRank, MPI_COMM_WORLD);
    }
    return out;
}

void writeOnRoot(const test::MeshFiles& files) {
    if (worldRank == rootRank) {
        files.write(".");
        test::writeText("rezedi.call", "");
    }
    MPI_Barrier(MPI_COMM_WORLD);
}

void expectSameAsRoot(const test::TableBytes& mine) {
    for (const auto& [name, bytes] : mine.bytes()) {
        int size = static_cast<int>(bytes.size());
        MPI_Bcast(&size, 1, MPI_INT, rootRank, MPI_COMM_WORLD);
        std::vector<char> root(bytes);
        root.resize(static_cast<std::size_t>(size));
        MPI_Bcast(root.data(), size, MPI_CHAR, rootRank, MPI_COMM_WORLD);
        EXPECT_TRUE(root == bytes) << name << " differs on rank " << worldRank;
    }
}

double elementVolumeSum(const femRezedi& m) {
    double sum = 0.0;
    for (double v : m.elementVolumes) {
        sum += v;
    }
    return sum;
}

void expectNoInvertedElement(const femRezedi& m) {
    for (int e = 0; e < static_cast<int>(m.elements.size()); ++e) {
        EXPECT_GT(test::smallestCornerJacobian(m, e), 0.0) << "element " << e;
    }
}

// A tetrahedral unit cube whose bottom carries an adaptive patch of 2 x 2 cells (boundary 4)
// in the middle of boundary 1: the mean normals of the patch are all (0, 0, 1), so every new
// face is flat and the layered mesh fills exactly the volume of the cube.
test::SlabSpec patchCube() {
    test::SlabSpec s;
    s.nx = s.ny = s.nz = 4;
    s.patchBoundary = 4;
    s.patch = {1, 3, 1, 3};
    return s;
}

} // namespace

TEST_F(AdaptMpi, PatchCubeKeepsVolumeFollowsTheProfileAndMatchesOneProcess) {
    const test::MeshFiles files = test::tetSlab(patchCube());
    const Settings settings{{3}, 4, 0.1, 0.0};
    const MeshText reference = oneProcessResult(files, settings);

    test::ScopedWorkDir shared(true);
    writeOnRoot(files);
    adaptMesh = true;
    auto m = readAdaptive(settings);
    ASSERT_FALSE(m->errorFlag);
    const double volumeBefore = test::meshVolume(*m);
    const std::size_t nodesBefore = m->nodes.size();
    const std::size_t elementsBefore = m->elements.size();
    ASSERT_TRUE(m->AdaptMesh());
    MPI_Barrier(MPI_COMM_WORLD);

    // The mesh as first read survives verbatim; the live files are the one-process result.
    EXPECT_EQ(test::readFile("rezedi_orig.pts"), files.ptsText());
    EXPECT_EQ(test::readFile("rezedi_orig.elmt"), files.elmtText());
    const MeshText adapted{test::readFile("rezedi.pts"), test::readFile("rezedi.elmt")};
    EXPECT_TRUE(adapted.pts == reference.pts);
    EXPECT_TRUE(adapted.elmt == reference.elmt);
    EXPECT_FALSE(std::filesystem::exists("rezedi.pts.tmp"));
    EXPECT_FALSE(std::filesystem::exists("rezedi.elmt.tmp"));
    expectSameAsRoot(test::allBytes(*m));

    // 9 patch nodes, 4 layers; 8 patch faces with 4 wedges each; the 12 bottom faces around
    // the patch touch it along an edge (2 tetrahedra per layer) or at a corner (1).
    EXPECT_EQ(m->nodes.size(), nodesBefore + 36);
    EXPECT_EQ(m->layerNodesKept.size(), 36u);
    EXPECT_TRUE(m->layerNodes.empty());
    std::size_t wedges = 0;
    std::size_t tets = 0;
    for (std::size_t e = elementsBefore; e < m->elements.size(); ++e) {
        wedges += m->elements[e].size() == 7;
        tets += m->elements[e].size() == 5;
    }
    EXPECT_EQ(wedges, 32u);
    EXPECT_EQ(m->faceLayerElements.size(), 8u);
    EXPECT_GT(tets, 0u);
    EXPECT_EQ(m->adaptLength, 0.1);

    expectNoInvertedElement(*m);
    // The model's volumes (its wedge weights carry 9 digits), and the exact integrals.
    EXPECT_NEAR(test::meshVolume(*m), volumeBefore, 1e-9 * volumeBefore);
    EXPECT_NEAR(elementVolumeSum(*m), 1.0, 1e-9);
    EXPECT_NEAR(test::exactMeshVolume(*m), 1.0, 1e-13);

    // Layer k of every patch node at T (0.5 k + 1)^2 k / ((0.5 n + 1)^2 n) straight above it,
    // T being the layer length: nothing limits it on a flat patch.
    const double profile[4] = {2.25 / 36, 8.0 / 36, 18.75 / 36, 1.0};
    for (const auto& [face, stack] : m->faceLayerElements) {
        ASSERT_EQ(stack.size(), 4u);
        EXPECT_EQ(m->faceElement[static_cast<std::size_t>(face)], stack[0]);
        const auto& base = m->elements[static_cast<std::size_t>(stack[0])];
        for (std::size_t k = 0; k < 4; ++k) {
            const auto& wedge = m->elements[static_cast<std::size_t>(stack[k])];
            for (std::size_t i = 0; i < 3; ++i) {
                const Vec& surface = m->nodes[static_cast<std::size_t>(base[i])];
                const Vec& layer = m->nodes[static_cast<std::size_t>(wedge[i + 3])];
                EXPECT_EQ(layer[0], surface[0]);
                EXPECT_EQ(layer[1], surface[1]);
                EXPECT_NEAR(layer[2], 0.1 * profile[k], 1e-16);
            }
        }
    }

    // The files read back, by a run without adaptive meshing, give the same tables.
    const std::string bnd = files.bndText();
    {
        test::ScopedWorkDir own(false);
        test::writeText("rezedi.pts", adapted.pts);
        test::writeText("rezedi.elmt", adapted.elmt);
        test::writeText("rezedi.bnd", bnd);
        adaptMesh = false;
        auto back = test::readMesh(true, [](femRezedi& model) {
            model.volumeDefinitions = {{1, 1}};
            model.sourceKinds.resize(1);
        });
        EXPECT_FALSE(back->errorFlag);
        EXPECT_TRUE(test::topologyBytes(*back).bytes() == test::topologyBytes(*m).bytes());
        ASSERT_EQ(back->nodes.size(), m->nodes.size());
        for (std::size_t n = 0; n < m->nodes.size(); ++n) {
            for (int c = 0; c < 3; ++c) {
                const double x = m->nodes[n][static_cast<std::size_t>(c)];
                EXPECT_NEAR(back->nodes[n][static_cast<std::size_t>(c)], x, 5e-7 * std::fabs(x));
            }
        }
        EXPECT_NEAR(test::meshVolume(*back), 1.0, 1e-5);
    }

    // A second run starts from the copies, writes none, and adapts them the same way.
    adaptMesh = true;
    const auto copyTime = std::filesystem::last_write_time("rezedi_orig.pts");
    MPI_Barrier(MPI_COMM_WORLD);
    auto again = readAdaptive(settings);
    EXPECT_TRUE(again->readOrigNodes);
    EXPECT_TRUE(again->readOrigElements);
    MPI_Barrier(MPI_COMM_WORLD);
    EXPECT_EQ(std::filesystem::last_write_time("rezedi_orig.pts"), copyTime);
    EXPECT_EQ(test::readFile("rezedi_orig.pts"), files.ptsText());
    EXPECT_EQ(test::readFile("rezedi_orig.elmt"), files.elmtText());
    ASSERT_TRUE(again->AdaptMesh());
    MPI_Barrier(MPI_COMM_WORLD);
    EXPECT_TRUE(test::readFile("rezedi.pts") == adapted.pts);
    EXPECT_TRUE(test::readFile("rezedi.elmt") == adapted.elmt);
    MPI_Barrier(MPI_COMM_WORLD);
}

// Meshes whose mean normals turn at edges and corners: the whole bottom of a hexahedral slab,
// and the inner sphere of a hexahedral shell. The layers keep every element the right way
// round, and the processes agree with a one-process run.
TEST_F(AdaptMpi, CurvedAndCorneredBoundariesMatchOneProcess) {
    struct Case {
        const char* name;
        test::MeshFiles files;
        Settings settings;
    };
    test::SlabSpec slab;
    slab.nx = slab.ny = slab.nz = 3;
    test::ShellSpec shell;
    shell.n = 2;
    shell.nr = 3;
    const std::vector<Case> cases = {
        {"hexahedral slab, bottom adaptive", test::hexSlab(slab), {{0}, 3, 0.05, 0.0}},
        {"wedge slab, both plates adaptive", test::wedgeSlab(slab), {{0, 1}, 2, 0.05, 0.01}},
        {"hexahedral shell, inner sphere adaptive", test::hexShell(shell), {{0}, 4, 0.01, 0.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MeshText reference = oneProcessResult(c.files, c.settings);
        test::ScopedWorkDir shared(true);
        writeOnRoot(c.files);
        adaptMesh = true;
        auto m = readAdaptive(c.settings);
        ASSERT_FALSE(m->errorFlag);
        const double volumeBefore = test::meshVolume(*m);
        ASSERT_TRUE(m->AdaptMesh());
        MPI_Barrier(MPI_COMM_WORLD);
        EXPECT_TRUE(test::readFile("rezedi.pts") == reference.pts);
        EXPECT_TRUE(test::readFile("rezedi.elmt") == reference.elmt);
        expectSameAsRoot(test::allBytes(*m));
        expectNoInvertedElement(*m);
        // Where the mean normals turn, the quadrilaterals between layers are not planar and
        // their two neighbours (bilinear on one side, two triangles on the other) cover them
        // slightly differently: the volume stays within a few 1e-4.
        EXPECT_NEAR(test::exactMeshVolume(*m), volumeBefore, 1e-3 * volumeBefore);
        MPI_Barrier(MPI_COMM_WORLD);
    }
}

// A file that cannot be written stops the adaptation on every process and leaves the mesh
// files as they were.
TEST_F(AdaptMpi, UnwritableOutputFailsOnEveryProcess) {
    const test::MeshFiles files = test::tetSlab(patchCube());
    for (const char* blocked : {"rezedi.elmt.tmp", "rezedi.pts.tmp"}) {
        SCOPED_TRACE(blocked);
        test::ScopedWorkDir shared(true);
        writeOnRoot(files);
        if (worldRank == rootRank) {
            // A directory in the way of the temporary file: no process can open it for writing.
            std::filesystem::create_directory(blocked);
        }
        MPI_Barrier(MPI_COMM_WORLD);
        log.clear();
        auto m = readAdaptive({{3}, 2, 0.1, 0.0});
        EXPECT_FALSE(m->AdaptMesh());
        MPI_Barrier(MPI_COMM_WORLD);
        EXPECT_EQ(test::readFile("rezedi.pts"), files.ptsText());
        EXPECT_EQ(test::readFile("rezedi.elmt"), files.elmtText());
        EXPECT_FALSE(std::filesystem::is_regular_file("rezedi.elmt.tmp"));
        EXPECT_FALSE(std::filesystem::is_regular_file("rezedi.pts.tmp"));
        EXPECT_NE(log.text().find("The layered mesh could not be written"), std::string::npos);
        if (worldRank == rootRank) {
            EXPECT_NE(log.text().find(std::string("Error opening ") + blocked), std::string::npos);
        }
        MPI_Barrier(MPI_COMM_WORLD);
    }
}
