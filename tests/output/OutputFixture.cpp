/*
 * Builds small models in memory and surrounds each output test with clean global state, a private
 * folder and open result streams. A mesh such as twoTetMesh() goes through modelOf() to become the
 * model that AnalyticStepper reads its node coordinates from. The streams and switches are globals
 * shared with the output code, so SetUp resets them before a test and TearDown does so again after
 * it. A test writes its tables, calls closeStreams() and only then reads the text back with
 * file().
 */
#include "tests/output/OutputFixture.h"

#include "model/ModelState.h"
#include "output/OutputState.h"
#include "run/RunState.h"

#include <fstream>

namespace kirvo::test {

// Components 1 to 3 are the constant field that belongs to the potential in component 0, and 4 is
// the charge density. Node 4 of twoTetMesh(), at 0.01 in x, y and z, gives 1 + 0.02 = 1.02 for
// component 0 and 0.03 for component 4. An unknown node number throws from at().
double AnalyticStepper::NodeValue(int node, int component) {
    const auto& p = model->nodes.at(static_cast<std::size_t>(node));
    switch (component) {
    case 0:
        return 100.0 * p[0] + 2.0 * p[2];
    case 1:
        return -100.0;
    case 2:
        return 0.0;
    case 3:
        return -2.0;
    case 4:
        return 3.0 * p[1];
    default:
        return 0.0;
    }
}

double AnalyticStepper::NodeMagneticField(int node, int component) {
    return component * 1e-3 * model->nodes.at(static_cast<std::size_t>(node))[0];
}

std::unique_ptr<femRezedi> modelOf(const MeshFiles& mesh) {
    // Declared outside the block so that the model outlives the temporary folder and log capture.
    std::unique_ptr<femRezedi> m;
    {
        // The constructor looks for rezedi.call; keep what it says about the missing file
        // out of the test's log.
        ScopedWorkDir empty;
        ScopedLogCapture quiet;
        m = std::make_unique<femRezedi>(-1);
    }
    for (const auto& n : mesh.nodes) {
        m->nodes.push_back({n[0], n[1], n[2]});
    }
    m->nodeCount = static_cast<int>(m->nodes.size());
    int maxVolume = 0;
    for (const auto& e : mesh.elements) {
        const int index = static_cast<int>(m->elements.size());
        std::vector<int> entry = e.nodes;
        // The body number, less one, follows the node numbers in the same vector: the second
        // tetrahedron becomes {1, 2, 3, 4, 1}.
        entry.push_back(e.body - 1);
        for (int p = 0; p < static_cast<int>(e.nodes.size()); ++p) {
            // Pairs of element index and position within the element, in mesh order. Node 1 of
            // twoTetMesh() gets {0, 1} and then {1, 0}, so its first entry is in volume 1.
            m->nodeElements[e.nodes[static_cast<std::size_t>(p)]].push_back({index, p});
            m->volumeNodes.insert(e.nodes[static_cast<std::size_t>(p)]);
        }
        m->elements.push_back(entry);
        maxVolume = std::max(maxVolume, e.body);
    }
    for (const auto& f : mesh.faces) {
        std::vector<std::vector<int>> triangles;
        // A quadrilateral is cut along the diagonal from its first to its third node, and both
        // halves keep its boundary number. Any other face is taken as one triangle and needs three
        // nodes.
        if (f.nodes.size() == 4) {
            triangles = {{f.nodes[0], f.nodes[1], f.nodes[2]},
                         {f.nodes[2], f.nodes[3], f.nodes[0]}};
        } else {
            triangles = {f.nodes};
        }
        for (auto& t : triangles) {
            const int index = static_cast<int>(m->boundaryFaces.size());
            for (int p = 0; p < 3; ++p) {
                m->boundaryNodes.insert(t[static_cast<std::size_t>(p)]);
                m->nodeBoundaryFaces[t[static_cast<std::size_t>(p)]].push_back({index, p});
            }
            t.push_back(f.boundary - 1);
            m->boundaryFaces.push_back(t);
        }
    }
    // Runs to the highest volume number, so a number that no element uses still gets its row and
    // the rows stay indexed by volume less one.
    for (int v = 1; v <= maxVolume; ++v) {
        m->volumeDefinitions.push_back({1, 10 + v});
    }
    return m;
}

MeshFiles twoTetMesh() {
    MeshFiles m;
    m.nodes = {{0, 0, 0},    {1e-2, 0, 0},       {0, 1e-2, 0},
               {0, 0, 1e-2}, {1e-2, 1e-2, 1e-2}, {5e-2, 5e-2, 5e-2}};
    // Nodes 1, 2 and 3 form the shared face, while nodes 0 and 4 each belong to one volume only.
    m.elements = {{1, 504, {0, 1, 2, 3}}, {2, 504, {1, 2, 3, 4}}};
    m.faces = {{1, 303, {0, 1, 2}}, {2, 303, {1, 2, 4}}};
    return m;
}

// Text that already fills the width comes back whole, not cut.
std::string pad(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

void OutputTest::SetUp() {
    resetRunSwitches();
    resetModelSwitches();
    resetOutputState();
    // The streams below are opened by bare file name, so the folder has to be in place first.
    dir_ = std::make_unique<ScopedWorkDir>();
    log_ = std::make_unique<ScopedLogCapture>();
    // As run control opens them on the root; here on every process, so a process that must
    // not write shows it by leaving its files empty.
    femResultsStream.open("femREZEDI_results.dat", std::ios::trunc);
    radResultsStream.open("radREZEDI_results.dat", std::ios::trunc);
    picResultsStream.open("picREZEDI_results.dat", std::ios::trunc);
    for (int m = 0; m < 3; ++m) {
        fluxTableStreams[static_cast<std::size_t>(m)].open(
            "fluxREZEDI" + std::to_string(m + 1) + "_results.dat", std::ios::trunc);
    }
    // As run control opens them without the full-wave stepper.
    integralStreams[0].open("RezediIntegral.dat", std::ios::trunc);
    integralStreams[1].open("TransportIntegral.dat", std::ios::trunc);
}

void OutputTest::openFullWaveIntegralStreams() {
    const char* names[] = {"JxIntegralIn.dat",    "JyIntegralIn.dat",     "JzIntegralIn.dat",
                           "JxIntegralOut.dat",   "JyIntegralOut.dat",    "JzIntegralOut.dat",
                           "JxIntegralTotal.dat", "JyIntegralTotal.dat",  "JzIntegralTotal.dat",
                           "RezediIntegral.dat",  "TransportIntegral.dat"};
    for (std::size_t k = 0; k < integralStreams.size(); ++k) {
        // Opening a file stream that is still open fails, so each is closed first. Streams 0 and 1
        // move from the two integral files to the Jx and Jy files, and those two files are emptied
        // and taken over by the last two names.
        integralStreams[k].close();
        integralStreams[k].open(names[k], std::ios::trunc);
    }
}

void OutputTest::closeStreams() {
    femResultsStream.close();
    radResultsStream.close();
    picResultsStream.close();
    for (auto& s : fluxTableStreams) {
        s.close();
    }
    for (auto& s : integralStreams) {
        s.close();
    }
}

// The streams are closed before their folder is released. A test may have closed them already; a
// second close only sets the stream's fail bit.
void OutputTest::TearDown() {
    closeStreams();
    log_.reset();
    dir_.reset();
    resetRunSwitches();
    resetModelSwitches();
    resetOutputState();
}

// The marker tells a file that was never created from one that was created and left empty.
std::string OutputTest::file(const std::string& name) const {
    if (!std::filesystem::exists(dir_->path() / name)) {
        return "<missing>";
    }
    return readFile(dir_->path() / name);
}

bool OutputTest::root() const {
    return worldRank == rootRank;
}

} // namespace kirvo::test
