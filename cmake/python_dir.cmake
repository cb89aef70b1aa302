# ATTRCLIENT_PYTHON_DIR: where `cmake --install` puts the Python package,
# relative to the prefix (or absolute). By default the folder under the prefix
# where the interpreter (ATTRCLIENT_PYTHON, the python3 on the path) looks
# for packages, so that with the interpreter's own prefix nothing needs
# PYTHONPATH; lib/python where no interpreter of the target can be asked.
include_guard(GLOBAL)
include(GNUInstallDirs)
if(NOT DEFINED ATTRCLIENT_PYTHON_DIR)
  set(attr_python_dir ${CMAKE_INSTALL_LIBDIR}/python)
  if(NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
    find_program(ATTRCLIENT_PYTHON NAMES python3 DOC "The interpreter whose site-packages the Python package goes to")
    if(ATTRCLIENT_PYTHON)
      execute_process(COMMAND ${ATTRCLIENT_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/python_site_dir.py ${CMAKE_INSTALL_PREFIX}
        OUTPUT_VARIABLE attr_site OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE attr_site_status ERROR_QUIET)
      if(attr_site_status EQUAL 0 AND attr_site)
        set(attr_python_dir ${attr_site})
      endif()
    endif()
  endif()
  set(ATTRCLIENT_PYTHON_DIR ${attr_python_dir} CACHE STRING
    "Where the Python package attrclient is installed (relative to the prefix, or absolute)")
endif()
