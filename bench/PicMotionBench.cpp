// Particle motion: the push, position advance and relocation of the particle model on a
// tetrahedral block, against a reference loop in the same run (a Boris push in the same
// uniform fields and a face-neighbour walk over precomputed face planes). At P processes each
// owns its runs of slots, as the store deals them, and the reference walks the same slots. The
// same particles lie at random slots, in element order, or in element order with each process
// holding one band of elements (see motionCase). Both sides are timed between barriers, so a
// time is the slowest process's. A particle that leaves the mesh is dropped after
// its step on both sides, as the model's boundary pass does. "ns_per_particle_step" is the model's
// wall time per particle-step of the whole set (of the particles still in the mesh), "x_reference" the model's time over the reference's,
// "grid_setup_share_20" the particle grid's set-up over itself plus 20 model steps;
// "renorm_slots_per_s" the rate at which the renormalisation writes slots; "bytes_per_slot"
// the shared store per slot; "push_max_over_mean" the slowest process's push time over the
// processes' mean (1: the work is shared evenly and runs evenly). On a shared machine run it as `mpirun --bind-to none -np P`: bound
// to the first cores, one or two processes share them with whatever else runs there.
#include <benchmark/benchmark.h>
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>

#include "BenchMpiMain.h"
#include "PicBlockModel.h"
#include "TetBlock.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "numerics/SpatialTree.h"
#include "numerics/TreeState.h"
#include "pic/MotionKernels.h"
#include "pic/PicState.h"
#include "pic/femPIC.h"

using namespace kirvo;

