// The stand-in kinetics library (see KineticsStandin.h); left out when a vendor library is
// linked instead.
#ifndef KIRVO_VENDOR_KINETICS

#include "platform/kinetics/KineticsStandin.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kinetics/Kinetics.h"

namespace {

constexpr double gasConstant = 8.314462618e7; // erg/(mol K)
constexpr double avogadro = 6.02214076e23;
constexpr long stepCap = 10000000;

struct Species {
    std::string name;
    double weight = 0.0;   // g/mol
    double enthalpy = 0.0; // erg/mol
};

struct Reaction {
    std::vector<std::pair<int, double>> reactants; // species, coefficient
    std::vector<std::pair<int, double>> products;
    double k0 = 0.0;
    double beta = 0.0;
    double activation = 0.0; // erg/mol
};

struct Material {
    std::string name;
    int sites = 0;
    int bulk = 0;
};

struct ChemSet {
    std::vector<Species> species;
    std::vector<Reaction> reactions;
    std::vector<Material> materials;
    int electron = -1;
};

struct Library {
    std::vector<ChemSet> sets;
    std::vector<std::string> errors;
    std::string diagnostics;
    bool setUp = false;
    bool workArrays = false;
    // Batch inputs of the next calculation.
    int set = -1;
    double endTime = 0.0;
    double temperature = 0.0;
    double pressure = 0.0;
    std::vector<double> massFractions;
    std::vector<double> siteFractions;
    double electronTemperature = 0.0; // K
    double initialStep = 1e-10;
    double maximumStep = 5e-7;
    bool nonnegative = false;
    // Results of the last calculation.
    std::vector<double> endState;
    std::vector<double> rates;
    long steps = 0;
    bool solved = false;
};

Library& lib() {
    static Library l;
    return l;
}

void fail(const std::string& message) {
    auto& l = lib();
    l.errors.push_back(message);
    if (!l.diagnostics.empty()) {
        std::ofstream d(l.diagnostics, std::ios::app);
        d << "ERROR: " << message << '\n';
    }
}

const ChemSet* currentSet(int index, const char* call) {
    auto& l = lib();
    if (index < 0 || static_cast<std::size_t>(index) >= l.sets.size()) {
        std::ostringstream s;
        s << call << ": no chemistry set " << index;
        fail(s.str());
        return nullptr;
    }
    return &l.sets[static_cast<std::size_t>(index)];
}

std::string trimComment(const std::string& line) {
    const auto cut = line.find_first_of("!#");
    return cut == std::string::npos ? line : line.substr(0, cut);
}

bool parseNumber(const std::string& token, double& value) {
    std::istringstream in(token);
    in >> value;
    return !in.fail() && in.eof() && std::isfinite(value);
}

// One side of a reaction: "2 A + B".
bool parseSide(const std::string& text, const std::map<std::string, int>& index,
               std::vector<std::pair<int, double>>& out, std::string& bad) {
    std::istringstream in(text);
    std::string token;
    double coefficient = 1.0;
    bool expectSpecies = true;
    while (in >> token) {
        if (token == "+") {
            if (expectSpecies) {
                bad = token;
                return false;
            }
            expectSpecies = true;
            coefficient = 1.0;
            continue;
        }
        if (!expectSpecies) {
            bad = token;
            return false;
        }
        double c = 0.0;
        if (parseNumber(token, c)) {
            if (!(c > 0.0)) {
                bad = token;
                return false;
            }
            coefficient = c;
            continue;
        }
        const auto it = index.find(token);
        if (it == index.end()) {
            bad = token;
            return false;
        }
        out.emplace_back(it->second, coefficient);
        expectSpecies = false;
    }
    if (expectSpecies) {
        bad = text;
        return false;
    }
    return true;
}

bool readMechanism(const std::string& file, ChemSet& set) {
    std::ifstream in(file);
    if (!in) {
        fail("cannot open the gas mechanism file '" + file + "'");
        return false;
    }
    std::map<std::string, int> index;
    std::string line;
    int number = 0;
    enum { none, species, reactions } section = none;
    const auto bad = [&](const std::string& what, const std::string& value) {
        std::ostringstream s;
        s << file << " line " << number << ": " << what << " '" << value << "'";
        fail(s.str());
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        const std::string text = trimComment(line);
        std::istringstream words(text);
        std::string first;
        if (!(words >> first)) {
            continue;
        }
        if (first == "SPECIES") {
            section = species;
            continue;
        }
        if (first == "REACTIONS") {
            section = reactions;
            continue;
        }
        if (first == "END") {
            section = none;
            continue;
        }
        if (section == species) {
            std::string w, h, extra;
            Species s{first, 0.0, 0.0};
            if (!(words >> w >> h) || (words >> extra)) {
                return bad("species line wants name, weight and enthalpy, not", text);
            }
            if (!parseNumber(w, s.weight) || !(s.weight > 0.0)) {
                return bad("molecular weight of " + first + " is not a positive number:", w);
            }
            if (!parseNumber(h, s.enthalpy)) {
                return bad("enthalpy of " + first + " is not a number:", h);
            }
            if (index.count(first) != 0) {
                return bad("species given twice:", first);
            }
            index[first] = static_cast<int>(set.species.size());
            if (first == "E") {
                set.electron = static_cast<int>(set.species.size());
            }
            set.species.push_back(s);
        } else if (section == reactions) {
            const auto arrow = text.find("->");
            if (arrow == std::string::npos) {
                return bad("reaction has no '->':", text);
            }
            std::istringstream right(text.substr(arrow + 2));
            std::vector<std::string> tokens;
            std::string t;
            while (right >> t) {
                tokens.push_back(t);
            }
            if (tokens.size() < 4) {
                return bad("reaction wants products and k0, beta, Ea:", text);
            }
            Reaction r;
            const std::size_t p = tokens.size() - 3;
            if (!parseNumber(tokens[p], r.k0) || r.k0 < 0.0) {
                return bad("k0 is not a number at or above 0:", tokens[p]);
            }
            if (!parseNumber(tokens[p + 1], r.beta)) {
                return bad("beta is not a number:", tokens[p + 1]);
            }
            if (!parseNumber(tokens[p + 2], r.activation)) {
                return bad("Ea is not a number:", tokens[p + 2]);
            }
            std::string products;
            for (std::size_t i = 0; i < p; ++i) {
                products += tokens[i] + " ";
            }
            std::string which;
            if (!parseSide(text.substr(0, arrow), index, r.reactants, which)) {
                return bad("reactants: unknown species or misplaced token", which);
            }
            if (!parseSide(products, index, r.products, which)) {
                return bad("products: unknown species or misplaced token", which);
            }
            set.reactions.push_back(r);
        } else {
            return bad("line outside SPECIES and REACTIONS:", text);
        }
    }
    if (set.species.empty()) {
        fail(file + ": no species");
        return false;
    }
    return true;
}

bool readMaterials(const std::string& file, ChemSet& set) {
    std::ifstream in(file);
    if (!in) {
        fail("cannot open the surface mechanism file '" + file + "'");
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(trimComment(line));
        std::string key;
        if (!(words >> key)) {
            continue;
        }
        Material m;
        std::string extra;
        if (key != "MATERIAL" || !(words >> m.name >> m.sites >> m.bulk) || (words >> extra) ||
            m.sites < 0 || m.bulk < 0) {
            std::ostringstream s;
            s << file << " line " << number << ": wants MATERIAL name sites bulk, not '"
              << line << "'";
            fail(s.str());
            return false;
        }
        set.materials.push_back(m);
    }
    return true;
}

void writeFile(const std::string& name, const std::string& text) {
    if (name.empty()) {
        return;
    }
    std::ofstream out(name, std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        fail("cannot write '" + name + "'");
    }
}

std::string describe(const ChemSet& set) {
    std::ostringstream s;
    s.precision(17);
    s << "species " << set.species.size() << '\n';
    for (const auto& sp : set.species) {
        s << sp.name << ' ' << sp.weight << ' ' << sp.enthalpy << '\n';
    }
    s << "reactions " << set.reactions.size() << '\n';
    for (const auto& r : set.reactions) {
        for (const auto& [i, c] : r.reactants) {
            s << c << ' ' << set.species[static_cast<std::size_t>(i)].name << ' ';
        }
        s << "->";
        for (const auto& [i, c] : r.products) {
            s << ' ' << c << ' ' << set.species[static_cast<std::size_t>(i)].name;
        }
        s << "  " << r.k0 << ' ' << r.beta << ' ' << r.activation << '\n';
    }
    return s.str();
}

// Rates of production (mol/(cm^3 s)) at mass fractions y; also the fastest destruction
// frequency (1/s) and the density (g/cm^3).
void productionRates(const ChemSet& set, const std::vector<double>& y, double t, double p,
                     std::vector<double>& w, double& fastest, double& rho) {
    const std::size_t n = set.species.size();
    double inverseWeight = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        inverseWeight += std::max(y[i], 0.0) / set.species[i].weight;
    }
    rho = inverseWeight > 0.0 ? p / (gasConstant * t * inverseWeight) : 0.0;
    std::vector<double> c(n);
    for (std::size_t i = 0; i < n; ++i) {
        c[i] = rho * std::max(y[i], 0.0) / set.species[i].weight;
    }
    std::vector<double> loss(n, 0.0);
    w.assign(n, 0.0);
    for (const auto& r : set.reactions) {
        const double k = r.k0 * std::pow(t, r.beta) * std::exp(-r.activation / (gasConstant * t));
        double rate = k;
        for (const auto& [i, nu] : r.reactants) {
            rate *= std::pow(c[static_cast<std::size_t>(i)], nu);
        }
        for (const auto& [i, nu] : r.reactants) {
            w[static_cast<std::size_t>(i)] -= nu * rate;
            loss[static_cast<std::size_t>(i)] += nu * rate;
        }
        for (const auto& [i, nu] : r.products) {
            w[static_cast<std::size_t>(i)] += nu * rate;
        }
    }
    fastest = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (c[i] > 0.0) {
            fastest = std::max(fastest, loss[i] / c[i]);
        }
    }
}

