// What opens every particle step: the background field tables, the electrons that emission
// surfaces add as density, and the flux tallies cleared for the step.
#include <cmath>
#include <ostream>

#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "pic/PicState.h"
#include "pic/PicSupport.h"
#include "pic/femPIC.h"
#include "run/RunState.h"

namespace kirvo {

using picdetail::femBarrier;

void femPIC::UpdateStepSources(double dt) {
    femBarrier();
    if (rezedi->emissionSurfaces || picFemSey) {
        EmitFromSurfaces(dt);
    }
    femBarrier();
    ClearFluxTallies();
}

void femPIC::EmitFromSurfaces(double /*dt*/) {}

} // namespace kirvo
