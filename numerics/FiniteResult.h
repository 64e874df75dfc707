#pragma once
// The check every solve of a field, potential or charge system makes on its result: a NaN or
// an infinity there would run on into every later step and result file. No communication and
// no file I/O, so any model's solve can call it.
#include <cstddef>
#include <string>
#include <vector>

namespace kirvo {

// True when every value is finite. Otherwise notes a run stop (run/RunStops.h) naming the
// system, the step of the time loop, the time and the first bad entry, and returns false;
// run control then stops every process together at its next check.
bool requireFiniteResult(const std::vector<double>& values, const std::string& system,
                         double time);

// The run stop of that check, for `bad` of `size` values, the first at entry `first`.
void noteNonFiniteResult(const std::string& system, double time, std::size_t bad,
                         std::size_t size, std::size_t first, double value);

} // namespace kirvo
