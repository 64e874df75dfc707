# kirvo_subsystem_library(NAME DEPENDS dep...)
# One static library per subsystem folder; its sources are every .cpp in the folder tree,
# so adding a file needs no CMake edit.
function(kirvo_subsystem_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER _srcs EXCLUDE REGEX ".*/main\\.cpp$")
  # run/program/ holds the program sequence, built into the executable itself.
  list(FILTER _srcs EXCLUDE REGEX ".*/run/program/.*")
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC kirvo_deps ${ARG_DEPENDS} PRIVATE kirvo_warnings)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE kirvo_deps ${ARG_DEPENDS})
  endif()
endfunction()
