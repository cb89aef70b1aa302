# attrctl end to end (attrctl_test.cmake), one test per group of commands.
# POSIX: the builtin device. Windows under Wine: the kernel driver of the
# tests/windows fixture, definitions and failures only (see the script).
if(NOT TARGET attrctl)
  return()
endif()

set(attrctl_cases values definitions failures)
set(attrctl_emulator "")
if(WIN32)
  if(NOT CMAKE_CROSSCOMPILING OR NOT TARGET attrdrv)
    return()
  endif()
  set(attrctl_cases definitions failures)
  string(REPLACE ";" "|" attrctl_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
endif()

foreach(case IN LISTS attrctl_cases)
  add_test(NAME e2e.attrctl.${case}
    COMMAND ${CMAKE_COMMAND} -DATTRCTL=$<TARGET_FILE:attrctl> -DCASE=${case}
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/attrctl_${case} "-DEMULATOR=${attrctl_emulator}"
      -P ${CMAKE_CURRENT_LIST_DIR}/attrctl_test.cmake)
  if(WIN32)
    set_tests_properties(e2e.attrctl.${case} PROPERTIES FIXTURES_REQUIRED attrdrv RESOURCE_LOCK attrdrv TIMEOUT 300)
  endif()
endforeach()
