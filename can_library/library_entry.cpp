// The library's load and unload entry point on Windows. Loading and unloading
// do nothing: ports left open stay open with the process.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
