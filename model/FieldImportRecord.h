#pragma once
// One imported frequency-domain field data set of a "Field Import" boundary: a plane grid of
// points with, per frequency, the complex amplitudes of the electric and magnetic field.
#include <string>
#include <unordered_map>
#include <vector>

namespace kirvo {

class femRezedi;

struct FieldImportRecord {
    std::string fileName;
    int status = 1;      // 0 when the file did not open or broke the layout
    int orientation = 0; // axis of travel: 0 = x, 1 = y, 2 = z
    std::vector<double> frequencies;
    int frequencyCount = 0;
    std::vector<double> gridX;
    std::vector<double> gridY;
    std::vector<double> gridZ;
    const std::vector<std::vector<double>>* nodes = nullptr; // the model's node list, once read
    std::vector<int> nodeGridIndex;
    std::vector<std::vector<double>> reEx, reEy, reEz, imEx, imEy, imEz;
    std::vector<std::vector<double>> reBx, reBy, reBz, imBx, imBy, imBz;
    std::unordered_map<int, int> nodeOwner;

    // Per node the nearest grid point in the plane across the axis of travel, -1 outside the
    // grid's extent. Collective over femComm: each process maps the nodes it owns and the root
    // gathers and broadcasts the whole list.
    void MapImportGrid();
    // The imported wave at a node and time (zero outside the grid or before the mapping).
    std::vector<double> ElectricField(double time, int node) const;
    std::vector<double> MagneticField(double time, int node) const;
};

// Reads the file named by the record's fileName into it. A file that does not open, or one
// that breaks the layout (the log names the line), leaves status 0 and the data lists empty.
void ReadFrequencyFieldFile(FieldImportRecord& record);

// The end-of-file step of the rezedi.call reader: reads the file of the record of every
// "Field Import" boundary and sets the model's errorFlag for each one that fails.
void ReadFieldImportFiles(femRezedi& model);

} // namespace kirvo
