#pragma once
// What the run exchanges with the System Coupling service: the volume mesh, the field and
// plasma variables as data views over the program-wide coupling arrays, their sizing, and the
// per-step input and output updates. Every operation returns at once when the run is not a
// participant (no "--syscoupling").
#include <string>
#include <vector>

#include "platform/sysc/SystemCoupling.h"

namespace kirvo {

class RunModels;

// True when the run is a participant (the handle holds the participant).
bool sysCouplingOn();

// Fills the mesh arrays from the model's nodes and volume elements (tetrahedra code 9,
// hexahedra code 11, any other element logged with "Error in Element Size: code 43zj" and
// left out) and registers getVolumeMesh.
void registerMeshAccess(const std::vector<std::vector<double>>& nodes,
                        const std::vector<std::vector<int>>& elements);
// A run without the FEM model has no mesh to give: registers the empty mesh and says so.
void registerEmptyMeshAccess();

sysc::VolumeMesh getVolumeMesh(const std::string& region);
// Data callbacks: a view over the array the variable names; any other name throws
// std::runtime_error naming the callback, the variable and the region.
sysc::InputScalarData getInputScalarData(const std::string& region, const std::string& variable);
sysc::InputVectorData getInputVectorData(const std::string& region, const std::string& variable);
sysc::OutputScalarData getOutputScalarData(const std::string& region, const std::string& variable);
sysc::OutputVectorData getOutputVectorData(const std::string& region, const std::string& variable);

// Registers the data callbacks whose rezedi.call switch is on.
void registerDataAccess(bool scalarIn, bool scalarOut, bool vectorIn, bool vectorOut);

// Sizes the exchanged arrays to the node count, keeping values already there.
void sizeCouplingArrays(int nodeCount);

// Start of a global step: the service's inputs, and with the full-wave stepper the received
// electric field moved into the stepper's input vectors.
void updateCouplingInputs(RunModels& models);
// End of a global step: fields and particle moments into the output arrays, then the
// service's outputs.
void updateCouplingOutputs(RunModels& models);

} // namespace kirvo
