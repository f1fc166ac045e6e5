# Modules the Zelvar client library accepts: a product's own zvcom.dll, built with MinGW-w64
# (GNU ld). KAVRINZELVAR_CLIENT_KIT_DIR names the companion kit: the placeholder resource, the
# version resource template and MakeLinkerScript.cmake.
#
# kavrinzelvar_add_signed_module(<target> KEY <private.pem> [VERSION a.b.c.d]
#                                [FILENAME name] [DESCRIPTION text])
#   Makes the SHARED library <target> signable and signs it with KEY after every link:
#   - adds the 128-byte RCDATA 864 placeholder the signature is written over;
#   - links it so that nothing but resources follows the resource directory (the end of the
#     signed range), with a linker script made from this build's own ${CMAKE_LINKER};
#   - with VERSION, adds a version resource (file and product version; FILENAME and
#     DESCRIPTION fill its texts, by default the file's name and the target's);
#   - signs with zvsign, named by the cache variable KAVRINZELVAR_ZVSIGN or found on PATH.
#
# kavrinzelvar_add_signable_module(<target> [VERSION a.b.c.d] [FILENAME name] [DESCRIPTION text])
#   The same without signing, for a module signed elsewhere with `zvsign sign`.
include_guard(GLOBAL)

# ld's default script with .reloc moved before .rsrc, made once per build folder.
function(_kavrinzelvar_linker_script out)
    set(script "${CMAKE_BINARY_DIR}/kavrinzelvar_signed_module.ld")
    get_property(made GLOBAL PROPERTY _KAVRINZELVAR_LINKER_SCRIPT_MADE)
    if(NOT made)
        if(NOT CMAKE_LINKER)
            message(FATAL_ERROR "kavrinzelvar: no CMAKE_LINKER; signed modules need MinGW-w64's GNU ld")
        endif()
        execute_process(COMMAND ${CMAKE_COMMAND} -DLD=${CMAKE_LINKER} -DOUTPUT=${script}
                                -P ${KAVRINZELVAR_CLIENT_KIT_DIR}/MakeLinkerScript.cmake
                        RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "kavrinzelvar: could not make the linker script from ${CMAKE_LINKER}")
        endif()
        set_property(GLOBAL PROPERTY _KAVRINZELVAR_LINKER_SCRIPT_MADE TRUE)
    endif()
    set(${out} "${script}" PARENT_SCOPE)
endfunction()

function(_kavrinzelvar_version_resource target version filename description)
    if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
        message(FATAL_ERROR "kavrinzelvar: VERSION must be a.b.c.d, not '${version}'")
    endif()
    foreach(part ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
        if(part GREATER 65535)
            message(FATAL_ERROR "kavrinzelvar: each part of VERSION must be at most 65535: '${version}'")
        endif()
    endforeach()
    string(REPLACE "." "," KAVRINZELVAR_RC_VERSION_COMMAS "${version}")
    set(KAVRINZELVAR_RC_VERSION "${version}")
    set(KAVRINZELVAR_RC_FILENAME "${filename}")
    set(KAVRINZELVAR_RC_DESCRIPTION "${description}")
    if(NOT filename)
        set(KAVRINZELVAR_RC_FILENAME "$<TARGET_FILE_NAME:${target}>")
    endif()
    if(NOT description)
        set(KAVRINZELVAR_RC_DESCRIPTION "${target}")
    endif()
    # The file name is known only at generation time.
    set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
    configure_file(${KAVRINZELVAR_CLIENT_KIT_DIR}/module_version.rc.in "${rc}.in" @ONLY)
    file(GENERATE OUTPUT "${rc}" INPUT "${rc}.in")
    target_sources(${target} PRIVATE "${rc}")
endfunction()

function(kavrinzelvar_add_signable_module target)
    cmake_parse_arguments(ARG "" "VERSION;FILENAME;DESCRIPTION" "" ${ARGN})
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "kavrinzelvar: unexpected arguments: ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT KAVRINZELVAR_CLIENT_KIT_DIR)
        message(FATAL_ERROR "kavrinzelvar: KAVRINZELVAR_CLIENT_KIT_DIR is not set; use find_package(KavrinZelvarClient)")
    endif()
    target_sources(${target} PRIVATE ${KAVRINZELVAR_CLIENT_KIT_DIR}/signature_placeholder.rc)
    if(ARG_VERSION)
        _kavrinzelvar_version_resource(${target} "${ARG_VERSION}" "${ARG_FILENAME}" "${ARG_DESCRIPTION}")
    endif()
    _kavrinzelvar_linker_script(script)
    # -s: debug sections would follow the resources, outside the signed range.
    target_link_options(${target} PRIVATE -s -Wl,-T,${script})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()

function(kavrinzelvar_add_signed_module target)
    cmake_parse_arguments(ARG "" "KEY" "" ${ARGN})
    if(NOT ARG_KEY)
        message(FATAL_ERROR "kavrinzelvar_add_signed_module(${target}): KEY <private key PEM file> is required")
    endif()
    get_filename_component(key "${ARG_KEY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT EXISTS "${key}")
        message(FATAL_ERROR "kavrinzelvar_add_signed_module(${target}): no key at ${key}")
    endif()
    if(NOT KAVRINZELVAR_ZVSIGN)
        find_program(KAVRINZELVAR_ZVSIGN zvsign DOC "zvsign, which signs the modules kavrinzelvar_add_signed_module makes")
    endif()
    if(NOT KAVRINZELVAR_ZVSIGN)
        message(FATAL_ERROR "kavrinzelvar_add_signed_module(${target}): zvsign not found; "
                            "put it on PATH or set KAVRINZELVAR_ZVSIGN to its path")
    endif()
    kavrinzelvar_add_signable_module(${target} ${ARG_UNPARSED_ARGUMENTS})
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${KAVRINZELVAR_ZVSIGN} sign --key ${key} $<TARGET_FILE:${target}>
        VERBATIM)
    # A new key signs again.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${key})
endfunction()
