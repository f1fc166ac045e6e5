# Fills a source template with key records as `zvsign key-record` writes them.
# Usage: cmake -DTEMPLATE=in -DOUTPUT=out -DKEYS=PREFIX=record[|PREFIX=record...]
#              -DSETTINGS=settings.cmake -P KeySource.cmake
# For each PREFIX the template may use @PREFIX_BITS@ and, as "0x12, 0x34, ..." lists of 128
# bytes, @PREFIX_MODULUS_BYTES@, @PREFIX_EXPONENT_BYTES@ and, where the record carries it,
# @PREFIX_PRIVATE_EXPONENT_BYTES@. SETTINGS sets the build's other values.
cmake_minimum_required(VERSION 3.25)

include("${SETTINGS}")

# "0xAB, " for each byte of hex, as the C++ initialisers take them.
function(zelvar_byte_list hex out)
    string(TOUPPER "${hex}" hex)
    string(REGEX REPLACE "([0-9A-F][0-9A-F])" "0x\\1, " bytes "${hex}")
    set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" keys "${KEYS}")
foreach(key IN LISTS keys)
    string(FIND "${key}" "=" equals)
    string(SUBSTRING "${key}" 0 ${equals} prefix)
    math(EXPR path_at "${equals} + 1")
    string(SUBSTRING "${key}" ${path_at} -1 record)
    file(READ "${record}" hex HEX)
    string(LENGTH "${hex}" digits)
    # 258 bytes, or 386 with the private exponent.
    if(NOT digits EQUAL 516 AND NOT digits EQUAL 772)
        message(FATAL_ERROR "${record} holds ${digits} hex digits, not a key record")
    endif()
    string(SUBSTRING "${hex}" 0 2 low)
    string(SUBSTRING "${hex}" 2 2 high)
    math(EXPR ${prefix}_BITS "0x${high}${low}")
    string(SUBSTRING "${hex}" 4 256 modulus)
    zelvar_byte_list("${modulus}" ${prefix}_MODULUS_BYTES)
    string(SUBSTRING "${hex}" 260 256 exponent)
    zelvar_byte_list("${exponent}" ${prefix}_EXPONENT_BYTES)
    if(digits EQUAL 772)
        string(SUBSTRING "${hex}" 516 256 private_exponent)
        zelvar_byte_list("${private_exponent}" ${prefix}_PRIVATE_EXPONENT_BYTES)
    endif()
endforeach()

# Written every time, so the source is newer than the zvsign that made its records.
file(READ "${TEMPLATE}" source)
string(CONFIGURE "${source}" source @ONLY)
file(WRITE "${OUTPUT}" "${source}")
