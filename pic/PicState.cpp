#include "pic/PicState.h"

namespace kirvo {

std::mt19937_64 picRandomEngine;

} // namespace kirvo
