/* Compiled as C89 with -pedantic-errors: the header must stay valid there. */
#include "commands.h"

const struct ConsumerCommand consumer_c89_commands[CONSUMER_COMMAND_COUNT] = {
    {"PIPE_Login_Client", 0x101, PIPE_Login_Client},
    {"PIPE_UnLogin_Client", 0x102, PIPE_UnLogin_Client},
    {"PIPE_CreateVolume_Client", 0x103, PIPE_CreateVolume_Client},
    {"PIPE_DeleteVolume_Client", 0x104, PIPE_DeleteVolume_Client},
    {"PIPE_MountVolume_Client", 0x105, PIPE_MountVolume_Client},
    {"pipe_GetStatus_Client", 0x107, pipe_GetStatus_Client},
    {"pipe_GetDiskLetter_Client", 0x108, pipe_GetDiskLetter_Client},
    {"pipe_ProcessSetting_Client", 0x109, pipe_ProcessSetting_Client},
    {"pipe_ProcessExit_Client", 0x10A, pipe_ProcessExit_Client},
    {"pipe_ProcessUltimateExit_Client", 0x10B, pipe_ProcessUltimateExit_Client},
    {"pipe_Process_SetExit", 0x10C, pipe_Process_SetExit},
    {"pipe_ProcessMoveFileToZelvar_Client", 0x10D, pipe_ProcessMoveFileToZelvar_Client},
    {"PIPE_UnLoginForce_Client", 0x10E, PIPE_UnLoginForce_Client},
};
