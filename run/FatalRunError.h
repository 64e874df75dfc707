#pragma once
// The error that ends a run in order: the thrower has already written the reason to the log;
// run control catches it, shows the message and stops.
#include <stdexcept>
#include <string>

namespace kirvo {

class FatalRunError : public std::runtime_error {
public:
    // collective: every process of the communicator in use raises it at the same point, so
    // the run can end without aborting; otherwise it was raised on this process alone.
    FatalRunError(const std::string& message, bool collective)
        : std::runtime_error(message), collective_(collective) {}
    bool collective() const { return collective_; }

private:
    bool collective_;
};

// Writes the message to the log (framed by star lines) and throws it.
[[noreturn]] void stopRunWith(const std::string& message, bool collective);

} // namespace kirvo
