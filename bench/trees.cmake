# Element search tree: build time and point-location rate on in-memory tetrahedral blocks.
kirvo_add_bench(bench_trees SOURCES ../bench/TreeBench.cpp ../bench/ElementBoxIndex.cpp
                ../tests/numerics/TetBlock.cpp
                LIBS kirvo_numerics)
target_include_directories(bench_trees PRIVATE ${PROJECT_SOURCE_DIR}/tests/numerics)
