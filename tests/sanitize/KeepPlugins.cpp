// Sanitizer builds only: the MPI runtime unloads its plugins at finalize, so the leak report
// at exit could not name the library of their allocations and the suppressions by library
// name would miss them. Keeping every loaded library mapped until the process ends lets the
// fast unwinder's stacks name them (the slow unwinder made each allocation many times dearer).
extern "C" int dlclose(void* handle) {
    (void)handle;
    return 0;
}
