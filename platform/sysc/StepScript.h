#pragma once
// The step script that drives the System Coupling stand-in in place of a coupling service.
//
// One directive per line; '#' starts a comment; blank lines are ignored:
//   region NAME                       region name the service asks for (default "Volume")
//   record FILE                       the record of the participant's calls goes to FILE.<rank>
//                                     (a plain file name in the working directory)
//   step DT [COUNT]                   COUNT coupled time steps (default 1) of DT seconds
//   input scalar|vector VAR V1 [V2..] values updateInputs writes into VAR, repeated over the
//                                     whole array (so "input vector efield_in 0 0 1" sets
//                                     every node's field to (0, 0, 1))
//   output scalar|vector VAR          updateOutputs records the values of VAR
// input and output lines before the first step line hold for every step; after a step line
// they hold for the steps of that line.
#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace sysc {

enum class DataKind { Scalar, Vector };

struct ScriptData {
    DataKind kind = DataKind::Scalar;
    std::string variable;
    std::vector<double> values; // inputs only
};

// One step line: COUNT steps of one length sharing their inputs and outputs. The steps are
// not expanded, so a short script with a large count costs no memory.
struct ScriptStep {
    double size = 0;
    std::size_t count = 1;
    std::vector<ScriptData> inputs;
    std::vector<ScriptData> outputs;
};

struct StepScript {
    static constexpr const char* fileName = "syscoupling.steps";

    std::string region = "Volume";
    std::string recordFile;
    std::vector<ScriptData> everyStepInputs;
    std::vector<ScriptData> everyStepOutputs;
    std::vector<ScriptStep> steps; // one entry per step line
    std::size_t totalSteps = 0;

    // Number of coupled steps over all step lines.
    std::size_t stepCount() const { return totalSteps; }
    // The step line that holds coupled step k (0-based, below stepCount()).
    const ScriptStep& stepAt(std::size_t k) const;

    // Throws std::runtime_error naming the file, the line number and the line's text.
    static StepScript parse(std::istream& in, const std::string& fileName);
    static StepScript read(const std::string& path);
};

} // namespace sysc
