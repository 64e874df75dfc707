#include "output/SolnBinWriter.h"

#include "run/CheckedStream.h"
#include "run/RunStops.h"

#include <H5Cpp.h>

#include "run/RunState.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace kirvo {

std::unique_ptr<SolnBinWriter> resultsWriter;

SolnBinWriter::SolnBinWriter(bool hdf5)
    : hdf5_(hdf5), fileName_(hdf5 ? "femREZEDI_results.h5" : "femREZEDI_results") {}

// Closes only a file that is held; a destructor must not throw.
SolnBinWriter::~SolnBinWriter() {
    if (file_) {
        try {
            file_->close();
        } catch (const H5::Exception& e) {
            if (logStream) {
                *logStream << "Closing " << fileName_ << " failed: " << e.getDetailMsg() << '\n';
            }
        }
        file_.reset();
    }
}

// An HDF5 call that failed (a read-only folder, a full disk) stops the run naming the file.
void SolnBinWriter::fail(const std::string& what, const std::string& detail) {
    failed_ = true;
    failure_ = what + " " + fileName_ + " failed: " + detail;
    file_.reset();
    if (logStream) {
        *logStream << failure_ << '\n';
    }
    noteRunStop({"Cannot write " + fileName_ + " (" + detail + ")",
                 "The run stops: its results would be incomplete."});
}

void SolnBinWriter::Open() {
    if (hdf5_) {
        // The library's own error print would bypass the log.
        H5::Exception::dontPrint();
        if (file_) {
            try {
                file_->close();
            } catch (const H5::Exception&) {
            }
            file_.reset();
        }
        names_.clear();
        try {
            file_ = std::make_unique<H5::H5File>(fileName_, H5F_ACC_TRUNC);
        } catch (const H5::Exception& e) {
            fail("Creating", e.getDetailMsg());
        }
    } else {
        openChecked(text_, fileName_, std::ios::out | std::ios::app);
    }
}

void SolnBinWriter::WriteStep(double time, bool /*fullWave*/,
                              const std::vector<NodeSolutionRecord>& records) {
    if (!hdf5_ || !file_) {
        return;
    }
    constexpr std::size_t perRecord = 15;
    std::vector<double> buffer(perRecord * records.size(), 0.0);
    for (std::size_t r = 0; r < records.size(); ++r) {
        const NodeSolutionRecord& n = records[r];
        const double values[perRecord] = {static_cast<double>(n.node),
                                          n.x,
                                          n.y,
                                          n.z,
                                          n.potential,
                                          n.ex,
                                          n.ey,
                                          n.ez,
                                          n.jx,
                                          n.jy,
                                          n.jz,
                                          n.sigma,
                                          n.arcNode,
                                          n.energyDensity,
                                          n.chargeDensity};
        std::copy(values, values + perRecord, buffer.begin() + static_cast<long>(perRecord * r));
    }
    const int length = std::snprintf(nullptr, 0, "%f", time);
    std::string stamp(static_cast<std::size_t>(length), '\0');
    std::snprintf(stamp.data(), stamp.size() + 1, "%f", time);
    const std::string base = "TimeStep_" + stamp;
    std::string name = base;
    for (int k = 1; names_.contains(name); ++k) {
        name = base + "_" + std::to_string(k);
    }
    if (name != base && logStream) {
        *logStream << "Output time " << time << " s prints as " << base
                   << ", a dataset already written; it is stored as " << name << '\n';
    }
    try {
        const hsize_t extent[1] = {buffer.size()};
        H5::DataSpace space(1, extent);
        H5::DataSet set = file_->createDataSet(name, H5::PredType::NATIVE_DOUBLE, space);
        set.write(buffer.data(), H5::PredType::NATIVE_DOUBLE);
        names_.insert(name);
        // On disk with the step, so a full disk is found at this step and not at the close.
        file_->flush(H5F_SCOPE_LOCAL);
    } catch (const H5::Exception& e) {
        fail("Writing dataset " + name + " to", e.getDetailMsg());
    }
}

} // namespace kirvo
