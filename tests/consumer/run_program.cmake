# Runs a program of the examples as a test: in a fresh folder of its own, with
# a fresh ATTRCLIENT_STORE for the in-process driver of the POSIX build, the
# data file "example.dat" in that folder, and checks its exit status.
#
#   cmake -DPROGRAM=EXE -DWORK_DIR=DIR [-DEMULATOR=A|B...] [-DDEVICE=VALUE] -P run_program.cmake
#
# DEVICE is the value of ATTRCLIENT_DEVICE for the run (POSIX builds); without
# it the variable is unset, which means the builtin device.
# The expected exit status is the environment variable ATTR_TEST_EXPECT_EXIT,
# which the test sets in its ENVIRONMENT property. EMULATOR ("|" between its
# words) runs a Windows program under Wine. An expected exit status of 2 (the
# device is absent) also requires the program to have named the code
# ATTR_E_NO_DEVICE, 0x80070287.

function(attr_run_program program work_dir expect emulator)
  file(REMOVE_RECURSE ${work_dir})
  file(MAKE_DIRECTORY ${work_dir}/store)
  set(ENV{ATTRCLIENT_STORE} ${work_dir}/store)
  # The device asked for, not whatever the caller's shell names.
  if(DEVICE)
    set(ENV{ATTRCLIENT_DEVICE} "${DEVICE}")
  else()
    unset(ENV{ATTRCLIENT_DEVICE})
  endif()
  string(REPLACE "|" ";" emulator "${emulator}")
  # A relative file name: Wine maps the working folder, not Unix paths.
  execute_process(COMMAND ${emulator} ${program} example.dat
    WORKING_DIRECTORY ${work_dir}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output
    TIMEOUT 300)
  message("${output}")
  if(NOT status STREQUAL expect)
    message(FATAL_ERROR "${program} exited with ${status}; expected ${expect}")
  endif()
  if(expect STREQUAL "2" AND NOT output MATCHES "80070287")
    message(FATAL_ERROR "${program} exited with 2 but did not name the code 0x80070287")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  foreach(required PROGRAM WORK_DIR)
    if(NOT DEFINED ${required})
      message(FATAL_ERROR "run_program.cmake needs -D${required}=...")
    endif()
  endforeach()
  if(NOT DEFINED ENV{ATTR_TEST_EXPECT_EXIT})
    message(FATAL_ERROR "the test sets no ATTR_TEST_EXPECT_EXIT")
  endif()
  attr_run_program("${PROGRAM}" "${WORK_DIR}" "$ENV{ATTR_TEST_EXPECT_EXIT}" "${EMULATOR}")
endif()
