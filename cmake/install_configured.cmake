# attr_install_configured(TEMPLATE DESTINATION NAME [PATHS VAR=path...])
#
# Installs TEMPLATE, configured (@VAR@ only) at install time, as
# DESTINATION/NAME. Each VAR of PATHS is its path made absolute against the
# prefix of that install, so that `cmake --install --prefix` writes the paths
# of where things really are (DESTDIR is only where they are staged, and is
# left out). DESTINATION is relative to the prefix, or absolute.
#
# Run at install time (MODE=install, through install(CODE)): the same file
# does the work, with TEMPLATE, STAGED, DESTINATION and PATHS set.
if(NOT MODE STREQUAL "install")
  include_guard(GLOBAL)
  function(attr_install_configured template destination name)
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "PATHS")
    string(MD5 staging_key "${destination}/${name}")
    set(staged ${PROJECT_BINARY_DIR}/install-configured/${staging_key}/${name})
    install(CODE "set(MODE install)
      set(TEMPLATE \"${template}\")
      set(STAGED \"${staged}\")
      set(DESTINATION \"${destination}\")
      set(PATHS \"${arg_PATHS}\")
      include(\"${CMAKE_CURRENT_FUNCTION_LIST_FILE}\")")
  endfunction()
  return()
endif()

function(attr_absolute variable path)
  if(IS_ABSOLUTE "${path}")
    set(${variable} "${path}" PARENT_SCOPE)
  else()
    set(${variable} "${CMAKE_INSTALL_PREFIX}/${path}" PARENT_SCOPE)
  endif()
endfunction()

foreach(entry IN LISTS PATHS)
  string(FIND "${entry}" "=" equals)
  string(SUBSTRING "${entry}" 0 ${equals} variable)
  math(EXPR after "${equals} + 1")
  string(SUBSTRING "${entry}" ${after} -1 path)
  attr_absolute(${variable} "${path}")
endforeach()
configure_file("${TEMPLATE}" "${STAGED}" @ONLY)
attr_absolute(destination "${DESTINATION}")
file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${STAGED}")
