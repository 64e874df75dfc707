#include "model/TimeTable.h"

#include "model/ReaderSupport.h"
#include "model/femRezedi.h"

#include <sstream>

namespace kirvo {

double timeTableValue(double t, const TimeTable& table) {
    const auto& r = table.rows;
    const std::size_t n = r.size();
    if (n == 0) {
        return 0.0;
    }
    if (n == 1 || t <= r.front().time) {
        return r.front().value;
    }
    if (t >= r.back().time) {
        return r.back().value;
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const TimeTableRow& a = r[i];
        const TimeTableRow& b = r[i + 1];
        if (a.time <= t && t < b.time) {
            if (isNoValue(a.value) || isNoValue(b.value)) {
                return a.value;
            }
            return a.value + (b.value - a.value) * (t - a.time) / (b.time - a.time);
        }
    }
    return 0.0;
}

double femRezedi::TimeTableValue(double t, const TimeTable& table) {
    return timeTableValue(t, table);
}

bool readTimeTableFile(femRezedi& model, const std::string& name, TimeTable& target,
                       std::string_view messageHead, bool marksTimeDependent) {
    std::ifstream in;
    bool ok = openInputFile(name, in);
    std::vector<TimeTableRow> rows;
    if (ok) {
        // Headers, empty lines and lines with fewer than two numbers carry no row; a row can
        // never carry the no-value marker.
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream s(line);
            double t = -1e30;
            double v = -1e30;
            s >> t >> v;
            if (!s.fail() && t > -1e30 && v > -1e30) {
                rows.push_back({t, v});
            }
        }
        ok = !in.bad();
    }
    if (!ok) {
        logNotice(std::string(messageHead) + "data file: " + name, true);
        model.errorFlag = true;
        return false;
    }
    if (marksTimeDependent) {
        model.timeDependentSources = true;
    }
    target.rows.insert(target.rows.end(), rows.begin(), rows.end());
    return true;
}

} // namespace kirvo
