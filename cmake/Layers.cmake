# quib_layer(NAME SOURCES files... USES targets...): one layer of the program.
#
# The layer is a static library that links what it USES: the layers below
# it and outside libraries. Beside it, NAME_check links every object of the
# layer into a program with nothing but those: a static library alone would
# hide a call into a layer above whenever the program happens to link that
# layer anyway, the check does not. It is part of the ordinary build, so a
# wrong-way call fails the build where it is made.
function(quib_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "SOURCES;USES")
  add_library(${name} STATIC ${layer_SOURCES})
  target_compile_options(${name} PRIVATE ${QUIB_WARNINGS})
  target_link_libraries(${name} PUBLIC quib_flags ${layer_USES})
  # The fuzzing build instruments every object for the fuzzer's runtime,
  # which only the fuzz targets link: the checks run in the other builds.
  if(NOT QUIB_FUZZ)
    add_executable(${name}_check ${PROJECT_SOURCE_DIR}/cmake/layer-check.cpp $<TARGET_OBJECTS:${name}>)
    target_link_libraries(${name}_check PRIVATE ${layer_USES})
  endif()
endfunction()
