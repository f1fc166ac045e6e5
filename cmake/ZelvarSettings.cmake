# Build-time settings: the verification key, the key the build signs its own outputs with,
# and the installer address the integrity alarm offers.

set(ZELVAR_PUBLIC_KEY "" CACHE FILEPATH "PEM public key (1024-bit RSA) modules are verified with")
set(ZELVAR_SIGNING_KEY "" CACHE FILEPATH "PEM private key the build signs its own outputs with")
set(ZELVAR_INSTALLER_URL "https://download.wardona.example/setup.exe"
    CACHE STRING "https address of the suite's installer: https://SERVER/setup.exe")
include(${CMAKE_CURRENT_LIST_DIR}/ZelvarKeys.cmake)

set(ZELVAR_DEV_KEY_DIR "${CMAKE_BINARY_DIR}/dev-key"
    CACHE PATH "Where the development key pair is made when no key is given")

# Keys. With none given, a development pair is made once and reused.
set(development_key FALSE)
if(ZELVAR_SIGNING_KEY STREQUAL "" AND ZELVAR_PUBLIC_KEY STREQUAL "")
    set(development_key TRUE)
    set(private_key "${ZELVAR_DEV_KEY_DIR}/signing.pem")
    set(public_key "${ZELVAR_DEV_KEY_DIR}/public.pem")
    if(NOT EXISTS "${private_key}")
        file(MAKE_DIRECTORY "${ZELVAR_DEV_KEY_DIR}")
        message(STATUS "Making a development key pair in ${ZELVAR_DEV_KEY_DIR}")
        zelvar_run_openssl(genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024
                           -out "${private_key}.new")
        file(RENAME "${private_key}.new" "${private_key}")
    endif()
    # Rewritten only when it differs: the key records are made again when it changes.
    zelvar_run_openssl(pkey -in "${private_key}" -pubout -out "${public_key}.new")
    file(COPY_FILE "${public_key}.new" "${public_key}" ONLY_IF_DIFFERENT)
    file(REMOVE "${public_key}.new")
elseif(ZELVAR_SIGNING_KEY STREQUAL "" OR ZELVAR_PUBLIC_KEY STREQUAL "")
    message(FATAL_ERROR "Give both ZELVAR_PUBLIC_KEY and ZELVAR_SIGNING_KEY, or neither "
                        "(then a development pair is made)")
else()
    get_filename_component(private_key "${ZELVAR_SIGNING_KEY}" ABSOLUTE)
    get_filename_component(public_key "${ZELVAR_PUBLIC_KEY}" ABSOLUTE)
    # The build signs what it verifies with: the two must be halves of one pair.
    zelvar_run_openssl(pkey -in "${private_key}" -pubout)
    set(derived "${openssl_output}")
    zelvar_run_openssl(pkey -pubin -in "${public_key}")
    if(NOT derived STREQUAL openssl_output)
        message(FATAL_ERROR "ZELVAR_SIGNING_KEY is not the private half of ZELVAR_PUBLIC_KEY")
    endif()
endif()
set(ZELVAR_SIGNING_KEY_FILE "${private_key}" CACHE INTERNAL "")
set(ZELVAR_PUBLIC_KEY_FILE "${public_key}" CACHE INTERNAL "")
set(ZELVAR_DEVELOPMENT_KEY ${development_key} CACHE INTERNAL "")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${private_key}" "${public_key}")

# The reference companion carries each request to whatever pipe an environment variable names,
# and the test companions answer whatever a test asks: signed with a product's key, either
# would be accepted by every DLL that key ships in. So they, and the tests and examples that
# need them, are built only when the build's key is a development key: AUTO means so for the
# pair made here; ON signs them with a key given on purpose for testing.
set(ZELVAR_TEST_MODULES AUTO CACHE STRING
    "Build the reference chain, the test companions and the examples, signed with the build's key: AUTO (only with the development pair), ON, OFF")
set_property(CACHE ZELVAR_TEST_MODULES PROPERTY STRINGS AUTO ON OFF)
if(ZELVAR_TEST_MODULES STREQUAL "AUTO")
    set(ZELVAR_BUILD_TEST_MODULES ${development_key})
elseif(ZELVAR_TEST_MODULES)
    set(ZELVAR_BUILD_TEST_MODULES TRUE)
    if(NOT development_key)
        message(WARNING "ZELVAR_TEST_MODULES=ON: the test companions are signed with ${private_key}; "
                        "never do this with a product key")
    endif()
else()
    set(ZELVAR_BUILD_TEST_MODULES FALSE)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/CheckInstallerUrl.cmake)

# The settings the sources made at build time take (zelvar_key_source), in a file rewritten
# only when they change, so that those sources are made again when they do.
set(ZELVAR_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
set(ZELVAR_SETTINGS_SCRIPT "${ZELVAR_GENERATED_DIR}/settings.cmake")
file(CONFIGURE OUTPUT "${ZELVAR_SETTINGS_SCRIPT}"
     CONTENT "set(ZELVAR_INSTALLER_URL \"@ZELVAR_INSTALLER_URL@\")\n" @ONLY)
