// Checks the result files of the field cases against their analytic solutions, and the
// results of two runs of one case against each other.
//
//   case_check charging DIR TAU AMPLITUDE D TOL
//       the mid-plane (z = D/2) potential of every femREZEDI_results.dat block, and the largest
//       potential of every simple_plot_fem.dat line, follow AMPLITUDE (1 - exp(-t/TAU))
//   case_check density DIR TAU RHO D TOL
//       the charge density (RezediDens) of every interior node (0 < z < D) of every
//       femREZEDI_results.dat block follows RHO (1 - exp(-t/TAU))
//   case_check relaxation DIR TAU V D TOL
//       at every interior node of every block phi - V z / D = -(V z / D) exp(-t/TAU) where the
//       table's seven digits resolve the deviation (at least 1e-3 of V z / D), and in the last
//       block every node's |E| is V / D
//   case_check capacitor DIR A B V TOL
//       in the last block every node's phi / V is f = (1/r - 1/B) / (1/A - 1/B), within TOL of
//       f where f > 0 and within TOL (of 1) on the outer sphere
//   case_check layers DIR V D RATIO TOL
//       two layers of thickness D/2 between phi = 0 at z = 0 and V at z = D, the lower one of
//       RATIO times the conductivity of the upper: in the last block every node's phi is the
//       steady state, linear in each layer and V / (1 + RATIO) at the interface, within TOL of
//       V; z from the case's rezedi.pts (the table rounds it to seven digits)
//   case_check same DIR1 DIR2 TOL
//       simple_plot_fem.dat and femREZEDI_results.dat agree to TOL relative
// Relative errors are measured against the analytic value; the exit status is 1 on a failure.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct NodeRow {
    int node = 0;
    double x = 0, y = 0, z = 0;
    double potential = 0;
    double e[3] = {0, 0, 0};
    double density = 0; // the RezediDens column: the projected charge density
};

struct Block {
    double time = 0;
    std::vector<NodeRow> rows;
};

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        std::cerr << "cannot open " << path << '\n';
        std::exit(1);
    }
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The node tables of femREZEDI_results.dat: "Current time: t", a header, then one row per
// node: node x y z Potential Ex Ey Ez ...
std::vector<Block> readNodeTables(const std::string& dir) {
    std::istringstream in(readAll(dir + "/femREZEDI_results.dat"));
    std::vector<Block> blocks;
    std::string line;
    int densityColumn = -1;
    while (std::getline(in, line)) {
        const auto at = line.find("Current time:");
        if (at != std::string::npos) {
            blocks.push_back({std::strtod(line.c_str() + at + 13, nullptr), {}});
            continue;
        }
        if (blocks.empty()) {
            continue;
        }
        std::istringstream w(line);
        std::vector<std::string> words;
        for (std::string word; w >> word;) {
            words.push_back(word);
        }
        if (!words.empty() && words[0] == "Node") {
            const auto it = std::find(words.begin(), words.end(), "RezediDens");
            densityColumn = it == words.end() ? -1 : static_cast<int>(it - words.begin());
            continue;
        }
        std::istringstream v(line);
        NodeRow r;
        if (v >> r.node >> r.x >> r.y >> r.z >> r.potential >> r.e[0] >> r.e[1] >> r.e[2]) {
            if (densityColumn >= 0 && static_cast<std::size_t>(densityColumn) < words.size()) {
                r.density = std::strtod(words[static_cast<std::size_t>(densityColumn)].c_str(),
                                        nullptr);
            }
            blocks.back().rows.push_back(r);
        }
    }
    if (blocks.empty()) {
        std::cerr << dir << "/femREZEDI_results.dat holds no node table\n";
        std::exit(1);
    }
    return blocks;
}

struct Worst {
    double error = 0;
    std::string where;
    void take(double e, const std::string& w) {
        if (!(e <= error)) { // NaN counts as the worst
            error = e;
            where = w;
        }
    }
};

