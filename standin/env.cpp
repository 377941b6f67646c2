// Environment variables, the system folder and the program's own path.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "standin/internal.h"
#include "standin/machine.h"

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

// What SetEnvironmentVariableA changed in the process's own environment,
// over the host's: by name folded to upper case, the name as set and its
// value, or no value for a variable removed. Kept apart from the host
// environment, so that a test's changes end with qx_test_reset.
struct Change {
    std::string name;
    bool removed;
    std::string value;
};
std::mutex g_env_mu;
std::map<std::string, Change> &changes() {
    static std::map<std::string, Change> *c = new std::map<std::string, Change>;
    return *c;
}
std::string folded(const char *name, size_t n) {
    std::string key(name, n);
    for (char &ch : key) ch = (char)toupper((unsigned char)ch);
    return key;
}
void forget_changes() {
    std::lock_guard<std::mutex> lock(g_env_mu);
    changes().clear();
}
[[maybe_unused]] const bool g_reset_registered = (on_test_reset(forget_changes), true);

}  // namespace

const char *env_value(const char *name) {
    {
        std::lock_guard<std::mutex> lock(g_env_mu);
        auto it = changes().find(folded(name, strlen(name)));
        if (it != changes().end()) return it->second.removed ? nullptr : it->second.value.c_str();
    }
    if (variable_unset(name)) return nullptr;
    const char *v = host_value(name);
    return v ? v : variable_default(name);
}

std::vector<std::string> environment_block() {
    std::vector<std::string> out;
    std::lock_guard<std::mutex> lock(g_env_mu);
    const std::map<std::string, Change> &c = changes();
    for (char **e = environ; e && *e; e++) {
        const char *eq = strchr(*e, '=');
        if (eq && c.count(folded(*e, (size_t)(eq - *e)))) continue;
        out.push_back(*e);
    }
    for (const auto &kv : c)
        if (!kv.second.removed) out.push_back(kv.second.name + "=" + kv.second.value);
    return out;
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

BOOL SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue) {
    if (fault("SetEnvironmentVariableA")) return FALSE;
    // A name holds no '=' past its first character (Windows keeps "=C:" and
    // the like, names that start with one).
    if (!lpName || !*lpName || strchr(lpName + 1, '=')) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t n = strlen(lpName);
    std::lock_guard<std::mutex> lock(g_env_mu);
    Change &c = changes()[folded(lpName, n)];
    c.name = lpName;
    c.removed = lpValue == nullptr;
    c.value = lpValue ? lpValue : "";
    set_error(ERROR_SUCCESS);
    return TRUE;
}

UINT GetSystemWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
    if (fault("GetSystemWindowsDirectoryA")) return 0;
    return copy_out(windows_dir(), lpBuffer, uSize);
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
