/* The client library's thirteen exports and the command code each one sends, as the product
 * defines them: X(name, code) once per export, in the product's order. Written here by hand,
 * not taken from the library's sources, so that a wrong name or code there fails the tests.
 * Plain preprocessor, valid C89, so C hosts of the SDK checks take it too; export_table.h has
 * it as a table for C++. */
#ifndef ZELVAR_TESTS_EXPORT_LIST_H
#define ZELVAR_TESTS_EXPORT_LIST_H

#define ZELVAR_EXPECTED_EXPORTS(X)                \
    X(PIPE_Login_Client, 0x101)                   \
    X(PIPE_UnLogin_Client, 0x102)                 \
    X(PIPE_CreateVolume_Client, 0x103)            \
    X(PIPE_DeleteVolume_Client, 0x104)            \
    X(PIPE_MountVolume_Client, 0x105)             \
    X(pipe_GetStatus_Client, 0x107)               \
    X(pipe_GetDiskLetter_Client, 0x108)           \
    X(pipe_ProcessSetting_Client, 0x109)          \
    X(pipe_ProcessExit_Client, 0x10A)             \
    X(pipe_ProcessUltimateExit_Client, 0x10B)     \
    X(pipe_Process_SetExit, 0x10C)                \
    X(pipe_ProcessMoveFileToZelvar_Client, 0x10D) \
    X(PIPE_UnLoginForce_Client, 0x10E)

#endif