namespace {

struct MotionCase {
    std::unique_ptr<femRezedi> model;
    std::unique_ptr<femPIC> pic;
    // Reference: per element four outward planes (normal, point) and the element across each.
    std::vector<std::array<double, 24>> planes;
    std::vector<std::array<int, 4>> across;
    std::vector<double> x, y, z, vx, vy, vz;
    std::vector<int> element;
    std::uint64_t particles = 0;
    int layout = -1;
    double gridSetupSeconds = 0.0;
};

MotionCase& theCase() {
    static MotionCase c;
    return c;
}

MotionCase& motionCase(int n, int grid, std::uint64_t particles, int layout) {
    MotionCase& c = theCase();
    if (c.particles == particles && c.layout == layout && c.pic) {
        return c;
    }
    c.pic.reset();
    c.model.reset();
    const test::TetBlock block = test::makeTetBlock(n, 0.1, 42);
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kirvo_picmotion_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    std::ofstream(dir / "environmentsP.dat")
        << "Grid Counts " << grid << " " << grid << " " << grid << "\nEnv 1 " << particles
        << " 0 0 0 0\n"
        << "Maxwellian\nDensity 1e6\nTemperature 1\nKappa 1 0 1 1\n";
    c.model = std::make_unique<femRezedi>(-1);
    femRezedi& m = *c.model;
    const auto faces = bench::loadPicBlock(m, block);
    c.pic = std::make_unique<femPIC>(m);
    femPIC& pic = *c.pic;
    MPI_Barrier(MPI_COMM_WORLD);
    const auto g0 = std::chrono::steady_clock::now();
    pic.SetGridBox();
    pic.BuildGridMap();
    MPI_Barrier(MPI_COMM_WORLD);
    c.gridSetupSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - g0).count();
    pic.boxMinSide = block.size;
    // Reference planes: the face opposite each corner, normal pointing away from it.
    const std::size_t E = block.tets.size();
    c.planes.assign(E, {});
    c.across.assign(E, {-1, -1, -1, -1});
    for (std::size_t t = 0; t < E; ++t) {
        const auto& q = block.tets[t];
        for (int f = 0; f < 4; ++f) {
            std::array<int, 3> key{};
            int k = 0;
            for (int j = 0; j < 4; ++j) {
                if (j != f) {
                    key[static_cast<std::size_t>(k++)] = q[static_cast<std::size_t>(j)];
                }
            }
            const auto P = [&](int i) { return block.nodes[static_cast<std::size_t>(i)]; };
            const motion::Vec3 a{P(key[0])[0], P(key[0])[1], P(key[0])[2]};
            const motion::Vec3 b{P(key[1])[0], P(key[1])[1], P(key[1])[2]};
            const motion::Vec3 d{P(key[2])[0], P(key[2])[1], P(key[2])[2]};
            const motion::Vec3 o{P(q[static_cast<std::size_t>(f)])[0], P(q[static_cast<std::size_t>(f)])[1],
                                 P(q[static_cast<std::size_t>(f)])[2]};
            motion::Vec3 nrm = motion::cross({b[0] - a[0], b[1] - a[1], b[2] - a[2]},
                                             {d[0] - a[0], d[1] - a[1], d[2] - a[2]});
            if (motion::dot(nrm, {o[0] - a[0], o[1] - a[1], o[2] - a[2]}) > 0.0) {
                nrm = {-nrm[0], -nrm[1], -nrm[2]};
            }
            auto& pl = c.planes[t];
            for (std::size_t i = 0; i < 3; ++i) {
                pl[static_cast<std::size_t>(6 * f) + i] = nrm[i];
                pl[static_cast<std::size_t>(6 * f) + 3 + i] = a[i];
            }
            std::sort(key.begin(), key.end());
            for (int owner : faces.at(key)) {
                if (owner != static_cast<int>(t)) {
                    c.across[t][static_cast<std::size_t>(f)] = owner;
                }
            }
        }
    }
    // Particles at random points of random elements, 1 eV electrons in random directions: the
    // same set at every process count (every process draws them all, each keeps its own). Slot
    // order is the draw's (layout 0: each slot's element at random, every process's particles
    // spread over the whole mesh) or the draw ordered by element, as the renormalisation lays
    // out the population it writes (layout 1: the same particles, each process's runs of slots
    // covering runs of elements).
    std::mt19937_64 g(7);
    picRandomEngine.seed(11);
    auto& st = pic.store;
    const double speed = motion::KineticSpeed(motion::ThermalEnergy(1.0), motion::electronMass);
    struct Drawn {
        int e;
        femPIC::Vec3 x;
        motion::Vec3 d;
    };
    std::vector<Drawn> drawn(static_cast<std::size_t>(particles));
    for (auto& p : drawn) {
        p.e = static_cast<int>(g() % E);
        p.x = pic.RandomPointInElement(p.e);
        std::normal_distribution<double> nd;
        p.d = {nd(g), nd(g), nd(g)};
    }
    if (layout >= 1) {
        std::stable_sort(drawn.begin(), drawn.end(),
                         [](const Drawn& a, const Drawn& b) { return a.e < b.e; });
    }
    // Layout 2: the element-ordered draw dealt so that each process's own slots, in slot
    // order, hold one contiguous band of elements (process 0 the first, and so on), as if
    // particles followed their elements' owners. At one process it is layout 1.
    std::vector<std::size_t> drawnAt(static_cast<std::size_t>(particles));
    for (std::size_t s = 0; s < drawnAt.size(); ++s) {
        drawnAt[s] = s;
    }
    if (layout == 2) {
        int size = 1;
        MPI_Comm_size(MPI_COMM_WORLD, &size);
        const std::uint64_t run = st.ownBlock();
        std::size_t next = 0;
        for (int p = 0; p < size; ++p) {
            for (std::uint64_t s = 0; s < particles; ++s) {
                if (static_cast<int>((s / run) % static_cast<std::uint64_t>(size)) == p) {
                    drawnAt[static_cast<std::size_t>(s)] = next++;
                }
            }
        }
    }
    for (std::uint64_t s = 0; s < particles; ++s) {
        if (!st.owns(s)) {
            continue;
        }
        const Drawn& p = drawn[drawnAt[static_cast<std::size_t>(s)]];
        const int e = p.e;
        const femPIC::Vec3& x = p.x;
        const motion::Vec3& d = p.d;
        const double l = motion::norm(d);
        pic.rankParticles.insert(s);
        const std::size_t i = static_cast<std::size_t>(s);
        (*st.onoff)[i] = 1;
        (*st.kenv)[i] = 0;
        (*st.elemnow)[i] = e;
        (*st.densFrac)[i] = 1.0;
        (*st.mass)[i] = motion::electronMass;
        (*st.rezedi)[i] = -motion::elementaryCharge;
        (*st.beta)[i] = 1.0;
        (*st.xpos)[i] = x[0];
        (*st.ypos)[i] = x[1];
        (*st.zpos)[i] = x[2];
        (*st.xvel)[i] = speed * d[0] / l;
        (*st.yvel)[i] = speed * d[1] / l;
        (*st.zvel)[i] = speed * d[2] / l;
    }
    MPI_Barrier(MPI_COMM_WORLD);
    // The reference's copy of this process's slots.
    c.x.clear();
    c.y.clear();
    c.z.clear();
    c.vx.clear();
    c.vy.clear();
    c.vz.clear();
    c.element.clear();
    for (std::uint64_t s = 0; s < particles; ++s) {
        if (st.owns(s)) {
            const std::size_t i = static_cast<std::size_t>(s);
            c.x.push_back((*st.xpos)[i]);
            c.y.push_back((*st.ypos)[i]);
            c.z.push_back((*st.zpos)[i]);
            c.vx.push_back((*st.xvel)[i]);
            c.vy.push_back((*st.yvel)[i]);
            c.vz.push_back((*st.zvel)[i]);
            c.element.push_back((*st.elemnow)[i]);
        }
    }
    pic.slotCount = particles;
    pic.rangeBegin = 0;
    pic.rangeEnd = particles;
    pic.activeEnvironments.assign(1, true);
    // A step that moves a particle by about a tenth of a cell.
    picEnvironmentTimeSteps.assign(1, 0.1 * block.size / n / speed);
    picBackgroundOn = true;
    picBackgroundValues = {1.0, 0.0, 0.0, 0.0, 0.0, 1e-5};
    c.particles = particles;
    c.layout = layout;
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(dir);
    return c;
}

