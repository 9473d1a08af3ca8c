# Checks every #include "host/<layer>/..." in host/ against gaugehost's layer
# graph: a file in host/<layer>/ may include the headers of its own layer and
# of the layers its layer links, directly or through another layer, and
# nothing else of host/. Run by ctest as host_layer_includes:
#
#   cmake -DLAYERS=<layer>=<linked>,<linked>|<layer>=...|... -DHOST_DIR=<host/> -P check_layers.cmake
#
# host/CMakeLists.txt gives the graph as host/layers.cmake declares it, which
# is how the libraries are linked.
cmake_minimum_required(VERSION 3.25)
if(NOT LAYERS OR NOT HOST_DIR)
  message(FATAL_ERROR "usage: cmake -DLAYERS=<graph> -DHOST_DIR=<folder> -P check_layers.cmake")
endif()

string(REPLACE "|" ";" entries "${LAYERS}")
set(layers "")
foreach(entry ${entries})
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} layer)
  math(EXPR after "${eq} + 1")
  string(SUBSTRING "${entry}" ${after} -1 linked)
  string(REPLACE "," ";" linked "${linked}")
  set(linked_${layer} ${linked})
  list(APPEND layers ${layer})
endforeach()

# What each layer may reach: itself and everything below it.
foreach(layer ${layers})
  set(reach ${layer})
  set(todo ${linked_${layer}})
  while(todo)
    list(POP_FRONT todo next)
    if(NOT next IN_LIST reach)
      list(APPEND reach ${next})
      list(APPEND todo ${linked_${next}})
    endif()
  endwhile()
  set(reach_${layer} ${reach})
endforeach()

set(problems 0)
file(GLOB_RECURSE files RELATIVE ${HOST_DIR} ${HOST_DIR}/*.h ${HOST_DIR}/*.cpp)
foreach(file ${files})
  string(REGEX MATCH "^[^/]+/" folder "${file}")
  string(REPLACE "/" "" layer "${folder}")
  if(NOT layer IN_LIST layers)
    message(NOTICE "host/${file}: lies in no layer's folder (layers: ${layers})")
    math(EXPR problems "${problems} + 1")
    continue()
  endif()
  file(STRINGS ${HOST_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"host/")
  foreach(line ${includes})
    string(STRIP "${line}" line)
    if(line MATCHES "\"host/([^/\"]+)/")
      set(target ${CMAKE_MATCH_1})
    else()
      set(target "")
    endif()
    if(NOT target IN_LIST reach_${layer})
      string(REPLACE ";" ", " allowed "${reach_${layer}}")
      message(NOTICE "host/${file}: ${line} points outside what ${layer} links (it may include ${allowed})")
      math(EXPR problems "${problems} + 1")
    endif()
  endforeach()
endforeach()

if(problems GREATER 0)
  message(FATAL_ERROR "${problems} include(s) break the layer graph")
endif()
list(LENGTH files count)
message(STATUS "layer graph holds for ${count} files in ${HOST_DIR}")
