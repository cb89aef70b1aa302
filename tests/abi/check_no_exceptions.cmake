# Proves from the compiled objects that no exception can leave the library:
# no object refers to the exception runtime (throw, catch, unwinding through
# cleanups, the personality routine), to a standard-library function that
# throws, or to the throwing operator new. Code built with exceptions refers
# to the personality routine wherever a destructor runs on an unwinding path,
# so a library object compiled without -fno-exceptions fails here.
#
#   cmake -DNM=<nm> -DOBJECTS=<object|object|...> -P check_no_exceptions.cmake
foreach(var NM OBJECTS)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_no_exceptions: ${var} is not set")
  endif()
endforeach()

string(REPLACE "|" ";" objects "${OBJECTS}")
set(forbidden
  "^__gxx_personality_"      # unwinding through a frame with cleanups or handlers
  "^_Unwind_Resume"
  "^__cxa_throw"             # also __cxa_throw_bad_array_new_length
  "^__cxa_rethrow$"
  "^__cxa_bad_"              # dynamic_cast to a reference, typeid of null
  "^__cxa_allocate_exception$"
  "^__cxa_begin_catch$"
  "^__cxa_end_catch$"
  "^_ZSt[0-9]+__throw_"      # std::__throw_length_error and friends
  "^_Zn[wa][my]$"            # operator new / new[] that throws bad_alloc
  "^_Zn[wa][my]St11align_val_t$")

set(checked 0)
set(problems "")
foreach(object IN LISTS objects)
  if(NOT EXISTS "${object}")
    message(FATAL_ERROR "check_no_exceptions: ${object} does not exist")
  endif()
  execute_process(COMMAND ${NM} -u "${object}" OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "check_no_exceptions: ${NM} -u ${object} failed (${rc}): ${err}")
  endif()
  string(REGEX REPLACE "\r?\n" ";" lines "${text}")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "([^ \t]+)$")
      continue()
    endif()
    set(symbol ${CMAKE_MATCH_1})
    foreach(pattern IN LISTS forbidden)
      if(symbol MATCHES "${pattern}")
        get_filename_component(name "${object}" NAME)
        list(APPEND problems "${name}: ${symbol}")
      endif()
    endforeach()
  endforeach()
  math(EXPR checked "${checked} + 1")
endforeach()

if(problems)
  list(JOIN problems "\n  " report)
  message(FATAL_ERROR "check_no_exceptions: library objects use exceptions:\n  ${report}")
endif()
message(STATUS "check_no_exceptions: ${checked} library objects refer to no exception machinery")
