// SPDX-License-Identifier: MIT
// The library's load and unload entry point on Windows CE, the image's entry
// point itself: no C run-time start-up runs before it. Loading and unloading
// do nothing: ports left open stay open with the process. CE's loader calls
// it with the C calling convention (WINAPI is __cdecl there).
#include "telmira_platform/win32.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
