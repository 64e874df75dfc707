// The transport input record: its construction and the two settings files.
#include "radiation/Extract.h"

#include <mpi.h>

#include <sstream>

#include "model/ReaderSupport.h"
#include "numerics/TreeState.h"
#include "radiation/RadiationState.h"
#include "run/RunState.h"

namespace kirvo {

Extract::Extract(ExtractBuild kind) : build(kind) {
    sourceIntensities.max_load_factor(1.0);
    sourceIntensities.rehash(8);
    badElements.max_load_factor(1.0);
    badElements.rehash(8);
    ReadInputs();
}

Extract::~Extract() {
    if (trackStream.is_open()) {
        trackStream.close();
    }
}

void Extract::ReadInputs() {
    std::ostream& log = *logStream;
    const bool particle = build == ExtractBuild::Particle;
    {
        std::ifstream in;
        const bool opened = openInputFile("xyar9138.dat", in);
        if (opened) {
            std::string line;
            while (std::getline(in, line)) {
                settingsLines.push_back(line);
            }
        } else if (!particle) {
            log << "ERROR opening xyar9138.dat." << std::endl;
        }
    }
    {
        std::ifstream in;
        if (openInputFile("xyar9139.dat", in)) {
            std::string line;
            while (std::getline(in, line)) {
                std::istringstream s(line);
                double v = 0.0;
                if (!(s >> v)) {
                    v = 0.0;
                }
                sectionScales.push_back(v);
            }
        }
    }
    meshBox = {1e30, -1e30, 1e30, -1e30, 1e30, -1e30};
    if (particle) {
        if (!ReadVolumetrics()) {
            log << "ERROR Trouble processing mesh or spectrum files" << std::endl;
        }
    } else {
        // Every process must reach the barriers of the spectrum reader together, so the
        // mesh result is combined first.
        int mine = ReadVolumetrics() ? 1 : 0;
        int all = mine;
        MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
        const bool ok = all == 1 && ReadSpectra();
        if (!ok) {
            log << "ERROR Trouble processing mesh or spectrum files" << std::endl;
            log << "Simulation will attempt to continue" << std::endl;
        }
    }
    settingsLines.clear();
}

} // namespace kirvo
