// The DLL's load and unload entry: nothing of its own to set up or release.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
