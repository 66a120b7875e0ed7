// SPDX-License-Identifier: MIT
/*
 * RQ207.h - device access library for the RQ207 8-bit digital I/O card.
 *
 * Seven flat functions. Each one (apart from opening and closing) turns into
 * exactly one control request to the card's driver. The library keeps no
 * state: the caller owns the device handle and passes it into every call.
 *
 * Ports are 8 bits wide and numbered 0-255; digital channels 0-3 are ports
 * 0-3. Integer arguments and results are 32-bit signed integers.
 *
 * Calling convention: on 32-bit Windows every function is __stdcall
 * (WINAPI), the convention other languages (Visual Basic, Delphi, LabVIEW)
 * expect of a DLL; names are exported undecorated and under fixed ordinals:
 *   1 RQ207_OpenDevice   2 RQ207_CloseDevice   3 RQ207_Info
 *   6 RQ207_DI           7 RQ207_DO            20 RQ207_inb   21 RQ207_outb
 * On other platforms the ordinary C calling convention is used and the
 * functions are bound by name.
 *
 * Threads: there are no locks and no shared state in the library; every
 * function may be called from any thread. Requests on one handle are
 * delivered to the driver one at a time, in whatever order the calls reach it.
 *
 * Why a call failed: on Windows, GetLastError() right after the failing call
 * gives the system's error code. On Linux every failure also sets errno,
 * mapped from the same code, and success leaves errno alone. RQ207(3) lists
 * each error with its errno, each function's page the ones it gives, and
 * docs/device-protocol.md when the Linux transport reports each.
 *
 * Linux handles: a call that timed out, or found its driver gone, fails;
 * the handle stays valid and its next call connects to the device again, as
 * an open does, so any call may fail with an open's errors. A handle
 * inherited through fork() is not the child's: every call on it fails with
 * EBADF, and closing it there closes only the child's copy; the child opens
 * the device itself.
 */
#ifndef RQ207_H
#define RQ207_H

/*
 * The version of this header and of the library it comes with. A minor
 * release adds and never removes or changes: a program built against 1.x
 * runs with any later 1.y (same soname, libRQ207.so.1). CMake's project
 * version is checked against these at configure time.
 */
#define RQ207_VERSION_MAJOR 1
#define RQ207_VERSION_MINOR 0
#define RQ207_VERSION_PATCH 0
#define RQ207_VERSION "1.0.0.1"

#if defined(_WIN32)
#include <windows.h>
#define RQ207_CALL WINAPI
#define RQ207_API
#else
#include <stdint.h>
#ifndef RQ207_POSIX_HANDLE_DEFINED
#define RQ207_POSIX_HANDLE_DEFINED
/* The operating system's handle of an opened device object. */
typedef void* HANDLE;
#endif
#ifndef INVALID_HANDLE_VALUE
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#endif
#define RQ207_CALL
#define RQ207_API __attribute__((visibility("default")))
#endif

/* Status values returned by the functions that report success or failure. */
#ifndef STATUS_OK
#define STATUS_OK 0
#endif
#ifndef STATUS_FAIL
#define STATUS_FAIL (-1)
#endif

/* The number of bytes RQ207_Info writes. */
#define RQ207_INFO_SIZE 20

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Opens device `index` (the driver's object "\\.\RQ207Device<index>", index
 * formatted as a signed decimal number). Returns the handle, or
 * INVALID_HANDLE_VALUE (-1) when the device cannot be opened.
 */
RQ207_API HANDLE RQ207_CALL RQ207_OpenDevice(int index);

/*
 * Closes a handle from RQ207_OpenDevice. INVALID_HANDLE_VALUE returns
 * STATUS_OK at once without any system call. Otherwise STATUS_OK when the
 * system closed the handle, STATUS_FAIL when it refused (for example a handle
 * that was already closed).
 */
RQ207_API int RQ207_CALL RQ207_CloseDevice(HANDLE device);

/*
 * Copies the first 20 bytes (RQ207_INFO_SIZE) of the card's information text
 * into `info` (which must hold 20 bytes). A text shorter than 20 characters is
 * zero-terminated and followed by zero bytes; a text of 20 or more characters
 * fills all 20 bytes without a terminator. Returns STATUS_OK, or STATUS_FAIL
 * when the information request failed; in that case `info` receives 20 zero
 * bytes.
 */
RQ207_API int RQ207_CALL RQ207_Info(HANDLE device, char* info);

/*
 * Reads digital input channel `channel & 3` (port 0-3). Returns the byte
 * 0-255. A failed read returns 255, which cannot be told apart from eight
 * inputs that are all set; use RQ207_inb to see failures.
 */
RQ207_API int RQ207_CALL RQ207_DI(HANDLE device, int channel);

/*
 * Writes `value & 0xFF` to digital output channel `channel & 3` (port 0-3).
 * Returns STATUS_OK or STATUS_FAIL.
 */
RQ207_API int RQ207_CALL RQ207_DO(HANDLE device, int channel, int value);

/*
 * Reads port `port & 0xFF`. Returns the byte 0-255, or -1 when the request
 * failed or the driver returned no byte.
 */
RQ207_API int RQ207_CALL RQ207_inb(HANDLE device, int port);

/*
 * Writes `value & 0xFF` to port `port & 0xFF`. Returns STATUS_OK or
 * STATUS_FAIL. The driver's reply content is not examined.
 */
RQ207_API int RQ207_CALL RQ207_outb(HANDLE device, int port, int value);

#ifdef __cplusplus
}
#endif

#endif /* RQ207_H */
