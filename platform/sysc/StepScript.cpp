#include "platform/sysc/StepScript.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sysc {
namespace {

[[noreturn]] void fail(const std::string& file, int line, const std::string& text,
                       const std::string& why) {
    throw std::runtime_error(file + ", line " + std::to_string(line) + ": " + why + ": \"" + text +
                             "\"");
}

bool readDouble(const std::string& word, double& value) {
    std::istringstream s(word);
    s >> value;
    return !s.fail() && s.eof() && std::isfinite(value);
}

bool readCount(const std::string& word, long& value) {
    std::istringstream s(word);
    s >> value;
    return !s.fail() && s.eof();
}

// A record file name may not lead out of the working directory or hide as a dot file.
bool plainFileName(const std::string& name) {
    if (name.empty() || name.size() > 128 || name[0] == '.') {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// A step line's count and the whole script's are bounded, so the step numbers fit every
// counter they reach.
constexpr long maxLineSteps = 1000000;
constexpr std::size_t maxTotalSteps = 100000000;

} // namespace

StepScript StepScript::parse(std::istream& in, const std::string& fileName) {
    StepScript script;
    bool inSteps = false;
    std::string text;
    int lineNo = 0;
    while (std::getline(in, text)) {
        ++lineNo;
        std::string body = text.substr(0, text.find('#'));
        std::istringstream words(body);
        std::vector<std::string> w;
        for (std::string x; words >> x;) {
            w.push_back(x);
        }
        if (w.empty()) {
            continue;
        }
        const std::string& key = w[0];
        if (key == "region") {
            if (w.size() != 2) {
                fail(fileName, lineNo, text, "region takes one name");
            }
            script.region = w[1];
        } else if (key == "record") {
            if (w.size() != 2 || !plainFileName(w[1])) {
                fail(fileName, lineNo, text,
                     "record takes one plain file name (letters, digits, '_', '-', '.')");
            }
            script.recordFile = w[1];
        } else if (key == "step") {
            double dt = 0;
            long count = 1;
            if (w.size() < 2 || w.size() > 3 || !readDouble(w[1], dt) || dt <= 0) {
                fail(fileName, lineNo, text, "step takes a step length above 0 s");
            }
            if (w.size() == 3 && (!readCount(w[2], count) || count < 1 || count > maxLineSteps)) {
                fail(fileName, lineNo, text,
                     "the step count must be a whole number from 1 to " +
                         std::to_string(maxLineSteps));
            }
            if (script.totalSteps + static_cast<std::size_t>(count) > maxTotalSteps) {
                fail(fileName, lineNo, text,
                     "more than " + std::to_string(maxTotalSteps) + " steps in the script");
            }
            ScriptStep group;
            group.size = dt;
            group.count = static_cast<std::size_t>(count);
            script.steps.push_back(std::move(group));
            script.totalSteps += static_cast<std::size_t>(count);
            inSteps = true;
        } else if (key == "input" || key == "output") {
            const bool input = key == "input";
            if (w.size() < 3 || (w[1] != "scalar" && w[1] != "vector")) {
                fail(fileName, lineNo, text, key + " takes scalar or vector and a variable name");
            }
            ScriptData d;
            d.kind = w[1] == "scalar" ? DataKind::Scalar : DataKind::Vector;
            d.variable = w[2];
            if (input) {
                if (w.size() < 4) {
                    fail(fileName, lineNo, text, "input needs at least one value");
                }
                for (std::size_t k = 3; k < w.size(); ++k) {
                    double v = 0;
                    if (!readDouble(w[k], v)) {
                        fail(fileName, lineNo, text, "not a number: " + w[k]);
                    }
                    d.values.push_back(v);
                }
            } else if (w.size() != 3) {
                fail(fileName, lineNo, text, "output takes no values");
            }
            if (!inSteps) {
                (input ? script.everyStepInputs : script.everyStepOutputs).push_back(d);
            } else {
                ScriptStep& group = script.steps.back();
                (input ? group.inputs : group.outputs).push_back(d);
            }
        } else {
            fail(fileName, lineNo, text, "unknown directive " + key);
        }
    }
    return script;
}

const ScriptStep& StepScript::stepAt(std::size_t k) const {
    for (const ScriptStep& group : steps) {
        if (k < group.count) {
            return group;
        }
        k -= group.count;
    }
    throw std::out_of_range("step script: no step " + std::to_string(k));
}

StepScript StepScript::read(const std::string& path) {
    std::ifstream in(path);
    if (!in.is_open()) {
        throw std::runtime_error("System Coupling: cannot open the step script " + path +
                                 " in the working directory");
    }
    return parse(in, path);
}

} // namespace sysc
