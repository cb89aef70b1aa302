# Cross build for 64-bit Windows with mingw-w64; ctest runs the test programs
# under Wine through cmake/wine/run.
#
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ATTR_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix thread model: the win32 one has no std::thread or std::mutex.
set(CMAKE_C_COMPILER ${ATTR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ATTR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ATTR_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${ATTR_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${ATTR_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_NM ${ATTR_MINGW_TRIPLE}-nm CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${ATTR_MINGW_TRIPLE}-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${ATTR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Without -static every program imports libstdc++-6.dll, libgcc_s_seh-1.dll and
# libwinpthread-1.dll, and Wine stops it before main with nothing printed.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Each build tree has its own Wine prefix, so builds never share state.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine/run;${CMAKE_BINARY_DIR}/wine-prefix")

# List the tests of a GoogleTest program when ctest starts rather than while
# building: ctest runs inside a Wine session kept open by scripts/test, a build
# step would have to start (and risk hanging on) a session of its own.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
