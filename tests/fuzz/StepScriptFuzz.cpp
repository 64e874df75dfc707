// The co-simulation step script of the System Coupling stand-in.
#include "platform/sysc/StepScript.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        const sysc::StepScript s = sysc::StepScript::parse(in, "syscoupling.steps");
        if (s.stepCount() > 0) {
            const auto& last = s.stepAt(s.stepCount() - 1);
            static_cast<void>(last.inputs.size());
        }
    } catch (const std::runtime_error&) {
        // A refused script names its line; that is the reader's answer, not a fault.
    }
    return 0;
}
