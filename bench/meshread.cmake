# Mesh set-up of about 10^6 elements: readers, node topology with node maps, volume boundaries.
kirvo_add_bench(bench_meshread SOURCES ../bench/MeshReadBench.cpp ../tests/fixtures/MeshFixtures.cpp
                LIBS kirvo_model)
