#include "model/ReaderSupport.h"

#include "run/RunState.h"

#include <filesystem>
#include <ostream>

namespace kirvo {

void logNotice(std::string_view text, bool openWithEmptyLine) {
    std::ostream& log = *logStream;
    if (openWithEmptyLine) {
        log << std::endl;
    }
    log << starLine << std::endl << text << std::endl << starLine << std::endl << std::endl;
}

bool openInputFile(const std::string& name, std::ifstream& in) {
    std::error_code ec;
    if (std::filesystem::is_directory(name, ec)) {
        return false;
    }
    in.open(name);
    return in.is_open();
}

} // namespace kirvo
