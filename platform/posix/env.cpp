// Environment variables, the system folder and the program's own path.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "platform/posix/internal.h"
#include "platform/posix/machine.h"

extern char **environ;

namespace qx {
namespace {

const DWORD kErrorModNotFound = 126;  // ERROR_MOD_NOT_FOUND

// A variable of the host environment, its name matched without regard to case
// (as Windows does) when the exact name is not set.
const char *host_value(const char *name) {
    const char *v = getenv(name);
    if (v) return v;
    size_t n = strlen(name);
    for (char **e = environ; e && *e; e++)
        if (strncasecmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
    return nullptr;
}

}  // namespace

const char *env_value(const char *name) {
    if (variable_unset(name)) return nullptr;
    const char *v = host_value(name);
    return v ? v : variable_default(name);
}

namespace {

// Windows copy rules shared by the calls below: the length without the
// terminator when it fits, else the size needed with the terminator (the
// buffer then untouched).
DWORD copy_out(const std::string &text, LPSTR buf, DWORD size) {
    if (!buf || text.size() + 1 > size) return (DWORD)(text.size() + 1);
    memcpy(buf, text.c_str(), text.size() + 1);
    return (DWORD)text.size();
}

}  // namespace

}  // namespace qx

using namespace qx;

DWORD GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize) {
    if (fault("GetEnvironmentVariableA")) return 0;
    if (!lpName || !*lpName) {
        set_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char *v = env_value(lpName);
    if (!v) {
        set_error(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    if (!*v) {
        // An empty variable exists but has no text: 0 with no error, as on Windows.
        if (lpBuffer && nSize > 0) lpBuffer[0] = 0;
        set_error(ERROR_SUCCESS);
        return 0;
    }
    return copy_out(v, lpBuffer, nSize);
}

DWORD GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
    if (fault("GetSystemDirectoryA")) return 0;
    return copy_out(system_dir(), lpBuffer, uSize);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    if (fault("GetModuleFileNameA")) return 0;
    if (hModule && hModule != own_module()) {
        set_error(kErrorModNotFound);  // only the program's own module is known
        return 0;
    }
    std::string path;
    if (const char *fixed = fixed_module_path()) {
        path = fixed;
        note_test_module(fixed);
    } else {
        const StartPath &start = start_path();
        if (start.err) {
            set_error(win_error(start.err));
            return 0;
        }
        path = start.path;
    }
    // Windows separators: the launcher splits the path at its last backslash.
    for (char &c : path)
        if (c == '/') c = '\\';
    if (!lpFilename || nSize == 0) {
        set_error(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() + 1 > nSize) {
        // Cut to nSize - 1 characters and a terminator; the result is nSize.
        memcpy(lpFilename, path.c_str(), nSize - 1);
        lpFilename[nSize - 1] = 0;
        set_error(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    memcpy(lpFilename, path.c_str(), path.size() + 1);
    return (DWORD)path.size();
}
