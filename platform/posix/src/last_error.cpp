// The last-error value is per thread, as on Windows: a failing call in one
// thread never changes what another thread reads.
#include <windows.h>

namespace {
constinit thread_local DWORD t_last_error = ERROR_SUCCESS;
}  // namespace

extern "C" {

DWORD WINAPI GetLastError(void) { return t_last_error; }

void WINAPI SetLastError(DWORD dwErrCode) { t_last_error = dwErrCode; }

}  // extern "C"
