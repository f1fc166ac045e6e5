/* A host that loads kavrinzelvar_client.dll at run time and calls the exports named on its
 * command line, through the header's function-pointer type. No import library is needed.
 *
 *   loadlibrary_host.exe EXPORT...     e.g. loadlibrary_host.exe PIPE_Login_Client
 */
#include <windows.h>

#include <stdio.h>

#include "kavrinzelvar_client.h"

/* The DLL beside this executable, by its full path: a bare name would also search other
 * folders. */
static HMODULE LoadClientLibrary(void)
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    wchar_t *name;
    if (length == 0 || length >= MAX_PATH) return NULL;
    name = wcsrchr(path, L'\\');
    if (name == NULL || (size_t)(name + 1 - path) + 24 > MAX_PATH) return NULL;
    wcscpy(name + 1, L"kavrinzelvar_client.dll");
    return LoadLibraryW(path);
}

int main(int argc, char **argv)
{
    HMODULE library;
    int i;
    int failed = 0;
    if (argc < 2) {
        fputs("usage: loadlibrary_host EXPORT...\n", stderr);
        return 2;
    }
    library = LoadClientLibrary();
    if (library == NULL) {
        fprintf(stderr, "cannot load kavrinzelvar_client.dll: error %lu\n", GetLastError());
        return 3;
    }
    for (i = 1; i < argc; ++i) {
        /* Through void (*)(void): the cast between function-pointer types is the portable one. */
        const kavrinzelvar_command_fn command =
            (kavrinzelvar_command_fn)(void (*)(void))GetProcAddress(library, argv[i]);
        if (command == NULL) {
            printf("%-28s no such export\n", argv[i]);
            failed = 1;
            continue;
        }
        printf("%-28s %d\n", argv[i], command());
    }
    FreeLibrary(library);
    return failed;
}
