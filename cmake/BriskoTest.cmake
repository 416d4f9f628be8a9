# brisko_add_test(<name> DEPENDS <targets...> SOURCES <files...> [LOCKS <ports...>] [TIMEOUT s])
# Adds a Qt Test executable, run offscreen inside a private network namespace with an
# isolated home; LOCKS names the fixed ports the test binds (one CTest resource lock each).
function(brisko_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPENDS;SOURCES;LOCKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} testkit Qt5::Test)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    QT_TESTCASE_SOURCEDIR="${CMAKE_CURRENT_SOURCE_DIR}"
    BRISKO_BIN_DIR="${BRISKO_BIN_DIR}")
  add_test(NAME ${name}
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/isolate $<TARGET_FILE:${name}>
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(locks)
  foreach(port IN LISTS ARG_LOCKS)
    list(APPEND locks port_${port})
  endforeach()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;BRISKO_BIN_DIR=${BRISKO_BIN_DIR};BRISKO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(locks)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${locks}")
  endif()
endfunction()
