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
# Ends whatever a failed test left running in the prefix; nothing running is fine too.
add_test(NAME wine_prefix_stop COMMAND sh -c "${ZELVAR_WINESERVER} -k 2>/dev/null; ${ZELVAR_WINESERVER} -w; true")
set_tests_properties(wine_prefix_stop PROPERTIES
    FIXTURES_CLEANUP wine_prefix ENVIRONMENT "${ZELVAR_WINE_ENVIRONMENT}")

# zelvar_add_wine_test(NAME name COMMAND command... [ENVIRONMENT VAR=value...] [TIMEOUT seconds])
# A test in the prefix, with Wine's settings in its environment; 300 s unless told.
function(zelvar_add_wine_test)
    cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "COMMAND;ENVIRONMENT" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set(environment ${ZELVAR_WINE_ENVIRONMENT} ${ARG_ENVIRONMENT})
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_COMMAND})
    set_tests_properties(${ARG_NAME} PROPERTIES
        FIXTURES_REQUIRED wine_prefix
        ENVIRONMENT "${environment}"
        TIMEOUT ${ARG_TIMEOUT})
endfunction()
