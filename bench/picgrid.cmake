# Particle model: grid point location against the tree search on tetrahedral blocks.
kirvo_add_bench(bench_pic_grid SOURCES ../bench/PicGridBench.cpp ../tests/numerics/TetBlock.cpp
                LIBS kirvo_pic)
target_include_directories(bench_pic_grid PRIVATE ${PROJECT_SOURCE_DIR}/tests/numerics
                           ${PROJECT_SOURCE_DIR}/bench)
