# One fluid sub-step on a hex block of about 10^5 nodes against its solves, and the sum of a
# node vector over the processes against one copy (run it under mpirun -np 3).
kirvo_add_bench(bench_fluid_step SOURCES ../bench/FluidStepBench.cpp ../tests/fixtures/MeshFixtures.cpp
                LIBS kirvo_fluid kirvo_radiation)
