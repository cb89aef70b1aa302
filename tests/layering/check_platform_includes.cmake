# Fails when a file under the platform folder includes anything but the
# platform itself: every quoted include must name "platform/..." and must not
# climb out with "..". The platform is the floor; nothing of the library or
# the driver may sit under it.
#
#   cmake -DROOT=<src/platform> -P check_platform_includes.cmake
if(NOT DEFINED ROOT)
  message(FATAL_ERROR "check_platform_includes: ROOT is not set")
endif()
if(NOT IS_DIRECTORY "${ROOT}")
  message(FATAL_ERROR "check_platform_includes: ${ROOT} is not a folder")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${ROOT}"
  "${ROOT}/*.h" "${ROOT}/*.hpp" "${ROOT}/*.c" "${ROOT}/*.cc" "${ROOT}/*.cpp" "${ROOT}/*.inl")
if(NOT files)
  message(FATAL_ERROR "check_platform_includes: no sources under ${ROOT}")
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
    if(NOT path MATCHES "^platform/" OR path MATCHES "(^|/)\\.\\.(/|$)")
      list(APPEND offences "${file} includes \"${path}\"")
    endif()
  endforeach()
endforeach()

if(offences)
  list(JOIN offences "\n  " text)
  message(FATAL_ERROR "check_platform_includes: the platform includes what lies above it:\n  ${text}")
endif()
message(STATUS "check_platform_includes: ${scanned} files include only the platform")
