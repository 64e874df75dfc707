# Built-in transport engine: proton tracks per second against a plain element walk of the same
# tracks in the same run.
kirvo_add_bench(bench_transport SOURCES ../bench/TransportBench.cpp ../tests/numerics/TetBlock.cpp
                LIBS kirvo_radiation)
target_include_directories(bench_transport PRIVATE ${PROJECT_SOURCE_DIR}/tests/numerics)
