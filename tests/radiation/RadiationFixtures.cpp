#include "tests/radiation/RadiationFixtures.h"

#include "radiation/TransportMesh.h"

namespace kirvo::test {

std::vector<int> loadTransportMesh(const MeshFiles& mesh, bool kdTree) {
    std::vector<std::vector<int>> elements;
    std::vector<int> volumes;
    for (const auto& e : mesh.elements) {
        elements.push_back(e.nodes);
        volumes.push_back(e.body);
    }
    BuildTransportTree(mesh.nodes, elements, kdTree, 8);
    return volumes;
}

std::string gdmlText(const std::vector<GdmlVolumeRow>& volumes, const std::string& materials) {
    std::string s = "<?xml version=\"1.0\"?>\n<gdml>\n<materials>\n" + materials + "</materials>\n";
    s += "<structure>\n";
    for (const auto& v : volumes) {
        s += "<volume name=\"" + v.name + "\">\n  <materialref ref=\"" + v.material +
             "\"/>\n  <solidref ref=\"box\"/>\n  <auxiliary auxtype=\"Body\" auxvalue=\"" +
             std::to_string(v.body) + "\"/>\n</volume>\n";
    }
    s += "</structure>\n</gdml>\n";
    return s;
}

double RecordingObserver::totalDeposit() const {
    double sum = 0.0;
    for (const auto& s : steps) {
        sum += s.totalEnergyDeposit;
    }
    return sum;
}

} // namespace kirvo::test
