#include "run/program/Program.h"

int main(int argc, char** argv) { return kirvo::runProgram(argc, argv); }
