# Fails when a file under ROOT includes a quoted header by a relative path:
# every quoted include must start with a folder of ROOT ("clientdll/...",
# "refdriver/...", "platform/...") and have no "." or ".." step. A relative
# path is found next to the including file before any include root, so it
# would reach a component that the file's target does not depend on.
#
# With ONLY, the one component its files may include: the platform is the
# floor, and includes nothing of the library or the driver above it.
#
#   cmake -DROOT=<src> -P check_qualified_includes.cmake
#   cmake -DROOT=<src/platform> -DONLY=platform -P check_qualified_includes.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT DEFINED ROOT)
  message(FATAL_ERROR "check_qualified_includes: ROOT is not set")
endif()
if(NOT IS_DIRECTORY "${ROOT}")
  message(FATAL_ERROR "check_qualified_includes: ${ROOT} is not a folder")
endif()

set(components "")
if(DEFINED ONLY)
  set(components "${ONLY}")
else()
  file(GLOB tops LIST_DIRECTORIES true RELATIVE "${ROOT}" "${ROOT}/*")
  foreach(top IN LISTS tops)
    if(IS_DIRECTORY "${ROOT}/${top}")
      list(APPEND components "${top}")
    endif()
  endforeach()
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${ROOT}"
  "${ROOT}/*.h" "${ROOT}/*.hpp" "${ROOT}/*.c" "${ROOT}/*.cc" "${ROOT}/*.cpp" "${ROOT}/*.inl")
if(NOT files)
  message(FATAL_ERROR "check_qualified_includes: no sources under ${ROOT}")
endif()

set(offences "")
set(scanned 0)
foreach(file IN LISTS files)
  math(EXPR scanned "${scanned} + 1")
  file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\"")
      list(APPEND offences "${file}: unreadable include: ${line}")
      continue()
    endif()
    set(path "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "/.*" "" first "${path}")
    if(path STREQUAL first OR NOT first IN_LIST components OR path MATCHES "(^|/)\\.\\.?(/|$)")
      list(APPEND offences "${file} includes \"${path}\"")
    endif()
  endforeach()
endforeach()

if(offences)
  list(JOIN offences "\n  " text)
  message(FATAL_ERROR "check_qualified_includes: includes not qualified by their component:\n  ${text}")
endif()
message(STATUS "check_qualified_includes: ${scanned} files include by component-qualified paths")
