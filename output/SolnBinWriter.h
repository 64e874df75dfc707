#pragma once
// Writer of the binary results file, one dataset of doubles per output time.
#include <fstream>
#include <memory>
#include <string>

namespace H5 {
class H5File;
}

namespace kirvo {

class SolnBinWriter {
public:
    explicit SolnBinWriter(bool hdf5);
    ~SolnBinWriter();
    SolnBinWriter(const SolnBinWriter&) = delete;
    SolnBinWriter& operator=(const SolnBinWriter&) = delete;

    // Creates the HDF5 file (truncating) with the switch on, else opens a text stream of
    // the same name for appending.
    void Open();

    bool hdf5On() const { return hdf5_; }
    const std::string& fileName() const { return fileName_; }

private:
    bool hdf5_;
    std::string fileName_;
    std::unique_ptr<H5::H5File> file_;
    std::ofstream text_;
};

// Program-wide owning handle, created by the root at start-up.
extern std::unique_ptr<SolnBinWriter> resultsWriter;

} // namespace kirvo
