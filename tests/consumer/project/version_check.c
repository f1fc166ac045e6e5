/* Reads the version resource of the kavrinzelvar_client.dll next to this program and compares
 * it with the header's version macros: the fixed file and product versions and their texts.
 * Exit status 0 when they agree. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kavrinzelvar_client.h"

static int failures;

static void Expect(const char *what, unsigned long actual, unsigned long expected)
{
    if (actual == expected) return;
    printf("%s: 0x%08lX, the header says 0x%08lX\n", what, actual, expected);
    ++failures;
}

static void ExpectText(void *block, const char *name)
{
    char query[64];
    char *text = NULL;
    UINT length = 0;
    sprintf(query, "\\StringFileInfo\\040904b0\\%s", name);
    if (!VerQueryValueA(block, query, (void **)&text, &length) || text == NULL) {
        printf("%s: missing\n", name);
        ++failures;
    } else if (strcmp(text, KAVRINZELVAR_CLIENT_VERSION_STRING) != 0) {
        printf("%s: \"%s\", the header says \"%s\"\n", name, text, KAVRINZELVAR_CLIENT_VERSION_STRING);
        ++failures;
    }
}

int main(void)
{
    const unsigned long high = ((unsigned long)KAVRINZELVAR_CLIENT_VERSION_MAJOR << 16) | KAVRINZELVAR_CLIENT_VERSION_MINOR;
    const unsigned long low = ((unsigned long)KAVRINZELVAR_CLIENT_VERSION_PATCH << 16) | KAVRINZELVAR_CLIENT_VERSION_BUILD;
    char path[MAX_PATH];
    char numbers[64];
    char *name;
    DWORD size;
    void *block;
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT fixedLength = 0;

    /* The string macro spells the four numbers. */
    sprintf(numbers, "%d.%d.%d.%d", KAVRINZELVAR_CLIENT_VERSION_MAJOR, KAVRINZELVAR_CLIENT_VERSION_MINOR,
            KAVRINZELVAR_CLIENT_VERSION_PATCH, KAVRINZELVAR_CLIENT_VERSION_BUILD);
    if (strcmp(numbers, KAVRINZELVAR_CLIENT_VERSION_STRING) != 0) {
        printf("KAVRINZELVAR_CLIENT_VERSION_STRING is \"%s\", the numbers %s\n", KAVRINZELVAR_CLIENT_VERSION_STRING, numbers);
        ++failures;
    }

    size = GetModuleFileNameA(NULL, path, MAX_PATH);
    name = strrchr(path, '\\');
    if (size == 0 || size >= MAX_PATH || name == NULL || (size_t)(name + 1 - path) + 24 > MAX_PATH) return 2;
    strcpy(name + 1, "kavrinzelvar_client.dll");
    size = GetFileVersionInfoSizeA(path, NULL);
    block = size == 0 ? NULL : malloc(size);
    if (block == NULL || !GetFileVersionInfoA(path, 0, size, block) ||
        !VerQueryValueA(block, "\\", (void **)&fixed, &fixedLength) || fixedLength < sizeof *fixed) {
        printf("%s: no version resource\n", path);
        return 1;
    }
    Expect("file version, high word pair", fixed->dwFileVersionMS, high);
    Expect("file version, low word pair", fixed->dwFileVersionLS, low);
    Expect("product version, high word pair", fixed->dwProductVersionMS, high);
    Expect("product version, low word pair", fixed->dwProductVersionLS, low);
    ExpectText(block, "FileVersion");
    ExpectText(block, "ProductVersion");
    free(block);
    if (failures == 0) printf("kavrinzelvar_client.dll %s: as the header says\n", KAVRINZELVAR_CLIENT_VERSION_STRING);
    return failures == 0 ? 0 : 1;
}
