# Windows builds only: the keeper program that scripts/test runs under Wine for
# the length of a ctest session (see cmake/wine/run).
add_executable(wine_keeper ${CMAKE_CURRENT_LIST_DIR}/wine/keeper.c)
