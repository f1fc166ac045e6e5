# Compile settings shared by every target, and the helpers the subsystem folders call.

if(ZELVAR_SANITIZE)
    set(ZELVAR_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
                               -fno-omit-frame-pointer)
    add_compile_options(${ZELVAR_SANITIZER_FLAGS})
    add_link_options(${ZELVAR_SANITIZER_FLAGS})
endif()

# Every target of ours links zelvar_warnings PRIVATE; library code (what goes into the DLL and
# the tools that share its logic) links zelvar_library_flags instead, which adds no exceptions
# and no RTTI.
add_library(zelvar_warnings INTERFACE)
target_compile_options(zelvar_warnings INTERFACE -Wall -Wextra -Wpedantic -Werror)
add_library(zelvar_library_flags INTERFACE)
target_compile_options(zelvar_library_flags INTERFACE -fno-exceptions -fno-rtti)
target_link_libraries(zelvar_library_flags INTERFACE zelvar_warnings)

# One GoogleTest program. Natively each test case becomes a CTest test; in the Windows build
# the whole program is one CTest test run under Wine.
function(zelvar_add_unit_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main zelvar_warnings)
    if(CMAKE_CROSSCOMPILING)
        zelvar_add_wine_test(NAME ${name} COMMAND ${name} --gtest_color=no
                             ENVIRONMENT ${ARG_ENVIRONMENT} TIMEOUT 600)
    else()
        include(GoogleTest)
        gtest_discover_tests(${name} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}"
                             DISCOVERY_TIMEOUT 60)
    endif()
endfunction()
