#pragma once
// Program-wide state of the fluid result files: their streams, block counters and the first
// failure a fluid result stream met. Opened on the root by the fluid model's constructor,
// written by the fluid result writers, closed by run control at shutdown.
#include <fstream>
#include <string>
#include <vector>

namespace kirvo {

// "fluid" + k + "REZEDI_results.dat" and "cycle" + k + "REZEDI_results.dat", one per component.
extern std::vector<std::ofstream> fluidResultStreams;
extern std::vector<std::ofstream> cycleResultStreams;
// chemSURFACE_results.dat.
extern std::ofstream surfaceResultStream;
// Block numbers of the fluid (and surface) and of the cycle ElmerPost files.
extern int fluidBlockCount;
extern int cycleBlockCount;
// Name of the first fluid result file whose stream failed on this process; empty while none.
extern std::string fluidResultFailure;

// Empties the file and keeps it open for appending. False (and the name recorded in
// fluidResultFailure) when it cannot be created.
bool openFluidResultFile(std::ofstream& stream, const std::string& name);
// Records the file when its stream has failed; true while it is good.
bool checkFluidResultStream(const std::ofstream& stream, const std::string& name);

// Closes every open fluid result stream at shutdown; the name of the first that failed to
// flush or close, empty when all were written whole.
std::string closeFluidResultFiles();

// Closes every stream and puts the counters back (between tests).
void resetFluidOutputState();

} // namespace kirvo