int report(const char* what, const Worst& w, double tol) {
    std::printf("%s: largest error %.3e (%s), tolerance %.3e\n", what, w.error, w.where.c_str(),
                tol);
    return w.error <= tol ? 0 : 1;
}

std::string at(double t, const NodeRow& r) {
    std::ostringstream s;
    s << "t " << t << ", node " << r.node << " z " << r.z;
    return s.str();
}

int charging(const std::string& dir, double tau, double amplitude, double d, double tol) {
    int failed = 0;
    Worst table;
    int rows = 0;
    for (const auto& b : readNodeTables(dir)) {
        const double exact = amplitude * (1.0 - std::exp(-b.time / tau));
        for (const auto& r : b.rows) {
            if (std::abs(r.z - 0.5 * d) < 1e-9 * d) {
                table.take(std::abs(r.potential / exact - 1.0), at(b.time, r));
                ++rows;
            }
        }
    }
    std::printf("mid-plane rows checked: %d\n", rows);
    failed |= rows == 0 ? 1 : report("femREZEDI_results.dat mid-plane potential", table, tol);
    std::istringstream plot(readAll(dir + "/simple_plot_fem.dat"));
    Worst series;
    int lines = 0;
    double t = 0, low = 0, high = 0, average = 0;
    while (plot >> t >> low >> high >> average) {
        series.take(std::abs(high / (amplitude * (1.0 - std::exp(-t / tau))) - 1.0),
                    "t " + std::to_string(t));
        ++lines;
    }
    std::printf("simple_plot_fem.dat lines: %d, last t/tau %.4f\n", lines, t / tau);
    failed |= lines == 0 ? 1 : report("simple_plot_fem.dat largest potential", series, tol);
    return failed;
}

// The charging slab's charge density -div(eps grad phi) at the interior nodes: s tau at the
// steady state, reached as RHO (1 - exp(-t/TAU)).
int density(const std::string& dir, double tau, double rho, double d, double tol) {
    Worst interior;
    int rows = 0;
    for (const auto& b : readNodeTables(dir)) {
        const double exact = rho * (1.0 - std::exp(-b.time / tau));
        for (const auto& r : b.rows) {
            if (r.z > 1e-9 * d && r.z < d * (1 - 1e-9)) {
                interior.take(std::abs(r.density / exact - 1.0), at(b.time, r));
                ++rows;
            }
        }
    }
    std::printf("interior charge densities checked: %d\n", rows);
    return rows == 0 ? 1 : report("femREZEDI_results.dat interior RezediDens", interior, tol);
}

int relaxation(const std::string& dir, double tau, double v, double d, double tol) {
    const auto blocks = readNodeTables(dir);
    Worst decay;
    int counted = 0;
    double lastCounted = 0;
    for (const auto& b : blocks) {
        const double factor = std::exp(-b.time / tau);
        for (const auto& r : b.rows) {
            if (r.z > 1e-9 * d && r.z < d * (1 - 1e-9)) {
                const double laplace = v * r.z / d;
                const double deviation = (r.potential - laplace) / -laplace;
                if (std::abs(deviation) < 1e-3) {
                    continue;
                }
                decay.take(std::abs(deviation / factor - 1.0), at(b.time, r));
                ++counted;
                lastCounted = b.time;
            }
        }
    }
    std::printf("interior node values checked: %d, the last at t/tau %.4f\n", counted,
                lastCounted / tau);
    int failed =
        counted == 0 ? 1 : report("deviation from the Laplace profile / exp(-t/tau)", decay, tol);
    Worst field;
    const Block& last = blocks.back();
    for (const auto& r : last.rows) {
        const double e = std::sqrt(r.e[0] * r.e[0] + r.e[1] * r.e[1] + r.e[2] * r.e[2]);
        field.take(std::abs(e / (v / d) - 1.0), at(last.time, r));
    }
    std::printf("last block t/tau %.4f\n", last.time / tau);
    failed |= report("final |E| / (V/d)", field, tol);
    return failed;
}

