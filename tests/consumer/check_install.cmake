# The installed package as its users meet it, in three steps (the MODE):
#
#   install   `cmake --install` of the build into WORK_DIR/prefix, and the layout checked
#   cmake     this folder's project, and the installed examples with their own
#             build file, configured, built and run against that prefix
#   pkgconfig the installed C example compiled with the flags of attrclient.pc, and run
#
#   cmake -DMODE=... -DBUILD_DIR=... -DWORK_DIR=... [options below] -P check_install.cmake
#
# Options: SOURCE_DIR (this folder), GENERATOR, MAKE_PROGRAM, TOOLCHAIN_FILE,
# C_COMPILER, CXX_COMPILER, C_FLAGS, CXX_FLAGS, LINK_FLAGS (compilers and
# flags of the build, so that a sanitized library gets sanitized callers),
# EMULATOR ("|" between its words), WINDOWS (ON for a Windows build),
# VERSION (the project's), LIBDIR, BINDIR, DOCDIR, MANDIR, DATADIR (the
# install folders, as GNUInstallDirs gave them), PYTHONDIR (the Python
# package's), UNITDIR, USERUNITDIR (the systemd units', when they are
# installed). The exit status that the examples must end with
# is the environment variable ATTR_TEST_EXPECT_EXIT (see run_program.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/run_program.cmake)
set(EXPECT_EXIT "$ENV{ATTR_TEST_EXPECT_EXIT}")
if(NOT MODE STREQUAL "install" AND EXPECT_EXIT STREQUAL "")
  message(FATAL_ERROR "the test sets no ATTR_TEST_EXPECT_EXIT")
endif()

foreach(dir LIBDIR:lib BINDIR:bin DOCDIR:share/doc/attrclient MANDIR:share/man DATADIR:share PYTHONDIR:lib/python)
  string(REPLACE ":" ";" dir ${dir})
  list(GET dir 0 name)
  list(GET dir 1 default)
  if(NOT ${name})
    set(${name} ${default})
  endif()
endforeach()
set(prefix ${WORK_DIR}/prefix)
set(examples ${prefix}/${DOCDIR}/examples)
if(WINDOWS)
  set(exe .exe)
endif()

# run(NAME COMMAND...): runs a step, its output kept in WORK_DIR/NAME.log and shown on failure.
function(run name)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  file(WRITE ${WORK_DIR}/${name}.log "${output}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name} failed (${status}):\n${output}")
  endif()
endfunction()

