# Element-current evaluation of the surface kernels: the graded yield grid rebuilt on every
# call against the same grid precomputed once per first step.
kirvo_add_bench(bench_surface_currents SOURCES ../bench/SurfaceCurrentBench.cpp LIBS kirvo_surface)
