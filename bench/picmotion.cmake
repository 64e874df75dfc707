# Particle model: push, position advance and relocation against a reference loop.
kirvo_add_bench(bench_pic_motion SOURCES ../bench/PicMotionBench.cpp ../tests/numerics/TetBlock.cpp
                LIBS kirvo_pic)
target_include_directories(bench_pic_motion PRIVATE ${PROJECT_SOURCE_DIR}/tests/numerics
                           ${PROJECT_SOURCE_DIR}/bench)
