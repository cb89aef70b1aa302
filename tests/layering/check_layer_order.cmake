# Fails when a file under ROOT includes a header of a layer above its own, or
# of the other side: the library and the driver both stand on the shared
# layers and see nothing of each other.
#
#   cmake -DROOT=<src> -P check_layer_order.cmake
#
# The layers, lowest first, as "path rank side": a file belongs to the layer
# of the longest path that begins its own. A file may include its own layer,
# any lower one of its side and any of the shared ones. Inside the driver the
# store contract lies below the engine, so that what a store implements
# knows nothing of how the engine answers.
cmake_minimum_required(VERSION 3.20)
set(layers
  "platform/ 0 shared"
  "runtime/ 1 shared"
  "wire/ 2 shared"
  "bag/ 3 shared"
  "clientdll/trace/ 4 client"
  "clientdll/component/ 5 client"
  "clientdll/transport/ 6 client"
  "clientdll/client/ 7 client"
  "clientdll/ 8 client"
  "refdriver/store_status.h 4 driver"
  "refdriver/units.h 4 driver"
  "refdriver/value_sink.h 4 driver"
  "refdriver/stores.h 4 driver"
  "refdriver/ 5 driver"
  "refdriver/posix/ 6 driver")

if(NOT DEFINED ROOT OR NOT IS_DIRECTORY "${ROOT}")
  message(FATAL_ERROR "check_layer_order: ROOT is not a folder")
endif()

# Sets <out>_rank and <out>_side for `path`, or leaves them empty.
function(layer_of path out)
  set(best_length -1)
  set(rank "")
  set(side "")
  foreach(layer IN LISTS layers)
    string(REPLACE " " ";" fields "${layer}")
    list(GET fields 0 prefix)
    string(LENGTH "${prefix}" length)
    string(SUBSTRING "${path}" 0 ${length} head)
    if(head STREQUAL prefix AND length GREATER best_length)
      set(best_length ${length})
      list(GET fields 1 rank)
      list(GET fields 2 side)
    endif()
  endforeach()
  set(${out}_rank "${rank}" PARENT_SCOPE)
  set(${out}_side "${side}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${ROOT}"
  "${ROOT}/*.h" "${ROOT}/*.hpp" "${ROOT}/*.c" "${ROOT}/*.cc" "${ROOT}/*.cpp" "${ROOT}/*.inl")
if(NOT files)
  message(FATAL_ERROR "check_layer_order: no sources under ${ROOT}")
endif()

set(offences "")
foreach(file IN LISTS files)
  layer_of("${file}" own)
  if(own_rank STREQUAL "")
    list(APPEND offences "${file} is in no layer")
    continue()
  endif()
  file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\"")
      continue()
    endif()
    set(path "${CMAKE_MATCH_1}")
    layer_of("${path}" its)
    if(its_rank STREQUAL "")
      list(APPEND offences "${file} includes \"${path}\", which is in no layer")
    elseif(NOT its_side STREQUAL "shared" AND NOT its_side STREQUAL own_side)
      list(APPEND offences "${file} includes \"${path}\" of the ${its_side} side")
    elseif(its_rank GREATER own_rank)
      list(APPEND offences "${file} includes \"${path}\" of a layer above its own")
    endif()
  endforeach()
endforeach()

if(offences)
  list(JOIN offences "\n  " text)
  message(FATAL_ERROR "check_layer_order: includes that run back up:\n  ${text}")
endif()
list(LENGTH files scanned)
message(STATUS "check_layer_order: ${scanned} files include only their own layer and those below")
