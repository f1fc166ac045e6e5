# Compile settings shared by every target, and the helpers the subsystem folders call.

set(ZELVAR_WARNINGS -Wall -Wextra -Wpedantic -Werror)

if(ZELVAR_SANITIZE)
    set(ZELVAR_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
                               -fno-omit-frame-pointer)
    add_compile_options(${ZELVAR_SANITIZER_FLAGS})
    add_link_options(${ZELVAR_SANITIZER_FLAGS})
endif()

# Library code: what goes into the DLL and the tools that share its logic.
function(zelvar_library_target target)
    target_compile_options(${target} PRIVATE ${ZELVAR_WARNINGS} -fno-exceptions -fno-rtti)
endfunction()

# One GoogleTest program. Natively each test case becomes a CTest test; in the Windows build
# the whole program is one CTest test run under Wine.
function(zelvar_add_unit_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${ZELVAR_WARNINGS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
    if(CMAKE_CROSSCOMPILING)
        add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
        set_tests_properties(${name} PROPERTIES
            FIXTURES_REQUIRED wine_prefix
            ENVIRONMENT "${ZELVAR_WINE_ENVIRONMENT};${ARG_ENVIRONMENT}"
            TIMEOUT 600)
    else()
        include(GoogleTest)
        gtest_discover_tests(${name} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}"
                             DISCOVERY_TIMEOUT 60)
    endif()
endfunction()
