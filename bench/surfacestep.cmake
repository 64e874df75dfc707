# One surface step of 5120 triangles in three environments, and the element-flux evaluation
# against a reference loop over the same kernels with the yield grid built once.
kirvo_add_bench(bench_surface_step SOURCES ../bench/SurfaceStepBench.cpp
                LIBS kirvo_surface kirvo_test_fixtures)
