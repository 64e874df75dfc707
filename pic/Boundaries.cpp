// Boundary events of moved particles: pass, reflect, replace or absorb, the removal of the
// absorbed ones and the density snapshot of the semi-equilibrium loop.
#include <cmath>
#include <ostream>

#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "numerics/SpatialTree.h"
#include "numerics/TreeState.h"
#include "pic/MotionKernels.h"
#include "pic/PicRandom.h"
#include "pic/PicState.h"
#include "pic/PicSupport.h"
#include "pic/femPIC.h"
#include "run/RunState.h"

namespace kirvo {

using namespace motion;

Vec3 RotateAboutAxis(const Vec3& v, const Vec3& k, double a) {
    const Vec3 kv = cross(k, v);
    const double kd = dot(k, v);
    const double c = std::cos(a);
    const double s = std::sin(a);
    return {v[0] * c + kv[0] * s + k[0] * kd * (1.0 - c), v[1] * c + kv[1] * s + k[1] * kd * (1.0 - c),
            v[2] * c + kv[2] * s + k[2] * kd * (1.0 - c)};
}

bool femPIC::AbsorbingVolume(int e, int k) const {
    if (e < 0 || rezedi->picBodyEnvironments.empty()) {
        return true;
    }
    const std::vector<int>* row = bodyRow(e);
    if (row == nullptr) {
        return true;
    }
    if (picLegacyFormat) {
        return row->size() == 1 && (*row)[0] == -2;
    }
    return static_cast<std::size_t>(k) < row->size() && (*row)[static_cast<std::size_t>(k)] == -9999;
}

int femPIC::ClassifyCrossing(std::uint64_t s) {
    const std::size_t i = static_cast<std::size_t>(s);
    const int a = (*store.elemwas)[i];
    const int b = (*store.elemnow)[i];
    const int k = (*store.kenv)[i];
    if (a == -1) {
        *logStream << "Error code: 602_22_A" << "\n";
        return 0;
    }
    if (b != -1) {
        if (volumeOf(b) == volumeOf(a)) {
            return 0;
        }
        const auto vb = static_cast<std::size_t>(volumeOf(b));
        if (vb < rezedi->volumeDefinitions.size() && rezedi->volumeDefinitions[vb].size() > 1) {
            const int material = rezedi->volumeDefinitions[vb][1];
            if (material >= 1 && static_cast<std::size_t>(material) <= rezedi->materials.size() &&
                rezedi->materials[static_cast<std::size_t>(material) - 1].size() > 1 &&
                rezedi->materials[static_cast<std::size_t>(material) - 1][1] <= 1e-20) {
                return 0;
            }
        }
    }
    const auto v = static_cast<std::size_t>(volumeOf(a));
    const int R = v < rezedi->picBodyModes.size() && rezedi->picBodyModes[v] == 1 ? 2 : 1;
    const double p = v < rezedi->picBodyValues.size() &&
                             static_cast<std::size_t>(k) < rezedi->picBodyValues[v].size()
                         ? rezedi->picBodyValues[v][static_cast<std::size_t>(k)]
                         : 0.0;
    const bool A = AbsorbingVolume(b, k);
    // Absorbed inside the mesh: the charge stays in the element it stopped in.
    const auto absorb = [&]() {
        if (rezedi->particlePIC && b != -1) {
            auto& deposit = rezedi->elementSourceRezedi;
            deposit.resize(rezedi->elements.size(), 0.0);
            deposit[static_cast<std::size_t>(b)] += (*store.rezedi)[i] / rezedi->GetVolume(b);
        }
        return 3;
    };
    if (p == 1.0 && A) {
        return absorb();
    }
    const double u = picdetail::uniform();
    if (u >= p) {
        return A ? R : 0;
    }
    if (b == -1) {
        return 3;
    }
    return A ? absorb() : 0;
}

bool femPIC::HandleBoundaryEvent(std::uint64_t s) {
    const int kind = ClassifyCrossing(s);
    lastEventClass = kind;
    if (kind == 0) {
        return true;
    }
    if (kind == 2) {
        replaceSet.insert(s);
        return true;
    }
    if (kind == 3) {
        escapedSet.insert(s);
        return false;
    }
    auto& st = store;
    const std::size_t i = static_cast<std::size_t>(s);
    const Vec3 P{(*st.xpos)[i], (*st.ypos)[i], (*st.zpos)[i]};
    const Vec3 Q{(*st.x1pos)[i], (*st.y1pos)[i], (*st.z1pos)[i]};
    int w = (*st.elemwas)[i];
    if (w < 0 || !BaseTree::in_element(elementTree.get(), Q[0], Q[1], Q[2], w)) {
        w = find_element(elementTree.get(), Q[0], Q[1], Q[2]);
    }
    int F = -1;
    for (int j = 1; j <= 4 && F == -1; ++j) {
        const double f = j / 6.0;
        F = LocateElement({f * Q[0] + (1 - f) * P[0], f * Q[1] + (1 - f) * P[1],
                           f * Q[2] + (1 - f) * P[2]});
    }
    if (F == -1) {
        F = w != -1 ? w : (*st.elemwas)[i];
    }
    if (F == -1) {
        *logStream << "Error code: 519_22_B" << "\n";
        return false;
    }
    const auto& faces = elementFaceLists[static_cast<std::size_t>(F)];
    const Vec3& C = elementCentroids[static_cast<std::size_t>(F)];
    const auto node = [&](int n) {
        const auto& x = rezedi->nodes[static_cast<std::size_t>(n)];
        return Vec3{x[0], x[1], x[2]};
    };
    const std::vector<int>* crossed = nullptr;
    for (const auto& face : faces) {
        Vec3 out{};
        if (SegmentCrossesTriangle(C, P, node(face[0]), node(face[1]), node(face[2]), out)) {
            crossed = &face;
            break;
        }
    }
    const Vec3 x = RandomPointInElement(F);
    (*st.xpos)[i] = x[0];
    (*st.ypos)[i] = x[1];
    (*st.zpos)[i] = x[2];
    (*st.elemnow)[i] = F;
    if (crossed == nullptr) {
        return true;
    }
    const Vec3 x1 = node((*crossed)[0]), x2 = node((*crossed)[1]), x3 = node((*crossed)[2]);
    Vec3 n = cross({x2[0] - x1[0], x2[1] - x1[1], x2[2] - x1[2]},
                   {x3[0] - x1[0], x3[1] - x1[1], x3[2] - x1[2]});
    const double nl = norm(n);
    for (double& a : n) {
        a /= nl;
    }
    const Vec3 vneg{-(*st.xvel)[i], -(*st.yvel)[i], -(*st.zvel)[i]};
    if (dot(vneg, n) < 0.0) {
        for (double& a : n) {
            a = -a;
        }
    }
    Vec3 vr = RotateAboutAxis(vneg, n, reflectionAngle);
    if (picSoftReflect) {
        const int k = (*st.kenv)[i];
        const EnvironmentSpecies& env = environments[static_cast<std::size_t>(k)];
        const double t = currentTime();
        double T = env.Temperature(t);
        if (env.Kappa(t) < 1.0) {
            if (env.ZetaGaussDensity(t) > 1e-12) {
                T = SampleGaussEnergy(k);
            } else if (env.ZetaPowerLawDensity(t) > 1e-12) {
                T = SamplePowerLawEnergy(k);
            }
        }
        const double speed = KineticSpeed(ThermalEnergy(T), RestMass(env.species, env.massMultiplier));
        const double now = norm(vr);
        if (now > 0.0) {
            for (double& a : vr) {
                a *= speed / now;
            }
        }
    }
    (*st.xvel)[i] = vr[0];
    (*st.yvel)[i] = vr[1];
    (*st.zvel)[i] = vr[2];
    return true;
}

void femPIC::RemoveEscaped() {
    for (const std::uint64_t s : escapedSet) {
        if (!rankParticles.count(s)) {
            continue;
        }
        const auto k = static_cast<std::size_t>((*store.kenv)[static_cast<std::size_t>(s)]);
        if (k < environmentCounts.size()) {
            environmentCounts[k] -= 1.0;
        }
        (*store.onoff)[static_cast<std::size_t>(s)] = 0;
        escapedCount += 1.0;
    }
}

void femPIC::SnapshotDensity() {
    const std::size_t elements = rezedi->elements.size();
    densitySnapshot.assign(elements, 0.0);
    const auto add = [&](std::size_t r) {
        for (std::size_t e = 0; e < elements; ++e) {
            densitySnapshot[e] += rezedi->picDensity[r][e];
        }
    };
    if (stabilityMode == 1 && picElectronEnvironment >= 0) {
        add(static_cast<std::size_t>(picElectronEnvironment) + 1);
    } else if (stabilityMode == 2) {
        for (std::size_t k = 0; k < environments.size(); ++k) {
            if (static_cast<int>(k) != picElectronEnvironment) {
                add(k + 1);
            }
        }
    } else if (stabilityMode == 3) {
        add(0);
    }
    picdetail::femBarrier();
    rezedi->picDensity.assign(environments.size() + 1, std::vector<double>(elements, 0.0));
}

} // namespace kirvo
