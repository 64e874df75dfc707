# The surface-charging matrix build: pair integrals and E.n against LAPACK on the same matrix.
kirvo_add_bench(bench_surface_matrices SOURCES ../bench/SurfaceMatrixBench.cpp
                LIBS kirvo_surface kirvo_test_fixtures)
