/* A module as GNU ld links one: zvsign's tests check its checksum and sign it. */
__declspec(dllexport) int ZelvarComInit(void) { return 0; }
