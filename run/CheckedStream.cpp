#include "run/CheckedStream.h"

#include "run/RunStops.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace kirvo {
namespace {

std::vector<std::pair<std::ofstream*, std::string>> registered;
std::ostream* checkedLog = nullptr;

// The system's reason, when the failed call left one.
std::string reason(int error) {
    return error != 0 ? std::string(" (") + std::strerror(error) + ")" : std::string();
}

void noteWriteFailure(const std::string& name, const char* what, int error) {
    noteRunStop({"Cannot " + std::string(what) + " " + name + reason(error),
                 "The run stops: its results would be incomplete."});
}

} // namespace

bool openChecked(std::ofstream& stream, const std::string& name, std::ios::openmode mode) {
    errno = 0;
    stream.open(name, mode);
    if (!stream.is_open()) {
        noteWriteFailure(name, "open", errno);
        return false;
    }
    return true;
}

bool checkWritten(std::ostream& stream, const std::string& name) {
    errno = 0;
    stream.flush();
    if (stream.fail()) {
        noteWriteFailure(name, "write", errno);
        return false;
    }
    return true;
}

bool closeChecked(std::ofstream& stream, const std::string& name) {
    if (!stream.is_open()) {
        return true;
    }
    bool ok = checkWritten(stream, name);
    errno = 0;
    stream.close();
    if (ok && stream.fail()) {
        noteWriteFailure(name, "close", errno);
        ok = false;
    }
    return ok;
}

void registerResultStream(std::ofstream& stream, const std::string& name) {
    for (auto& entry : registered) {
        if (entry.first == &stream) {
            entry.second = name;
            return;
        }
    }
    registered.emplace_back(&stream, name);
}

void setCheckedLog(std::ostream* log) {
    checkedLog = log;
}

bool checkResultStreams() {
    bool ok = true;
    if (checkedLog != nullptr && !checkWritten(*checkedLog, "rezedi.out")) {
        ok = false;
    }
    for (auto& [stream, name] : registered) {
        if (stream->is_open() && !checkWritten(*stream, name)) {
            ok = false;
        }
    }
    return ok;
}

bool closeResultStreams() {
    bool ok = true;
    for (auto& [stream, name] : registered) {
        if (!closeChecked(*stream, name)) {
            ok = false;
        }
    }
    registered.clear();
    return ok;
}

void forgetResultStream(std::ofstream& stream) {
    registered.erase(std::remove_if(registered.begin(), registered.end(),
                                    [&](const auto& entry) { return entry.first == &stream; }),
                     registered.end());
}

} // namespace kirvo
