# Each folder of the library is one static library, and a folder may include
# only the folders below it:
#   core <- {settings, game, archive, nexus, credentials} <- {downloads, modlist} <- install <- tools <- app
# ozmarel_layer() builds the library and refuses, at configure time, a source
# that includes a folder it may not depend on, so a wrong include never builds.
set(OZMAREL_LAYER_FOLDERS core settings game archive nexus credentials downloads modlist install tools app)

# The libraries, the window and the test runners compile a few files at a time
# as one; off, each file alone, as for comparing the two. Declared here so that
# every project that builds the layers (the program's and the fuzz targets')
# has it.
option(OZMAREL_UNITY_BUILD "Compile the libraries, the window and the test runners a few files at a time as one" ON)

function(ozmarel_check_includes folder)
  set(allowed ${folder} ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(source ${sources})
    file(STRINGS ${source} includes REGEX "^#include \"[a-z_]+/")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" included "${line}")
      list(FIND OZMAREL_LAYER_FOLDERS ${included} is_layer)
      list(FIND allowed ${included} is_allowed)
      if(NOT is_layer EQUAL -1 AND is_allowed EQUAL -1)
        message(FATAL_ERROR "${source} includes ${included}/, which ${folder}/ may not depend on")
      endif()
    endforeach()
  endforeach()
endfunction()

# ozmarel_layer(NAME SOURCES... DEPENDS folders...): the static library
# ozmarel_NAME from SOURCES, linked publicly to the folders it may use.
function(ozmarel_layer name)
  cmake_parse_arguments(LAYER "" "" "SOURCES;DEPENDS" ${ARGN})
  ozmarel_check_includes(${name} ${LAYER_DEPENDS})
  add_library(ozmarel_${name} STATIC ${LAYER_SOURCES})
  # Compiled a few files at a time as one: the JSON library's and Qt's
  # templates are then instantiated once per batch instead of once per file,
  # which cuts the libraries' share of a fresh build by two thirds.
  set_target_properties(ozmarel_${name} PROPERTIES UNITY_BUILD ${OZMAREL_UNITY_BUILD})
  target_include_directories(ozmarel_${name} PUBLIC ${OZMAREL_SOURCE_ROOT})
  foreach(dependency ${LAYER_DEPENDS})
    target_link_libraries(ozmarel_${name} PUBLIC ozmarel_${dependency})
  endforeach()
endfunction()
