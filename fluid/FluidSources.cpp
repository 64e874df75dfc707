// The five source vectors of every component: energy, momentum x, y, z and mass, from the
// volume sources, the chemistry rates, Joule heating, the field force on charged components
// and the "DFlux", "EFlux" and "DOpen" density boundaries.
#include "fluid/femFluid.h"

#include "fem/FEMStepperBase.h"
#include "model/femRezedi.h"
#include "pic/PicState.h"
#include "run/RunState.h"

namespace kirvo {
namespace {

constexpr double elementaryCharge = 1.60217662e-19; // C

// A negative rate may take at most half of the node's quantity in one fluid step.
double limitedRate(double rate, double quantity, double step) {
    // With rate = -8, step = 0.1 and quantity = 1 the change would be -0.8, so the rate returned
    // is -5, which removes 0.5. The first test lets positive rates through even if the quantity is
    // below zero.
    if (rate * step < 0.0 && rate * step < -0.5 * quantity) {
        return -0.5 * quantity / step;
    }
    return rate;
}

// Returns a pointer into the lists of m, or null when the component or the boundary has no entry;
// callers take null as nothing to add.
const femRezedi::KindMap* densityKinds(const femRezedi& m, int c, int boundary) {
    if (c < 0 || static_cast<std::size_t>(c) >= m.densityBoundaryKinds.size()) {
        return nullptr;
    }
    const auto& list = m.densityBoundaryKinds[static_cast<std::size_t>(c)];
    if (boundary < 0 || static_cast<std::size_t>(boundary) >= list.size()) {
        return nullptr;
    }
    return &list[static_cast<std::size_t>(boundary)];
}

} // namespace

void femFluid::UpdateBoundaryTerms() {
    barrier();
    if (rezediCoupling) {
        RezediDensityToField();
    }
    barrier();
    // BoundaryFluxTerms indexes this list by component, so it is sized before the loop.
    boundaryFlux.assign(static_cast<std::size_t>(componentCount), {});
    for (int c = 0; c < componentCount; ++c) {
        BoundaryFluxTerms(c);
    }
    barrier();
    const std::size_t n = rezedi.nodes.size();
    // The rates are cleared only after the loop has used them. Rates collected from here on count
    // in the next call, and clearing them earlier would drop the chemistry from the source
    // vectors.
    massRate.assign(static_cast<std::size_t>(componentCount), NodeVector(n, 0.0));
    heatRate.assign(static_cast<std::size_t>(componentCount), NodeVector(n, 0.0));
    barrier();
}

void femFluid::BoundaryFluxTerms(int c) {
    const std::size_t n = rezedi.nodes.size();
    const auto ci = static_cast<std::size_t>(c);
    auto& terms = boundaryFlux[ci];
    terms.fill(NodeVector(n, 0.0));
    // Accelerated steps leave zero vectors and return before the cycle sums are touched, so
    // cycleSourceSums keeps what the other steps gathered for the accelerated solves.
    if (accelerated) {
        return;
    }
    const double t = fluidTime;
    const double L = stepLength;
    const double mass =
        ci < rezedi.fluidParticleMass.size() ? rezedi.fluidParticleMass[ci] : 5.1e-26;
    const double charge =
        ci < rezedi.fluidParticleRezedi.size() ? rezedi.fluidParticleRezedi[ci] : 0.0;
    const double qm = charge * elementaryCharge / mass;
    const double joule = (charge * elementaryCharge) * (charge * elementaryCharge) / mass;

    // Node fields once per node: the volume loop visits each node many times.
    std::vector<std::array<double, 6>> field;
    // An empty field list doubles as the switch for the loop below: no stepper, or an uncharged
    // component without coupling, means no Joule heat and no force. Entries 0 to 2 come from
    // NodeValue, 3 to 5 from the magnetic field.
    if (stepper != nullptr && (charge != 0.0 || rezediCoupling)) {
        field.assign(n, {});
        for (std::size_t q = 0; q < n; ++q) {
            const int qi = static_cast<int>(q);
            for (int a = 0; a < 3; ++a) {
                field[q][static_cast<std::size_t>(a)] = stepper->NodeValue(qi, a + 1);
                field[q][static_cast<std::size_t>(a + 3)] = stepper->NodeMagneticField(qi, a + 1);
            }
        }
    }

    barrier();
    // The loop covers all elements and filters by row instead, so the process working on node p
    // collects the share of each element around it.
    for (std::size_t e = 0; e < rezedi.elements.size(); ++e) {
        const int ei = static_cast<int>(e);
        const int k = elementNodes(ei);
        const auto& nodes = rezedi.elements[e];
        const double* mAll = elementMass(ei);
        const double heat = rezedi.HeatSource(ei, c, t);
        const double vs[3] = {rezedi.VelocitySource(ei, 1, c, t),
                              rezedi.VelocitySource(ei, 2, c, t),
                              rezedi.VelocitySource(ei, 3, c, t)};
        for (int j = 0; j < k; ++j) {
            const int p = nodes[static_cast<std::size_t>(j)];
            if (!worksOnNode(p)) {
                continue;
            }
            const auto pu = static_cast<std::size_t>(p);
            for (int l = 0; l < k; ++l) {
                const auto q = static_cast<std::size_t>(nodes[static_cast<std::size_t>(l)]);
                // The element mass is a k by k block stored row by row. Summing M times the nodal
                // value over l applies that block to the source, which gives the right-hand side
                // the same weighting as the mass rows of the solves.
                const double M = mAll[j * k + l];
                // Limited at node q, where the rate and the temperature live, before the mass
                // weighting spreads it to row p.
                const double h = limitedRate(heatRate[ci][q], temperature[ci][q], L);
                double e2 = 0.0;
                std::array<double, 3> force = {0.0, 0.0, 0.0};
                if (!field.empty()) {
                    const auto& f = field[q];
                    e2 = f[0] * f[0] + f[1] * f[1] + f[2] * f[2];
                    if (rezediCoupling) {
                        const double vx = velocity[ci][0][q];
                        const double vy = velocity[ci][1][q];
                        const double vz = velocity[ci][2][q];
                        // Field plus velocity cross magnetic field, times charge over mass. With
                        // vy = 2 and f[5] = 3 the x part gains 6 and, for vx = 0, the y part gains
                        // nothing from f[5].
                        force = {(f[0] + vy * f[5] - vz * f[4]) * qm,
                                 (f[1] + vz * f[3] - vx * f[5]) * qm,
                                 (f[2] + vx * f[4] - vy * f[3]) * qm};
                    }
                }
                terms[energyTerm][pu] += M * (heat + h + joule * e2);
                for (std::size_t a = 0; a < 3; ++a) {
                    terms[1 + a][pu] += M * (vs[a] + force[a]);
                }
                const double r = limitedRate(massRate[ci][q], density[ci][q], L);
                terms[massTerm][pu] += M * r;
            }
        }
    }

    barrier();
    for (std::size_t f = 0; f < rezedi.boundaryFaces.size(); ++f) {
        const auto& face = rezedi.boundaryFaces[f];
        // The last entry of a face is its boundary index and the ones before it are nodes, so a
        // face needs at least two entries to carry a node.
        if (face.size() < 2) {
            continue;
        }
        const auto* kinds = densityKinds(rezedi, c, face.back());
        if (kinds == nullptr) {
            continue;
        }
        const int fi = static_cast<int>(f);
        const std::size_t k = face.size() - 1;
        const auto dflux = kinds->find("DFlux");
        // DFlux is added independently of the kinds below, so a face can have it together with
        // EFlux or DOpen. Between those two, EFlux wins.
        if (dflux != kinds->end()) {
            for (std::size_t i = 0; i < k; ++i) {
                if (!worksOnNode(face[i])) {
                    continue;
                }
                for (std::size_t j = 0; j < k; ++j) {
                    terms[massTerm][static_cast<std::size_t>(face[i])] +=
                        rezedi.FaceMass(static_cast<int>(i), static_cast<int>(j), fi) *
                        dflux->second;
                }
            }
        }
        if (kinds->contains("EFlux")) {
            // The particle flux tallies fill the table; without them, or without an electron
            // environment, the face adds nothing.
            const auto row = static_cast<std::size_t>(picElectronEnvironment + 1);
            // The environment index is tested before row is used, so row 0 is never read here.
            const double phi = picElectronEnvironment >= 0 && row < boundaryFaceFlux.size() &&
                                       f < boundaryFaceFlux[row].size()
                                   ? boundaryFaceFlux[row][f]
                                   : 0.0;
            for (std::size_t i = 0; i < k; ++i) {
                if (!worksOnNode(face[i])) {
                    continue;
                }
                for (std::size_t j = 0; j < k; ++j) {
                    terms[massTerm][static_cast<std::size_t>(face[i])] -=
                        phi * mass * rezedi.FaceMass(static_cast<int>(i), static_cast<int>(j), fi);
                }
            }
        } else if (kinds->contains("DOpen") && f < rezedi.faceNormals.size() &&
                   rezedi.faceNormals[f].size() >= 3) {
            const auto& nf = rezedi.faceNormals[f];
            for (std::size_t i = 0; i < k; ++i) {
                if (!worksOnNode(face[i])) {
                    continue;
                }
                for (std::size_t j = 0; j < k; ++j) {
                    const auto q = static_cast<std::size_t>(face[j]);
                    // Positive along the face normal, so flow in that direction removes mass and
                    // flow against it adds mass. With vn = 2, density 3 and a face mass of 0.5 the
                    // row loses 3.
                    const double vn = velocity[ci][0][q] * nf[0] + velocity[ci][1][q] * nf[1] +
                                      velocity[ci][2][q] * nf[2];
                    terms[massTerm][static_cast<std::size_t>(face[i])] -=
                        vn * rezedi.FaceMass(static_cast<int>(i), static_cast<int>(j), fi) *
                        density[ci][q];
                }
            }
        }
    }

    barrier();
    // Each process has filled just its own rows, so the sum over processes must come before the
    // cycle sums are updated; otherwise those would hold partial vectors.
    for (auto& term : terms) {
        SumOverProcesses(term);
    }
    for (int k = 0; k < termCount; ++k) {
        auto& sum = cycleSourceSums[ci][static_cast<std::size_t>(k)];
        const auto& term = terms[static_cast<std::size_t>(k)];
        // The second bound lets a cycle sum that is empty or shorter than the node list take only
        // what fits.
        for (std::size_t i = 0; i < n && i < sum.size(); ++i) {
            sum[i] += term[i];
        }
    }
    barrier();
}

} // namespace kirvo