// dY_i/dt at y.
std::vector<double> derivative(const ChemSet& set, const std::vector<double>& y, double t,
                               double p, double& fastest) {
    std::vector<double> w;
    double rho = 0.0;
    productionRates(set, y, t, p, w, fastest, rho);
    std::vector<double> d(y.size(), 0.0);
    if (rho > 0.0) {
        for (std::size_t i = 0; i < y.size(); ++i) {
            d[i] = set.species[i].weight * w[i] / rho;
        }
    }
    return d;
}

} // namespace

namespace kinetics::standin {

std::vector<double> lastMassFractions() { return lib().endState; }
long lastStepCount() { return lib().steps; }

} // namespace kinetics::standin

extern "C" {

void KINPreProcess(int* surfaceChemistry, int* /*option*/, const char* gasMechanism,
                   const char* surfaceMechanism, const char* /*thermoData*/,
                   const char* /*transportData*/, const char* gasLink, const char* surfaceLink,
                   const char* transportLink, const char* diagnostics, int* chemSet) {
    auto& l = lib();
    l.diagnostics = diagnostics != nullptr ? diagnostics : "";
    writeFile(l.diagnostics, "");
    ChemSet set;
    bool ok = gasMechanism != nullptr && readMechanism(gasMechanism, set);
    if (ok && surfaceChemistry != nullptr && *surfaceChemistry != 0) {
        ok = surfaceMechanism != nullptr && readMaterials(surfaceMechanism, set);
    }
    if (!ok) {
        set = ChemSet{};
    }
    const std::size_t errorsBefore = l.errors.size();
    writeFile(gasLink != nullptr ? gasLink : "", describe(set));
    std::ostringstream m;
    m << "materials " << set.materials.size() << '\n';
    for (const auto& mat : set.materials) {
        m << mat.name << ' ' << mat.sites << ' ' << mat.bulk << '\n';
    }
    writeFile(surfaceLink != nullptr ? surfaceLink : "", m.str());
    writeFile(transportLink != nullptr ? transportLink : "",
              "no transport data: the stand-in reactor is zero-dimensional\n");
    // A process whose own files cannot be written gets no chemistry set to work with.
    if (l.errors.size() != errorsBefore) {
        set = ChemSet{};
    }
    l.sets.push_back(set);
    *chemSet = static_cast<int>(l.sets.size()) - 1;
    if (!l.diagnostics.empty()) {
        std::ofstream d(l.diagnostics, std::ios::app);
        d << "chemistry set " << *chemSet << ": " << set.species.size() << " gas species, "
          << set.reactions.size() << " reactions, " << set.materials.size() << " materials\n";
    }
}

void KINSetUnitSystem(int* unitSystem) {
    if (*unitSystem != 1) {
        fail("only the CGS unit system (1) is offered");
    }
}

void KINGetChemistrySizes(int* chemSet, int* sizes8) {
    std::fill(sizes8, sizes8 + 8, 0);
    if (const ChemSet* s = currentSet(*chemSet, "KINGetChemistrySizes")) {
        sizes8[1] = static_cast<int>(s->species.size());
        sizes8[3] = static_cast<int>(s->materials.size());
        sizes8[4] = static_cast<int>(s->reactions.size());
    }
}

void KINGetMaterialSizes(int* chemSet, int* material, int* sizes4) {
    std::fill(sizes4, sizes4 + 4, 0);
    if (const ChemSet* s = currentSet(*chemSet, "KINGetMaterialSizes")) {
        if (*material >= 0 && static_cast<std::size_t>(*material) < s->materials.size()) {
            const auto& m = s->materials[static_cast<std::size_t>(*material)];
            sizes4[0] = m.sites;
            sizes4[1] = m.bulk;
        } else {
            fail("KINGetMaterialSizes: no material " + std::to_string(*material));
        }
    }
}

void KINAll0D_Setup(int* chemSet, int*, int*, int*, int*, int*, int, int*) {
    if (currentSet(*chemSet, "KINAll0D_Setup") != nullptr) {
        lib().setUp = true;
    }
}

void KINAll0D_SetupWorkArrays(int*, int* chemSet) {
    if (currentSet(*chemSet, "KINAll0D_SetupWorkArrays") != nullptr) {
        lib().workArrays = true;
    }
}

void KINAll0D_SetupBatchInputs(int* chemSet, double* endTime, double* temperature,
                               double* pressure, double*, double*, double*,
                               double* massFractions, double* siteFractions, double*) {
    auto& l = lib();
    l.set = *chemSet;
    l.endTime = *endTime;
    l.temperature = *temperature;
    l.pressure = *pressure;
    const ChemSet* s = currentSet(*chemSet, "KINAll0D_SetupBatchInputs");
    const std::size_t n = s != nullptr ? s->species.size() : 0;
    l.massFractions.assign(massFractions, massFractions + n);
    std::size_t sites = 0;
    if (s != nullptr) {
        for (const auto& m : s->materials) {
            sites += static_cast<std::size_t>(m.sites);
        }
    }
    if (siteFractions != nullptr) {
        l.siteFractions.assign(siteFractions, siteFractions + sites);
    } else {
        l.siteFractions.assign(sites, 0.0);
    }
}

void KINAll0D_SetHeatTransfer(double*, double*) {}

void KINAll0D_SetupPlasma(int*, double* electronTemperature, double*, double*, double*,
                          double*, double*, double*) {
    lib().electronTemperature = *electronTemperature;
}

void KINAll0D_SetPlasmaEtching(int*) {}
void KINAll0D_SetSurfaceTemperature(int*, double*) {}
void KINAll0D_SetIonEnergy(int*, double*) {}
void KINAll0D_SetSheathLossFactor(int*, double*) {}
void KINAll0D_SetBiasPower(int*, double*) {}
void KINAll0D_SetBohmFactor(int*, double*) {}

void KINAll0D_SetTransientSolver(double*, double*, int* forceNonnegative) {
    lib().nonnegative = *forceNonnegative != 0;
}

void KINAll0D_SetSolverInitialStepTime(double* step) { lib().initialStep = *step; }
void KINAll0D_SetSolverMaximumStepTime(double* step) { lib().maximumStep = *step; }
void KINAll0D_SuppressOutput() {}
void KINAll0D_CalculateROP() {}

void KINAll0D_Calculate(int* chemSet) {
    auto& l = lib();
    l.solved = false;
    l.steps = 0;
    if (!l.setUp || !l.workArrays) {
        fail("KINAll0D_Calculate before KINAll0D_Setup and KINAll0D_SetupWorkArrays");
        return;
    }
    const ChemSet* s = currentSet(*chemSet, "KINAll0D_Calculate");
    if (s == nullptr) {
        return;
    }
    const double t = l.temperature;
    const double p = l.pressure;
    std::vector<double> y = l.massFractions;
    if (!(t > 0.0) || !(p > 0.0) || !std::isfinite(t) || !std::isfinite(p) ||
        !std::isfinite(l.endTime) || l.endTime < 0.0) {
        std::ostringstream m;
        m << "KINAll0D_Calculate: temperature " << t << " K, pressure " << p
          << " dyn/cm^2 and end time " << l.endTime << " s must be positive and finite";
        fail(m.str());
        return;
    }
    double time = 0.0;
    double h = l.initialStep > 0.0 ? l.initialStep : 1e-10;
    const double hMax = l.maximumStep > 0.0 ? l.maximumStep : l.endTime;
    const std::size_t n = y.size();
    std::vector<double> work(n);
    const auto axpy = [&](const std::vector<double>& d, double f) {
        for (std::size_t i = 0; i < n; ++i) {
            work[i] = y[i] + f * d[i];
        }
        return work;
    };
    while (time < l.endTime) {
        if (l.steps >= stepCap) {
            std::ostringstream m;
            m << "KINAll0D_Calculate: stopped after " << stepCap << " steps at " << time
              << " s of " << l.endTime << " s";
            fail(m.str());
            break;
        }
        double fastest = 0.0;
        const auto k1 = derivative(*s, y, t, p, fastest);
        double step = std::min(h, hMax);
        if (fastest > 0.0) {
            step = std::min(step, 0.05 / fastest);
        }
        if (time + step >= l.endTime || l.endTime - (time + step) < 1e-12 * l.endTime) {
            step = l.endTime - time;
        }
        double unused = 0.0;
        const auto k2 = derivative(*s, axpy(k1, 0.5 * step), t, p, unused);
        const auto k3 = derivative(*s, axpy(k2, 0.5 * step), t, p, unused);
        const auto k4 = derivative(*s, axpy(k3, step), t, p, unused);
        for (std::size_t i = 0; i < n; ++i) {
            y[i] += step / 6.0 * (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]);
            if (l.nonnegative && y[i] < 0.0) {
                y[i] = 0.0;
            }
        }
        time = time + step >= l.endTime ? l.endTime : time + step;
        h = 2.0 * step;
        ++l.steps;
    }
    l.endState = y;
    double fastest = 0.0;
    double rho = 0.0;
    productionRates(*s, y, t, p, l.rates, fastest, rho);
    l.solved = true;
}

