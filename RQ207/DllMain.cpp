// SPDX-License-Identifier: MIT
// Entry routine of RQ207.dll: every notification succeeds and nothing else
// happens, since the library keeps no state to set up or tear down.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
