find_package(GTest REQUIRED)

set(KIRVO_MPIEXEC ${MPIEXEC_EXECUTABLE})
# Shared-memory suffixes carry a token of the build tree, so two trees testing at once on one
# host never share an object.
string(MD5 _tree_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${_tree_hash}" 0 6 KIRVO_TREE_TOKEN)
set(KIRVO_MPI_FLAGS --oversubscribe)
execute_process(COMMAND id -u OUTPUT_VARIABLE _uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(_uid STREQUAL "0")
  list(APPEND KIRVO_MPI_FLAGS --allow-run-as-root)
endif()
# Containers often forbid the cross-memory attach that OpenMPI's shared-memory transport tries.
set(KIRVO_TEST_ENV
    OMPI_MCA_btl_vader_single_copy_mechanism=none
    OMPI_ALLOW_RUN_AS_ROOT=1
    OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
    OMPI_MCA_rmaps_base_oversubscribe=1
    # Waiting processes give up the processor: a loaded or oversubscribed host still moves.
    OMPI_MCA_mpi_yield_when_idle=1
    # Unbound processes: mpirun binds the ranks of a run of one or two to cores 0 and 1, so
    # the runs of tests side by side would all share those cores while the others idle.
    OMPI_MCA_hwloc_base_binding_policy=none)
# Hang guards of the tests, and the factor test scripts apply to their own guards.
set(KIRVO_TEST_TIMEOUT 300)
if(KIRVO_SANITIZE)
  # Instrumented runs take several times longer; leak checking stays on (the executables keep
  # OpenMPI's plugins loaded, see kirvo_sanitized_executable, so the fast unwinder names them).
  set(KIRVO_TEST_TIMEOUT 1500)
  list(APPEND KIRVO_TEST_ENV
       "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1"
       "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitize/lsan.supp:print_suppressions=0"
       "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
       KIRVO_TIMEOUT_SCALE=5)
endif()

# kirvo_add_test(NAME SOURCES src... LIBS lib...)
# A test that needs one process; it still starts MPI (as a singleton) through the harness.
function(kirvo_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE kirvo_test_main ${ARG_LIBS} kirvo_warnings)
  kirvo_sanitized_executable(${name})
  kirvo_test_costs()
  add_test(NAME ${name} COMMAND ${name} --shmem _${KIRVO_TREE_TOKEN}_${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${KIRVO_TEST_ENV}"
                       TIMEOUT ${KIRVO_TEST_TIMEOUT})
endfunction()

# kirvo_add_mpi_test(NAME SOURCES src... LIBS lib... [NP n...])
# Registered once per process count (default 1 and 3), each with its own shared-memory suffix.
function(kirvo_add_mpi_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;NP" ${ARGN})
  if(NOT ARG_NP)
    set(ARG_NP 1 3)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE kirvo_test_main ${ARG_LIBS} kirvo_warnings)
  kirvo_sanitized_executable(${name})
  kirvo_test_costs()
  foreach(np IN LISTS ARG_NP)
    add_test(NAME ${name}_np${np}
             COMMAND ${KIRVO_MPIEXEC} ${KIRVO_MPI_FLAGS} -np ${np} $<TARGET_FILE:${name}>
                     --shmem _${KIRVO_TREE_TOKEN}_${name}_np${np})
    set_tests_properties(${name}_np${np} PROPERTIES ENVIRONMENT "${KIRVO_TEST_ENV}"
                         TIMEOUT ${KIRVO_TEST_TIMEOUT} PROCESSORS ${np} COST ${np})
  endforeach()
endfunction()

# kirvo_test_costs()
# Gives the tests of the calling folder, at its end, the COST that tests/test_costs.txt names
# ("name cost" lines): ctest starts the costliest first while it has no timings of its own.
# kirvo_add_test and kirvo_add_mpi_test call it; a folder of plain add_test calls calls it too.
set(KIRVO_TEST_COSTS ${PROJECT_SOURCE_DIR}/tests/test_costs.txt)
function(kirvo_test_costs)
  get_property(_deferred DIRECTORY PROPERTY KIRVO_TEST_COSTS_DEFERRED)
  if(NOT _deferred)
    set_property(DIRECTORY PROPERTY KIRVO_TEST_COSTS_DEFERRED ON)
    cmake_language(DEFER CALL _kirvo_apply_test_costs)
  endif()
endfunction()
function(_kirvo_apply_test_costs)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KIRVO_TEST_COSTS})
  file(STRINGS ${KIRVO_TEST_COSTS} _lines REGEX "^[A-Za-z0-9_]+ [0-9]+$")
  foreach(_line IN LISTS _lines)
    string(REPLACE " " ";" _fields "${_line}")
    list(GET _fields 0 _name)
    list(GET _fields 1 _cost)
    if(TEST ${_name})
      set_tests_properties(${_name} PROPERTIES COST ${_cost})
    endif()
  endforeach()
endfunction()