void KINAll0D_GetDepositionThickness(double* thickness) {
    auto& l = lib();
    if (l.set < 0 || static_cast<std::size_t>(l.set) >= l.sets.size()) {
        return;
    }
    int bulk = 0;
    for (const auto& m : l.sets[static_cast<std::size_t>(l.set)].materials) {
        bulk += m.bulk;
    }
    std::fill(thickness, thickness + bulk, 0.0);
}

void KINAll0D_GetSpeciesROP(double* rates, double* extraRates) {
    auto& l = lib();
    if (l.set < 0 || static_cast<std::size_t>(l.set) >= l.sets.size()) {
        return;
    }
    const ChemSet& s = l.sets[static_cast<std::size_t>(l.set)];
    std::size_t total = s.species.size();
    if (!s.materials.empty()) {
        total += static_cast<std::size_t>(s.materials.back().sites + s.materials.back().bulk);
    }
    for (std::size_t i = 0; i < total; ++i) {
        rates[i] = l.solved && i < l.rates.size() ? l.rates[i] : 0.0;
        extraRates[i] = 0.0;
    }
}

void KINGetGasSpeciesEnthalpy(int* chemSet, double*, double* enthalpies) {
    if (const ChemSet* s = currentSet(*chemSet, "KINGetGasSpeciesEnthalpy")) {
        for (std::size_t i = 0; i < s->species.size(); ++i) {
            enthalpies[i] = s->species[i].enthalpy;
        }
    }
}

