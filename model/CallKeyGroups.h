#pragma once
// The key groups of rezedi.call. Each function attaches the handlers of its keys (by their
// text in the key table, CallKeys.cpp) and of its end-of-file steps; each lives in its own
// file under model/keys/ and is called once when the standard handlers are built. A handler
// takes the line through CallLine, for example:
//
//     void addStageKeys(CallKeyHandlers& handlers) {
//         handlers.on("Sizes", [](CallLine& line) {
//             line.skip(2);                   // "Sizes" and "="
//             line.list(line.model().sizes);  // appends until a word is not a number
//         });
//     }
//
// A key that the table does not hold, or a second handler for a key, throws std::logic_error
// when the handlers are built, so a misspelt key cannot go unnoticed.
namespace kirvo {

class CallKeyHandlers;

void addEmissionAndFluxKeys(CallKeyHandlers& handlers);    // groups 1 and 8
void addStageKeys(CallKeyHandlers& handlers);              // groups 2 and 3
void addSolverKeys(CallKeyHandlers& handlers);             // groups 4, 5 and 6
void addVolumeSourceKeys(CallKeyHandlers& handlers);       // groups 7, 9 and 11
void addBodyKeys(CallKeyHandlers& handlers);               // group 10
void addBoundaryKeys(CallKeyHandlers& handlers);           // group 14 and field import
void addWaveMaterialOptionKeys(CallKeyHandlers& handlers); // groups 12, 13, 15 and 18
void addPicKeys(CallKeyHandlers& handlers);                // groups 16 and 17

} // namespace kirvo
