// Compiled as C++98 with -pedantic-errors: the header's declarations must be the same C
// functions here as in C.
#include "commands.h"

extern "C" const kavrinzelvar_command_fn consumer_cxx_commands[CONSUMER_COMMAND_COUNT] = {
    PIPE_Login_Client,
    PIPE_UnLogin_Client,
    PIPE_CreateVolume_Client,
    PIPE_DeleteVolume_Client,
    PIPE_MountVolume_Client,
    pipe_GetStatus_Client,
    pipe_GetDiskLetter_Client,
    pipe_ProcessSetting_Client,
    pipe_ProcessExit_Client,
    pipe_ProcessUltimateExit_Client,
    pipe_Process_SetExit,
    pipe_ProcessMoveFileToZelvar_Client,
    PIPE_UnLoginForce_Client,
};
