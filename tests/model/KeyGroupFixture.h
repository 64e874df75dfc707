#pragma once
// Reads small rezedi.call texts with chosen key groups and looks at the log they leave.
#include "model/CallKeyGroups.h"
#include "model/CallReader.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "run/RunState.h"
#include "tests/harness/SwitchReset.h"
#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

namespace kirvo::test {

// A complete one-stage schedule, for cases about other keys.
inline const std::string oneStage = "Intervals = 1\nSizes = 1e-9\nOutput = 1\n";

// The handlers of the given key groups only.
inline CallKeyHandlers groupHandlers(std::initializer_list<void (*)(CallKeyHandlers&)> groups) {
    CallKeyHandlers h;
    for (auto add : groups) {
        add(h);
    }
    return h;
}

// A notice block as the log shows it.
inline std::string noticeBlock(const std::string& text) {
    return std::string(starLine) + "\n" + text + "\n" + starLine + "\n\n";
}

class KeyGroupTest : public test::SwitchResetTest {
protected:
    // Builds a fresh model from `text` as rezedi.call (in the same place each time) and reads
    // it with `handlers`.
    femRezedi& read(const std::string& text, const CallKeyHandlers& handlers) {
        dir.write("rezedi.call", text);
        model.reset();
        model.emplace(-1);
        log.clear();
        readCallFile(*model, handlers);
        return *model;
    }
    bool logHas(const std::string& part) const {
        return log.text().find(part) != std::string::npos;
    }

    ScopedWorkDir dir;
    ScopedLogCapture log;
    std::optional<femRezedi> model;
};

} // namespace kirvo::test
