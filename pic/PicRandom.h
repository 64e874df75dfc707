#pragma once
// Uniform draws of the particle model from its generator.
#include "pic/PicState.h"

namespace kirvo::picdetail {

// One output of the generator times 2^-64: a double in [0, 1).
inline double uniform() { return static_cast<double>(picRandomEngine()) * 0x1p-64; }
// A draw in [-1, 1).
inline double signedUniform() { return -1.0 + 2.0 * uniform(); }

} // namespace kirvo::picdetail
