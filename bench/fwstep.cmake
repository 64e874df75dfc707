# One full-wave step on 10^5 and 10^6 hexahedra, and its scalar-potential solve against Eigen's
# BiCGSTAB on the same matrix. Eigen serves the comparison only.
find_package(Eigen3 3.3 NO_MODULE)
if(Eigen3_FOUND)
  kirvo_add_bench(bench_fw_step SOURCES ../bench/FWStepBench.cpp ../tests/fixtures/MeshFixtures.cpp
                  LIBS kirvo_fem kirvo_radiation)
  target_include_directories(bench_fw_step SYSTEM PRIVATE ${EIGEN3_INCLUDE_DIR})
endif()
