# The Windows build needs native programs: zvsign signs its modules, and a generator makes
# the oracle vectors its tests check under Wine. They are built here from the same sources.
include(ExternalProject)

set(ZELVAR_HOST_DIR ${CMAKE_BINARY_DIR}/host)
set(ZELVAR_ZVSIGN ${ZELVAR_HOST_DIR}/tools/zvsign)
set(ZELVAR_CRYPTO_ORACLE_VECTORS ${ZELVAR_HOST_DIR}/tests/oracle/crypto_oracle_vectors)

ExternalProject_Add(host_tools
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${ZELVAR_HOST_DIR}
    CMAKE_ARGS -DZELVAR_HOST_TOOLS_ONLY=ON
               -DCMAKE_BUILD_TYPE=Release
               -DZELVAR_PUBLIC_KEY=${ZELVAR_PUBLIC_KEY_FILE}
               -DZELVAR_SIGNING_KEY=${ZELVAR_SIGNING_KEY_FILE}
               -DZELVAR_INSTALLER_URL=${ZELVAR_INSTALLER_URL}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${ZELVAR_ZVSIGN} ${ZELVAR_CRYPTO_ORACLE_VECTORS})

