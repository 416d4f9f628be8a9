# brisko_add_library(<name> [MACRO <EXPORT_MACRO>] SOURCES ... LINKS ...)
# A shared library with one export macro, hidden visibility, and an OBJECT twin
# (<name>_objects) that tests link when they need the unexported internals.
function(brisko_add_library name)
  cmake_parse_arguments(ARG "" "MACRO" "SOURCES;LINKS" ${ARGN})
  add_library(${name}_objects OBJECT ${ARG_SOURCES})
  target_link_libraries(${name}_objects PUBLIC ${ARG_LINKS})
  target_include_directories(${name}_objects PUBLIC
    ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})
  string(TOUPPER ${name} upper)
  if(NOT ARG_MACRO)
    set(ARG_MACRO ${upper}_EXPORT)
  endif()
  # Objects are compiled as if building the library, so the export macro marks exported symbols.
  target_compile_definitions(${name}_objects PRIVATE ${name}_EXPORTS)
  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_objects>)
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  target_include_directories(${name} PUBLIC
    ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})
  generate_export_header(${name} BASE_NAME ${name} EXPORT_MACRO_NAME ${ARG_MACRO}
    EXPORT_FILE_NAME ${CMAKE_CURRENT_BINARY_DIR}/${name}_export.h)
  # The static twin used by tests must not import symbols from the shared library.
  target_compile_definitions(${name}_objects INTERFACE ${upper}_STATIC_DEFINE)
endfunction()
