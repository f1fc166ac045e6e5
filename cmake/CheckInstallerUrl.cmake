# ZELVAR_INSTALLER_URL, the address the integrity alarm offers, goes into a UTF-16 literal of
# 204 units: an https address of any server whose path is exactly /setup.exe, with no quotes,
# spaces, query or fragment. Included by ZelvarSettings.cmake; tests/settings runs it on its
# own as `cmake -DZELVAR_INSTALLER_URL=... -P CheckInstallerUrl.cmake`.
set(zelvar_url_server "([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?")
if(NOT ZELVAR_INSTALLER_URL MATCHES "^https://${zelvar_url_server}/setup\\.exe$")
    message(FATAL_ERROR "ZELVAR_INSTALLER_URL must be https://SERVER/setup.exe, without quotes, "
                        "spaces or query: '${ZELVAR_INSTALLER_URL}'")
endif()
string(LENGTH "${ZELVAR_INSTALLER_URL}" zelvar_url_length)
if(zelvar_url_length GREATER 203)
    message(FATAL_ERROR "ZELVAR_INSTALLER_URL is longer than 203 characters")
endif()
