#pragma once
// Reader of the run switch file globalSim.dat.
#include <istream>
#include <string>
#include <vector>

namespace kirvo {

// Opens and reads the file; false when it cannot be opened (nothing is changed then).
bool readGlobalSimFile(const std::string& path);

// Reads the switches from an open stream. Needs hostRanks, worldSize and the command line
// (for the process-count line); sets femProcessCount and matrixProcessCount.
void readGlobalSim(std::istream& in, const std::string& fileName = "globalSim.dat");

// After a read: empty when the switches can be used: at least one line held a switch the
// reader knows (a deck with every model off has several) and no value is refused (a negative
// Ground or Vacuum boundary, named with file, line, key and value); otherwise the lines of the
// refusal, naming the lines that were not understood. A directory in place of the file is refused the same way.
const std::vector<std::string>& globalSimRefusal();

// Model banners, logged once the communicators exist.
void logModelBanners();

} // namespace kirvo
