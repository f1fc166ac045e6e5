/* A host linked with the import library: a short session through kavrinzelvar_client.dll,
 * printing what the service answered to each command. The same source builds with MinGW
 * (libkavrinzelvar_client.dll.a) and for the MSVC ABI (kavrinzelvar_client.lib).
 *
 *   session_host.exe     (kavrinzelvar_client.dll and zvcom.dll next to it)
 */
#include <stdio.h>

#include "kavrinzelvar_client.h"

struct Step {
    const char *name;
    kavrinzelvar_command_fn command;
};

int main(void)
{
    const struct Step steps[] = {
        {"pipe_GetStatus_Client", pipe_GetStatus_Client},
        {"PIPE_Login_Client", PIPE_Login_Client},
        {"PIPE_CreateVolume_Client", PIPE_CreateVolume_Client},
        {"PIPE_MountVolume_Client", PIPE_MountVolume_Client},
        {"pipe_GetDiskLetter_Client", pipe_GetDiskLetter_Client},
        {"pipe_GetStatus_Client", pipe_GetStatus_Client},
        {"PIPE_UnLogin_Client", PIPE_UnLogin_Client},
    };
    int unanswered = 0;
    size_t i;
    printf("kavrinzelvar_client %s\n", KAVRINZELVAR_CLIENT_VERSION_STRING);
    /* One call at a time: the library's calls must not overlap. */
    for (i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        const int status = steps[i].command();
        printf("%-28s %d\n", steps[i].name, status);
        if (status == -1) ++unanswered;
    }
    return unanswered == 0 ? 0 : 1;
}
