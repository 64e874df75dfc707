#pragma once
// Our own stand-in for the System Coupling participant library, which is not available on
// this platform. It offers the calls the program makes of a participant. There is no coupling
// service behind it: a step script in the working directory (see StepScript.h) plays the
// service's part, giving the time steps and the input values, and naming the outputs the
// stand-in records to a file. Nothing here touches the network.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/sysc/StepScript.h"

namespace sysc {

// Convergence state handed to updateOutputs; the program always reports Converged (2).
enum class ConvergenceStatus : int {
    Diverging = 0,
    NotYetConverged = 1,
    Converged = 2,
    Complete = 3,
    NotEvaluated = 4
};

// ---- Data views: refer to the caller's storage, which must outlive the view -----------------

// Values the service writes: one double per node.
class InputScalarData {
public:
    explicit InputScalarData(std::vector<double>& values)
        : data_(values.data()), size_(values.size()) {}
    double* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    double* data_;
    std::size_t size_;
};

// Values the service writes: three doubles (x, y, z) per node, node after node.
class InputVectorData {
public:
    explicit InputVectorData(std::vector<double>& values)
        : data_(values.data()), size_(values.size()) {}
    double* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    double* data_;
    std::size_t size_;
};

// Values the service reads, over doubles or over integers.
class OutputScalarData {
public:
    explicit OutputScalarData(const std::vector<double>& values)
        : doubles_(values.data()), size_(values.size()) {}
    explicit OutputScalarData(const std::vector<int>& values)
        : ints_(values.data()), size_(values.size()) {}
    std::size_t size() const { return size_; }
    bool holdsIntegers() const { return ints_ != nullptr; }
    double value(std::size_t i) const {
        return ints_ != nullptr ? static_cast<double>(ints_[i]) : doubles_[i];
    }
    const int* integers() const { return ints_; }

private:
    const double* doubles_ = nullptr;
    const int* ints_ = nullptr;
    std::size_t size_;
};

class OutputVectorData {
public:
    explicit OutputVectorData(const std::vector<double>& values)
        : data_(values.data()), size_(values.size()) {}
    std::size_t size() const { return size_; }
    double value(std::size_t i) const { return data_[i]; }

private:
    const double* data_;
    std::size_t size_;
};

// Integer data of a mesh; empty when the participant gives none (node identifiers).
class OutputIntegerData {
public:
    OutputIntegerData() = default;
    // Throws std::invalid_argument when the scalar view holds doubles.
    explicit OutputIntegerData(const OutputScalarData& scalar);
    std::size_t size() const { return size_; }
    int value(std::size_t i) const { return data_[i]; }

private:
    const int* data_ = nullptr;
    std::size_t size_ = 0;
};

class NodeData {
public:
    NodeData(OutputIntegerData ids, OutputVectorData coordinates)
        : ids_(ids), coordinates_(coordinates) {}
    const OutputIntegerData& ids() const { return ids_; }
    const OutputVectorData& coordinates() const { return coordinates_; }

private:
    OutputIntegerData ids_;
    OutputVectorData coordinates_;
};

class ElementTypeData {
public:
    explicit ElementTypeData(OutputIntegerData types) : types_(types) {}
    const OutputIntegerData& types() const { return types_; }

private:
    OutputIntegerData types_;
};

class ElementNodeConnectivityData {
public:
    explicit ElementNodeConnectivityData(OutputIntegerData nodes) : nodes_(nodes) {}
    const OutputIntegerData& nodes() const { return nodes_; }

private:
    OutputIntegerData nodes_;
};

// Element type codes the stand-in knows, with their node counts.
inline constexpr int tetrahedronCode = 9;
inline constexpr int hexahedronCode = 11;

class VolumeMesh {
public:
    VolumeMesh(NodeData nodes, ElementTypeData types, ElementNodeConnectivityData connectivity)
        : nodes_(nodes), types_(types), connectivity_(connectivity) {}
    const NodeData& nodes() const { return nodes_; }
    const ElementTypeData& elementTypes() const { return types_; }
    const ElementNodeConnectivityData& connectivity() const { return connectivity_; }

private:
    NodeData nodes_;
    ElementTypeData types_;
    ElementNodeConnectivityData connectivity_;
};

struct TimeStep {
    std::size_t timeStepNumber = 0; // from 1
    double startTime = 0;           // seconds
    double timeStepSize = 0;        // seconds
};

using VolumeMeshAccess = std::function<VolumeMesh(const std::string& region)>;
using InputScalarDataAccess =
    std::function<InputScalarData(const std::string& region, const std::string& variable)>;
using InputVectorDataAccess =
    std::function<InputVectorData(const std::string& region, const std::string& variable)>;
using OutputScalarDataAccess =
    std::function<OutputScalarData(const std::string& region, const std::string& variable)>;
using OutputVectorDataAccess =
    std::function<OutputVectorData(const std::string& region, const std::string& variable)>;

class SystemCoupling {
public:
    // Reads the step script from the working directory; throws std::runtime_error when it is
    // missing or malformed (the message names the file, the line and the text).
    SystemCoupling(std::string host, std::uint16_t port, std::string name, std::string displayName);
    ~SystemCoupling();
    SystemCoupling(const SystemCoupling&) = delete;
    SystemCoupling& operator=(const SystemCoupling&) = delete;

    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }
    const std::string& name() const { return name_; }
    const std::string& displayName() const { return displayName_; }

    // Registrations are accepted until initializeAnalysis.
    void registerVolumeMeshAccess(VolumeMeshAccess access);
    void registerInputScalarDataAccess(InputScalarDataAccess access);
    void registerOutputScalarDataAccess(OutputScalarDataAccess access);
    void registerInputVectorDataAccess(InputVectorDataAccess access);
    void registerOutputVectorDataAccess(OutputVectorDataAccess access);

    // Asks for the mesh and for a view of every variable the script names, once; the views are
    // kept until disconnect. Errors thrown by the callbacks pass through.
    void initializeAnalysis();
    // Moves to the next step of the script; false when there is none.
    bool doTimeStep();
    TimeStep getCurrentTimeStep() const;
    // Writes the script's input values of the current step into the input views.
    void updateInputs();
    // Records the output views named for the current step.
    void updateOutputs(ConvergenceStatus status);
    void disconnect();

    bool isConnected() const { return connected_; }
    bool isInitialized() const { return initialized_; }
    std::size_t updateInputsCount() const { return inputsDone_; }
    std::size_t updateOutputsCount() const { return outputsDone_; }
    const StepScript& script() const { return script_; }

private:
    void requireState(bool ok, const char* call, const char* what) const;
    void record(const std::string& line);

    std::string host_;
    std::uint16_t port_;
    std::string name_;
    std::string displayName_;
    StepScript script_;
    std::ofstream record_;
    bool connected_ = true;
    bool initialized_ = false;

    VolumeMeshAccess meshAccess_;
    InputScalarDataAccess inputScalarAccess_;
    InputVectorDataAccess inputVectorAccess_;
    OutputScalarDataAccess outputScalarAccess_;
    OutputVectorDataAccess outputVectorAccess_;

    std::map<std::string, InputScalarData> inputScalars_;
    std::map<std::string, InputVectorData> inputVectors_;
    std::map<std::string, OutputScalarData> outputScalars_;
    std::map<std::string, OutputVectorData> outputVectors_;

    std::size_t current_ = 0; // steps begun so far; the current step is current_ - 1
    double startTime_ = 0;
    std::size_t inputsDone_ = 0;
    std::size_t outputsDone_ = 0;
};

} // namespace sysc
