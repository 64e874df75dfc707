#include "surface/ParticleCurrentView.h"

namespace kirvo {

ParticleCurrentView* particleCurrentView = nullptr;

} // namespace kirvo