void KINGetGasMolecularWeights(int* chemSet, double* weights) {
    if (const ChemSet* s = currentSet(*chemSet, "KINGetGasMolecularWeights")) {
        for (std::size_t i = 0; i < s->species.size(); ++i) {
            weights[i] = s->species[i].weight;
        }
    }
}

void KINAll0D_GetSurfaceSolution(double* siteFractions) {
    const auto& l = lib();
    std::copy(l.siteFractions.begin(), l.siteFractions.end(), siteFractions);
}

void KINAll0D_GetPlasmaSolution(double* electronTemperature, double* electronDensity,
                                double* ionDensity) {
    auto& l = lib();
    *electronTemperature = l.electronTemperature / 11604.525;
    double ne = std::numeric_limits<double>::quiet_NaN();
    if (l.solved && l.set >= 0 && static_cast<std::size_t>(l.set) < l.sets.size()) {
        const ChemSet& s = l.sets[static_cast<std::size_t>(l.set)];
        if (s.electron >= 0) {
            std::vector<double> w;
            double fastest = 0.0;
            double rho = 0.0;
            productionRates(s, l.endState, l.temperature, l.pressure, w, fastest, rho);
            const auto e = static_cast<std::size_t>(s.electron);
            ne = rho * std::max(l.endState[e], 0.0) / s.species[e].weight * avogadro;
        }
    }
    *electronDensity = ne;
    *ionDensity = ne;
}

void KINFinish() {
    auto& l = lib();
    l.setUp = false;
    l.workArrays = false;
    l.solved = false;
}

const char* KINGetErrorMessages(int* index) {
    const auto& l = lib();
    if (*index < 0 || static_cast<std::size_t>(*index) >= l.errors.size()) {
        return nullptr;
    }
    return l.errors[static_cast<std::size_t>(*index)].c_str();
}

void KINEraseErrorMessages() { lib().errors.clear(); }

} // extern "C"

#endif // KIRVO_VENDOR_KINETICS
