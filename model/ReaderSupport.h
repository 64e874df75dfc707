#pragma once
// Small pieces shared by the readers of the model definition: the notice block of the log and
// the opening of an input file.
#include <fstream>
#include <string>
#include <string_view>

namespace kirvo {

// Writes a notice block to the log: optionally an empty line, a line of asterisks, the text
// (which may hold line ends of its own), a line of asterisks and an empty line.
void logNotice(std::string_view text, bool openWithEmptyLine = false);

// Opens a text file of the working directory for reading. A name that names a directory, or
// a file that cannot be read, gives false: a directory would otherwise open and read as empty.
bool openInputFile(const std::string& name, std::ifstream& in);

} // namespace kirvo
