// Compares femREZEDI_results.h5 with the node tables of femREZEDI_results.dat in the same run
// folder: one dataset per table, named "TimeStep_" + the table time ("%f"), a repeated name
// with "_1", "_2", ..., holding the table's fifteen columns per node row in row order.
// Usage: h5_table_check RUN_DIR
#include <H5Cpp.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Table {
    double time = 0;
    std::vector<std::vector<double>> rows;
};

std::vector<Table> readTables(const std::string& path) {
    std::ifstream in(path);
    std::vector<Table> tables;
    std::string line;
    bool inRows = false;
    while (std::getline(in, line)) {
        if (line.rfind("Current time:", 0) == 0) {
            tables.emplace_back();
            tables.back().time = std::stod(line.substr(13));
            inRows = false;
        } else if (line.rfind("Node ", 0) == 0) {
            inRows = true;
        } else if (inRows && !line.empty() && !tables.empty()) {
            std::istringstream row(line);
            std::vector<double> v;
            double x = 0;
            while (row >> x) {
                v.push_back(x);
            }
            if (v.size() == 15) {
                tables.back().rows.push_back(v);
            } else {
                inRows = false;
            }
        } else {
            inRows = false;
        }
    }
    return tables;
}

std::string stamp(double t) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", t);
    return std::string("TimeStep_") + buffer;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: h5_table_check RUN_DIR\n";
        return 2;
    }
    const std::string dir = argv[1];
    const std::vector<Table> tables = readTables(dir + "/femREZEDI_results.dat");
    int fails = 0;
    try {
        H5::Exception::dontPrint();
        H5::H5File file(dir + "/femREZEDI_results.h5", H5F_ACC_RDONLY);
        if (file.getNumObjs() != tables.size() || tables.empty()) {
            std::cerr << "FAIL: " << file.getNumObjs() << " datasets for " << tables.size()
                      << " node tables\n";
            return 1;
        }
        std::map<std::string, int> seen;
        for (const Table& t : tables) {
            const std::string base = stamp(t.time);
            const int k = seen[base]++;
            const std::string name = k == 0 ? base : base + "_" + std::to_string(k);
            H5::DataSet set = file.openDataSet(name);
            hsize_t extent[1] = {0};
            set.getSpace().getSimpleExtentDims(extent);
            if (extent[0] != 15 * t.rows.size()) {
                std::cerr << "FAIL: " << name << " holds " << extent[0] << " values for "
                          << t.rows.size() << " rows\n";
                ++fails;
                continue;
            }
            std::vector<double> data(extent[0]);
            set.read(data.data(), H5::PredType::NATIVE_DOUBLE);
            for (std::size_t r = 0; r < t.rows.size(); ++r) {
                for (std::size_t c = 0; c < 15; ++c) {
                    const double want = t.rows[r][c];
                    const double got = data[15 * r + c];
                    // The table keeps seven significant digits.
                    if (std::abs(got - want) > 1e-6 * std::abs(want) + 1e-300) {
                        std::cerr << "FAIL: " << name << " row " << r << " column " << c
                                  << ": " << got << " against the table's " << want << '\n';
                        ++fails;
                    }
                }
            }
        }
    } catch (const H5::Exception& e) {
        std::cerr << "FAIL: " << e.getDetailMsg() << '\n';
        return 1;
    }
    if (fails == 0) {
        std::cout << "ok: " << tables.size() << " datasets equal their node tables\n";
    }
    return fails == 0 ? 0 : 1;
}
