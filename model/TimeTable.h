#pragma once
// One-dimensional tables of (abscissa, value) rows evaluated by linear interpolation: time
// histories read from ".dat" files, and a few tables over other abscissas (energy in eV).
#include <string>
#include <string_view>
#include <vector>

namespace kirvo {

class femRezedi;

struct TimeTableRow {
    double time = 0.0; // abscissa: seconds for a time history
    double value = 0.0;
};

// Rows in the order they were read; the evaluation expects increasing abscissas and sorts
// nothing.
struct TimeTable {
    std::vector<TimeTableRow> rows;

    bool empty() const { return rows.empty(); }
    std::size_t size() const { return rows.size(); }
    void add(double time, double value) { rows.push_back({time, value}); }
};

// A value at or below this marks a row that gives no value.
inline constexpr double timeTableNoValue = -9e30;
inline bool isNoValue(double v) {
    return v <= timeTableNoValue;
}

// The table's value at t: the end values are held outside the rows' range, a bracketing
// interval is interpolated linearly, an interval whose earlier row has no value yields that
// marker and one whose later row has no value holds the earlier value. Abscissas that do not
// increase give 0, and so does an empty table.
double timeTableValue(double t, const TimeTable& table);

// Appends the rows of the time-table file `name` to `target`. A file that cannot be opened or
// read is reported in the log as `messageHead` "data file: " and the name, sets the model's
// error flag and leaves `target` as it was; the result says whether the rows were read. When
// the file is read and `marksTimeDependent` is set, the model's sources are marked as changing
// with time.
bool readTimeTableFile(femRezedi& model, const std::string& name, TimeTable& target,
                       std::string_view messageHead, bool marksTimeDependent = true);

// Whether a value word of rezedi.call names a time-table file.
inline bool namesTimeTableFile(std::string_view word) {
    return word.find(".dat") != std::string_view::npos;
}

} // namespace kirvo
