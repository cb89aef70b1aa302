# Tests of what users meet: the example programs run against the library, and
# the installed package used from outside the tree. Included from
# tests/CMakeLists.txt.
#
#   examples.attr_example, examples.attr_example_cpp   the examples, each in a folder and store of its own
#   consumer.install     `cmake --install` into a fresh prefix, layout checked (fixture of the two below)
#   consumer.cmake       tests/consumer built with find_package(attrclient) and run
#   consumer.pkgconfig   the installed C example built with the flags of attrclient.pc and run
#
# The examples exit 0 when they have done their work and 2 when the attribute
# device is absent. ATTRCLIENT_EXAMPLE_EXIT is the status the tests expect;
# each test that runs an example carries it in its ENVIRONMENT property, as
# ATTR_TEST_EXPECT_EXIT, which the scripts read.
if(NOT DEFINED ATTRCLIENT_EXAMPLE_EXIT)
  if(WIN32)
    # Under Wine there is no attribute device until a kernel-mode driver is loaded.
    set(ATTRCLIENT_EXAMPLE_EXIT 2)
  else()
    # On POSIX the in-process reference driver serves the device.
    set(ATTRCLIENT_EXAMPLE_EXIT 0)
  endif()
endif()

include(GNUInstallDirs)

set(attr_emulator "")
if(CMAKE_CROSSCOMPILING_EMULATOR)
  string(JOIN "|" attr_emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()

foreach(example attr_example attr_example_cpp)
  if(TARGET ${example})
    add_test(NAME examples.${example} COMMAND ${CMAKE_COMMAND}
      -DPROGRAM=$<TARGET_FILE:${example}> -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/examples/${example}
      "-DEMULATOR=${attr_emulator}" -P ${CMAKE_CURRENT_LIST_DIR}/run_program.cmake)
    set_tests_properties(examples.${example} PROPERTIES
      ENVIRONMENT ATTR_TEST_EXPECT_EXIT=${ATTRCLIENT_EXAMPLE_EXIT} LABELS examples)
  endif()
endforeach()

# A sanitized library needs sanitized callers.
set(attr_sanitize "")
if(ATTRCLIENT_SANITIZE OR ATTRCLIENT_FUZZ)
  set(attr_sanitize "-fsanitize=address,undefined -fno-sanitize=vptr")
endif()
set(attr_consumer_args
  -DBUILD_DIR=${CMAKE_BINARY_DIR} -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/consumer
  -DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR} -DGENERATOR=${CMAKE_GENERATOR} -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
  -DTOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DC_COMPILER=${CMAKE_C_COMPILER} -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
  "-DC_FLAGS=${attr_sanitize}" "-DCXX_FLAGS=${attr_sanitize}"
  "-DLINK_FLAGS=${CMAKE_EXE_LINKER_FLAGS} ${attr_sanitize}"
  -DWINDOWS=${WIN32} -DVERSION=${PROJECT_VERSION} "-DEMULATOR=${attr_emulator}"
  -DLIBDIR=${CMAKE_INSTALL_LIBDIR} -DBINDIR=${CMAKE_INSTALL_BINDIR} -DDOCDIR=${CMAKE_INSTALL_DOCDIR})

foreach(mode install cmake pkgconfig)
  add_test(NAME consumer.${mode} COMMAND ${CMAKE_COMMAND} -DMODE=${mode} ${attr_consumer_args}
    -P ${CMAKE_CURRENT_LIST_DIR}/check_install.cmake)
  set_tests_properties(consumer.${mode} PROPERTIES LABELS consumer)
endforeach()
set_tests_properties(consumer.install PROPERTIES FIXTURES_SETUP attr_installed)
set_tests_properties(consumer.cmake consumer.pkgconfig PROPERTIES FIXTURES_REQUIRED attr_installed
  ENVIRONMENT ATTR_TEST_EXPECT_EXIT=${ATTRCLIENT_EXAMPLE_EXIT})

if(WIN32)
  # The DLL's version resource, read through the version API.
  add_executable(version_resource ${CMAKE_CURRENT_LIST_DIR}/version_resource.c)
  target_link_libraries(version_resource PRIVATE version)
  target_compile_options(version_resource PRIVATE -Wall -Wextra -Werror)
  add_test(NAME consumer.version_resource COMMAND version_resource $<TARGET_FILE:attrclient>
    ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH})
  set_tests_properties(consumer.version_resource PROPERTIES LABELS consumer)
endif()

# Every operation and result code of the public header is documented.
add_test(NAME consumer.api_documented COMMAND ${CMAKE_COMMAND}
  -DHEADER=${PROJECT_SOURCE_DIR}/include/attrclient/attrclient.h -DDOC=${PROJECT_SOURCE_DIR}/docs/api.md
  -P ${CMAKE_CURRENT_LIST_DIR}/check_api_doc.cmake)
set_tests_properties(consumer.api_documented PROPERTIES LABELS consumer)
