#pragma once
// One imported frequency-domain field data set of a "Field Import" boundary: a plane grid of
// points with, per frequency, the complex amplitudes of the electric and magnetic field.
#include <string>
#include <unordered_map>
#include <vector>

namespace kirvo {

struct FieldImportRecord {
    std::string fileName;
    int status = 1;      // 0 when the file did not open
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
};

} // namespace kirvo
