#include "model/femRezedi.h"

#include "mesh/HexQuadrature.h"
#include "mesh/QuadFaceQuadrature.h"
#include "mesh/TetQuadrature.h"
#include "mesh/TriFaceQuadrature.h"
#include "mesh/WedgeQuadrature.h"

namespace kirvo {

femRezedi::femRezedi() : currentNodeSets(3) {}

femRezedi::~femRezedi() = default;

} // namespace kirvo