// The reference: Boris push in the uniform fields, a straight move, a walk across the face
// whose plane the point is furthest outside of.
void referenceStep(MotionCase& c, double dt) {
    const double qm = -motion::elementaryCharge / motion::electronMass;
    const auto& F = picBackgroundValues;
    const double h = 0.5 * qm * dt;
    const motion::Vec3 t{h * F[3], h * F[4], h * F[5]};
    const double t2 = motion::dot(t, t);
    const motion::Vec3 s{2 * t[0] / (1 + t2), 2 * t[1] / (1 + t2), 2 * t[2] / (1 + t2)};
    for (std::size_t i = 0; i < c.x.size(); ++i) {
        // A particle that left the mesh is gone, as the model's are (see BM_PicMotion).
        if (c.element[i] < 0) {
            continue;
        }
        motion::Vec3 v{c.vx[i] + h * F[0], c.vy[i] + h * F[1], c.vz[i] + h * F[2]};
        const motion::Vec3 vp = motion::cross(v, t);
        const motion::Vec3 w{v[0] + vp[0], v[1] + vp[1], v[2] + vp[2]};
        const motion::Vec3 ws = motion::cross(w, s);
        v = {v[0] + ws[0] + h * F[0], v[1] + ws[1] + h * F[1], v[2] + ws[2] + h * F[2]};
        c.vx[i] = v[0];
        c.vy[i] = v[1];
        c.vz[i] = v[2];
        c.x[i] += v[0] * dt;
        c.y[i] += v[1] * dt;
        c.z[i] += v[2] * dt;
        int e = c.element[i];
        for (int step = 0; step < 16 && e >= 0; ++step) {
            const auto& pl = c.planes[static_cast<std::size_t>(e)];
            double worst = 0.0;
            int exit = -1;
            for (int f = 0; f < 4; ++f) {
                const double* q = pl.data() + 6 * f;
                const double d = (c.x[i] - q[3]) * q[0] + (c.y[i] - q[4]) * q[1] + (c.z[i] - q[5]) * q[2];
                if (d > worst) {
                    worst = d;
                    exit = f;
                }
            }
            if (exit < 0) {
                break;
            }
            e = c.across[static_cast<std::size_t>(e)][static_cast<std::size_t>(exit)];
        }
        c.element[i] = e;
    }
}

