#include "radiation/PlumeSources.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "radiation/RadiationState.h"
#include "run/RunState.h"

namespace kirvo {

namespace {

using V3 = std::array<double, 3>;
constexpr double plumePi = 3.14159265;
constexpr double window = 0.314159265;

double dot3(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V3 cross3(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
V3 scale3(const V3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
V3 add3(const V3& a, const V3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

// The values of a number line: white-space tokens without the last, each read after its
// last '>'.
std::vector<double> numberLine(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> tokens;
    std::string t;
    while (in >> t) {
        tokens.push_back(t);
    }
    std::vector<double> v;
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        v.push_back(PlumeSources::TokenValue(tokens[i]));
    }
    return v;
}

// Line `number` (1-based) of the file, "" past its end.
std::string lineAt(const std::vector<std::string>& lines, std::size_t number) {
    return number >= 1 && number <= lines.size() ? lines[number - 1] : std::string();
}

} // namespace

double PlumeSources::TagValue(const std::string& line) {
    std::string s = line;
    if (const auto lt = s.rfind('<'); lt != std::string::npos) {
        s.erase(lt);
    }
    if (const auto gt = s.rfind('>'); gt != std::string::npos) {
        s.erase(0, gt + 1);
    }
    return std::strtod(s.c_str(), nullptr);
}

double PlumeSources::TokenValue(const std::string& token) {
    const auto gt = token.rfind('>');
    const std::string s = gt == std::string::npos ? token : token.substr(gt + 1);
    return std::strtod(s.c_str(), nullptr);
}

std::array<double, 3> PlumeSources::RotateAboutAxis(const std::array<double, 3>& v, const std::array<double, 3>& k,
                                                    double a) {
    return add3(add3(scale3(v, std::cos(a)), scale3(cross3(k, v), std::sin(a))),
                scale3(k, dot3(k, v) * (1.0 - std::cos(a))));
}

std::array<double, 3> PlumeSources::RotateByOrientation(const std::array<double, 3>& v, double a1, double a2) {
    return RotateAboutAxis(RotateAboutAxis(v, {0, 1, 0}, a1), {0, 0, 1}, a2);
}

std::array<double, 2> PlumeSources::Angles(const std::array<double, 3>& d) {
    const double x = d[0], y = d[1], z = d[2];
    const double rho = std::sqrt(x * x + y * y);
    const double m = std::sqrt(rho * rho + z * z);
    double phi = 0.0;
    if (rho == 0.0) {
        phi = 0.0;
    } else if (x == 0.0) {
        phi = std::asin(y / rho);
    } else if (y == 0.0) {
        phi = std::acos(x / rho);
    } else {
        phi = std::atan(y / x);
    }
    double theta = rho != 0.0 ? std::atan(rho / z) : std::acos(z / m);
    if ((std::cos(theta) < 0 && z > 0) || (std::cos(theta) > 0 && z < 0)) {
        theta += plumePi;
    }
    if ((std::sin(theta) * std::cos(phi) < 0 && x > 0) || (std::sin(theta) * std::cos(phi) > 0 && x < 0)) {
        phi += plumePi;
    }
    if ((std::sin(theta) * std::sin(phi) < 0 && y > 0) || (std::sin(theta) * std::sin(phi) > 0 && y < 0)) {
        phi += plumePi;
    }
    return {theta, phi};
}

PlumeSources::PlumeSources(std::ostream& log) : log_(log) {
    std::ifstream in("plume_spectrum.dat");
    if (!in.is_open()) {
        log_ << "Error opening plume_spectrum.dat" << std::endl;
        plumeOn = false;
        return;
    }
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        lines.push_back(l);
    }
    auto stream = [&](std::size_t n) { return std::istringstream(lineAt(lines, n)); };
    stream(2) >> xmlFileName;
    log_ << "\n******************************\nPlume XML File: " << xmlFileName << std::endl;
    stream(5) >> plumeStatistics;
    log_ << "Plume beamOn Statistics: " << plumeStatistics << std::endl;
    stream(8) >> atomicNumber;
    log_ << "Plume Atomic Number: " << atomicNumber << std::endl;
    stream(11) >> massNumber;
    log_ << "Plume Atomic Mass: " << massNumber << std::endl;
    stream(14) >> excitationEnergy;
    log_ << "Plume Excitation Energy: " << excitationEnergy << std::endl;
    {
        auto s = stream(17);
        s >> origin[0] >> origin[1] >> origin[2];
    }
    log_ << "Thruster Origin: " << origin[0] << " " << origin[1] << " " << origin[2] << std::endl;
    {
        auto s = stream(20);
        s >> orientation[0] >> orientation[1];
    }
    log_ << "Thruster Orientation: " << orientation[0] << " " << orientation[1] << std::endl;
    for (double& c : origin) {
        c /= 0.001;
    }
    restEnergy = massNumber * 931.5;
    plumeIonScaleFactor = 1.0;
    ReadPlumeXml();
}

void PlumeSources::ReadPlumeXml() {
    std::vector<std::string> lines;
    std::ifstream in(xmlFileName);
    if (!in.is_open()) {
        log_ << "Error: unable to open plume file" << std::endl;
    } else {
        for (std::string l; std::getline(in, l);) {
            lines.push_back(l);
        }
    }
    auto has = [](const std::string& l, const char* tag) { return l.find(tag) != std::string::npos; };
    auto at = [&](std::size_t k) { return k < lines.size() ? lines[k] : std::string(); };
    bool scaleSeen = false;
    bool inData = false;
    std::size_t secondStart = 0;
    std::string radiiLine, thetaLine, mainDensity, mainVelocity, exchangeDensity, exchangeVelocity;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const std::string& l = lines[k];
        if (!scaleSeen && has(l, "<EffectiveBeamIonCurrent>")) {
            scaleSeen = true;
            plumeIonScaleFactor = TagValue(l);
            log_ << "Ion Scale Factor: " << plumeIonScaleFactor << "\n******************************\n" << std::endl;
        }
        inData = inData || has(l, "PlumeData");
        if (!inData) {
            continue;
        }
        if (has(l, "RadiiValues")) {
            radiiLine = l;
        } else if (has(l, "ThetaValues")) {
            thetaLine = l;
        } else if (has(l, "<MainBeam>")) {
            hasMainBeam = true;
            mainDensity = at(k + 1);
            mainVelocity = at(k + 2);
        } else if (has(l, "<RezediExchange>")) {
            hasRezediExchange = true;
            exchangeDensity = at(k + 1);
            exchangeVelocity = at(k + 2);
        } else if (has(l, "<ScatteredBinned>")) {
            hasScatteredBinned = true;
            secondStart = k;
        }
    }
    int pair = -1;
    bool density = false;
    for (std::size_t k = secondStart; k < lines.size(); ++k) {
        const std::string& l = lines[k];
        if (has(l, "<DensityVelocityPair>")) {
            ++pair;
        } else if (has(l, "<Density>")) {
            density = true;
        } else if (has(l, "<Velocity3D>")) {
            density = false;
        } else if (has(l, "<double>")) {
            if (pair < 0 || pair > 4) {
                log_ << "problem in ScatterBin index" << std::endl;
                continue;
            }
            auto& list = density ? binnedDensity[static_cast<std::size_t>(pair)]
                                 : binnedVelocity[static_cast<std::size_t>(pair)];
            list.push_back(TagValue(l));
        }
    }
    radii = numberLine(radiiLine);
    for (double& r : radii) {
        r /= 0.001;
    }
    thetas = numberLine(thetaLine);
    mainBeamDensity = numberLine(mainDensity);
    mainBeamVelocity = numberLine(mainVelocity);
    rezediExchangeDensity = numberLine(exchangeDensity);
    rezediExchangeVelocity = numberLine(exchangeVelocity);
}

bool PlumeSources::TablesCoverCells() const {
    const std::size_t cells = radii.size() * thetas.size();
    auto covers = [&](const std::vector<double>& d, const std::vector<double>& v) {
        return d.size() >= cells && v.size() >= 3 * cells;
    };
    bool ok = true;
    if (hasMainBeam) {
        ok = ok && covers(mainBeamDensity, mainBeamVelocity);
    }
    if (hasRezediExchange) {
        ok = ok && covers(rezediExchangeDensity, rezediExchangeVelocity);
    }
    if (hasScatteredBinned) {
        for (std::size_t g = 0; g < 5; ++g) {
            ok = ok && covers(binnedDensity[g], binnedVelocity[g]);
        }
    }
    return ok;
}

void PlumeSources::AddToGps(TransportEngine& engine) {
    log_ << "adding plume sources..." << std::endl;
    if (!TablesCoverCells()) {
        log_ << "ERROR the plume tables of " << xmlFileName << " hold fewer values than the "
             << radii.size() << " x " << thetas.size() << " cells they serve: no plume sources are added"
             << std::endl;
        return;
    }
    const ParticleDef ion = MakeIon(1, massNumber, 1.0);
    const std::size_t nR = radii.size();
    const std::size_t nT = thetas.size();
    for (std::size_t i = 0; i < nR; ++i) {
        log_ << "plume sources fraction: " << static_cast<double>(i) / static_cast<double>(nR) << std::endl;
        const double dr = i == 0 ? radii[0] : radii[i] - radii[i - 1];
        for (std::size_t b = 0; b < nT; ++b) {
            const double dth = b == 0 ? thetas[0] : thetas[b] - thetas[b - 1];
            const std::size_t f = b + i * nT;
            for (int sample = 0; sample < 10; ++sample) {
                const double w = radii[i] * radii[i] * dr * std::sin(thetas[b]) * dth * 0.62831853;
                const int e = std::rand() % 1000;
                const double psi = e * 6.2831853 / 1000;
                const double r = radii[i];
                const double t = thetas[b];
                V3 p = {r * std::sin(t) * std::cos(psi), r * std::sin(t) * std::sin(psi), r * std::cos(t)};
                p = add3(RotateByOrientation(p, orientation[0], orientation[1]), origin);
                auto component = [&](const std::vector<double>& vel, const std::vector<double>& dens) {
                    V3 v = {vel[3 * f], vel[3 * f + 1], vel[3 * f + 2]};
                    v = RotateByOrientation(RotateByOrientation(v, 0.0, psi), orientation[0], orientation[1]);
                    const double speed = std::sqrt(dot3(v, v));
                    const double W = w * dens[f];
                    if (!(W > 0.0)) {
                        return;
                    }
                    const auto angles = Angles(scale3(v, -1.0));
                    pendingSources.push_back({W, p, speed / 3e8, angles[0], angles[1]});
                };
                if (hasMainBeam) {
                    component(mainBeamVelocity, mainBeamDensity);
                }
                if (hasRezediExchange) {
                    component(rezediExchangeVelocity, rezediExchangeDensity);
                }
                if (hasScatteredBinned) {
                    for (std::size_t g = 0; g < 5; ++g) {
                        component(binnedVelocity[g], binnedDensity[g]);
                    }
                }
            }
        }
    }
    const std::size_t n = pendingSources.size();
    // Fewer than 50 sources still report progress, at every source.
    const std::size_t interval = std::max<std::size_t>(1, n / 50);
    for (std::size_t k = 0; k < n; ++k) {
        const PlumeSourceRecord& rec = pendingSources[n - 1 - k];
        if (k % interval == 0) {
            log_ << "plume add fraction: " << static_cast<double>(k) / static_cast<double>(n) << std::endl;
        }
        plumeSourceWeights.push_back(rec.weight);
        SourceSettings s;
        s.intensity = rec.weight;
        s.particle = ion;
        s.centre = rec.position;
        s.energyType = "Mono";
        s.monoEnergy = (1.0 / std::sqrt(1.0 - rec.beta * rec.beta) - 1.0) * restEnergy;
        double phi = rec.phi;
        if (phi > 6.2831853) {
            phi -= 6.2831853;
        }
        if (phi < 0) {
            phi += 6.2831853;
        }
        s.angularType = "iso";
        s.minTheta = rec.theta - window;
        s.minPhi = phi - window;
        s.maxTheta = rec.theta + window;
        s.maxPhi = phi + window;
        engine.AddSource(s);
    }
    pendingSources.clear();
    log_ << "finished adding plume sources..." << std::endl;
}

void PlumeSources::SetIntensities(TransportEngine& engine) const {
    const int S = static_cast<int>(sourceIntensityList.size());
    for (std::size_t j = 0; j < plumeSourceWeights.size(); ++j) {
        engine.SetSourceIntensity(S + static_cast<int>(j), plumeSourceWeights[j]);
    }
}

void PlumeSources::BeamOn(TransportEngine& engine) const { engine.BeamOn(plumeStatistics); }

void PlumeSources::Mute(TransportEngine& engine) const {
    const int S = static_cast<int>(sourceIntensityList.size());
    for (std::size_t j = 0; j < plumeSourceWeights.size(); ++j) {
        engine.SetSourceIntensity(S + static_cast<int>(j), 1.0e-20);
    }
}

} // namespace kirvo
