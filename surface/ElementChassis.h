#pragma once
// Which chassis (separately floating conductor) each surface element belongs to.
#include <vector>

namespace kirvo {

// Reads elements_chassis.dat into elementChassis and chassisCount and gives every element its
// 0-based position among the elements of its own chassis. Without the file: one chassis
// holding every element line of mesh.dat, and no positions. A chassis number below 1 (or one
// that cannot be read, taken as 0) is kept as it is, for the input checks to refuse with its
// line.
void ReadElementChassis(std::vector<int>& chassisElementIndex);

} // namespace kirvo
