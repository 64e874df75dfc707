#pragma once
// Writer of the binary results file, one dataset of doubles per output time.
#include <cstdint>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace H5 {
class H5File;
}

namespace kirvo {

// One node of a femREZEDI node table as the binary results file stores it. Without the
// full-wave stepper the magnetic field carries no meaning.
struct NodeSolutionRecord {
    std::int32_t node = 0;
    double x = 0, y = 0, z = 0;
    double potential = 0;
    double ex = 0, ey = 0, ez = 0;
    double bx = 0, by = 0, bz = 0;
    double jx = 0, jy = 0, jz = 0;
    double sigma = 0;
    double arcNode = 0; // 0.0 or 1.0
    double energyDensity = 0;
    double chargeDensity = 0;
};

class SolnBinWriter {
public:
    explicit SolnBinWriter(bool hdf5);
    ~SolnBinWriter();
    SolnBinWriter(const SolnBinWriter&) = delete;
    SolnBinWriter& operator=(const SolnBinWriter&) = delete;

    // Creates the HDF5 file (truncating) with the switch on, else opens a text stream of
    // the same name for appending. A library failure is logged and leaves failed() set.
    void Open();
    // One dataset "TimeStep_" + time ("%f") of 15 doubles per record, in record order:
    // node, x, y, z, potential, Ex, Ey, Ez, Jx, Jy, Jz, Sigma, ArcNode, energy and charge
    // density. The magnetic field is not stored. Does nothing unless the HDF5 file is open.
    // "%f" keeps six decimals, so close output times can print alike: a name already in the
    // file gets the first free suffix "_1", "_2", ... (logged). A library failure is logged,
    // sets failed() and ends the writing; run control stops the run on it.
    void WriteStep(double time, bool fullWave, const std::vector<NodeSolutionRecord>& records);

    bool hdf5On() const { return hdf5_; }
    const std::string& fileName() const { return fileName_; }
    bool failed() const { return failed_; }
    const std::string& failure() const { return failure_; }

private:
    bool hdf5_;
    std::string fileName_;
    std::unique_ptr<H5::H5File> file_;
    std::ofstream text_;
    std::set<std::string> names_; // datasets written to the file held
    bool failed_ = false;
    std::string failure_;

    void fail(const std::string& what, const std::string& detail);
};

// Program-wide owning handle, created by the root at start-up.
extern std::unique_ptr<SolnBinWriter> resultsWriter;

} // namespace kirvo
