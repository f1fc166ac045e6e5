# Tests of the Windows build run under Wine, in a prefix of this build folder made once per
# test run before any test starts.
find_program(ZELVAR_WINE wine REQUIRED)
find_program(ZELVAR_WINESERVER wineserver REQUIRED)

set(ZELVAR_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(ZELVAR_WINE_ENVIRONMENT
    "WINEPREFIX=${ZELVAR_WINEPREFIX}"
    "WINEDEBUG=-all"
    "WINEDLLOVERRIDES=mscoree,mshtml=")

add_test(NAME wine_prefix
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-prefix.sh ${ZELVAR_WINEPREFIX})
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300)
add_test(NAME wine_prefix_stop COMMAND ${ZELVAR_WINESERVER} -k)
set_tests_properties(wine_prefix_stop PROPERTIES
    FIXTURES_CLEANUP wine_prefix ENVIRONMENT "${ZELVAR_WINE_ENVIRONMENT}")
