#pragma once
// Reader of the run switch file globalSim.dat.
#include <istream>
#include <string>

namespace kirvo {

// Opens and reads the file; false when it cannot be opened (nothing is changed then).
bool readGlobalSimFile(const std::string& path);

// Reads the switches from an open stream. Needs hostRanks, worldSize and the command line
// (for the process-count line); sets femProcessCount and matrixProcessCount.
void readGlobalSim(std::istream& in, const std::string& fileName = "globalSim.dat");

// Why the switches read last cannot be used (file, line, key and value), or empty.
const std::string& globalSimRefusal();

// Model banners, logged once the communicators exist.
void logModelBanners();

} // namespace kirvo
