# brisko_add_library(<name> [MACRO <EXPORT_MACRO>] SOURCES <files...>
#                    [PUBLIC <libraries...>] [PRIVATE <libraries...>])
# A shared library with one export macro and hidden visibility. PUBLIC are the libraries its
# headers need (its users get them too), PRIVATE those only its sources need. An OBJECT twin,
# <name>_objects, is what tests link when they need the unexported internals; it carries all
# of the library's links.
function(brisko_add_library name)
  cmake_parse_arguments(ARG "" "MACRO" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "brisko_add_library(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  string(TOUPPER ${name} upper)
  if(NOT ARG_MACRO)
    set(ARG_MACRO ${upper}_EXPORT)
  endif()

  add_library(${name}_objects OBJECT ${ARG_SOURCES})
  target_link_libraries(${name}_objects PUBLIC ${ARG_PUBLIC} ${ARG_PRIVATE})
  target_include_directories(${name}_objects PUBLIC
    ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})
  # Objects are compiled as if building the library, so the export macro marks exported symbols.
  target_compile_definitions(${name}_objects PRIVATE ${name}_EXPORTS)
  # Whoever links the objects directly must not import their symbols from the shared library.
  target_compile_definitions(${name}_objects INTERFACE ${upper}_STATIC_DEFINE)

  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_objects>)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  target_include_directories(${name} PUBLIC
    ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})
  generate_export_header(${name} BASE_NAME ${name} EXPORT_MACRO_NAME ${ARG_MACRO}
    EXPORT_FILE_NAME ${CMAKE_CURRENT_BINARY_DIR}/${name}_export.h)
endfunction()
