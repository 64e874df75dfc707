// The fluid result files: per component the fluid and cycle files and the surface deposition
// file, as ElmerPost result files (ELMER_OUT) or Simulation Update node tables. Only the root
// writes; a stream that fails is recorded for femFluid::CheckResultStreams.
#include "output/FluidResults.h"

#include "fluid/femFluid.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "output/ElmerPost.h"
#include "output/FluidOutputState.h"
#include "run/RunState.h"

#include <iomanip>
#include <ostream>

namespace kirvo {
namespace {

// The last member is 1 here and 3 for the velocity vector, matching how many values the step
// writers push per node for that entry.
Declaration scalar(const std::string& name, int width) {
    return {"scalar: " + name, width, 1};
}

// Each writer tests this before it touches a stream or a block counter, so on the other processes
// the calls return without effect and their counters do not move.
bool writesFluidResults() {
    return worldRank == rootRank;
}

// The name serves only to record a failure; the stream itself is picked by index. Component 0
// gives "fluid0REZEDI_results.dat".
std::string fluidName(int k) {
    return "fluid" + std::to_string(k) + "REZEDI_results.dat";
}

std::string cycleName(int k) {
    return "cycle" + std::to_string(k) + "REZEDI_results.dat";
}

// A component without an entry in fluidParticleMass gets the fixed default, so the mass rate
// columns always have a divisor and the lookup never runs past the vector.
double particleMass(const femRezedi& m, int k) {
    const auto i = static_cast<std::size_t>(k);
    return i < m.fluidParticleMass.size() ? m.fluidParticleMass[i] : 5.1e-26;
}

// Entries that are absent read as 0, so an optional array that is empty or shorter than the node
// list still fills its column and the columns after it keep their place.
double at(const std::vector<double>& v, std::size_t i) {
    return i < v.size() ? v[i] : 0.0;
}

// One block of node values on the stream: the ElmerPost time block, or a node table.
template <class Values>
void writeBlock(std::ostream& os, const femRezedi& m, int block, double time,
                const std::vector<std::string>& labels, Values values) {
    // One row buffer serves all nodes. It is cleared before each call of values, which only
    // appends; without the clear a row would repeat the values of the nodes before it.
    std::vector<double> row;
    if (elmerOut) {
        *logStream << std::setprecision(6);
        // The block number is used only in this form; a node table is told apart by the time in
        // its head. Rows carry no node number here, so their order is the node order.
        writeTimeLine(os, block, time);
        for (std::size_t i = 0; i < m.nodes.size(); ++i) {
            row.clear();
            values(i, row);
            for (double v : row) {
                putReal(os, v);
            }
            os << '\n';
        }
    } else {
        // The labels must come in the order in which values pushes its numbers, since nothing here
        // pairs them up.
        writeTableHead(os, time, 12, labels, 15);
        for (std::size_t i = 0; i < m.nodes.size(); ++i) {
            writeRowStart(os, static_cast<int>(i), m.nodes[i]);
            row.clear();
            values(i, row);
            for (double v : row) {
                putReal(os, v);
            }
            os << '\n';
        }
    }
    // Flushing hands the buffered text to the file now, so a failed write already shows in the
    // stream state that the callers check right after this function.
    os.flush();
}

} // namespace

// The order must equal the push order of WriteFluidStep in its ElmerPost form. With both flags set
// there are 7 declarations for 9 values per node, because Velocity stands for three of them.
std::vector<Declaration> fluidDeclarations(bool withCharge, bool withSurfaceFlux) {
    std::vector<Declaration> d{scalar("Temp", 15), scalar("Density", 18)};
    if (withCharge) {
        d.push_back(scalar("Rezedi", 18));
    }
    d.push_back(scalar("MassRate", 18));
    d.push_back(scalar("HeatRate", 18));
    // Velocity is 18 wide when SurfFlux follows it and 15 when it ends the list.
    d.push_back({"vector: Velocity", withSurfaceFlux ? 18 : 15, 3});
    if (withSurfaceFlux) {
        d.push_back(scalar("SurfFlux", 18));
    }
    return d;
}

// Must agree with the push order of WriteCycleStep: component 0 has 8 declarations for 10 values
// per node, the other components 5 declarations for 7 values.
std::vector<Declaration> cycleDeclarations(int component) {
    std::vector<Declaration> d{scalar("Temp", 15),
                               scalar("Density", 18),
                               scalar("MassRate", 18),
                               scalar("HeatRate", 18),
                               {"vector: Velocity", component == 0 ? 18 : 15, 3}};
    if (component == 0) {
        d.push_back(scalar("Potential", 18));
        d.push_back(scalar("EDensity", 18));
        d.push_back(scalar("ETemp", 18));
    }
    return d;
}

// The names are longer than their fields, so one blank goes before every further one.
std::vector<Declaration> depositionDeclarations(std::size_t depositionCount) {
    std::vector<Declaration> d;
    // For j = 0 the entry is "scalar: deposition0" with width 15, for j = 1 it is " scalar:
    // deposition1" with width 18. A count of 0 gives an empty list.
    for (std::size_t j = 0; j < depositionCount; ++j) {
        d.push_back({(j == 0 ? "" : " ") + std::string("scalar: deposition") + std::to_string(j),
                     j == 0 ? 15 : 18, 1});
    }
    return d;
}

// Labels follow the node table order, which differs from the declarations: ChgDens comes after
// HeatRate instead of after Density, and the velocity takes three labels because each column has
// its own. Both flags together give 9 labels.
std::vector<std::string> fluidLabels(bool withCharge, bool withSurfaceFlux) {
    std::vector<std::string> l{"Temperature", "Density", "MassRate", "HeatRate"};
    if (withCharge) {
        l.emplace_back("ChgDens");
    }
    for (const char* v : {"Vx", "Vy", "Vz"}) {
        l.emplace_back(v);
    }
    if (withSurfaceFlux) {
        l.emplace_back("SurfFlux");
    }
    return l;
}

// The cycle values have the same order in both output forms, so WriteCycleStep needs no test of
// elmerOut while it fills a row.
std::vector<std::string> cycleLabels(int component) {
    std::vector<std::string> l{"Temperature", "Density", "MassRate", "HeatRate", "Vx", "Vy", "Vz"};
    if (component == 0) {
        for (const char* v : {"Potential", "EDensity", "ETemp"}) {
            l.emplace_back(v);
        }
    }
    return l;
}

// One label per deposition array, in the order in which WriteDepositionStep walks them.
std::vector<std::string> depositionLabels(std::size_t depositionCount) {
    std::vector<std::string> l;
    for (std::size_t j = 0; j < depositionCount; ++j) {
        l.push_back("deposition" + std::to_string(j));
    }
    return l;
}

// The header fixes the columns from rezediCoupling and picFemFlux. WriteFluidStep reads the same
// two flags again, so they must not change between the header and the last block.
void femFluid::WriteFluidHeader(int k, int stepCount) {
    if (!writesFluidResults()) {
        return;
    }
    const HeaderMeshLists lists = readHeaderMeshLists(rezedi.nodes.size());
    // at() throws std::out_of_range for a component that has no stream, so k must be below the
    // number of opened fluid files.
    auto& os = fluidResultStreams.at(static_cast<std::size_t>(k));
    writeHeader(os, rezedi.nodes, lists, stepCount, fluidDeclarations(rezediCoupling, picFemFlux));
    checkFluidResultStream(os, fluidName(k));
}

// The extra electron columns depend on k alone here, just as in WriteCycleStep, so header and rows
// agree without any further flag.
void femFluid::WriteCycleHeader(int k, int stepCount) {
    if (!writesFluidResults()) {
        return;
    }
    const HeaderMeshLists lists = readHeaderMeshLists(rezedi.nodes.size());
    auto& os = cycleResultStreams.at(static_cast<std::size_t>(k));
    writeHeader(os, rezedi.nodes, lists, stepCount, cycleDeclarations(k));
    checkFluidResultStream(os, cycleName(k));
}

// The number of deposition arrays at this moment becomes the declared column count.
// WriteDepositionStep uses the size at its own call, so the arrays must be set up before the
// header and keep their number.
void femFluid::WriteSurfaceHeader(int stepCount) {
    if (!writesFluidResults()) {
        return;
    }
    const HeaderMeshLists lists = readHeaderMeshLists(rezedi.nodes.size());
    writeHeader(surfaceResultStream, rezedi.nodes, lists, stepCount,
                depositionDeclarations(deposition.size()));
    checkFluidResultStream(surfaceResultStream, "chemSURFACE_results.dat");
}

// Component 0 has to be written first in every step, since it alone advances the block number and
// the others reuse it. With the counter at 4, k = 0 writes block 5 and k = 1 then also writes
// block 5 in its own file.
void femFluid::WriteFluidStep(int k) {
    if (!writesFluidResults()) {
        return;
    }
    if (elmerOut && k == 0) {
        ++fluidBlockCount;
    }
    const auto ki = static_cast<std::size_t>(k);
    const double mass = particleMass(rezedi, k);
    const bool charge = rezediCoupling;
    const bool flux = picFemFlux;
    // Stands in for a missing charge or flux array. It is bound by reference below, so it must
    // live until writeBlock returns; at() then yields 0 for each node.
    const std::vector<double> none;
    const auto& chargeDensity =
        charge && ki < rezedi.fluidRezediDensity.size() ? rezedi.fluidRezediDensity[ki] : none;
    const auto& surfaceFlux = ki < surfaceFluxInput.size() ? surfaceFluxInput[ki] : none;
    auto& os = fluidResultStreams.at(ki);
    writeBlock(os, rezedi, fluidBlockCount, fluidTime, fluidLabels(charge, flux),
               [&](std::size_t i, std::vector<double>& row) {
                   row.push_back(temperature[ki][i]);
                   row.push_back(density[ki][i]);
                   // The charge density follows Density in the ElmerPost form, HeatRate in
                   // the node table.
                   if (charge && elmerOut) {
                       row.push_back(at(chargeDensity, i));
                   }
                   // Mass rate over particle mass is a rate of particles, scaled by 1e-6. With the
                   // default mass 5.1e-26, a rate of 5.1e-20 gives 5.1e-20 * 1e-6 / 5.1e-26 = 1.
                   row.push_back(massRate[ki][i] * 1e-6 / mass);
                   row.push_back(heatRate[ki][i]);
                   if (charge && !elmerOut) {
                       row.push_back(at(chargeDensity, i));
                   }
                   for (std::size_t a = 0; a < 3; ++a) {
                       row.push_back(velocity[ki][a][i]);
                   }
                   if (flux) {
                       row.push_back(at(surfaceFlux, i));
                   }
               });
    checkFluidResultStream(os, fluidName(k));
}

// Writes means over the cycle: every value is a running sum divided by the number of samples. The
// sums are only read here, and the block number is a counter of its own that component 0 advances,
// so k = 0 must again come first.
void femFluid::WriteCycleStep(int k) {
    if (!writesFluidResults()) {
        return;
    }
    if (elmerOut && k == 0) {
        ++cycleBlockCount;
    }
    const auto ki = static_cast<std::size_t>(k);
    const double mass = particleMass(rezedi, k);
    // Held as a double so that the divisions below are floating point. It must be above 0 when a
    // step is written, or the columns hold no finite means.
    const double samples = cycleSamples;
    auto& os = cycleResultStreams.at(ki);
    writeBlock(os, rezedi, cycleBlockCount, fluidTime, cycleLabels(k),
               [&](std::size_t i, std::vector<double>& row) {
                   row.push_back(cycleTemperatureSum[ki][i] / samples);
                   row.push_back(cycleDensitySum[ki][i] / samples);
                   row.push_back(cycleMassRateSum[ki][i] / samples * 1e-6 / mass);
                   row.push_back(cycleHeatRateSum[ki][i] / samples);
                   for (std::size_t a = 0; a < 3; ++a) {
                       row.push_back(cycleVelocitySum[ki][a][i] / samples);
                   }
                   // These three sums exist once for the whole model, not per component, and go
                   // into the file of component 0 only. Their order is that of cycleDeclarations
                   // and cycleLabels.
                   if (k == 0) {
                       row.push_back(at(cyclePotentialSum, i) / samples);
                       row.push_back(at(cycleElectronDensitySum, i) / samples);
                       row.push_back(at(cycleElectronTemperatureSum, i) / samples);
                   }
               });
    checkFluidResultStream(os, cycleName(k));
}

// Does not advance fluidBlockCount but takes the number that WriteFluidStep set for component 0,
// so in ElmerPost form it belongs after that call within a step. An array shorter than the node
// list shows 0 for the rest.
void femFluid::WriteDepositionStep() {
    if (!writesFluidResults()) {
        return;
    }
    writeBlock(surfaceResultStream, rezedi, fluidBlockCount, fluidTime,
               depositionLabels(deposition.size()), [&](std::size_t i, std::vector<double>& row) {
                   for (const auto& d : deposition) {
                       row.push_back(at(d, i));
                   }
               });
    checkFluidResultStream(surfaceResultStream, "chemSURFACE_results.dat");
}

} // namespace kirvo
