# 32-bit Windows, MSVC ABI, built on Linux: clang for i686-pc-windows-msvc and lld-link, with
# the C runtime headers and import libraries of Debian's libwine-dev:i386 (the runtime is
# ucrtbase.dll). Their import libraries carry no SEH table marks, hence /safeseh:no.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR X86)

set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_LINKER lld-link)
set(CMAKE_AR llvm-ar)

set(wine_include /usr/include/wine/wine)
set(wine_lib /usr/lib/i386-linux-gnu/wine/i386-windows)
set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${wine_include}/msvcrt ${wine_include}/windows)
set(CMAKE_C_STANDARD_LIBRARIES "${wine_lib}/libucrtbase.a ${wine_lib}/libkernel32.a")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld-link -Wl,/nodefaultlib -Wl,/safeseh:no -Wl,/entry:mainCRTStartup")
# No start-up object for the compiler checks' test program: they build a library instead.
# The examples' programs take msvc_abi/crt_startup.c.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(KAVRINZELVAR_EXAMPLES_CRT_STARTUP ON)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