// Arguments: cells per side of the block (26: 105456 tetrahedra), grid cells per axis,
// particles, slot layout (0: slots at random elements, 1: slots in element order, 2: each
// process's slots in element order over its own band of elements).
void BM_PicMotion(benchmark::State& state) {
    MotionCase& c = motionCase(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                               static_cast<std::uint64_t>(state.range(2)),
                               static_cast<int>(state.range(3)));
    femPIC& pic = *c.pic;
    const double dt = picEnvironmentTimeSteps[0];
    double modelSeconds = 0.0;
    double referenceSeconds = 0.0;
    // This process's time in the push, and in the position advance with the relocation.
    double stage[2] = {0.0, 0.0};
    // Model and reference steps alternate, so that a disturbance of the loaded machine falls
    // on both alike. A particle that leaves the mesh is gone after its step on both sides, as
    // the sub-step's boundary pass removes or re-places the model's in the same sub-step; the
    // rates count the particle-steps of the particles still in, on each side.
    auto& st = pic.store;
    double steps[2] = {0.0, 0.0};
    for (auto _ : state) {
        for (std::uint64_t q = 0; q < c.particles; ++q) {
            steps[0] += st.owns(q) && (*st.onoff)[static_cast<std::size_t>(q)] != 0 ? 1.0 : 0.0;
        }
        for (const int e : c.element) {
            steps[1] += e >= 0 ? 1.0 : 0.0;
        }
        MPI_Barrier(MPI_COMM_WORLD);
        const auto t0 = std::chrono::steady_clock::now();
        pic.Push();
        const auto tA = std::chrono::steady_clock::now();
        pic.MoveAndLocate();
        const auto tB = std::chrono::steady_clock::now();
        stage[0] += std::chrono::duration<double>(tA - t0).count();
        stage[1] += std::chrono::duration<double>(tB - tA).count();
        MPI_Barrier(MPI_COMM_WORLD);
        const auto t1 = std::chrono::steady_clock::now();
        referenceStep(c, dt);
        MPI_Barrier(MPI_COMM_WORLD);
        const auto t2 = std::chrono::steady_clock::now();
        modelSeconds += std::chrono::duration<double>(t1 - t0).count();
        referenceSeconds += std::chrono::duration<double>(t2 - t1).count();
        for (std::uint64_t q = 0; q < c.particles; ++q) {
            const auto i = static_cast<std::size_t>(q);
            if (st.owns(q) && (*st.onoff)[i] != 0 && (*st.elemnow)[i] < 0) {
                (*st.onoff)[i] = 0;
            }
        }
    }
    // Particle-steps of the whole set, on each side.
    MPI_Allreduce(MPI_IN_PLACE, steps, 2, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    const double iterations = static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<std::int64_t>(steps[0]));
    state.counters["particle_steps_per_s"] = steps[0] / modelSeconds;
    state.counters["ns_per_particle_step"] = 1e9 * modelSeconds / steps[0];
    state.counters["x_reference"] = (modelSeconds / steps[0]) / (referenceSeconds / steps[1]);
    // The root's stages per particle-step of the whole set, and the slots that left the mesh
    // (over all processes).
    state.counters["push_ns"] = 1e9 * stage[0] / steps[0];
    state.counters["move_locate_ns"] = 1e9 * stage[1] / steps[0];
    // The slowest process's push time over the mean of them (the push has no barrier inside):
    // how unevenly the processes' shares of the work run.
    double busy = stage[0];
    double busyMax = busy;
    MPI_Allreduce(MPI_IN_PLACE, &busyMax, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, &busy, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    int processes = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &processes);
    state.counters["push_max_over_mean"] = busy > 0.0 ? busyMax * processes / busy : 0.0;
    double lost = 0.0;
    for (std::uint64_t q = 0; q < c.particles; ++q) {
        lost += st.owns(q) && (*st.onoff)[static_cast<std::size_t>(q)] == 0 ? 1.0 : 0.0;
    }
    MPI_Allreduce(MPI_IN_PLACE, &lost, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    state.counters["lost_slots"] = lost;
    state.counters["grid_setup_share_20"] =
        c.gridSetupSeconds / (c.gridSetupSeconds + 20.0 * modelSeconds / iterations);
    state.counters["bytes_per_slot"] =
        static_cast<double>(pic.store.segmentBytes()) / static_cast<double>(pic.store.capacity());
}

// Renormalisation: slots written per second from uniform moments.
void BM_PicRenormalize(benchmark::State& state) {
    MotionCase& c = motionCase(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                               static_cast<std::uint64_t>(state.range(2)),
                               static_cast<int>(state.range(3)));
    femPIC& pic = *c.pic;
    femRezedi& m = *c.model;
    const std::size_t E = m.elements.size();
    const auto rows = std::vector<std::vector<double>>(2, std::vector<double>(E, 0.0));
    m.picDensity = m.picEnergyContent = m.picMomentumX = m.picMomentumY = m.picMomentumZ = rows;
    for (std::size_t e = 0; e < E; ++e) {
        m.picDensity[1][e] = 1e6;
        m.picEnergyContent[1][e] = 1e6 * m.GetVolume(static_cast<int>(e)) * motion::ThermalEnergy(1.0);
    }
    pic.sourceParticlesPerElement = {static_cast<std::int32_t>(2 * ((c.particles / E) / 2 + 1))};
    std::uint64_t written = 0;
    for (auto _ : state) {
        pic.Renormalize();
        written += pic.slotCount;
    }
    state.counters["renorm_slots_per_s"] =
        benchmark::Counter(static_cast<double>(written), benchmark::Counter::kIsRate);
}

} // namespace

// Fixed iteration counts: every process runs the same steps between the same barriers.
// The fourth argument is the slot layout (see motionCase).
BENCHMARK(BM_PicMotion)
    ->Args({26, 100, 1000000, 0})
    ->Args({26, 100, 1000000, 1})
    ->Args({26, 100, 1000000, 2})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PicRenormalize)
    ->Args({26, 100, 1000000, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The model goes while MPI and the shared segment are still up.
    return bench::runBenchmarks(argc, argv, "picmotion", {}, true, [] {
        theCase().pic.reset();
        theCase().model.reset();
    });
}
