#include "output/SolnBinWriter.h"

#include <H5Cpp.h>

namespace kirvo {

std::unique_ptr<SolnBinWriter> resultsWriter;

SolnBinWriter::SolnBinWriter(bool hdf5)
    : hdf5_(hdf5), fileName_(hdf5 ? "femREZEDI_results.h5" : "femREZEDI_results") {}

SolnBinWriter::~SolnBinWriter() = default;

void SolnBinWriter::Open() {
    if (hdf5_) {
        file_ = std::make_unique<H5::H5File>(fileName_, H5F_ACC_TRUNC);
    } else {
        text_.open(fileName_, std::ios::app);
    }
}

} // namespace kirvo
