#include "numerics/FiniteResult.h"

#include "run/RunStops.h"

#include <cmath>
#include <sstream>

namespace kirvo {

bool requireFiniteResult(const std::vector<double>& values, const std::string& system,
                         double time) {
    std::size_t bad = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!std::isfinite(values[i])) {
            if (bad == 0) {
                first = i;
            }
            ++bad;
        }
    }
    if (bad == 0) {
        return true;
    }
    noteNonFiniteResult(system, time, bad, values.size(), first, values[first]);
    return false;
}

void noteNonFiniteResult(const std::string& system, double time, std::size_t bad,
                         std::size_t size, std::size_t first, double value) {
    std::ostringstream head;
    head.precision(6);
    head << "Non-finite result of the " << system << " solve at step " << currentRunStep
         << ", time " << std::scientific << time << " s";
    std::ostringstream detail;
    detail << bad << " of " << size << " values are NaN or infinite (the first at entry "
           << first << ": " << value << ")";
    noteRunStop({head.str(), detail.str(),
                 "Check the materials, sources, boundaries and solver settings of rezedi.call."});
}

} // namespace kirvo
