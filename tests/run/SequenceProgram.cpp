// The program with recording doubles in place of the models: runs the real start-up, run
// control and System Coupling stand-in on the settings in "double.cfg" of the working
// directory, and writes each process's trace of model calls to "trace.<rank>.txt".
#include "run/RunProgram.h"
#include "run/RunState.h"
#include "tests/run/RecordingModels.h"

#include <fstream>
#include <string>

int main(int argc, char** argv) {
    kirvo::test::RecordingModels models(kirvo::test::readDoubleSettings("double.cfg"));
    models.streamTraceTo("trace.");
    const int status = kirvo::runProgramWith(models, argc, argv);
    models.finishTraceFile();
    return status;
}
