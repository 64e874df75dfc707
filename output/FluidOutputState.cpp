#include "output/FluidOutputState.h"

namespace kirvo {

std::vector<std::ofstream> fluidResultStreams;
std::vector<std::ofstream> cycleResultStreams;
std::ofstream surfaceResultStream;
int fluidBlockCount = 0;
int cycleBlockCount = 0;
std::string fluidResultFailure;

bool openFluidResultFile(std::ofstream& stream, const std::string& name) {
    stream.close();
    stream.clear();
    {
        std::ofstream empty(name, std::ios::out | std::ios::trunc);
        if (!empty) {
            if (fluidResultFailure.empty()) {
                fluidResultFailure = name;
            }
            return false;
        }
    }
    stream.open(name, std::ios::out | std::ios::app);
    return checkFluidResultStream(stream, name);
}

bool checkFluidResultStream(const std::ofstream& stream, const std::string& name) {
    if (stream.good() && stream.is_open()) {
        return true;
    }
    if (fluidResultFailure.empty()) {
        fluidResultFailure = name;
    }
    return false;
}

std::string closeFluidResultFiles() {
    std::string failed = fluidResultFailure;
    const auto close = [&failed](std::ofstream& stream, const std::string& name) {
        if (!stream.is_open()) {
            return;
        }
        stream.close();
        if (!stream && failed.empty()) {
            failed = name;
        }
    };
    for (std::size_t k = 0; k < fluidResultStreams.size(); ++k) {
        close(fluidResultStreams[k], "fluid" + std::to_string(k) + "REZEDI_results.dat");
    }
    for (std::size_t k = 0; k < cycleResultStreams.size(); ++k) {
        close(cycleResultStreams[k], "cycle" + std::to_string(k) + "REZEDI_results.dat");
    }
    close(surfaceResultStream, "chemSURFACE_results.dat");
    return failed;
}

void resetFluidOutputState() {
    for (auto& s : fluidResultStreams) {
        s.close();
    }
    for (auto& s : cycleResultStreams) {
        s.close();
    }
    fluidResultStreams.clear();
    cycleResultStreams.clear();
    surfaceResultStream.close();
    surfaceResultStream.clear();
    fluidBlockCount = 0;
    cycleBlockCount = 0;
    fluidResultFailure.clear();
}

} // namespace kirvo
