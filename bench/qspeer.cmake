# The quasistatic whole run against PETSc's BiCGStab + Jacobi on the same systems. PETSc serves
# this comparison only and is optional: found through pkg-config ("PETSc") or the Debian
# package's folder (libpetsc-real-dev); without it the benchmark is left out.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(KIRVO_PETSC QUIET IMPORTED_TARGET PETSc)
endif()
if(NOT KIRVO_PETSC_FOUND)
  find_path(KIRVO_PETSC_INCLUDE petscksp.h
            HINTS /usr/lib/petsc/include /usr/lib/petscdir/petsc3.18/x86_64-linux-gnu-real/include)
  find_library(KIRVO_PETSC_LIB NAMES petsc_real petsc
               HINTS /usr/lib/petsc/lib /usr/lib/petscdir/petsc3.18/x86_64-linux-gnu-real/lib)
endif()

if(KIRVO_PETSC_FOUND OR (KIRVO_PETSC_INCLUDE AND KIRVO_PETSC_LIB))
  kirvo_add_bench(bench_qs_peer SOURCES ../bench/QSPeerBench.cpp LIBS kirvo_fem kirvo_radiation)
  if(KIRVO_PETSC_FOUND)
    target_link_libraries(bench_qs_peer PRIVATE PkgConfig::KIRVO_PETSC)
  else()
    target_include_directories(bench_qs_peer SYSTEM PRIVATE ${KIRVO_PETSC_INCLUDE})
    target_link_libraries(bench_qs_peer PRIVATE ${KIRVO_PETSC_LIB})
  endif()
  target_compile_definitions(bench_qs_peer PRIVATE
                             KIRVO_SLAB_DECK="${PROJECT_SOURCE_DIR}/bench/slab_deck.py")
  message(STATUS "PETSc found: bench_qs_peer is built")
else()
  message(STATUS "PETSc not found: bench_qs_peer is left out")
endif()
