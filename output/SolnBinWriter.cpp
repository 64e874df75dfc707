#include "output/SolnBinWriter.h"

#include "run/CheckedStream.h"
#include "run/RunStops.h"

#include <H5Cpp.h>

#include <algorithm>
#include <cstdio>

namespace kirvo {

std::unique_ptr<SolnBinWriter> resultsWriter;

SolnBinWriter::SolnBinWriter(bool hdf5)
    : hdf5_(hdf5), fileName_(hdf5 ? "femREZEDI_results.h5" : "femREZEDI_results") {}

SolnBinWriter::~SolnBinWriter() = default;

namespace {

// An HDF5 call that failed (a read-only folder, a full disk) stops the run naming the file.
void noteHdf5Failure(const std::string& file, const H5::Exception& e) {
    noteRunStop({"Cannot write " + file + " (" + e.getDetailMsg() + ")",
                 "The run stops: its results would be incomplete."});
}

} // namespace

void SolnBinWriter::Open() {
    if (hdf5_) {
        try {
            file_ = std::make_unique<H5::H5File>(fileName_, H5F_ACC_TRUNC);
        } catch (const H5::Exception& e) {
            file_.reset();
            noteHdf5Failure(fileName_, e);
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
    const hsize_t extent[1] = {buffer.size()};
    H5::DataSpace space(1, extent);
    const int length = std::snprintf(nullptr, 0, "%f", time);
    std::string stamp(static_cast<std::size_t>(length), '\0');
    std::snprintf(stamp.data(), stamp.size() + 1, "%f", time);
    try {
        H5::DataSet set =
            file_->createDataSet("TimeStep_" + stamp, H5::PredType::NATIVE_DOUBLE, space);
        set.write(buffer.data(), H5::PredType::NATIVE_DOUBLE);
        // On disk with the step, so a full disk is found at this step and not at the close.
        file_->flush(H5F_SCOPE_LOCAL);
    } catch (const H5::Exception& e) {
        noteHdf5Failure(fileName_, e);
    }
}

} // namespace kirvo
