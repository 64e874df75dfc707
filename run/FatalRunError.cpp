#include "run/FatalRunError.h"

#include "run/RunState.h"

#include <ostream>

namespace kirvo {

void stopRunWith(const std::string& message, bool collective) {
    if (logStream != nullptr) {
        *logStream << starLine << "\n" << message << "\n" << starLine << std::endl;
    }
    throw FatalRunError(message, collective);
}

} // namespace kirvo
