// The object-cast export: baseObject.xml from the surface input of a small deck is well-formed
// XML (checked by xmllint) with material names that need escaping, and is not written when
// the materials did not load.
#include "model/ModelState.h"
#include "run/RunState.h"
#include "run/RunStops.h"
#include "surface/ElementChassis.h"
#include "surface/MeshInitialize.h"
#include "surface/SurfaceState.h"
#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

using namespace kirvo;

namespace {

std::string material(const std::string& name) {
    std::ostringstream s;
    s << "Material Name " << name << "\nDielectric 3.5\nThickness 1.27e-4\nConductivity 1e-16"
      << "\nZ 5\nDeltaMax 2.1\nEMax 0.15\nB1 71.5\nQ1 0.6\nB2 312\nQ2 1.77\nYp 0.455\nEp 140\n"
         "Photo 2e-5\nResistivity 1e16\nDensity 1420\nSixteenth 0\n";
    return s.str();
}

class BaseObjectExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetRunSwitches();
        resetModelSwitches();
        resetSurfaceState();
        objectCast = true;
        dir.write("nodes.dat", "Nodes\nheader\n1 0.0 0.0 0.0 0 N\n2 1.5e-3 0.0 0.0 0 N\n"
                               "3 1.0 1.0 0.0 0 N\n4 0.0 1.0 0.0 0 N\n");
        dir.write("mesh.dat", "Mesh\nheader\nheader\nE 303 1 1 0 1 1 2 3\nE 303 1 1 0 2 1 3 4\n");
        dir.write("environments.dat", "SEYForm 1\nEnvironments 1 0 0 0 1\n"
                                      "Maxwellian\nDensity 1e6\nTemperature 1e3\nSpecies 1 0 1 1\n");
        // Eleven materials: the eleventh takes the first colour again.
        std::string table = "Materials 11\n" + material("A&B<C") + material("q\"u'o>te");
        for (int k = 2; k < 11; ++k) {
            table += material("m" + std::to_string(k));
        }
        dir.write("materials_defined.dat", table);
        dir.write("elements_materials.dat", "A&B<C\nq\"u'o>te\n");
    }
    void TearDown() override {
        resetSurfaceState();
        resetRunSwitches();
    }
    std::unique_ptr<mesh_initialize> build() {
        ReadElementChassis(chassisIndex);
        return std::make_unique<mesh_initialize>(-1);
    }
    std::filesystem::path file() const { return dir.path() / "baseObject.xml"; }

    test::ScopedWorkDir dir;
    test::ScopedLogCapture log;
    std::vector<int> chassisIndex;
};

} // namespace

TEST_F(BaseObjectExportTest, WellFormedWithEscapedMaterialNames) {
    auto m = build();
    ASSERT_TRUE(m->materialsOk) << log.text();
    ASSERT_TRUE(std::filesystem::exists(file()));
    const std::string command = "xmllint --noout '" + file().string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    const std::string xml = test::readFile(file());
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n", 0), 0u);
    EXPECT_NE(xml.find("<Element Conductor=\"0\" InitialPotential=\"0.0\" Material=\"A&amp;B&lt;C\" "
                       "Node_0=\"0\" Node_1=\"1\" Node_2=\"2\" Node_3=\"2\" index=\"0\"/>\n"),
              std::string::npos);
    EXPECT_NE(xml.find("Material=\"q&quot;u&apos;o&gt;te\" Node_0=\"0\" Node_1=\"2\" Node_2=\"3\" "
                       "Node_3=\"3\" index=\"1\"/>"),
              std::string::npos);
    // Each node line twice, once per mesh block.
    const std::string node = "<Node index=\"1\" x=\"1.500000e-03\" y=\"0.000000e+00\" "
                             "z=\"0.000000e+00\"/>\n";
    const auto first = xml.find(node);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(xml.find(node, first + 1), std::string::npos);
    EXPECT_NE(xml.find("<MaterialProperties App=\"Nascap2K\" Color=\"255\" Name=\"A&amp;B&lt;C\">"),
              std::string::npos);
    EXPECT_NE(xml.find("Color=\"14323994\" Name=\"q&quot;u&apos;o&gt;te\""), std::string::npos);
    EXPECT_NE(xml.find("Color=\"255\" Name=\"m10\""), std::string::npos);
    EXPECT_NE(xml.find("<Property Index=\"1\" Name=\"Thickness(m)\" Value=\"1.270000e-04\"/>"),
              std::string::npos);
    EXPECT_NE(xml.find("<Property Index=\"14\" Name=\"Atomic Weight(amu)\" Value=\"0.1\"/>"),
              std::string::npos);
    EXPECT_EQ(xml.substr(xml.size() - 12), "</Assembly>\n");
}

TEST_F(BaseObjectExportTest, SkippedWhenTheMaterialsDidNotLoad) {
    dir.write("elements_materials.dat", "A&B<C\nunknown\n");
    auto m = build();
    ASSERT_FALSE(m->materialsOk);
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_NE(log.text().find("baseObject.xml not written: the surface materials did not load"),
              std::string::npos);
    // The export is the run's whole result: without it the run ends as stopped.
    EXPECT_TRUE(runStopNoted());
    clearRunStops();
}
