# The test world: tests that run the real daemon at its production paths in
# a throw-away namespace (see tests/world/velmo-world).
#
#   velmo_add_world_test(NAME <name> COMMAND <program> [args...] [DAEMON] [TIMEOUT <s>])
#
# runs <program> (a target name or a path; the build tree is visible in the
# world at the same path) as root inside a fresh world. With DAEMON,
# velmo-daemon is started first and the test begins once "com.tarun.velmo"
# is on the bus. The project is installed once per ctest run into a staging
# tree (the test "velmo_world_stage", a fixture every world test requires)
# and copied into each world.
include_guard(GLOBAL)

set(VELMO_WORLD_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")
set(VELMO_WORLD_RUNNER ${CMAKE_CURRENT_LIST_DIR}/velmo-world CACHE INTERNAL "")
set(VELMO_WORLD_STAGE ${CMAKE_BINARY_DIR}/world-stage CACHE INTERNAL "")

add_test(NAME velmo_world_stage
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/velmo-world-stage ${CMAKE_BINARY_DIR} ${VELMO_WORLD_STAGE})
set_tests_properties(velmo_world_stage PROPERTIES FIXTURES_SETUP velmo_world TIMEOUT 300)

function(velmo_add_world_test)
  cmake_parse_arguments(W "DAEMON" "NAME;TIMEOUT" "COMMAND" ${ARGN})
  if(NOT W_NAME OR NOT W_COMMAND)
    message(FATAL_ERROR "velmo_add_world_test: NAME and COMMAND are required")
  endif()
  list(POP_FRONT W_COMMAND program)
  if(TARGET ${program})
    set(program $<TARGET_FILE:${program}>)
  endif()
  set(flags)
  if(W_DAEMON)
    list(APPEND flags --daemon)
  endif()
  add_test(NAME ${W_NAME}
    COMMAND ${VELMO_WORLD_RUNNER} ${flags}
            --stage ${VELMO_WORLD_STAGE}
            --bind-ro ${PROJECT_SOURCE_DIR}
            --bind ${CMAKE_BINARY_DIR}
            -- ${program} ${W_COMMAND})
  if(NOT W_TIMEOUT)
    set(W_TIMEOUT 120)
  endif()
  set_tests_properties(${W_NAME} PROPERTIES
    FIXTURES_REQUIRED velmo_world
    TIMEOUT ${W_TIMEOUT}
    SKIP_RETURN_CODE 77
    LABELS world)
endfunction()
