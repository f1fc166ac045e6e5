# Runs CheckInstallerUrl.cmake (CHECK) on each address below, as a configure would, and fails
# unless each is accepted or refused as its row says.
set(long_server "")
foreach(i RANGE 1 18)
    string(APPEND long_server "abcdefghij")
endforeach()
string(APPEND long_server "abcde")  # 185 characters: with https:// and /setup.exe, 203

# accept|address, refuse|address. ';' cannot stand in a row; no row needs it.
set(rows
    "accept|https://download.wardona.example/setup.exe"
    "accept|https://download.example.com/setup.exe"
    "accept|https://a/setup.exe"
    "accept|https://10.0.0.5/setup.exe"
    "accept|https://download.example.com:8443/setup.exe"
    "accept|https://[2001:db8::1]/setup.exe"
    "accept|https://${long_server}/setup.exe"
    "refuse|https://${long_server}x/setup.exe"
    "refuse|http://download.example.com/setup.exe"
    "refuse|HTTPS://download.example.com/setup.exe"
    "refuse|ftp://download.example.com/setup.exe"
    "refuse|https:///setup.exe"
    "refuse|https://download.example.com"
    "refuse|https://download.example.com/"
    "refuse|https://download.example.com/Setup.exe"
    "refuse|https://download.example.com/setup.msi"
    "refuse|https://download.example.com/files/setup.exe"
    "refuse|https://download.example.com/setup.exe/"
    "refuse|https://download.example.com//setup.exe"
    "refuse|https://download.example.com/setup.exe?from=alarm"
    "refuse|https://download.example.com/setup.exe#top"
    "refuse|https://user@download.example.com/setup.exe"
    "refuse|https://download.example.com:/setup.exe"
    "refuse|https://down load.example.com/setup.exe"
    "refuse|https://download.example.com/setup.exe\""
    "refuse|https://download.example.com\"/setup.exe"
    "refuse|https://download.example.com/set%75p.exe"
    "refuse|"
)

set(failures 0)
foreach(row IN LISTS rows)
    string(FIND "${row}" "|" bar)
    string(SUBSTRING "${row}" 0 ${bar} expected)
    math(EXPR start "${bar} + 1")
    string(SUBSTRING "${row}" ${start} -1 url)
    execute_process(COMMAND ${CMAKE_COMMAND} "-DZELVAR_INSTALLER_URL=${url}" -P "${CHECK}"
                    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
    if(result EQUAL 0)
        set(got accept)
    elseif(errors MATCHES "ZELVAR_INSTALLER_URL")
        set(got refuse)
    else()
        set(got "fail without naming the setting: ${errors}")
    endif()
    if(NOT got STREQUAL expected)
        message(SEND_ERROR "'${url}': expected ${expected}, got ${got}")
        math(EXPR failures "${failures} + 1")
    endif()
endforeach()
list(LENGTH rows count)
if(failures GREATER 0)
    message(FATAL_ERROR "${failures} of ${count} installer addresses judged wrongly")
endif()
message(STATUS "${count} installer addresses judged as expected")
