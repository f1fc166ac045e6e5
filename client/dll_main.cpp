#include <windows.h>

// Nothing to do on any notification: the runtime constructs the binding and registers its
// destructor, and the first command binds the companion module.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
