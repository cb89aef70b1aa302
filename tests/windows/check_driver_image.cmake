# Fails unless the kernel-mode driver is an image the kernel can load as it is:
# native subsystem, imports from ntoskrnl.exe and hal.dll only (a user-mode DLL
# or a C runtime would keep it from loading), no static constructors (nothing
# runs them in a driver) and no exports.
#
#   cmake -DOBJDUMP=<objdump> -DDRIVER=<attrdrv.sys> -P check_driver_image.cmake
foreach(var OBJDUMP DRIVER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_driver_image: ${var} is not set")
  endif()
endforeach()

function(objdump out)
  execute_process(COMMAND ${OBJDUMP} ${ARGN} "${DRIVER}" OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "check_driver_image: ${OBJDUMP} ${ARGN} failed (${rc}): ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

objdump(headers -p)
if(NOT headers MATCHES "Subsystem[ \t]+00000001")
  message(FATAL_ERROR "check_driver_image: ${DRIVER} is not a native-subsystem image")
endif()

string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${headers}")
set(found "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^DLL Name: " "" name "${line}")
  string(TOLOWER "${name}" name)
  list(APPEND found "${name}")
endforeach()
if(NOT found)
  message(FATAL_ERROR "check_driver_image: no import table in ${DRIVER}")
endif()
foreach(name IN LISTS found)
  if(NOT name MATCHES "^(ntoskrnl\\.exe|hal\\.dll)$")
    message(FATAL_ERROR "check_driver_image: ${DRIVER} imports from ${name} (all: ${found})")
  endif()
endforeach()

# objdump -p lists exported names under "[Ordinal/Name Pointer] Table".
if(headers MATCHES "\\[Ordinal/Name Pointer\\] Table[^\n]*\n[ \t]+\\[")
  message(FATAL_ERROR "check_driver_image: ${DRIVER} exports names")
endif()

objdump(sections -h)
if(sections MATCHES "[ \t](\\.ctors|\\.init_array|\\.CRT\\$XC[A-Z]*)[ \t]")
  message(FATAL_ERROR "check_driver_image: ${DRIVER} has static constructors (${CMAKE_MATCH_1})")
endif()
message(STATUS "check_driver_image: ${DRIVER} imports from ${found} only, exports nothing, no static constructors")
