// The library's exports: one command code each.
#include "kavrinzelvar_client.h"

#include "client/command_exchange.h"

extern "C" {

int PIPE_Login_Client(void) { return client::RunCommand(0x101); }
int PIPE_UnLogin_Client(void) { return client::RunCommand(0x102); }
int PIPE_CreateVolume_Client(void) { return client::RunCommand(0x103); }
int PIPE_DeleteVolume_Client(void) { return client::RunCommand(0x104); }
int PIPE_MountVolume_Client(void) { return client::RunCommand(0x105); }
int pipe_GetStatus_Client(void) { return client::RunCommand(0x107); }
int pipe_GetDiskLetter_Client(void) { return client::RunCommand(0x108); }
int pipe_ProcessSetting_Client(void) { return client::RunCommand(0x109); }
int pipe_ProcessExit_Client(void) { return client::RunCommand(0x10A); }
int pipe_ProcessUltimateExit_Client(void) { return client::RunCommand(0x10B); }
int pipe_Process_SetExit(void) { return client::RunCommand(0x10C); }
int pipe_ProcessMoveFileToZelvar_Client(void) { return client::RunCommand(0x10D); }
int PIPE_UnLoginForce_Client(void) { return client::RunCommand(0x10E); }

}  // extern "C"
