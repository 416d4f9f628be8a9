# brisko_add_helper(<name> SOURCES <files...> [LINKS <libraries...>])
# A small program of our own that a test starts as a second process; built beside the tests.
function(brisko_add_helper name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_LINKS)
    target_link_libraries(${name} PRIVATE ${ARG_LINKS})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endfunction()

# brisko_add_test(<name> DEPENDS <targets...> SOURCES <files...>
#                 [HELPERS <programs...>] [DEFINES <definitions...>] [LOCKS <ports...>] [TIMEOUT s])
# Adds a Qt Test executable, run offscreen in network, pid and mount namespaces of its own
# (scripts/isolate).
# HELPERS are programs the test starts: built first, each path handed to the test as a
# definition named after the program in upper case (childhelper -> CHILDHELPER).
# LOCKS names the fixed ports the test binds (one CTest resource lock each; a range such as
# 20000-20099 is one lock). Fixture files are found with QFINDTESTDATA.
function(brisko_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPENDS;SOURCES;HELPERS;DEFINES;LOCKS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "brisko_add_test(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} testkit Qt5::Test)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE QT_TESTCASE_SOURCEDIR="${CMAKE_CURRENT_SOURCE_DIR}"
                                             ${ARG_DEFINES})
  foreach(helper IN LISTS ARG_HELPERS)
    add_dependencies(${name} ${helper})
    string(TOUPPER ${helper} define)
    target_compile_definitions(${name} PRIVATE ${define}="$<TARGET_FILE:${helper}>")
  endforeach()

  add_test(NAME ${name}
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/isolate $<TARGET_FILE:${name}>
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  set(locks)
  foreach(port IN LISTS ARG_LOCKS)
    list(APPEND locks port_${port})
  endforeach()
  if(locks)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${locks}")
  endif()
endfunction()
