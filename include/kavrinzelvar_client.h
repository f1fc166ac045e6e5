/* Zelvar client library: one call per command of the Zelvar service.
 *
 * Each function sends its command to the service through the companion module zvcom.dll
 * (next to the host executable) and returns the service's 32-bit status, or -1 when the
 * companion module cannot be used. Calls must not overlap: make them from one thread at a
 * time. Link with the import library, or load kavrinzelvar_client.dll and look the names up.
 */
#ifndef KAVRINZELVAR_CLIENT_H
#define KAVRINZELVAR_CLIENT_H

#if defined(_WIN32) && !defined(KAVRINZELVAR_CLIENT_BUILD)
#define KAVRINZELVAR_CLIENT_API __declspec(dllimport)
#else
#define KAVRINZELVAR_CLIENT_API
#endif

#if defined(_WIN32)
#define KAVRINZELVAR_CLIENT_CALL __cdecl
#else
#define KAVRINZELVAR_CLIENT_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

KAVRINZELVAR_CLIENT_API int KAVRINZELVAR_CLIENT_CALL PIPE_Login_Client(void);
KAVRINZELVAR_CLIENT_API int KAVRINZELVAR_CLIENT_CALL PIPE_UnLogin_Client(void);
KAVRINZELVAR_CLIENT_API int KAVRINZELVAR_CLIENT_CALL PIPE_CreateVolume_Client(void);
KAVRINZELVAR_CLIENT_API int KAVRINZELVAR_CLIENT_CALL PIPE_DeleteVolume_Client(void);
KAVRINZELVAR_CLIENT_API int KAVRINZELVAR_CLIENT_CALL PIPE_MountVolume_Client(void);
KAVRINZELVAR_CLIENT_API int KAVRINZELVAR_CLIENT_CALL pipe_GetStatus_Client(void);
KAVRINZELVAR_CLIENT_API int KAVRINZELVAR_CLIENT_CALL pipe_GetDiskLetter_Client(void);
KAVRINZELVAR_CLIENT_API int KAVRINZELVAR_CLIENT_CALL pipe_ProcessSetting_Client(void);
KAVRINZELVAR_CLIENT_API int KAVRINZELVAR_CLIENT_CALL pipe_ProcessExit_Client(void);
KAVRINZELVAR_CLIENT_API int KAVRINZELVAR_CLIENT_CALL pipe_ProcessUltimateExit_Client(void);
KAVRINZELVAR_CLIENT_API int KAVRINZELVAR_CLIENT_CALL pipe_Process_SetExit(void);
KAVRINZELVAR_CLIENT_API int KAVRINZELVAR_CLIENT_CALL pipe_ProcessMoveFileToZelvar_Client(void);
KAVRINZELVAR_CLIENT_API int KAVRINZELVAR_CLIENT_CALL PIPE_UnLoginForce_Client(void);

#ifdef __cplusplus
}
#endif

#endif /* KAVRINZELVAR_CLIENT_H */
