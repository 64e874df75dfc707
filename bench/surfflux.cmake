# Particle flux step: SurfFlux and UpdateFluxInformation on 1e5 boundary faces against one
# MPI_Allgatherv of the same data (run at 3 processes).
kirvo_add_bench(bench_surf_flux SOURCES ../bench/SurfFluxBench.cpp ../tests/numerics/TetBlock.cpp
                LIBS kirvo_pic)
target_include_directories(bench_surf_flux PRIVATE ${PROJECT_SOURCE_DIR}/tests/numerics
                           ${PROJECT_SOURCE_DIR}/bench)
