// SPDX-License-Identifier: MIT
/*
 * POSIX stand-in for the part of <windows.h> that the device access library
 * uses: handle and integer types, the three device calls, the last-error
 * value and wsprintfA. The calls keep their Win32 meaning; the transport
 * behind them is described in docs/device-protocol.md.
 *
 * Plain C, so C and C++ code can include it.
 */
#ifndef RQ207_POSIX_WINDOWS_H
#define RQ207_POSIX_WINDOWS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef RQ207_POSIX_HANDLE_DEFINED
#define RQ207_POSIX_HANDLE_DEFINED
typedef void* HANDLE;
#endif

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD; /* 32 bits, as on Windows */
typedef DWORD* LPDWORD;
typedef void* LPVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef struct _SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;
typedef struct _OVERLAPPED* LPOVERLAPPED;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define WINAPI
#define WINBASEAPI __attribute__((visibility("hidden")))

#ifndef INVALID_HANDLE_VALUE
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#endif

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define OPEN_EXISTING 3u

#define FILE_DEVICE_UNKNOWN 0x00000022u
#define METHOD_BUFFERED 0u
#define FILE_ANY_ACCESS 0u
#define CTL_CODE(DeviceType, Function, Method, Access) \
  (((DeviceType) << 16) | ((Access) << 14) | ((Function) << 2) | (Method))

/* Error codes the stand-in reports through GetLastError(). */
#define ERROR_SUCCESS 0u
#define ERROR_INVALID_FUNCTION 1u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_GEN_FAILURE 31u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_BROKEN_PIPE 109u
#define ERROR_SEM_TIMEOUT 121u
#define ERROR_INVALID_NAME 123u
#define ERROR_BUSY 170u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_DEVICE_NOT_CONNECTED 1167u
#define ERROR_REVISION_MISMATCH 1306u

/* Opens "\\.\NAME" as a connection to the driver stand-in serving NAME. */
WINBASEAPI HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                     DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                                     HANDLE hTemplateFile);

/* One synchronous control request; lpOverlapped must be NULL. */
WINBASEAPI BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                                       DWORD nInBufferSize, LPVOID lpOutBuffer,
                                       DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                       LPOVERLAPPED lpOverlapped);

WINBASEAPI BOOL WINAPI CloseHandle(HANDLE hObject);

/* The calling thread's last error code. SetLastError with any code but
 * ERROR_SUCCESS also sets errno to the code's POSIX counterpart (see
 * ErrnoFromError), so every failure leaves both; ERROR_SUCCESS leaves errno
 * alone, as a successful C library call does. */
WINBASEAPI DWORD WINAPI GetLastError(void);
WINBASEAPI void WINAPI SetLastError(DWORD dwErrCode);
/* The errno value that stands for a Windows error code:
 *   ERROR_FILE_NOT_FOUND ENOENT        ERROR_PATH_NOT_FOUND ENOTDIR
 *   ERROR_ACCESS_DENIED EACCES         ERROR_SEM_TIMEOUT ETIMEDOUT
 *   ERROR_DEVICE_NOT_CONNECTED ENODEV  ERROR_INVALID_HANDLE EBADF
 *   ERROR_BUSY EBUSY                   ERROR_TOO_MANY_OPEN_FILES EMFILE
 *   ERROR_INVALID_PARAMETER EINVAL     ERROR_INVALID_NAME EINVAL
 *   ERROR_FILENAME_EXCED_RANGE ENAMETOOLONG
 *   ERROR_NOT_ENOUGH_MEMORY ENOMEM     ERROR_REVISION_MISMATCH EPROTO
 *   ERROR_GEN_FAILURE and any other code EIO; ERROR_SUCCESS 0. */
WINBASEAPI int ErrnoFromError(DWORD dwErrCode);

/* printf-style formatting into a buffer of at most 1024 bytes. */
WINBASEAPI int wsprintfA(LPSTR buffer, LPCSTR format, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif

#endif /* RQ207_POSIX_WINDOWS_H */
