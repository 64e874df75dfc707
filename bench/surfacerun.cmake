# A whole surface-charging run of 5120 triangles to equilibrium: set-up and its dense solve,
# the time per step, and the step against one evaluation of every element current.
kirvo_add_bench(bench_surface_run SOURCES ../bench/SurfaceRunBench.cpp
                LIBS kirvo_radiation kirvo_test_fixtures)
