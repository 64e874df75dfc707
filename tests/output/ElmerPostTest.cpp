// ElmerPost headers: the exact count line, node lines and element group written from the
// mesh files, the declarations of every header, the final file from the mesh in memory, and
// the messages for missing or bad mesh files.
#include "tests/output/OutputFixture.h"

#include "model/ModelState.h"
#include "output/ElmerPost.h"
#include "output/OutputState.h"
#include "run/RunState.h"

#include <fstream>

namespace kirvo::test {
namespace {

// Ten nodes, one element of each volume type and a boundary whose quadrilaterals and
// triangle come in mixed order. The element file lists the tetrahedron first.
MeshFiles mixedMesh() {
    MeshFiles m;
    for (int k = 0; k < 10; ++k) {
        m.nodes.push_back({k * 1e-2, -k * 1.25e-3, 0.5});
    }
    m.elements = {
        {3, 504, {0, 1, 2, 3}}, {2, 808, {0, 1, 2, 3, 4, 5, 6, 7}}, {1, 706, {4, 5, 6, 7, 8, 9}}};
    m.faces = {{4, 404, {0, 1, 2, 3}}, {5, 303, {4, 5, 6}}, {6, 404, {6, 7, 8, 9}}};
    return m;
}

std::string nodeLines(const MeshFiles& m) {
    std::string s = "#File started at: \n";
    char buf[64];
    for (const auto& n : m.nodes) {
        s += "  ";
        for (double x : n) {
            std::snprintf(buf, sizeof buf, "%.6e", x);
            s += pad(buf, 15);
        }
        s += "\n";
    }
    return s;
}

std::string nodes(std::initializer_list<int> list) {
    std::string s;
    for (int n : list) {
        s += pad(std::to_string(n), 10);
    }
    return s;
}

const std::string femDecl = "scalar: Potential vector: Efield vector: JDens  scalar: Sigma  "
                            "scalar: ArcNode   scalar: EnDens scalar: ChDens ";

const std::string mixedGroup = "#group all\n"
                               "w2   808    " +
                               nodes({0, 1, 2, 3}) + "\n     " + nodes({4, 5, 6, 7}) +
                               "\n"
                               "w1   706    " +
                               nodes({4, 5, 6, 7, 8, 9}) +
                               "\n"
                               "w3   504    " +
                               nodes({0, 1, 2, 3}) +
                               "\n"
                               "bound4   404    " +
                               nodes({0, 1, 2, 3}) +
                               "\n"
                               "bound6   404    " +
                               nodes({6, 7, 8, 9}) +
                               "\n"
                               "bound5   303    " +
                               nodes({4, 5, 6}) +
                               "\n"
                               "#endgroup all\n";

class ElmerPostTest : public OutputTest {};

TEST_F(ElmerPostTest, FieldHeaderFromMeshFilesIsExact) {
    const MeshFiles mesh = mixedMesh();
    mesh.write(dir_->path());
    // A blank line, a line with a non-number, a node outside the table and an unknown type.
    std::ofstream(dir_->path() / "rezedi.elmt", std::ios::app) << "\n4 1 504 1 2 x 4\n"
                                                               << "5 1 999 1 2 3\n";
    std::ofstream(dir_->path() / "rezedi.bnd", std::ios::app) << "\n4 6 0 0 303 1 2 99\n";
    auto model = modelOf(mesh);
    AnalyticStepper stepper(*model);
    stepper.globalModel = model.get();

    writeElmerFem(stepper, 30);
    closeStreams();
    if (!root()) {
        EXPECT_EQ(file("femREZEDI_results.dat"), "");
        EXPECT_EQ(log_->text(), "");
        return;
    }
    EXPECT_EQ(file("femREZEDI_results.dat"),
              "   10   6   11   30 " + femDecl + "\n" + nodeLines(mesh) + mixedGroup);
    // Not radiation-coupled: nothing on the radiation stream.
    EXPECT_EQ(file("radREZEDI_results.dat"), "");
    const std::string log = log_->text();
    EXPECT_NE(log.find("rezedi.elmt line 5: 'x' is not an integer"), std::string::npos) << log;
    EXPECT_NE(log.find("rezedi.bnd line 5: node 99 is not in the node table (1 to 10)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("999"), std::string::npos) << log;
}

TEST_F(ElmerPostTest, FullWaveAndRadiationHeadersShareTheMeshLines) {
    const MeshFiles mesh = mixedMesh();
    mesh.write(dir_->path());
    auto model = modelOf(mesh);
    model->radiationCoupled = true;
    fullWave = true;
    AnalyticStepper stepper(*model);

    writeElmerFem(stepper, 7);
    closeStreams();
    if (!root()) {
        EXPECT_EQ(file("femREZEDI_results.dat") + file("radREZEDI_results.dat"), "");
        return;
    }
    const std::string fw = "scalar: Potential vector: Efield vector: Bfield vector: JDens  "
                           "scalar: Sigma  scalar: ArcNode   scalar: EnDens scalar: ChDens ";
    EXPECT_EQ(file("femREZEDI_results.dat"),
              "   10   6   14   7 " + fw + "\n" + nodeLines(mesh) + mixedGroup);
    const std::string rad = "scalar: Transport scalar: FluxDens  scalar: IDose  "
                            "scalar: TotalIDose    scalar: NonIDose    scalar: TotalNonIDose  "
                            "scalar: LET    scalar: TotalLET  ";
    EXPECT_EQ(file("radREZEDI_results.dat"),
              "   10   6   8   7 " + rad + "\n" + nodeLines(mesh) + mixedGroup);
}

TEST_F(ElmerPostTest, ParticleAndFluxDeclarations) {
    const MeshFiles mesh = mixedMesh();
    mesh.write(dir_->path());
    auto model = modelOf(mesh);
    model->picDensity.assign(3, std::vector<double>(3, 0.0)); // two environments
    AnalyticStepper stepper(*model);
    resultSources.fluxTableEntries = [](int m) { return m == 1 ? 5 : 0; };

    writeElmerPic(stepper, 12);
    model->picAverageSource = true;
    picResultsStream << "---\n";
    writeElmerPic(stepper, 12);
    writeElmerEBin(stepper, 12, 1);
    writeElmerEBin(stepper, 12, 2);
    closeStreams();
    if (!root()) {
        EXPECT_EQ(file("picREZEDI_results.dat"), "---\n");
        EXPECT_EQ(file("fluxREZEDI2_results.dat") + file("fluxREZEDI3_results.dat"), "");
        return;
    }
    std::string pic;
    for (int r = 0; r < 3; ++r) {
        for (const char* name : {"Density", "px", "py", "pz", "Temp"}) {
            pic += pad(std::string("scalar: ") + name + std::to_string(r), 18);
        }
    }
    const std::string rows = pad("scalar: Rezedi", 18) + pic;
    const std::string averages = pad("scalar: AveDen", 18) + pad("scalar: AveChg", 18);
    const std::string body = "\n" + nodeLines(mesh) + mixedGroup;
    EXPECT_EQ(file("picREZEDI_results.dat"), "   10   6   16   12 " + rows + body + "---\n" +
                                                 "   10   6   18   12 " + rows + averages + body);
    std::string ebins;
    for (int k = 0; k < 5; ++k) {
        ebins += pad("scalar: EBin" + std::to_string(k), 15);
    }
    EXPECT_EQ(file("fluxREZEDI2_results.dat"), "   10   6   5   12 " + ebins + body);
    EXPECT_EQ(file("fluxREZEDI3_results.dat"), "   10   6   0   12 " + body);
}

TEST_F(ElmerPostTest, MissingMeshFilesAreReportedAndLeaveTheirElementsOut) {
    const MeshFiles mesh = mixedMesh();
    auto model = modelOf(mesh);
    AnalyticStepper stepper(*model);
    std::ofstream(dir_->path() / "rezedi.elmt") << mesh.elmtText();

    writeElmerFem(stepper, 3);
    std::filesystem::remove(dir_->path() / "rezedi.elmt");
    writeElmerFem(stepper, 3);
    closeStreams();
    if (!root()) {
        EXPECT_EQ(file("femREZEDI_results.dat"), "");
        return;
    }
    const std::string volumes = "#group all\n"
                                "w2   808    " +
                                nodes({0, 1, 2, 3}) + "\n     " + nodes({4, 5, 6, 7}) +
                                "\nw1   706    " + nodes({4, 5, 6, 7, 8, 9}) + "\nw3   504    " +
                                nodes({0, 1, 2, 3}) + "\n#endgroup all\n";
    EXPECT_EQ(file("femREZEDI_results.dat"), "   10   3   11   3 " + femDecl + "\n" +
                                                 nodeLines(mesh) + volumes + "   10   0   11   3 " +
                                                 femDecl + "\n" + nodeLines(mesh) +
                                                 "#group all\n#endgroup all\n");
    EXPECT_EQ(log_->text(), "Error opening rezedi.bnd \nError opening rezedi.bnd \n"
                            "Error opening rezedi.elmt \n");
}

TEST_F(ElmerPostTest, FinalHeaderComesFromTheElementsInMemory) {
    const MeshFiles mesh = mixedMesh();
    auto model = modelOf(mesh);
    // The adapted mesh: a moved node; no mesh files are read.
    model->nodes[9] = {1.0, 2.0, -3.0};
    MeshFiles moved = mesh;
    moved.nodes[9] = {1.0, 2.0, -3.0};
    AnalyticStepper stepper(*model);

    appendElmerFem(stepper, 1);
    closeStreams();
    if (!root()) {
        EXPECT_EQ(file("femREZEDI_results.dat"), "");
        return;
    }
    EXPECT_EQ(file("femREZEDI_results.dat"),
              "   10   3   11   1 " + femDecl + "\n" + nodeLines(moved) +
                  "#group all\n"
                  "w3   504    " +
                  nodes({0, 1, 2, 3}) + "\nw1   808    " + nodes({0, 1, 2, 3}) + "\n     " +
                  nodes({4, 5, 6, 7}) + "\nw1   706    " + nodes({4, 5, 6, 7, 8, 9}) +
                  "\n#endgroup all\n");
    EXPECT_EQ(log_->text(), "");
}

} // namespace
} // namespace kirvo::test