# Turns a string of flags into a list of arguments (none for blanks only).
function(split_words variable)
  string(STRIP "${${variable}}" flags)
  set(words "")
  if(flags)
    separate_arguments(words UNIX_COMMAND "${flags}")
  endif()
  # Quoted: an empty result must still hide the -D value of the same name.
  set(${variable} "${words}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "install")
  file(REMOVE_RECURSE ${WORK_DIR})
  file(MAKE_DIRECTORY ${WORK_DIR})
  run(install ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
  set(expected
    include/attrclient/attrclient.h include/attrclient/attrclient.hpp
    ${LIBDIR}/cmake/attrclient/attrclient-config.cmake ${LIBDIR}/cmake/attrclient/attrclient-config-version.cmake
    ${LIBDIR}/cmake/attrclient/attrclient-targets.cmake ${LIBDIR}/pkgconfig/attrclient.pc
    ${DOCDIR}/examples/c/attr_example.c ${DOCDIR}/examples/cpp/attr_example.cpp ${DOCDIR}/examples/CMakeLists.txt
    ${DOCDIR}/api.md ${MANDIR}/man1/attrctl.1 ${DATADIR}/bash-completion/completions/attrctl
    ${PYTHONDIR}/attrclient/__init__.py ${PYTHONDIR}/attrclient/py.typed ${PYTHONDIR}/attrclient/_installed.py)
  if(WINDOWS)
    list(APPEND expected ${BINDIR}/attrclient.dll ${LIBDIR}/attrclient.lib ${LIBDIR}/attrclient.def)
  else()
    list(APPEND expected ${LIBDIR}/libattrclient.so)
  endif()
  foreach(file IN LISTS expected)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "cmake --install did not lay out ${file}")
    endif()
  endforeach()
  # Nothing of the library's insides is shipped.
  file(GLOB_RECURSE headers RELATIVE ${prefix}/include ${prefix}/include/*)
  if(NOT headers STREQUAL "attrclient/attrclient.h;attrclient/attrclient.hpp")
    message(FATAL_ERROR "unexpected installed headers: ${headers}")
  endif()
  # The package records the library's place in this prefix, not the configured one.
  file(READ ${prefix}/${PYTHONDIR}/attrclient/_installed.py recorded)
  if(WINDOWS)
    set(library ${prefix}/${BINDIR}/attrclient.dll)
  else()
    set(library ${prefix}/${LIBDIR}/libattrclient.so.0)
  endif()
  if(NOT recorded MATCHES "LIBRARY = r\"${library}\"" OR NOT EXISTS ${library})
    message(FATAL_ERROR "attrclient/_installed.py does not name ${library}:\n${recorded}")
  endif()
  # The units start the daemon of this prefix.
  foreach(unit ${UNITDIR}/attrdriverd.service ${USERUNITDIR}/attrdriverd.service)
    if(unit STREQUAL "/attrdriverd.service")
      continue()
    endif()
    if(NOT EXISTS ${prefix}/${unit})
      message(FATAL_ERROR "cmake --install did not lay out ${unit}")
    endif()
    file(STRINGS ${prefix}/${unit} exec_start REGEX "^ExecStart=")
    if(NOT exec_start MATCHES "^ExecStart=${prefix}/${BINDIR}/attrdriverd( |$)")
      message(FATAL_ERROR "${unit} starts '${exec_start}', not ${prefix}/${BINDIR}/attrdriverd")
    endif()
    if(NOT EXISTS ${prefix}/${BINDIR}/attrdriverd)
      message(FATAL_ERROR "the units name ${prefix}/${BINDIR}/attrdriverd, which was not installed")
    endif()
  endforeach()
  message("installed into ${prefix}")

elseif(MODE STREQUAL "cmake")
  # configure_and_build(NAME SOURCE BUILD EXTRA-ARGS...): a project against the prefix, as its user builds it.
  function(configure_and_build name source build)
    file(REMOVE_RECURSE ${build})
    set(configure ${CMAKE_COMMAND} -S ${source} -B ${build} -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release ${ARGN})
    if(MAKE_PROGRAM)
      list(APPEND configure -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
    endif()
    if(TOOLCHAIN_FILE)
      # A cross toolchain confines package searches to its own root, where
      # CMAKE_PREFIX_PATH is looked for too; the package folder is named instead.
      list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -Dattrclient_DIR=${prefix}/${LIBDIR}/cmake/attrclient)
    else()
      list(APPEND configure -DCMAKE_PREFIX_PATH=${prefix}
        -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
    endif()
    run(${name}-configure ${configure} "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
    run(${name}-build ${CMAKE_COMMAND} --build ${build})
  endfunction()

  set(build ${WORK_DIR}/consumer-build)
  configure_and_build(consumer ${SOURCE_DIR} ${build} "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
  foreach(program consumer_c99 consumer_c11 consumer_cpp17 consumer_cpp20)
    attr_run_program(${build}/${program}${exe} ${WORK_DIR}/run-${program} 0 "${EMULATOR}")
  endforeach()

  # The installed examples with the build file that comes with them; warnings
  # are errors (the Windows system headers are not held to the strict set).
  set(warnings "-Wall -Wextra -Werror")
  if(NOT WINDOWS)
    string(APPEND warnings " -Wpedantic")
  endif()
  set(build ${WORK_DIR}/examples-build)
  configure_and_build(examples ${examples} ${build} "-DCMAKE_C_FLAGS=${C_FLAGS} ${warnings}"
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS} ${warnings}")
  foreach(program attr_example attr_example_cpp)
    attr_run_program(${build}/${program}${exe} ${WORK_DIR}/run-${program} "${EXPECT_EXIT}" "${EMULATOR}")
  endforeach()

  # The installed Python package finds the installed library where it was
  # recorded at install time, with nothing in the environment to point at it.
  # (A sanitized library cannot be loaded into an interpreter without the
  # sanitizer's runtime.)
  find_program(PYTHON3 python3)
  if(PYTHON3 AND NOT WINDOWS AND NOT C_FLAGS MATCHES "sanitize")
    file(MAKE_DIRECTORY ${WORK_DIR}/python)
    file(WRITE ${WORK_DIR}/python/notes.txt "notes\n")
    set(script "import attrclient\nwith attrclient.Client('consumer') as c, c.open('notes.txt') as f:\n    f['title'] = 'Hello'\n    assert f['title'] == 'Hello'\nprint('python ok')\n")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=ATTRCLIENT_LIBRARY --unset=ATTRCLIENT_DEVICE
        --unset=LD_LIBRARY_PATH PYTHONPATH=${prefix}/${PYTHONDIR} ATTRCLIENT_STORE=${WORK_DIR}/python/store PYTHONDONTWRITEBYTECODE=1
        ${PYTHON3} -c "${script}"
      WORKING_DIRECTORY ${WORK_DIR}/python RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0 OR NOT output MATCHES "python ok")
      message(FATAL_ERROR "the installed Python package failed (${status}):\n${output}")
    endif()
    message("the installed Python package: ${output}")
  endif()

elseif(MODE STREQUAL "pkgconfig")
  find_program(PKG_CONFIG NAMES pkg-config pkgconf)
  if(NOT PKG_CONFIG)
    message(FATAL_ERROR "pkg-config is not installed")
  endif()
  # Only the installed package, none of the system's.
  set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/${LIBDIR}/pkgconfig)
  unset(ENV{PKG_CONFIG_PATH})
  execute_process(COMMAND ${PKG_CONFIG} --modversion attrclient OUTPUT_VARIABLE version
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT version STREQUAL VERSION)
    message(FATAL_ERROR "pkg-config --modversion attrclient gave '${version}' (${status}); expected ${VERSION}")
  endif()
  execute_process(COMMAND ${PKG_CONFIG} --cflags attrclient OUTPUT_VARIABLE cflags OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${PKG_CONFIG} --libs attrclient OUTPUT_VARIABLE libs OUTPUT_STRIP_TRAILING_WHITESPACE)
  message("pkg-config: ${cflags} ${libs}")
  foreach(variable cflags libs C_FLAGS LINK_FLAGS)
    split_words(${variable})
  endforeach()
  set(build ${WORK_DIR}/pkgconfig-build)
  file(REMOVE_RECURSE ${build})
  file(MAKE_DIRECTORY ${build})
  set(program ${build}/attr_example${exe})
  run(pkgconfig-compile ${C_COMPILER} ${C_FLAGS} -Wall -Wextra -Werror ${cflags} ${examples}/c/attr_example.c
    -o ${program} ${libs} ${LINK_FLAGS})
  if(WINDOWS)
    file(COPY ${prefix}/${BINDIR}/attrclient.dll DESTINATION ${build})
  else()
    # pkg-config gives no run-time path; the loader is told instead.
    set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
  endif()
  attr_run_program(${program} ${WORK_DIR}/run-pkgconfig "${EXPECT_EXIT}" "${EMULATOR}")

else()
  message(FATAL_ERROR "MODE must be install, cmake or pkgconfig")
endif()
