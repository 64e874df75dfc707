#pragma once
// Table-driven cases for the rezedi.call key groups: each case is a small rezedi.call text
// (with any data files it names), read by the program's own handlers into a fresh model, then
// a check of the model, the error flag and the log lines it must write, in order.
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "run/RunState.h"
#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kirvo::test {

struct CallTextCase {
    const char* name;
    std::string text;
    std::function<void(const femRezedi&)> check;
    bool error = false;
    std::vector<std::string> log = {};             // each found in the log after the previous
    std::map<std::string, std::string> files = {}; // data files beside rezedi.call
    std::vector<std::string> absent = {};          // texts the log must not hold
};

inline void runCallTextCases(const std::vector<CallTextCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetModelSwitches();
        resetRunSwitches();
        {
            ScopedWorkDir dir;
            ScopedLogCapture log;
            // A complete stage block after the case's own lines, so the stage check at the end
            // of the file does not mark the case as an error.
            dir.write("rezedi.call", c.text + "\nIntervals = 1\nSizes = 1e-9\nOutput = 1\n");
            for (const auto& [name, content] : c.files) {
                dir.write(name, content);
            }
            femRezedi m(-1);
            m.readCall();
            const std::string text = log.text();
            EXPECT_EQ(m.errorFlag, c.error) << text;
            std::size_t at = 0;
            for (const auto& line : c.log) {
                const std::size_t found = text.find(line, at);
                EXPECT_NE(found, std::string::npos) << "missing, in order: " << line << "\n"
                                                    << text;
                if (found != std::string::npos) {
                    at = found + line.size();
                }
            }
            for (const auto& line : c.absent) {
                EXPECT_EQ(text.find(line), std::string::npos) << line << "\n" << text;
            }
            if (c.check) {
                c.check(m);
            }
        }
        resetModelSwitches();
        resetRunSwitches();
    }
}

// The notice block of the readers around `text`.
inline std::string notice(const std::string& text) {
    return std::string(starLine) + "\n" + text + "\n" + starLine + "\n\n";
}

} // namespace kirvo::test
