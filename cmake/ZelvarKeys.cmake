# RSA keys: the openssl command makes and compares PEM files at configure time, and
# `zvsign key-record` turns them into the library's key records at build time.

find_program(ZELVAR_OPENSSL openssl REQUIRED)

function(zelvar_run_openssl)
    execute_process(COMMAND ${ZELVAR_OPENSSL} ${ARGN}
                    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "openssl ${ARGN} failed: ${err}")
    endif()
    set(openssl_output "${out}" PARENT_SCOPE)
endfunction()

# A 1024-bit key pair made once at pem (kept across configures). For tests: it signs nothing
# outside them.
function(zelvar_test_key pem)
    if(NOT EXISTS "${pem}")
        zelvar_run_openssl(genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out "${pem}")
    endif()
endfunction()

# zelvar_key_source(OUTPUT source TEMPLATE template
#                   [PUBLIC_KEYS prefix public.pem...] [PRIVATE_KEYS prefix private.pem...])
# Makes source from template at build time: KeySource.cmake fills in the record of each key
# as `zvsign key-record` writes it (with the private exponent for PRIVATE_KEYS) under its
# prefix, and the build's settings. The zvsign is this build's own, or in the Windows build
# the native one of host_tools.
function(zelvar_key_source)
    cmake_parse_arguments(ARG "" "OUTPUT;TEMPLATE" "PUBLIC_KEYS;PRIVATE_KEYS" ${ARGN})
    if(CMAKE_CROSSCOMPILING)
        set(zvsign ${ZELVAR_ZVSIGN})
        set(zvsign_depends host_tools ${ZELVAR_ZVSIGN})
    else()
        set(zvsign zvsign)
        set(zvsign_depends zvsign)
    endif()
    get_filename_component(template "${ARG_TEMPLATE}" ABSOLUTE)
    get_filename_component(folder "${ARG_OUTPUT}" DIRECTORY)
    get_filename_component(name "${ARG_OUTPUT}" NAME_WE)
    set(commands "")
    set(keys "")
    set(records "")
    set(pems "")
    foreach(kind PUBLIC PRIVATE)
        set(pairs ${ARG_${kind}_KEYS})
        set(private "")
        if(kind STREQUAL "PRIVATE")
            set(private --private)
        endif()
        while(pairs)
            list(POP_FRONT pairs prefix pem)
            set(record "${folder}/${name}.${prefix}.key-record")
            list(APPEND commands COMMAND ${zvsign} key-record ${private} --key ${pem} --output ${record})
            list(APPEND keys "${prefix}=${record}")
            list(APPEND records "${record}")
            list(APPEND pems "${pem}")
        endwhile()
    endforeach()
    list(JOIN keys "|" keys)
    set(script ${PROJECT_SOURCE_DIR}/cmake/KeySource.cmake)
    add_custom_command(OUTPUT "${ARG_OUTPUT}"
        BYPRODUCTS ${records}
        ${commands}
        COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${template} -DOUTPUT=${ARG_OUTPUT} -DKEYS=${keys}
                -DSETTINGS=${ZELVAR_SETTINGS_SCRIPT} -P ${script}
        DEPENDS ${template} ${pems} ${ZELVAR_SETTINGS_SCRIPT} ${script} ${zvsign_depends}
        COMMENT "Writing ${name}.cpp with its key records"
        VERBATIM)
endfunction()
