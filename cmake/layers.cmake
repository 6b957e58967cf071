# One library per source folder, stacked in layers: a library links only the layers below
# it, and sees only their headers. Each library's include root holds a single link to its
# own folder, so `#include "shell/..."` from a lower layer is not found at compile time and
# a call upward has nothing to link against.
#
#   tamvero_layer(NAME [INTERFACE] [SOURCES file...] [DEPENDS target...])
#
# NAME is the folder's path below src/ (e.g. "store", "gtk"); the target is
# tamvero_<NAME with "/" turned into "_">.
function(tamvero_layer name)
  cmake_parse_arguments(L "INTERFACE" "" "SOURCES;DEPENDS" ${ARGN})
  string(REPLACE "/" "_" target "tamvero_${name}")
  set(root "${PROJECT_BINARY_DIR}/layers/${target}")
  get_filename_component(parent "${root}/${name}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${name}" SYMBOLIC)
  if(L_INTERFACE)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${root}")
    target_link_libraries(${target} INTERFACE ${L_DEPENDS})
  else()
    add_library(${target} STATIC ${L_SOURCES})
    target_include_directories(${target} PUBLIC "${root}")
    target_link_libraries(${target} PUBLIC ${L_DEPENDS})
  endif()
endfunction()
