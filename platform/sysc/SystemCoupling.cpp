#include "platform/sysc/SystemCoupling.h"

#include <charconv>
#include <mpi.h>
#include <stdexcept>
#include <utility>

namespace sysc {
namespace {

std::string number(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

bool mpiActive() {
    int started = 0;
    int finished = 0;
    MPI_Initialized(&started);
    MPI_Finalized(&finished);
    return started != 0 && finished == 0;
}

int worldRankOrZero() {
    int rank = 0;
    if (mpiActive()) {
        MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    }
    return rank;
}

int nodesOfType(int code) {
    if (code == tetrahedronCode) {
        return 4;
    }
    if (code == hexahedronCode) {
        return 8;
    }
    return -1;
}

} // namespace

OutputIntegerData::OutputIntegerData(const OutputScalarData& scalar) : size_(scalar.size()) {
    if (!scalar.holdsIntegers() && scalar.size() > 0) {
        throw std::invalid_argument("sysc::OutputIntegerData needs integer data");
    }
    data_ = scalar.integers();
}

SystemCoupling::SystemCoupling(std::string host, std::uint16_t port, std::string name,
                               std::string displayName)
    : host_(std::move(host)), port_(port), name_(std::move(name)),
      displayName_(std::move(displayName)), script_(StepScript::read(StepScript::fileName)) {
    if (!script_.recordFile.empty()) {
        const std::string path = script_.recordFile + "." + std::to_string(worldRankOrZero());
        record_.open(path, std::ios::out | std::ios::trunc);
        if (!record_.is_open()) {
            throw std::runtime_error("System Coupling: cannot write the record file " + path);
        }
    }
    record("participant " + name_ + " host " + host_ + " port " + std::to_string(port_) +
           " display " + displayName_);
}

SystemCoupling::~SystemCoupling() {
    if (connected_) {
        record("destroyed without disconnect");
    }
}

void SystemCoupling::record(const std::string& line) {
    if (record_.is_open()) {
        record_ << line << '\n';
        record_.flush();
    }
}

void SystemCoupling::requireState(bool ok, const char* call, const char* what) const {
    if (!ok) {
        throw std::logic_error(std::string("sysc::SystemCoupling::") + call + ": " + what);
    }
}

void SystemCoupling::registerVolumeMeshAccess(VolumeMeshAccess access) {
    requireState(connected_ && !initialized_, "registerVolumeMeshAccess",
                 "registrations end at initializeAnalysis");
    meshAccess_ = std::move(access);
    record("registerVolumeMeshAccess");
}

void SystemCoupling::registerInputScalarDataAccess(InputScalarDataAccess access) {
    requireState(connected_ && !initialized_, "registerInputScalarDataAccess",
                 "registrations end at initializeAnalysis");
    inputScalarAccess_ = std::move(access);
    record("registerInputScalarDataAccess");
}

void SystemCoupling::registerOutputScalarDataAccess(OutputScalarDataAccess access) {
    requireState(connected_ && !initialized_, "registerOutputScalarDataAccess",
                 "registrations end at initializeAnalysis");
    outputScalarAccess_ = std::move(access);
    record("registerOutputScalarDataAccess");
}

void SystemCoupling::registerInputVectorDataAccess(InputVectorDataAccess access) {
    requireState(connected_ && !initialized_, "registerInputVectorDataAccess",
                 "registrations end at initializeAnalysis");
    inputVectorAccess_ = std::move(access);
    record("registerInputVectorDataAccess");
}

void SystemCoupling::registerOutputVectorDataAccess(OutputVectorDataAccess access) {
    requireState(connected_ && !initialized_, "registerOutputVectorDataAccess",
                 "registrations end at initializeAnalysis");
    outputVectorAccess_ = std::move(access);
    record("registerOutputVectorDataAccess");
}

void SystemCoupling::initializeAnalysis() {
    requireState(connected_ && !initialized_, "initializeAnalysis",
                 "called twice or after disconnect");
    if (meshAccess_) {
        const VolumeMesh mesh = meshAccess_(script_.region);
        const std::size_t coords = mesh.nodes().coordinates().size();
        if (coords % 3 != 0) {
            throw std::runtime_error("System Coupling: node coordinates are not x, y, z triples");
        }
        const OutputIntegerData& types = mesh.elementTypes().types();
        std::size_t expected = 0;
        std::size_t tets = 0;
        std::size_t hexes = 0;
        for (std::size_t e = 0; e < types.size(); ++e) {
            const int n = nodesOfType(types.value(e));
            if (n < 0) {
                throw std::runtime_error("System Coupling: unknown element type code " +
                                         std::to_string(types.value(e)));
            }
            expected += static_cast<std::size_t>(n);
            (n == 4 ? tets : hexes) += 1;
        }
        const OutputIntegerData& conn = mesh.connectivity().nodes();
        if (conn.size() != expected) {
            throw std::runtime_error("System Coupling: the connectivity holds " +
                                     std::to_string(conn.size()) + " node numbers, the types " +
                                     std::to_string(expected));
        }
        for (std::size_t k = 0; k < conn.size(); ++k) {
            if (conn.value(k) < 0 || static_cast<std::size_t>(conn.value(k)) >= coords / 3) {
                throw std::runtime_error("System Coupling: connectivity entry " +
                                         std::to_string(k) + " names node " +
                                         std::to_string(conn.value(k)) + " outside the mesh");
            }
        }
        record("mesh region " + script_.region + " nodes " + std::to_string(coords / 3) +
               " elements " + std::to_string(types.size()) + " tetrahedra " + std::to_string(tets) +
               " hexahedra " + std::to_string(hexes));
    } else {
        record("mesh none");
    }

    // One view per variable the script names, asked for once.
    auto want = [&](const ScriptData& d, bool input) {
        const std::string& v = d.variable;
        if (input && d.kind == DataKind::Scalar && !inputScalars_.count(v)) {
            requireState(
                static_cast<bool>(inputScalarAccess_), "initializeAnalysis",
                "the script hands in scalar data but no input scalar access is registered");
            inputScalars_.emplace(v, inputScalarAccess_(script_.region, v));
        } else if (input && d.kind == DataKind::Vector && !inputVectors_.count(v)) {
            requireState(
                static_cast<bool>(inputVectorAccess_), "initializeAnalysis",
                "the script hands in vector data but no input vector access is registered");
            inputVectors_.emplace(v, inputVectorAccess_(script_.region, v));
        } else if (!input && d.kind == DataKind::Scalar && !outputScalars_.count(v)) {
            requireState(
                static_cast<bool>(outputScalarAccess_), "initializeAnalysis",
                "the script records scalar data but no output scalar access is registered");
            outputScalars_.emplace(v, outputScalarAccess_(script_.region, v));
        } else if (!input && d.kind == DataKind::Vector && !outputVectors_.count(v)) {
            requireState(
                static_cast<bool>(outputVectorAccess_), "initializeAnalysis",
                "the script records vector data but no output vector access is registered");
            outputVectors_.emplace(v, outputVectorAccess_(script_.region, v));
        }
    };
    for (const auto& d : script_.everyStepInputs) {
        want(d, true);
    }
    for (const auto& d : script_.everyStepOutputs) {
        want(d, false);
    }
    for (const auto& s : script_.steps) {
        for (const auto& d : s.inputs) {
            want(d, true);
        }
        for (const auto& d : s.outputs) {
            want(d, false);
        }
    }
    initialized_ = true;
    record("initializeAnalysis");
}

bool SystemCoupling::doTimeStep() {
    requireState(connected_ && initialized_, "doTimeStep", "needs initializeAnalysis first");
    if (current_ >= script_.stepCount()) {
        record("doTimeStep false");
        return false;
    }
    if (current_ > 0) {
        startTime_ += script_.stepAt(current_ - 1).size;
    }
    ++current_;
    record("doTimeStep " + std::to_string(current_) + " start " + number(startTime_) + " size " +
           number(script_.stepAt(current_ - 1).size));
    return true;
}

TimeStep SystemCoupling::getCurrentTimeStep() const {
    requireState(connected_ && current_ > 0 && current_ <= script_.stepCount(),
                 "getCurrentTimeStep", "no current step");
    TimeStep t;
    t.timeStepNumber = current_;
    t.startTime = startTime_;
    t.timeStepSize = script_.stepAt(current_ - 1).size;
    return t;
}

void SystemCoupling::updateInputs() {
    requireState(connected_ && current_ > 0 && current_ <= script_.stepCount(), "updateInputs",
                 "no current step");
    ++inputsDone_;
    record("updateInputs " + std::to_string(current_));
    auto apply = [&](const ScriptData& d) {
        double* data = nullptr;
        std::size_t n = 0;
        if (d.kind == DataKind::Scalar) {
            const InputScalarData& view = inputScalars_.at(d.variable);
            data = view.data();
            n = view.size();
        } else {
            const InputVectorData& view = inputVectors_.at(d.variable);
            data = view.data();
            n = view.size();
        }
        for (std::size_t k = 0; k < n; ++k) {
            data[k] = d.values[k % d.values.size()];
        }
        record("input " + d.variable + " " + std::to_string(n));
    };
    for (const auto& d : script_.everyStepInputs) {
        apply(d);
    }
    for (const auto& d : script_.stepAt(current_ - 1).inputs) {
        apply(d);
    }
}

void SystemCoupling::updateOutputs(ConvergenceStatus status) {
    requireState(connected_ && current_ > 0 && current_ <= script_.stepCount(), "updateOutputs",
                 "no current step");
    ++outputsDone_;
    record("updateOutputs " + std::to_string(current_) + " status " +
           std::to_string(static_cast<int>(status)));
    auto show = [&](const ScriptData& d) {
        std::string line = "output " + d.variable;
        if (d.kind == DataKind::Scalar) {
            const OutputScalarData& view = outputScalars_.at(d.variable);
            for (std::size_t k = 0; k < view.size(); ++k) {
                // Appended in two parts: " " + a temporary string trips GCC 12's -Wrestrict
                // in optimised builds.
                line += ' ';
                line += number(view.value(k));
            }
        } else {
            const OutputVectorData& view = outputVectors_.at(d.variable);
            for (std::size_t k = 0; k < view.size(); ++k) {
                // Appended in two parts: " " + a temporary string trips GCC 12's -Wrestrict
                // in optimised builds.
                line += ' ';
                line += number(view.value(k));
            }
        }
        record(line);
    };
    for (const auto& d : script_.everyStepOutputs) {
        show(d);
    }
    for (const auto& d : script_.stepAt(current_ - 1).outputs) {
        show(d);
    }
}

void SystemCoupling::disconnect() {
    requireState(connected_, "disconnect", "called twice");
    record(std::string("disconnect mpi ") + (mpiActive() ? "active" : "ended"));
    connected_ = false;
    inputScalars_.clear();
    inputVectors_.clear();
    outputScalars_.clear();
    outputVectors_.clear();
    record_.close();
}

} // namespace sysc
