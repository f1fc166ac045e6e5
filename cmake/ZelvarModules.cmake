# Signed modules: the DLL, the reference companion and the test companions. They are made with
# the companion kit the SDK installs (sdk/), staged here as it is installed, so the build uses
# what integrators get.
set(KAVRINZELVAR_CLIENT_KIT_DIR "${CMAKE_BINARY_DIR}/kit")
foreach(file authenticity/signature_placeholder.rc sdk/module_version.rc.in cmake/MakeLinkerScript.cmake)
    get_filename_component(name ${file} NAME)
    configure_file(${PROJECT_SOURCE_DIR}/${file} ${KAVRINZELVAR_CLIENT_KIT_DIR}/${name} COPYONLY)
endforeach()
# The native zvsign of host_tools, built before anything is signed.
set(KAVRINZELVAR_ZVSIGN ${ZELVAR_ZVSIGN})
include(${PROJECT_SOURCE_DIR}/sdk/KavrinZelvarSignedModule.cmake)

# zelvar_signed_module(target [VERSION a.b.c.d FILENAME name DESCRIPTION text] [UNSIGNED])
# A module signed with the build's key after each link (see KavrinZelvarSignedModule.cmake).
function(zelvar_signed_module target)
    cmake_parse_arguments(ARG "UNSIGNED" "" "" ${ARGN})
    if(ARG_UNSIGNED)
        kavrinzelvar_add_signable_module(${target} ${ARG_UNPARSED_ARGUMENTS})
    else()
        kavrinzelvar_add_signed_module(${target} KEY ${ZELVAR_SIGNING_KEY_FILE} ${ARG_UNPARSED_ARGUMENTS})
        add_dependencies(${target} host_tools)
    endif()
endfunction()
