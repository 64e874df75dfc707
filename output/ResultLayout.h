#pragma once
// The text layouts shared by every per-node result file: the pieces of the ElmerPost result
// file (count line, node coordinate lines, time line) and of the Simulation Update node table
// (banner, time, column header, row start), and the value fields both use.
#include <ostream>
#include <string>
#include <vector>

namespace kirvo {

class femRezedi;
class FEMStepperBase;

// Width of a value field of a node value line or a node row.
inline constexpr int resultValueWidth = 15;

// A real value in scientific notation with six digits, left-justified in its field.
void putReal(std::ostream& os, double value, int width = resultValueWidth);
// An integer-valued column, left-justified in its field.
void putInteger(std::ostream& os, long long value, int width = resultValueWidth);

// One line of a result table gathered as text and written at its end: the characters that
// putReal, putInteger and a left-justified text field give on the stream, written at once;
// the end of a line leaves the stream's format as putReal leaves it.
class ResultRow {
public:
    explicit ResultRow(std::ostream& os);
    void text(const std::string& value, int width);
    void real(double value, int width = resultValueWidth);
    void integer(long long value, int width = resultValueWidth);
    // Ends the line ('\n') and writes it.
    void end();

private:
    void pad(std::size_t from, int width);
    std::ostream& os_;
    std::string line_;
    char fill_;
    bool classic_;
};

// ---- ElmerPost result file -------------------------------------------------------------------
// One variable declaration of the count line: its text, the field it is padded to and the
// number of value columns it takes (1 for a scalar, 3 for a vector).
struct Declaration {
    std::string text;
    int width;
    int columns;
};
int valueColumnCount(const std::vector<Declaration>& declarations);

// The count line: node count, element count, value-column count, step count, declarations.
void writeCountLine(std::ostream& os, std::size_t nodeCount, std::size_t elementCount,
                    long long stepCount, const std::vector<Declaration>& declarations);
// "#File started at: " and one coordinate line per node.
void writeStartAndNodeLines(std::ostream& os, const std::vector<std::vector<double>>& nodes);
// The first line of a time block.
void writeTimeLine(std::ostream& os, int block, double time);

// ---- Simulation Update node table --------------------------------------------------------------
// Banner, current time with timeDigits digits after the point, "Quantities on the Nodes:" and
// the column header line with one label per quantity in a field of labelWidth. Leaves the
// table stream in scientific notation and the log's precision at 6.
void writeTableHead(std::ostream& os, double time, int timeDigits,
                    const std::vector<std::string>& labels, int labelWidth);
// The node index and the node's coordinates; the caller adds the values and the line end.
void writeRowStart(std::ostream& os, int node, const std::vector<double>& coordinates);
// The log line for a node outside the volume elements, which gets no row.
void logAbsentNode(int node);

// ---- What every writer reads of the stepper ---------------------------------------------------
// The model the writers read: the global model when more than one process runs.
femRezedi& resultModel(FEMStepperBase& stepper);
// The time a result block carries: the fluid time with "Fluid Cycles = Coupled".
double blockTime(const FEMStepperBase& stepper);
// True on the process that writes the results.
bool writesResults();

} // namespace kirvo
