#include "output/ResultLayout.h"

#include "fem/FEMStepperBase.h"
#include "model/ModelState.h"
#include "run/RunState.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <locale>
#include <sstream>

namespace kirvo {

namespace {

// Writes text left-aligned in a field of width characters, as setw with std::left pads it:
// text and padding in one write (a put per blank cost as much as formatting the value).
void putPadded(std::ostream& os, const char* text, std::size_t length, int width) {
    const std::size_t field = static_cast<std::size_t>(std::max(width, 0));
    char line[96];
    if (length <= sizeof line && field <= sizeof line) {
        std::memcpy(line, text, length);
        const std::size_t end = std::max(length, field);
        std::memset(line + length, os.fill(), end - length);
        os.write(line, static_cast<std::streamsize>(end));
        return;
    }
    os.write(text, static_cast<std::streamsize>(length));
    const char fill = os.fill();
    for (std::size_t k = length; k < field; ++k) {
        os.put(fill);
    }
}

} // namespace

// The result files hold millions of values; std::to_chars gives the characters printf's
// "%.6e" gives (as the stream does in the classic locale) several times faster. The stream
// keeps the format state it always had after a value.
void putReal(std::ostream& os, double value, int width) {
    os << std::left << std::scientific << std::setprecision(6);
    if (!std::isfinite(value) || os.getloc() != std::locale::classic()) {
        os << std::setw(width) << value;
        return;
    }
    char text[32];
    const auto end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 6);
    putPadded(os, text, static_cast<std::size_t>(end.ptr - text), width);
}

void putInteger(std::ostream& os, long long value, int width) {
    os << std::left;
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value);
    putPadded(os, text, static_cast<std::size_t>(end.ptr - text), width);
}

ResultRow::ResultRow(std::ostream& os)
    : os_(os), fill_(os.fill()), classic_(os.getloc() == std::locale::classic()) {}

void ResultRow::pad(std::size_t from, int width) {
    const std::size_t field = static_cast<std::size_t>(std::max(width, 0));
    if (line_.size() - from < field) {
        line_.append(field - (line_.size() - from), fill_);
    }
}

void ResultRow::text(const std::string& value, int width) {
    const std::size_t from = line_.size();
    line_ += value;
    pad(from, width);
}

void ResultRow::real(double value, int width) {
    const std::size_t from = line_.size();
    if (!std::isfinite(value) || !classic_) {
        // As the stream gives it: its locale, fill and the format putReal sets.
        std::ostringstream s;
        s.imbue(os_.getloc());
        s.flags(os_.flags());
        s.fill(fill_);
        s << std::left << std::scientific << std::setprecision(6) << std::setw(width) << value;
        line_ += s.str();
        return;
    }
    char text[32];
    const auto end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 6);
    line_.append(text, end.ptr);
    pad(from, width);
}

void ResultRow::integer(long long value, int width) {
    const std::size_t from = line_.size();
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value);
    line_.append(text, end.ptr);
    pad(from, width);
}

void ResultRow::end() {
    os_ << std::left << std::scientific << std::setprecision(6);
    line_ += '\n';
    os_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
    line_.clear();
}

int valueColumnCount(const std::vector<Declaration>& declarations) {
    int count = 0;
    for (const auto& d : declarations) {
        count += d.columns;
    }
    return count;
}

void writeCountLine(std::ostream& os, std::size_t nodeCount, std::size_t elementCount,
                    long long stepCount, const std::vector<Declaration>& declarations) {
    os << "   " << nodeCount << "   " << elementCount << "   " << valueColumnCount(declarations)
       << "   " << stepCount << " ";
    for (const auto& d : declarations) {
        os << std::left << std::setw(d.width) << d.text;
    }
    os << '\n';
}

void writeStartAndNodeLines(std::ostream& os, const std::vector<std::vector<double>>& nodes) {
    os << "#File started at: " << '\n';
    for (const auto& n : nodes) {
        os << "  ";
        for (int k = 0; k < 3; ++k) {
            putReal(os, n[static_cast<std::size_t>(k)]);
        }
        os << '\n';
    }
}

void writeTimeLine(std::ostream& os, int block, double time) {
    os << "#time      " << block << "     " << block << "  " << std::scientific
       << std::setprecision(9) << time << '\n';
}

void writeTableHead(std::ostream& os, double time, int timeDigits,
                    const std::vector<std::string>& labels, int labelWidth) {
    os << "\n******************************\n"
       << "***** Simulation Update ******\n"
       << "******************************\n";
    os << "\nCurrent time: " << std::scientific << std::setprecision(timeDigits) << time << '\n';
    os << "\nQuantities on the Nodes:\n";
    os << std::scientific << std::setprecision(2);
    os << std::left << std::setw(10) << "Node" << std::setw(15) << "x-location" << std::setw(15)
       << "y-location" << std::setw(15) << "z-location";
    for (const auto& label : labels) {
        os << std::setw(labelWidth) << label;
    }
    os << '\n';
    *logStream << std::setprecision(6);
}

void writeRowStart(std::ostream& os, int node, const std::vector<double>& coordinates) {
    putInteger(os, node, 10);
    for (int k = 0; k < 3; ++k) {
        putReal(os, coordinates[static_cast<std::size_t>(k)]);
    }
}

void logAbsentNode(int node) {
    *logStream << "Skipping output for node " << node << ", "
               << "this node was not present on the volume elements" << '\n';
}

femRezedi& resultModel(FEMStepperBase& stepper) {
    if (worldSize > 1 && stepper.globalModel != nullptr) {
        return *stepper.globalModel;
    }
    return *stepper.model;
}

double blockTime(const FEMStepperBase& stepper) {
    return fluidCyclesCoupled ? stepper.fluidTime : stepper.time;
}

bool writesResults() {
    return worldRank == rootRank;
}

} // namespace kirvo
