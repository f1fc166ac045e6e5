# Cross build for 32-bit Windows with MinGW-w64.
# The posix thread model is used throughout: Debian's GoogleTest needs it, and with -static
# its winpthread is linked in, so the DLL still imports system DLLs only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ZELVAR_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ZELVAR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZELVAR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZELVAR_MINGW_PREFIX}-windres)

# Appended, so that -DCMAKE_FIND_ROOT_PATH=<prefix> adds a prefix of Windows packages, such
# as an installed Zelvar client SDK, to the places find_package looks in.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${ZELVAR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Hosts built by other compilers keep the stack 4-byte aligned only; GCC assumes 16.
set(CMAKE_C_FLAGS_INIT "-mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-mstackrealign")
# Everything static: no libgcc, libstdc++ or winpthread DLL beside our binaries.
# No timestamp, so rebuilds are byte-identical.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