// Node z coordinates of DIR/rezedi.pts in file order; the tables number the nodes from 0.
std::vector<double> nodeHeights(const std::string& dir) {
    std::istringstream in(readAll(dir + "/rezedi.pts"));
    std::vector<double> z;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        long id = 0, kind = 0;
        double x = 0, y = 0, h = 0;
        if (w >> id >> kind >> x >> y >> h) {
            z.push_back(h);
        }
    }
    return z;
}

int layers(const std::string& dir, double v, double d, double ratio, double tol) {
    const std::vector<Block> blocks = readNodeTables(dir);
    const Block& last = blocks.back();
    if (last.rows.empty()) {
        std::cerr << dir << "/femREZEDI_results.dat: the last block has no node rows\n";
        return 1;
    }
    const std::vector<double> heights = nodeHeights(dir);
    const double interface = v / (1.0 + ratio);
    Worst steady;
    for (const auto& r : last.rows) {
        if (r.node < 0 || static_cast<std::size_t>(r.node) >= heights.size()) {
            std::cerr << "node " << r.node << " is not in rezedi.pts\n";
            return 1;
        }
        const double z = heights[static_cast<std::size_t>(r.node)];
        const double exact = z <= 0.5 * d ? interface * z / (0.5 * d)
                                          : interface + (v - interface) * (z - 0.5 * d) / (0.5 * d);
        steady.take(std::abs(r.potential - exact) / v, at(last.time, r));
    }
    std::printf("last block at t %.4f, %zu nodes\n", last.time, last.rows.size());
    return report("|phi - steady state| / V", steady, tol);
}

int capacitor(const std::string& dir, double a, double b, double v, double tol) {
    const std::vector<Block> blocks = readNodeTables(dir);
    const Block& last = blocks.back();
    if (last.rows.empty()) {
        std::cerr << dir << "/femREZEDI_results.dat: the last block has no node rows\n";
        return 1;
    }
    Worst normalised;
    Worst relative;
    for (const auto& r : last.rows) {
        const double radius = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
        const double exact = (1 / radius - 1 / b) / (1 / a - 1 / b);
        const std::string where = "node " + std::to_string(r.node) + " r " + std::to_string(radius);
        normalised.take(std::abs(r.potential / v - exact), where);
        if (radius < b * (1 - 1e-6)) {
            relative.take(std::abs(r.potential / v / exact - 1.0), where);
        }
    }
    std::printf("nodes: %zu\n", last.rows.size());
    return report("phi / V against (1/r - 1/b) / (1/a - 1/b), relative", relative, tol) |
           report("phi / V - (1/r - 1/b) / (1/a - 1/b)", normalised, tol);
}

// The numbers of a file by line; a line's words that are not numbers must match exactly.
struct Table {
    std::vector<std::vector<std::string>> words;
};

Table words(const std::string& path) {
    std::istringstream in(readAll(path));
    Table t;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::vector<std::string> row;
        std::string word;
        while (w >> word) {
            row.push_back(word);
        }
        t.words.push_back(row);
    }
    return t;
}

bool number(const std::string& w, double& x) {
    char* end = nullptr;
    x = std::strtod(w.c_str(), &end);
    return end != w.c_str() && *end == '\0';
}

