# One line registers a driver with the build:
#
#   tavrix_driver(maria
#     SOURCES protocols/fiscal/ProtMaria.cpp      (under src/)
#     TEST    protocols/MariaTest.cpp             (under tests/)
#     FUZZ    maria_answer                        (fuzz/fuzz_maria_answer.cpp, seeds in fuzz/corpus/maria_answer/)
#     SIM     MariaSim.cpp)                       (under tools/sim/: the simulated device and its tavrix-sim mode)
#
# The lists are read where the targets are made: src/ links the sources into
# the driver objects, tests/ adds the test to the protocol tests, fuzz/ makes
# the fuzz target, tools/sim/ builds the simulator into the simulator library
# (whose tavrix-sim mode registers itself, see tools/sim/SimMode.h).
# scripts/test runs every fuzz target with its seeds.
function(tavrix_driver name)
  cmake_parse_arguments(D "" "" "SOURCES;TEST;FUZZ;SIM" ${ARGN})
  if(NOT D_SOURCES)
    message(FATAL_ERROR "tavrix_driver(${name}): no SOURCES")
  endif()
  set_property(GLOBAL APPEND PROPERTY TAVRIX_DRIVER_SOURCES ${D_SOURCES})
  set_property(GLOBAL APPEND PROPERTY TAVRIX_DRIVER_TESTS ${D_TEST})
  foreach(sim IN LISTS D_SIM)
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/tools/sim/${sim})
      message(FATAL_ERROR "tavrix_driver(${name}): no simulator tools/sim/${sim}")
    endif()
    set_property(GLOBAL APPEND PROPERTY TAVRIX_DRIVER_SIMS ${sim})
  endforeach()
  foreach(fuzz IN LISTS D_FUZZ)
    if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/fuzz/corpus/${fuzz})
      message(FATAL_ERROR "tavrix_driver(${name}): fuzz target ${fuzz} has no seeds in fuzz/corpus/${fuzz}/")
    endif()
    set_property(GLOBAL APPEND PROPERTY TAVRIX_DRIVER_FUZZ ${fuzz})
  endforeach()
endfunction()
