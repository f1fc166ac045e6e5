/* Zelvar client library 1.3.0.1001: one call per command of the Zelvar service.
 *
 * Each function sends its command to the service through the companion module zvcom.dll
 * (next to the host executable) and returns the service's 32-bit status. Link with the import
 * library (libkavrinzelvar_client.dll.a for MinGW, kavrinzelvar_client.lib for Microsoft's
 * linker), or load kavrinzelvar_client.dll and look the names up with the function-pointer
 * type below. Valid C89, C99 and C++.
 */
#ifndef KAVRINZELVAR_CLIENT_H
#define KAVRINZELVAR_CLIENT_H

/* The library's version, the same as its version resource (file and product version) and the
 * version it requires of zvcom.dll. */
#define KAVRINZELVAR_CLIENT_VERSION_MAJOR 1
#define KAVRINZELVAR_CLIENT_VERSION_MINOR 3
#define KAVRINZELVAR_CLIENT_VERSION_PATCH 0
#define KAVRINZELVAR_CLIENT_VERSION_BUILD 1001
#define KAVRINZELVAR_CLIENT_VERSION_STRING "1.3.0.1001"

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

/* Every export has this type: for GetProcAddress, or a table of commands. */
typedef int (KAVRINZELVAR_CLIENT_CALL *kavrinzelvar_command_fn)(void);

/* Session: log in, log out, force the logout. Each returns the service's status, or -1 when
 * zvcom.dll cannot be used (missing, outdated, lacking an entry point; the user has been told)
 * or no reply came; a service status of -1 looks the same. A zvcom.dll that is not authentic
 * never returns: the user sees the damaged-file alarm and the process ends. Calls must not
 * overlap: the commands share one request, one reply and one binding, so make them from one
 * thread at a time. */
KAVRINZELVAR_CLIENT_API int KAVRINZELVAR_CLIENT_CALL PIPE_Login_Client(void);
KAVRINZELVAR_CLIENT_API int KAVRINZELVAR_CLIENT_CALL PIPE_UnLogin_Client(void);
KAVRINZELVAR_CLIENT_API int KAVRINZELVAR_CLIENT_CALL PIPE_UnLoginForce_Client(void);

/* Volume: create, delete, mount. The service's status, or -1 when zvcom.dll cannot be used
 * or no reply came. Calls must not overlap. */
KAVRINZELVAR_CLIENT_API int KAVRINZELVAR_CLIENT_CALL PIPE_CreateVolume_Client(void);
KAVRINZELVAR_CLIENT_API int KAVRINZELVAR_CLIENT_CALL PIPE_DeleteVolume_Client(void);
KAVRINZELVAR_CLIENT_API int KAVRINZELVAR_CLIENT_CALL PIPE_MountVolume_Client(void);

/* Queries: the status, the drive letter. What the service answered, or -1 when zvcom.dll
 * cannot be used or no reply came. Calls must not overlap. */
KAVRINZELVAR_CLIENT_API int KAVRINZELVAR_CLIENT_CALL pipe_GetStatus_Client(void);
KAVRINZELVAR_CLIENT_API int KAVRINZELVAR_CLIENT_CALL pipe_GetDiskLetter_Client(void);

/* Settings and moving a file into the volume. The service's status, or -1 when zvcom.dll
 * cannot be used or no reply came. Calls must not overlap. */
KAVRINZELVAR_CLIENT_API int KAVRINZELVAR_CLIENT_CALL pipe_ProcessSetting_Client(void);
KAVRINZELVAR_CLIENT_API int KAVRINZELVAR_CLIENT_CALL pipe_ProcessMoveFileToZelvar_Client(void);

/* Exit: exit, ultimate exit, mark an exit as pending. The service's status, or -1 when
 * zvcom.dll cannot be used or no reply came. Calls must not overlap. */
KAVRINZELVAR_CLIENT_API int KAVRINZELVAR_CLIENT_CALL pipe_ProcessExit_Client(void);
KAVRINZELVAR_CLIENT_API int KAVRINZELVAR_CLIENT_CALL pipe_ProcessUltimateExit_Client(void);
KAVRINZELVAR_CLIENT_API int KAVRINZELVAR_CLIENT_CALL pipe_Process_SetExit(void);

#ifdef __cplusplus
}
#endif

#endif /* KAVRINZELVAR_CLIENT_H */