// Two numbers agree when their difference is within tol of the larger of them, or of the
// largest magnitude that their quantity takes in the block (a component that is zero up to
// round-off is measured against its field's size). Columns of one vector quantity (labels
// such as Ex, Ey, Ez) form one quantity; the columns come from the node table's header line.
int same(const std::string& a, const std::string& b, const std::string& file, double tol) {
    const Table ta = words(a + "/" + file);
    const Table tb = words(b + "/" + file);
    if (ta.words.size() != tb.words.size()) {
        std::printf("%s: %zu and %zu lines\n", file.c_str(), ta.words.size(), tb.words.size());
        return 1;
    }
    // Quantity of each column, from the last header line met ("Node x-location ...").
    std::vector<std::string> quantity;
    auto quantityOf = [&](std::size_t c) {
        if (c >= quantity.size()) {
            return std::to_string(c);
        }
        std::string q = quantity[c];
        if (q.size() == 2 && (q[1] == 'x' || q[1] == 'y' || q[1] == 'z')) {
            q.resize(1);
        }
        return q;
    };
    // Largest magnitude of each quantity in each block of lines (blocks start at a header).
    std::vector<std::size_t> blockOf(ta.words.size(), 0);
    std::vector<std::map<std::string, double>> scale(1);
    for (std::size_t i = 0; i < ta.words.size(); ++i) {
        const auto& row = ta.words[i];
        if (!row.empty() && row[0] == "Node") {
            quantity = row;
            scale.emplace_back();
        }
        blockOf[i] = scale.size() - 1;
        for (std::size_t c = 0; c < row.size(); ++c) {
            double x = 0, y = 0;
            if (number(row[c], x) && c < tb.words[i].size() && number(tb.words[i][c], y)) {
                double& s = scale.back()[quantityOf(c)];
                s = std::max({s, std::abs(x), std::abs(y)});
            }
        }
    }
    quantity.clear();
    double worst = 0;
    std::string where;
    long long compared = 0;
    for (std::size_t i = 0; i < ta.words.size(); ++i) {
        const auto& ra = ta.words[i];
        const auto& rb = tb.words[i];
        if (!ra.empty() && ra[0] == "Node") {
            quantity = ra;
        }
        if (ra.size() != rb.size()) {
            std::printf("%s line %zu: %zu and %zu words\n", file.c_str(), i + 1, ra.size(),
                        rb.size());
            return 1;
        }
        for (std::size_t c = 0; c < ra.size(); ++c) {
            double x = 0, y = 0;
            if (!number(ra[c], x) || !number(rb[c], y)) {
                if (ra[c] != rb[c]) {
                    std::printf("%s line %zu: '%s' and '%s'\n", file.c_str(), i + 1, ra[c].c_str(),
                                rb[c].c_str());
                    return 1;
                }
                continue;
            }
            ++compared;
            const double s = std::max(scale[blockOf[i]][quantityOf(c)], 1e-300);
            const double err = std::abs(x - y) / std::max(std::max(std::abs(x), std::abs(y)), s);
            if (!(err <= worst)) {
                worst = err;
                where = "line " + std::to_string(i + 1) + " column " + std::to_string(c + 1);
            }
        }
    }
    std::printf("%s: %lld numbers, largest relative difference %.3e (%s), tolerance %.1e\n",
                file.c_str(), compared, worst, where.c_str(), tol);
    return compared > 0 && worst <= tol ? 0 : 1;
}

double arg(char** argv, int i) {
    return std::strtod(argv[i], nullptr);
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "charging" && argc == 7) {
        return charging(argv[2], arg(argv, 3), arg(argv, 4), arg(argv, 5), arg(argv, 6));
    }
    if (mode == "density" && argc == 7) {
        return density(argv[2], arg(argv, 3), arg(argv, 4), arg(argv, 5), arg(argv, 6));
    }
    if (mode == "relaxation" && argc == 7) {
        return relaxation(argv[2], arg(argv, 3), arg(argv, 4), arg(argv, 5), arg(argv, 6));
    }
    if (mode == "capacitor" && argc == 7) {
        return capacitor(argv[2], arg(argv, 3), arg(argv, 4), arg(argv, 5), arg(argv, 6));
    }
    if (mode == "layers" && argc == 7) {
        return layers(argv[2], arg(argv, 3), arg(argv, 4), arg(argv, 5), arg(argv, 6));
    }
    if (mode == "same" && argc == 5) {
        const double tol = arg(argv, 4);
        return same(argv[2], argv[3], "simple_plot_fem.dat", tol) |
               same(argv[2], argv[3], "femREZEDI_results.dat", tol);
    }
    std::cerr << "usage: case_check charging|density|relaxation|capacitor|layers DIR p1 p2 p3 TOL\n"
                 "       case_check same DIR1 DIR2 TOL\n";
    return 2;
}
