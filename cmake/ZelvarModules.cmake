# Signed modules: the DLL, the reference companion and the test companions.

set(ZELVAR_LINKER_SCRIPT "${CMAKE_BINARY_DIR}/signed_module.ld")
execute_process(COMMAND ${CMAKE_COMMAND} -DLD=${ZELVAR_MINGW_PREFIX}-ld
                        -DOUTPUT=${ZELVAR_LINKER_SCRIPT}
                        -P ${PROJECT_SOURCE_DIR}/cmake/MakeLinkerScript.cmake
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "could not make the linker script")
endif()

# zelvar_signed_module(target [VERSION a.b.c.d FILENAME name DESCRIPTION text] [UNSIGNED])
# Links so that only the resources follow the resource directory, strips debug sections, and
# signs the result after linking. The target's resources carry the version record and the
# signature placeholder: its own .rc, or, given VERSION, FILENAME and DESCRIPTION, the ones
# module_version.rc.in makes from them.
function(zelvar_signed_module target)
    cmake_parse_arguments(ARG "UNSIGNED" "VERSION;FILENAME;DESCRIPTION" "" ${ARGN})
    if(ARG_VERSION)
        string(REPLACE "." "," ZELVAR_RC_VERSION_COMMAS "${ARG_VERSION}")
        set(ZELVAR_RC_VERSION "${ARG_VERSION}")
        set(ZELVAR_RC_FILENAME "${ARG_FILENAME}")
        set(ZELVAR_RC_DESCRIPTION "${ARG_DESCRIPTION}")
        set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_module.rc")
        configure_file(${PROJECT_SOURCE_DIR}/cmake/module_version.rc.in "${rc}" @ONLY)
        target_sources(${target} PRIVATE "${rc}")
        set_property(SOURCE "${rc}" APPEND PROPERTY INCLUDE_DIRECTORIES
                     "${PROJECT_SOURCE_DIR}/authenticity")
        set_property(SOURCE "${rc}" APPEND PROPERTY OBJECT_DEPENDS
                     "${PROJECT_SOURCE_DIR}/authenticity/signature_placeholder.rc")
    endif()
    target_link_options(${target} PRIVATE -s -Wl,-T,${ZELVAR_LINKER_SCRIPT})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ZELVAR_LINKER_SCRIPT})
    if(NOT ARG_UNSIGNED)
        zelvar_sign_after_link(${target})
    endif()
endfunction()
