# BiCGstab against Eigen's BiCGSTAB, and the dense inversion against LAPACK on OpenBLAS.
# Eigen and LAPACKE serve these comparisons only.
find_package(Eigen3 3.3 NO_MODULE)
find_library(KIRVO_LAPACKE_LIB lapacke)
find_library(KIRVO_OPENBLAS_LIB openblas)

if(Eigen3_FOUND)
  add_library(kirvo_bench_eigen INTERFACE)
  target_include_directories(kirvo_bench_eigen SYSTEM INTERFACE ${EIGEN3_INCLUDE_DIR})
  kirvo_add_bench(bench_solver_bicgstab SOURCES ../bench/BiCGstabBench.cpp
                  LIBS kirvo_numerics kirvo_bench_eigen)
endif()

if(KIRVO_LAPACKE_LIB AND KIRVO_OPENBLAS_LIB)
  kirvo_add_bench(bench_solver_inversion SOURCES ../bench/InversionBench.cpp
                  LIBS kirvo_numerics ${KIRVO_LAPACKE_LIB} ${KIRVO_OPENBLAS_LIB})
endif()
