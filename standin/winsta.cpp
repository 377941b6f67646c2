// The window station the process's windows are on. The host's terminal is a
// station a user sees; a test may make it one that nobody sees (a service's,
// or one a program made), where a message box or a dialog waits for ever.
#include "standin/internal.h"
#include "standin/machine.h"

namespace qx {
namespace {
// The one station of the machine; its address is the handle.
struct Station {
    int unused;
} g_station;
}  // namespace

bool station_visible() { return fixed_fact(kFactWinstaVisible) != 0; }

}  // namespace qx

using namespace qx;

HWINSTA GetProcessWindowStation(void) {
    if (fault("GetProcessWindowStation")) return nullptr;
    return reinterpret_cast<HWINSTA>(&g_station);
}

BOOL GetUserObjectInformationA(HANDLE hObj, int nIndex, PVOID pvInfo, DWORD nLength, LPDWORD lpnLengthNeeded) {
    if (fault("GetUserObjectInformationA")) return FALSE;
    if (hObj != static_cast<HANDLE>(&g_station)) {
        set_error(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (nIndex != UOI_FLAGS) {
        set_error(ERROR_INVALID_PARAMETER);  // only the flags are kept
        return FALSE;
    }
    if (lpnLengthNeeded) *lpnLengthNeeded = sizeof(USEROBJECTFLAGS);
    if (!pvInfo || nLength < sizeof(USEROBJECTFLAGS)) {
        set_error(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    USEROBJECTFLAGS flags = {};
    flags.dwFlags = station_visible() ? WSF_VISIBLE : 0;
    memcpy(pvInfo, &flags, sizeof flags);
    return TRUE;
}
