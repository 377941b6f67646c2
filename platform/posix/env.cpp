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

namespace {

// The program's own path as the host names it (UTF-8), with Windows
// separators; false with the last error when it cannot be told.
bool own_path(HMODULE hModule, std::string *path) {
    if (hModule && hModule != own_module()) {
        set_error(kErrorModNotFound);  // only the program's own module is known
        return false;
    }
    if (const char *fixed = fixed_module_path()) {
        *path = fixed;
        note_test_module(fixed);
    } else {
        const StartPath &start = start_path();
        if (start.err) {
            set_error(win_error(start.err));
            return false;
        }
        *path = start.path;
    }
    // Windows separators: the launcher splits the path at its last backslash.
    for (char &c : *path)
        if (c == '/') c = '\\';
    return true;
}

// Windows copy rules of GetModuleFileName: a path that does not fit is cut to
// nSize - 1 characters and a terminator, and the result is nSize.
template <typename C>
DWORD copy_module_path(const std::basic_string<C> &path, C *buf, DWORD nSize) {
    if (!buf || nSize == 0) {
        set_error(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() + 1 > nSize) {
        memcpy(buf, path.c_str(), (nSize - 1) * sizeof(C));
        buf[nSize - 1] = 0;
        set_error(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    memcpy(buf, path.c_str(), (path.size() + 1) * sizeof(C));
    return (DWORD)path.size();
}

}  // namespace

BOOL IsWow64Process(HANDLE hProcess, PBOOL Wow64Process) {
    if (fault("IsWow64Process")) return FALSE;
    if (hProcess != GetCurrentProcess() || !Wow64Process) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *Wow64Process = machine_is_wow64() ? TRUE : FALSE;
    return TRUE;
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    if (fault("GetModuleFileNameA")) return 0;
    std::string path;
    if (!own_path(hModule, &path)) return 0;
    // In the ANSI code page: letters it lacks come out as '?'.
    return copy_module_path(utf8_to_cp(path, ansi_code_page()), lpFilename, nSize);
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    if (fault("GetModuleFileNameW")) return 0;
    std::string path;
    if (!own_path(hModule, &path)) return 0;
    return copy_module_path(utf8_to_utf16(path), lpFilename, nSize);
}
