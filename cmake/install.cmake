# Packaging: the Windows version resource, and what `cmake --install` lays out.
#
#   include/attrclient/         attrclient.h, attrclient.hpp
#   bin/                        attrclient.dll (Windows), attrctl, attrtrace, attrdriverd (Linux)
#   lib/                        libattrclient.so and the driver module libattrdriver.so beside it,
#                               or attrclient.lib (import library) and attrclient.def
#   lib/cmake/attrclient/       the CMake package: find_package(attrclient CONFIG) -> attrclient::attrclient
#   lib/pkgconfig/attrclient.pc
#   lib/pythonX.Y/site-packages/attrclient/
#                               the Python package: the interpreter's folder under the
#                               prefix (ATTRCLIENT_PYTHON_DIR), with the library's path
#   share/doc/attrclient/       the documentation, the example sources and their CMakeLists.txt
#   share/man/man1/attrctl.1    the man page
#   share/bash-completion/completions/attrctl
#
# Everything installed is built by the target attr_installable, so that a
# build of only some targets (scripts/demo) can still be installed.
#
# Included at the end of the top CMakeLists.txt.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ATTR_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/attrclient)

# --- version resource of the DLL ------------------------------------------------
if(WIN32)
  enable_language(RC)
  # The resource compiler gets only these definitions: the library's compile
  # options (-fno-exceptions, warnings) are not options of windres.
  add_library(attrclient_version OBJECT ${PROJECT_SOURCE_DIR}/src/clientdll/attrclient.rc)
  target_compile_definitions(attrclient_version PRIVATE
    ATTR_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
    ATTR_VERSION_MINOR=${PROJECT_VERSION_MINOR}
    ATTR_VERSION_PATCH=${PROJECT_VERSION_PATCH})
  target_sources(attrclient PRIVATE $<TARGET_OBJECTS:attrclient_version>)
endif()

# --- headers and the library ------------------------------------------------------
install(FILES
  ${PROJECT_SOURCE_DIR}/include/attrclient/attrclient.h
  ${PROJECT_SOURCE_DIR}/include/attrclient/attrclient.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/attrclient)

# attrclient.hpp needs C++17; the imported target says so to its users.
target_compile_features(attrclient INTERFACE cxx_std_17)

install(TARGETS attrclient EXPORT attrclient-targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET attrdriver)
  # The reference driver's module, beside the library that loads it.
  install(TARGETS attrdriver LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
if(WIN32)
  # For toolchains that make their own import library from it.
  install(FILES ${PROJECT_SOURCE_DIR}/src/clientdll/attrclient.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# The tools come from directories added after this file may be read, so they
# are looked for once the whole top directory has been processed.
add_custom_target(attr_installable)
# (attrclient depends on the driver module, so the module is built with it.)
add_dependencies(attr_installable attrclient)
function(attr_install_tools)
  foreach(tool attrctl attrtrace attrdriverd)
    if(TARGET ${tool})
      install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
      add_dependencies(attr_installable ${tool})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL attr_install_tools)

# --- CMake package ----------------------------------------------------------------
install(EXPORT attrclient-targets NAMESPACE attrclient:: DESTINATION ${ATTR_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/attrclient-config.cmake.in
  ${PROJECT_BINARY_DIR}/attrclient-config.cmake
  INSTALL_DESTINATION ${ATTR_PACKAGE_DIR})
# The ABI is fixed; a newer minor version only adds.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/attrclient-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/attrclient-config.cmake ${PROJECT_BINARY_DIR}/attrclient-config-version.cmake
  DESTINATION ${ATTR_PACKAGE_DIR})

# --- pkg-config ---------------------------------------------------------------------
# Relocatable: the prefix is found from the .pc file's own place, so that
# `cmake --install --prefix` anywhere gives a working file.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(ATTR_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(ATTR_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
else()
  file(RELATIVE_PATH ATTR_PC_UP /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" ATTR_PC_UP "${ATTR_PC_UP}")
  set(ATTR_PC_PREFIX "\${pcfiledir}/${ATTR_PC_UP}")
  set(ATTR_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(ATTR_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
else()
  set(ATTR_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/attrclient.pc.in ${PROJECT_BINARY_DIR}/attrclient.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/attrclient.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# --- documentation and examples ---------------------------------------------------
file(GLOB ATTR_DOCS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${ATTR_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  FILES_MATCHING PATTERN "*.c" PATTERN "*.cpp")
# The examples' own build file: find_package(attrclient) and the imported target.
install(FILES ${PROJECT_SOURCE_DIR}/examples/installed/CMakeLists.txt DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# --- attrctl's man page and bash completion -------------------------------------------
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/attrctl.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/tools/attrctl/completion/attrctl.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME attrctl)

# --- the Python package -----------------------------------------------------------------
# Pure Python over ctypes, installed where the interpreter looks when it is
# installed in the same prefix (its site-packages relative to the prefix, as
# cmake/python_dir.cmake finds it), or in ATTRCLIENT_PYTHON_DIR. The path of
# the installed library is recorded beside it, in attrclient/_installed.py,
# at install time, so that --prefix gives the right one.
include(${CMAKE_CURRENT_LIST_DIR}/python_dir.cmake)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/bindings/python/attrclient DESTINATION ${ATTRCLIENT_PYTHON_DIR}
  FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
if(WIN32)
  set(attr_library ${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:attrclient>)
else()
  set(attr_library ${CMAKE_INSTALL_LIBDIR}/$<TARGET_SONAME_FILE_NAME:attrclient>)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/install_configured.cmake)
attr_install_configured(${CMAKE_CURRENT_LIST_DIR}/python_installed.py.in ${ATTRCLIENT_PYTHON_DIR}/attrclient
  _installed.py PATHS ATTR_LIBRARY=${attr_library})
