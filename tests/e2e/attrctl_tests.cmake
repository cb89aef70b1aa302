# attrctl end to end (attrctl_test.cmake), one test per group of commands.
# POSIX: the builtin device. Windows under Wine: the kernel driver of the
# tests/windows fixture, definitions and failures only (see the script).
if(NOT TARGET attrctl)
  return()
endif()

set(attrctl_cases values definitions failures roundtrip manual)
set(attrctl_emulator "")
if(WIN32)
  if(NOT CMAKE_CROSSCOMPILING OR NOT TARGET attrdrv)
    return()
  endif()
  set(attrctl_cases definitions failures manual)
  string(REPLACE ";" "|" attrctl_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
endif()

# The round trip compares the files' attributes; /dev/shm is tmpfs, whose
# attributes hold values of 64 KB, where ext4 keeps about 4 KB per file.
set(attrctl_large_attributes /dev/shm)

foreach(case IN LISTS attrctl_cases)
  add_test(NAME e2e.attrctl.${case}
    COMMAND ${CMAKE_COMMAND} -DATTRCTL=$<TARGET_FILE:attrctl> -DCASE=${case}
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/attrctl_${case} "-DEMULATOR=${attrctl_emulator}"
      -DLARGE_ATTR_DIR=${attrctl_large_attributes} -DMANPAGE=${PROJECT_SOURCE_DIR}/docs/man/attrctl.1
      -DCOMPLETION=${PROJECT_SOURCE_DIR}/tools/attrctl/completion/attrctl.bash
      -P ${CMAKE_CURRENT_LIST_DIR}/attrctl_test.cmake)
  if(WIN32)
    set_tests_properties(e2e.attrctl.${case} PROPERTIES FIXTURES_REQUIRED attrdrv RESOURCE_LOCK attrdrv TIMEOUT 300)
  endif()
endforeach()

# A tree with bad files in it (missing, unreadable, a cp -a copy), each
# command plain and --json: a Python driver, clearer than CMake for this.
if(NOT WIN32)
  find_program(attrctl_python3 python3)
  if(attrctl_python3)
    set(attrctl_driverd "")
    if(TARGET attrdriverd)
      set(attrctl_driverd $<TARGET_FILE:attrdriverd>)
    endif()
    add_test(NAME e2e.attrctl.trees
      COMMAND ${attrctl_python3} ${CMAKE_CURRENT_LIST_DIR}/attrctl_trees_test.py $<TARGET_FILE:attrctl>
        ${CMAKE_CURRENT_BINARY_DIR}/attrctl_trees ${attrctl_driverd})
  else()
    message(WARNING "no python3: e2e.attrctl.trees is not run")
  endif()
endif()
