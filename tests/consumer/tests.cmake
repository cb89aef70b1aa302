# Tests of what users meet: the example programs run against the library, and
# the installed package used from outside the tree. Included from
# tests/CMakeLists.txt.
#
#   examples.attr_example, examples.attr_example_cpp   the examples, each in a folder and store of its own
#   examples.*.absent    the same without an attribute device: they must say so and exit 2
#   consumer.install     `cmake --install` into a fresh prefix, layout checked (fixture of the two below)
#   consumer.cmake       tests/consumer (strict warnings, C99, C11, C++17, C++20) and the installed
#                        examples with their own build file, built with find_package(attrclient) and run
#   consumer.pkgconfig   the installed C example built with the flags of attrclient.pc and run
#
# The examples exit 0 when they have done their work and 2 when the attribute
# device is absent. Each test that runs an example carries the status it
# expects in its ENVIRONMENT property, as ATTR_TEST_EXPECT_EXIT, which the
# scripts read. ATTRCLIENT_EXAMPLE_EXIT is the status with the device there.
#
# The device: on POSIX the builtin reference driver, in the process. Under Wine
# the kernel-mode reference driver, running while the tests of tests/windows
# hold its fixture "attrdrv" (and its lock: the driver's counters are global);
# once it has stopped ("attrdrv_stopped") the device is absent. Without that
# driver a Windows build has no device at all.
# The .absent variants run the examples where there is no device: on POSIX a
# Unix socket device whose socket does not exist.
include(GNUInstallDirs)
include(${PROJECT_SOURCE_DIR}/cmake/python_dir.cmake)

set(attr_with_device "")
set(attr_without_device "")
set(attr_absent_device "")
# tests/windows, which holds the fixture, is there in cross builds with the driver.
if(WIN32 AND CMAKE_CROSSCOMPILING AND TARGET attrdrv)
  set(attr_example_exit 0)
  set(attr_with_device FIXTURES_REQUIRED attrdrv RESOURCE_LOCK attrdrv)
  set(attr_without_device FIXTURES_REQUIRED attrdrv_stopped RESOURCE_LOCK attrdrv)
elseif(WIN32)
  set(attr_example_exit 2)
else()
  set(attr_example_exit 0)
  set(attr_absent_device "-DDEVICE=unix:${CMAKE_CURRENT_BINARY_DIR}/examples/no-such-device")
endif()
if(NOT DEFINED ATTRCLIENT_EXAMPLE_EXIT)
  set(ATTRCLIENT_EXAMPLE_EXIT ${attr_example_exit})
endif()

set(attr_emulator "")
if(CMAKE_CROSSCOMPILING_EMULATOR)
  string(JOIN "|" attr_emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()

foreach(example attr_example attr_example_cpp)
  if(NOT TARGET ${example})
    continue()
  endif()
  set(run ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${example}> "-DEMULATOR=${attr_emulator}")
  add_test(NAME examples.${example} COMMAND ${run} -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/examples/${example}
    -P ${CMAKE_CURRENT_LIST_DIR}/run_program.cmake)
  set_tests_properties(examples.${example} PROPERTIES
    ENVIRONMENT ATTR_TEST_EXPECT_EXIT=${ATTRCLIENT_EXAMPLE_EXIT} LABELS examples ${attr_with_device})
  if(attr_without_device OR attr_absent_device)
    add_test(NAME examples.${example}.absent COMMAND ${run} ${attr_absent_device}
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/examples/${example}.absent
      -P ${CMAKE_CURRENT_LIST_DIR}/run_program.cmake)
    set_tests_properties(examples.${example}.absent PROPERTIES
      ENVIRONMENT ATTR_TEST_EXPECT_EXIT=2 LABELS examples ${attr_without_device})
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
  -DLIBDIR=${CMAKE_INSTALL_LIBDIR} -DBINDIR=${CMAKE_INSTALL_BINDIR} -DDOCDIR=${CMAKE_INSTALL_DOCDIR}
  -DMANDIR=${CMAKE_INSTALL_MANDIR} -DDATADIR=${CMAKE_INSTALL_DATADIR} -DPYTHONDIR=${ATTRCLIENT_PYTHON_DIR})
if(TARGET attrdriverd)
  list(APPEND attr_consumer_args -DUNITDIR=${ATTRCLIENT_SYSTEMD_UNIT_DIR} -DUSERUNITDIR=${ATTRCLIENT_SYSTEMD_USER_UNIT_DIR})
endif()

foreach(mode install cmake pkgconfig)
  add_test(NAME consumer.${mode} COMMAND ${CMAKE_COMMAND} -DMODE=${mode} ${attr_consumer_args}
    -P ${CMAKE_CURRENT_LIST_DIR}/check_install.cmake)
  set_tests_properties(consumer.${mode} PROPERTIES LABELS consumer)
endforeach()
set_tests_properties(consumer.install PROPERTIES FIXTURES_SETUP attr_installed)
# Both run an installed example, so they need the device as the examples do.
set_tests_properties(consumer.cmake consumer.pkgconfig PROPERTIES
  ENVIRONMENT ATTR_TEST_EXPECT_EXIT=${ATTRCLIENT_EXAMPLE_EXIT})
if(attr_with_device)
  set_tests_properties(consumer.cmake consumer.pkgconfig PROPERTIES
    FIXTURES_REQUIRED "attr_installed;attrdrv" RESOURCE_LOCK attrdrv)
else()
  set_tests_properties(consumer.cmake consumer.pkgconfig PROPERTIES FIXTURES_REQUIRED attr_installed)
endif()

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
