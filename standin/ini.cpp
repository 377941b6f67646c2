// Ini files: GetPrivateProfileStringA and GetPrivateProfileIntA with the
// Windows rules. The file is read afresh at each call; any content is safe.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "standin/internal.h"

namespace qx {
namespace {

struct IniEntry {
    std::string key, value;
};
struct IniSection {
    std::string name;
    std::vector<IniEntry> entries;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == 0x1a; }

std::string trim(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b])) b++;
    while (e > b && is_blank(s[e - 1])) e--;
    return s.substr(b, e - b);
}

// A file name without a folder lives in the Windows folder, as on Windows.
std::string ini_host_path(const char *name) {
    if (!strchr(name, '\\') && !strchr(name, '/') && !(name[0] && name[1] == ':')) {
        const char *root = env_value("SystemRoot");
        return host_path((std::string(root && *root ? root : "C:\\WINDOWS") + "\\" + name).c_str());
    }
    return host_path(name);
}

// The sections of the file; false (last error set) when it cannot be read.
bool load_ini(const char *file, std::vector<IniSection> *out) {
    FILE *f = fopen_plain(ini_host_path(file), "rb");
    if (!f) {
        set_error(ERROR_FILE_NOT_FOUND);
        return false;
    }
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) {  // a folder, or a read error
        set_error(ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            IniSection s;
            s.name = trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            out->push_back(s);
            continue;
        }
        // Lines before the first section, and lines without '=', hold no value.
        size_t eq = line.find('=');
        if (out->empty() || eq == std::string::npos) continue;
        IniEntry e;
        e.key = trim(line.substr(0, eq));
        e.value = trim(line.substr(eq + 1));
        if (!e.key.empty()) out->back().entries.push_back(e);
    }
    return true;
}

const IniSection *find_section(const std::vector<IniSection> &ini, const char *name) {
    for (const IniSection &s : ini)
        if (strcasecmp(s.name.c_str(), name) == 0) return &s;
    return nullptr;
}

// The value of a key, with one pair of matching surrounding quotes removed;
// false when the section or key is missing.
bool find_value(const std::vector<IniSection> &ini, const char *section, const char *key, std::string *value) {
    const IniSection *s = find_section(ini, section);
    if (!s) return false;
    for (const IniEntry &e : s->entries) {
        if (strcasecmp(e.key.c_str(), key) != 0) continue;
        *value = e.value;
        if (value->size() >= 2 && (value->front() == '"' || value->front() == '\'') && value->back() == value->front())
            *value = value->substr(1, value->size() - 2);
        return true;
    }
    return false;
}

// One text: at most nSize - 1 characters and a terminator; the count copied.
DWORD copy_text(const std::string &text, LPSTR out, DWORD size) {
    if (!out || size == 0) return 0;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(out, text.data(), n);
    out[n] = 0;
    return (DWORD)n;
}

// A list of names, each followed by a zero, and a final zero. A list that does
// not fit is cut and ends in two zeros; the result is then nSize - 2.
DWORD copy_list(const std::vector<std::string> &names, LPSTR out, DWORD size) {
    if (!out || size == 0) return 0;
    std::string all;
    for (const std::string &n : names) {
        all += n;
        all.push_back('\0');
    }
    if (all.size() + 1 <= size) {
        memcpy(out, all.data(), all.size());
        out[all.size()] = 0;
        return all.empty() ? 0 : (DWORD)all.size();
    }
    if (size < 2) {
        out[0] = 0;
        return 0;
    }
    memcpy(out, all.data(), size - 2);
    out[size - 2] = 0;
    out[size - 1] = 0;
    return size - 2;
}

}  // namespace
}  // namespace qx

using namespace qx;

DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName) {
    if (fault("GetPrivateProfileStringA")) return 0;
    // The default loses its trailing blanks.
    std::string def = lpDefault ? lpDefault : "";
    while (!def.empty() && (def.back() == ' ' || def.back() == '\t')) def.pop_back();
    if (!lpFileName) {
        set_error(ERROR_INVALID_PARAMETER);
        return copy_text(def, lpReturnedString, nSize);
    }
    std::vector<IniSection> ini;
    bool loaded = load_ini(lpFileName, &ini);
    if (!lpAppName) {
        std::vector<std::string> names;
        for (const IniSection &s : ini) names.push_back(s.name);
        return copy_list(names, lpReturnedString, nSize);
    }
    if (!lpKeyName) {
        std::vector<std::string> names;
        if (const IniSection *s = find_section(ini, lpAppName))
            for (const IniEntry &e : s->entries) names.push_back(e.key);
        return copy_list(names, lpReturnedString, nSize);
    }
    std::string value;
    if (loaded && find_value(ini, lpAppName, lpKeyName, &value)) return copy_text(value, lpReturnedString, nSize);
    return copy_text(def, lpReturnedString, nSize);
}

UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName) {
    if (fault("GetPrivateProfileIntA")) return (UINT)nDefault;
    if (!lpAppName || !lpKeyName || !lpFileName) return (UINT)nDefault;
    std::vector<IniSection> ini;
    std::string value;
    if (!load_ini(lpFileName, &ini) || !find_value(ini, lpAppName, lpKeyName, &value) || value.empty())
        return (UINT)nDefault;
    // Leading digits only ("55zz" is 55), in decimal or after 0x in hex; an
    // optional sign; no digits at all is 0. Overflow wraps as on Windows.
    size_t i = 0;
    bool negative = false;
    if (value[i] == '-' || value[i] == '+') negative = value[i++] == '-';
    UINT result = 0;
    if (value.size() > i + 1 && value[i] == '0' && (value[i + 1] == 'x' || value[i + 1] == 'X')) {
        for (i += 2; i < value.size(); i++) {
            char c = value[i];
            int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                      : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            if (d < 0) break;
            result = result * 16 + (UINT)d;
        }
    } else {
        for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; i++) result = result * 10 + (UINT)(value[i] - '0');
    }
    return negative ? 0u - result : result;
}
