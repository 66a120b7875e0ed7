// SPDX-License-Identifier: MIT
/*
 * A stand-in for the Windows SDK's <windows.h>, just large enough for
 * RQ207.h and consumer.c: this check builds a program the way Microsoft's
 * toolchain does (clang-cl, lld-link), and Debian ships no SDK.
 */
#ifndef RQ207_TEST_WINDOWS_H
#define RQ207_TEST_WINDOWS_H

#define WINAPI __stdcall
typedef void* HANDLE;
typedef unsigned long DWORD;
typedef int BOOL;
#define INVALID_HANDLE_VALUE ((HANDLE)(long long)-1)
#define STD_OUTPUT_HANDLE ((DWORD)-11)

__declspec(dllimport) HANDLE WINAPI GetStdHandle(DWORD which);
__declspec(dllimport) BOOL WINAPI WriteFile(HANDLE file, const void* data, DWORD size,
                                            DWORD* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void WINAPI ExitProcess(unsigned int status);

#endif
