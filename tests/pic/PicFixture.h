#pragma once
// A particle model on a structured deck: the quasistatic set-up of the mesh, the element
// tree over it, environmentsP.dat, and the femPIC object, in run control's order.
#include <gtest/gtest.h>
#include <mpi.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "numerics/SpatialTree.h"
#include "numerics/TreeState.h"
#include "pic/MotionKernels.h"
#include "pic/PicState.h"
#include "pic/femPIC.h"
#include "radiation/TransportMesh.h"
#include "run/RunState.h"
#include "tests/fem/QSFixture.h"

namespace kirvo::test {

// Material, body and plate potentials for one body; pic rows are appended by the caller.
inline std::string picDeck(const std::string& picRows, int bodies = 1) {
    std::string s = "Material 1 = 1.0 1e-11 1e8 0 1\n";
    for (int b = 1; b <= bodies; ++b) {
        s += "Body " + std::to_string(b) + " = 0 1\n";
    }
    return s + "Boundary 1 = 1.0\nBoundary 2 = 0.0\n" + picRows + oneStage;
}

// One Maxwellian of density n (m^-3) and 1 eV per line of `densities`.
inline std::string environmentsFile(const std::string& grid, double N,
                                    const std::vector<double>& densities) {
    std::string s = "Grid Counts " + grid + "\nEnvironments " +
                    std::to_string(densities.size()) + " " + std::to_string(N) + " 0 0 0 0\n";
    for (double n : densities) {
        std::ostringstream d;
        d << n;
        s += "Maxwellian\nDensity " + d.str() + "\nTemperature 1\nKappa 1 0 1 1\n";
    }
    return s;
}

// Slot s, written by its owner only: an electron-mass particle of charge q (C) and weight w at
// x with velocity v and no force history, in the element the tree finds.
inline void placeSlot(femPIC& pic, std::uint64_t s, const femPIC::Vec3& x, const femPIC::Vec3& v,
                      double w, double q) {
    if (!pic.store.owns(s)) {
        return;
    }
    auto& st = pic.store;
    const auto i = static_cast<std::size_t>(s);
    pic.rankParticles.insert(s);
    (*st.onoff)[i] = 1;
    (*st.kenv)[i] = 0;
    (*st.elemnow)[i] = find_element(elementTree.get(), x[0], x[1], x[2]);
    (*st.densFrac)[i] = w;
    (*st.mass)[i] = motion::electronMass;
    (*st.rezedi)[i] = q;
    (*st.beta)[i] = 1.0;
    (*st.xpos)[i] = x[0];
    (*st.ypos)[i] = x[1];
    (*st.zpos)[i] = x[2];
    (*st.xvel)[i] = v[0];
    (*st.yvel)[i] = v[1];
    (*st.zvel)[i] = v[2];
    for (auto* f : {st.xforce1, st.xforce2, st.xforce3, st.yforce1, st.yforce2, st.yforce3,
                    st.zforce1, st.zforce2, st.zforce3}) {
        (*f)[i] = 0.0;
    }
}

// The element tree over the model's mesh, as run control builds it without transport.
inline void buildTree(const femRezedi& m) {
    std::vector<Point3> points;
    for (const auto& p : m.nodes) {
        points.push_back({p[0], p[1], p[2]});
    }
    std::vector<std::vector<int>> lists;
    for (const auto& el : m.elements) {
        lists.emplace_back(el.begin(), el.end() - 1);
    }
    ScopedLogCapture quiet;
    BuildTransportTree(points, lists, false, 6);
}

class PicRun {
public:
    // beforePic runs on the root in the deck's folder just before the particle model is made.
    PicRun(const MeshFiles& mesh, const std::string& picRows, const std::string& environments,
           int bodies = 1, const std::function<void()>& beforePic = {})
        : setSwitches_(), qs_(mesh, picDeck(picRows, bodies)) {
        if (worldRank == 0) {
            std::ofstream(std::filesystem::current_path() / "environmentsP.dat") << environments;
            if (beforePic) {
                beforePic();
            }
        }
        MPI_Barrier(MPI_COMM_WORLD);
        buildTree(*qs_.model);
        pic = std::make_unique<femPIC>(*qs_.model);
        pic->stepper = qs_.stepper.get();
    }
    ~PicRun() {
        pic.reset();
        elementTree.reset();
        resetPicState();
        picOn = false;
        surfaceChargingOn = false;
        picVolumeCheckOk = true;
    }
    PicRun(const PicRun&) = delete;
    PicRun& operator=(const PicRun&) = delete;

    femRezedi& model() { return *qs_.model; }
    // What the model, the stepper and the particle model have logged so far.
    std::string logText() const { return qs_.log.text(); }

    std::unique_ptr<femPIC> pic;

private:
    // Set before the model is built: the face-neighbour records need them.
    struct Switches {
        Switches() {
            resetPicState();
            picOn = true;
            picVolumeCheckOk = true;
        }
    } setSwitches_;
    QSRun qs_;
};

inline MeshFiles cubeMesh(int kind, double side = 1.0, std::vector<int> layers = {}) {
    SlabSpec s;
    s.lx = s.ly = s.lz = side;
    s.nx = s.ny = s.nz = 4;
    s.layerBodies = std::move(layers);
    return kind == 0 ? hexSlab(s) : kind == 1 ? tetSlab(s) : wedgeSlab(s);
}

} // namespace kirvo::test
