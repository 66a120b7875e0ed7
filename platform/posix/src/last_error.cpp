// SPDX-License-Identifier: MIT
// The last-error value is per thread, as on Windows: a failing call in one
// thread never changes what another thread reads. Setting it to a failure
// also sets errno, so a POSIX caller learns why a call failed the usual way;
// this file holds the one table from Windows codes to errno values.
#include <errno.h>
#include <windows.h>

namespace {
constinit thread_local DWORD t_last_error = ERROR_SUCCESS;
}  // namespace

extern "C" {

int ErrnoFromError(DWORD dwErrCode) {
  switch (dwErrCode) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
      return ENOENT;
    case ERROR_PATH_NOT_FOUND:  // the device directory is not a directory
      return ENOTDIR;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_SEM_TIMEOUT:
      return ETIMEDOUT;
    case ERROR_DEVICE_NOT_CONNECTED:
      return ENODEV;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_BUSY:
      return EBUSY;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
      return ENOMEM;
    case ERROR_REVISION_MISMATCH:
      return EPROTO;
    default:  // ERROR_GEN_FAILURE, and whatever status a driver sends
      return EIO;
  }
}

DWORD WINAPI GetLastError(void) { return t_last_error; }

// errno last: nothing the caller's return path does may change it.
void WINAPI SetLastError(DWORD dwErrCode) {
  t_last_error = dwErrCode;
  if (dwErrCode != ERROR_SUCCESS) errno = ErrnoFromError(dwErrCode);
}

}  // extern "C"
