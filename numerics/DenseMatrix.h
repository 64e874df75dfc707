#pragma once
// A dense matrix is a list of rows, each a list of doubles; n is the number of rows and the
// operations treat it as n x n.
#include <vector>

namespace kirvo {

using DenseMatrix = std::vector<std::vector<double>>;

} // namespace kirvo
