// The per-step summary of the fluid model: a log block with the temperature range of every
// component, the fluid time on the console, one row of each summary table and the
// conservation tables when they are tracked.
#include "fluid/femFluid.h"

#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "run/FatalRunError.h"
#include "run/RunState.h"

#include <mpi.h>

#include <fstream>
#include <iomanip>
#include <ostream>

namespace kirvo {
namespace {

// The zeros are what a range over no values reports.
struct Range {
    double min = 0.0;
    double max = 0.0;
    double mean = 0.0;
};

// The first value seeds both limits; starting from the zeros instead would leave a minimum of 0
// for purely positive data. Values 300, 320 and 340 give 300, 340 and a mean of 320. With n = 0
// the loop does not run, so nothing is divided by zero.
Range rangeOf(const std::vector<double>& v, std::size_t n) {
    Range r;
    for (std::size_t i = 0; i < n && i < v.size(); ++i) {
        if (i == 0) {
            r.min = v[i];
            r.max = v[i];
        } else {
            r.min = v[i] < r.min ? v[i] : r.min;
            r.max = v[i] > r.max ? v[i] : r.max;
        }
        r.mean += v[i] / static_cast<double>(n);
    }
    return r;
}

// The leading blank lets the ranges of successive components join onto one row.
void writeRange(std::ofstream& out, const Range& r) {
    out << ' ' << r.min << ' ' << r.max << ' ' << r.mean;
}

} // namespace

// Every process of femComm has to call this, because the broadcast near the end is collective. The
// tables are opened for appending on each call, so rows of earlier steps stay.
void femFluid::SimpleUpdate() {
    const bool root = worldRank == rootRank;
    std::ofstream temperatures;
    std::ofstream densities;
    if (root) {
        temperatures.open("simple_plot_fluid.dat", std::ios::out | std::ios::app);
        densities.open("simple_plot_density.dat", std::ios::out | std::ios::app);
        temperatures << std::scientific << std::setprecision(4);
        densities << std::scientific << std::setprecision(4);
    }
    std::ostream& log = *logStream;
    log << "\n******************************" << std::endl;
    log << "***** Simulation Update ******" << std::endl;
    log << "\nCurrent time: " << std::scientific << std::setprecision(10) << fluidTime << std::endl;
    *consoleStream << "Current Fluid time: " << std::scientific << std::setprecision(10)
                   << fluidTime << std::endl;
    const std::size_t n = rezedi.nodes.size();
    for (int k = 0; k < componentCount; ++k) {
        const auto c = static_cast<std::size_t>(k);
        const Range t = rangeOf(temperature[c], n);
        const Range d = rangeOf(density[c], n);
        log << std::endl;
        log << "\nMin, Max and Average Temperature: " << k << std::endl;
        log << std::setprecision(6) << t.min << std::endl << t.max << std::endl << t.mean << std::endl;
        if (root) {
            // The time starts the row once, ahead of component 0. Two components therefore make 1
            // + 2 * 3 = 7 columns.
            if (k == 0) {
                temperatures << fluidTime;
                densities << fluidTime;
            }
            writeRange(temperatures, t);
            writeRange(densities, d);
        }
    }
    // Called outside the root test, so every process enters it.
    if (fluidTrackConserved) {
        ConservationCheck();
    }
    log << std::endl;
    log << "\n******************************" << std::endl;
    // A summary table that cannot be written stops every process together, naming it.
    int failed = 0;
    if (root) {
        temperatures << '\n';
        densities << '\n';
        // Closing writes out what is still buffered, and a failure there sets the stream state.
        // Testing before the close could miss it.
        temperatures.close();
        densities.close();
        // 1 names the temperature table and 2 the density table; if both failed, the first is
        // reported. A failed open also ends up here, since the stream stays failed.
        failed = !temperatures ? 1 : (!densities ? 2 : 0);
    }
    // Only the root knows the result, so the others receive it before the common decision to stop.
    // A single process already holds it.
    if (femComm != MPI_COMM_NULL && worldSize > 1) {
        MPI_Bcast(&failed, 1, MPI_INT, rootRank, femComm);
    }
    if (failed != 0) {
        stopRunWith(std::string("Fluid summary file ") +
                        (failed == 1 ? "simple_plot_fluid.dat" : "simple_plot_density.dat") +
                        " could not be written",
                    true);
    }
}

} // namespace kirvo
