// The program with its surface chassis stepped apart, one surface object per chassis: what
// "SharedSurfaceMatrix = False" of rezedi.call sets in a run with the FEM model. A run without
// the FEM model reads no rezedi.call, so its decks reach this mode only here.
#include "model/ModelState.h"
#include "run/program/Program.h"
#include "surface/SurfaceState.h"

int main(int argc, char** argv) {
    kirvo::sharedSurfaceMatrix = false;
    kirvo::sharedSurfaceMatrixMode = false;
    kirvo::wholeVehicleMatrices = false;
    return kirvo::runProgram(argc, argv);
}
