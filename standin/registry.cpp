// A read-only registry loaded from <machine root>/registry.reg, a file in the
// registry editor's export format. Keys and value names match without regard
// to case. The file is read again at each RegOpenKeyExA, so a test may change
// it at any time; an open key keeps the values it had when it was opened.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <map>
#include <mutex>
#include <string>

#include "standin/internal.h"
#include "standin/machine.h"
#include "standin/testhooks.h"

namespace qx {
namespace {

const DWORD kKeyRead = 0x00020019u;  // KEY_READ
const DWORD kKeyWow64 = KEY_WOW64_32KEY | KEY_WOW64_64KEY;

struct Value {
    DWORD type = REG_NONE;
    std::string data;
};
typedef std::map<std::string, Value> Values;  // by lower-case name ("" is the default value)

struct Hive {
    bool ok = true;                      // false: the file could not be read as a whole
    std::map<std::string, Values> keys;  // by lower-case full path, root written out
};

struct KeyObject : Object {
    std::string path;
    DWORD access = 0;
    Values values;
};

std::string lower(const std::string &s) {
    std::string out = s;
    for (char &c : out)
        if ((unsigned char)c < 0x80) c = (char)tolower((unsigned char)c);
    return out;
}

// The lower-case name of a predefined root, or "" for any other handle.
std::string root_name(HKEY h) {
    if (h == HKEY_CLASSES_ROOT) return "hkey_classes_root";
    if (h == HKEY_CURRENT_USER) return "hkey_current_user";
    if (h == HKEY_LOCAL_MACHINE) return "hkey_local_machine";
    if (h == HKEY_USERS) return "hkey_users";
    return std::string();
}

// A root as the file writes it (long or short form), lower-case; "" if unknown.
std::string canonical_root(const std::string &name) {
    std::string n = lower(name);
    if (n == "hkey_local_machine" || n == "hklm") return "hkey_local_machine";
    if (n == "hkey_current_user" || n == "hkcu") return "hkey_current_user";
    if (n == "hkey_classes_root" || n == "hkcr") return "hkey_classes_root";
    if (n == "hkey_users" || n == "hku") return "hkey_users";
    return std::string();
}

// ---- reading the file -----------------------------------------------------

void put_utf8(std::string *out, unsigned cp) {
    if (cp < 0x80) {
        out->push_back((char)cp);
    } else if (cp < 0x800) {
        out->push_back((char)(0xC0 | (cp >> 6)));
        out->push_back((char)(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back((char)(0xE0 | (cp >> 12)));
        out->push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back((char)(0x80 | (cp & 0x3F)));
    } else {
        out->push_back((char)(0xF0 | (cp >> 18)));
        out->push_back((char)(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back((char)(0x80 | (cp & 0x3F)));
    }
}

// The file's text: UTF-16LE (with its byte order mark, as the registry editor
// writes it) becomes UTF-8; a UTF-8 byte order mark is dropped.
std::string decode(const std::string &raw) {
    if (raw.size() >= 2 && (unsigned char)raw[0] == 0xFF && (unsigned char)raw[1] == 0xFE) {
        std::string out;
        for (size_t i = 2; i + 1 < raw.size(); i += 2) {
            unsigned u = (unsigned char)raw[i] | ((unsigned char)raw[i + 1] << 8);
            if (u >= 0xD800 && u < 0xDC00 && i + 3 < raw.size()) {
                unsigned lo = (unsigned char)raw[i + 2] | ((unsigned char)raw[i + 3] << 8);
                if (lo >= 0xDC00 && lo < 0xE000) {
                    put_utf8(&out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            put_utf8(&out, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
        }
        return out;
    }
    if (raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) return raw.substr(3);
    return raw;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string trim(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b])) b++;
    while (e > b && is_blank(s[e - 1])) e--;
    return s.substr(b, e - b);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool starts_with_nocase(const std::string &s, size_t pos, const char *prefix) {
    size_t n = strlen(prefix);
    return s.size() - pos >= n && strncasecmp(s.c_str() + pos, prefix, n) == 0;
}

// A quoted text starting at s[*pos] == '"', with the escapes \\ and \".
bool parse_quoted(const std::string &s, size_t *pos, std::string *out, std::string *why) {
    size_t i = *pos + 1;
    out->clear();
    while (i < s.size() && s[i] != '"') {
        if (s[i] == '\\') {
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) {
                *why = "unknown escape in a quoted text (write \\\\ for a backslash)";
                return false;
            }
            i++;
        }
        out->push_back(s[i++]);
    }
    if (i >= s.size()) {
        *why = "missing closing quote";
        return false;
    }
    *pos = i + 1;
    return true;
}

// "aa,bb,..." (blanks allowed) into bytes.
bool parse_hex_bytes(const std::string &s, std::string *out, std::string *why) {
    out->clear();
    size_t i = 0;
    std::string t = trim(s);
    if (t.empty()) return true;
    while (true) {
        while (i < t.size() && is_blank(t[i])) i++;
        int hi = i < t.size() ? hex_digit(t[i]) : -1;
        if (hi < 0) {
            *why = "bad byte in a hex list";
            return false;
        }
        int v = hi;
        i++;
        if (i < t.size() && hex_digit(t[i]) >= 0) v = v * 16 + hex_digit(t[i++]);
        out->push_back((char)v);
        while (i < t.size() && is_blank(t[i])) i++;
        if (i == t.size()) return true;
        if (t[i] != ',') {
            *why = "bytes of a hex list must be separated by commas";
            return false;
        }
        i++;
        while (i < t.size() && is_blank(t[i])) i++;
        if (i == t.size()) return true;  // a trailing comma
    }
}

// True for a value line of a hex list that ends in a backslash.
bool continues_hex(const std::string &t) {
    if (t.empty() || t.back() != '\\') return false;
    std::string l = lower(t);
    return l.find("=hex:") != std::string::npos || l.find("=hex(") != std::string::npos;
}

// The data after '=' of a value line. *remove is set for "-".
bool parse_data(const std::string &s, Value *v, bool *remove, std::string *why) {
    *remove = false;
    std::string t = trim(s);
    if (t == "-") {
        *remove = true;
        return true;
    }
    if (!t.empty() && t[0] == '"') {
        size_t pos = 0;
        std::string text;
        if (!parse_quoted(t, &pos, &text, why)) return false;
        if (pos != t.size()) {
            *why = "text after the closing quote";
            return false;
        }
        v->type = REG_SZ;
        v->data = text;
        v->data.push_back('\0');
        return true;
    }
    if (starts_with_nocase(t, 0, "dword:")) {
        std::string digits = t.substr(6);
        if (digits.empty() || digits.size() > 8) {
            *why = "a dword needs 1 to 8 hex digits";
            return false;
        }
        DWORD d = 0;
        for (char c : digits) {
            int h = hex_digit(c);
            if (h < 0) {
                *why = "a dword needs 1 to 8 hex digits";
                return false;
            }
            d = d * 16 + (DWORD)h;
        }
        v->type = REG_DWORD;
        v->data.assign(4, '\0');
        for (int i = 0; i < 4; i++) v->data[i] = (char)(d >> (8 * i));
        return true;
    }
    if (starts_with_nocase(t, 0, "hex:")) {
        v->type = REG_BINARY;
        return parse_hex_bytes(t.substr(4), &v->data, why);
    }
    if (starts_with_nocase(t, 0, "hex(")) {
        size_t close = t.find("):");
        if (close == std::string::npos || close == 4 || close > 12) {
            *why = "bad hex(type): prefix";
            return false;
        }
        DWORD type = 0;
        for (size_t i = 4; i < close; i++) {
            int h = hex_digit(t[i]);
            if (h < 0) {
                *why = "bad hex(type): prefix";
                return false;
            }
            type = type * 16 + (DWORD)h;
        }
        v->type = type;
        return parse_hex_bytes(t.substr(close + 2), &v->data, why);
    }
    *why = "unknown value data (expected \"text\", dword:, hex: or hex(N):)";
    return false;
}

// The next line from *pos on, trimmed, with the lines a hex list goes on over
// (while a line ends in a backslash) joined to it; false at the end of text.
bool next_line(const std::string &text, size_t *pos, int *line_no, std::string *t) {
    if (*pos > text.size()) return false;
    size_t end = text.find('\n', *pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(*pos, end - *pos);
    *pos = end + 1;
    ++*line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    *t = trim(line);
    while (continues_hex(*t) && *pos <= text.size()) {
        end = text.find('\n', *pos);
        if (end == std::string::npos) end = text.size();
        std::string next = text.substr(*pos, end - *pos);
        *pos = end + 1;
        ++*line_no;
        if (!next.empty() && next.back() == '\r') next.pop_back();
        *t = t->substr(0, t->size() - 1) + trim(next);
    }
    return true;
}

// The hive as filled so far, and the key the value lines go into.
struct HiveParse {
    Hive hive;
    bool in_key = false;
    std::string key;  // lower-case path of the key being filled
};

// A key line "[path]" (made, and the values that follow go into it) or
// "[-path]" (removed with its sub-keys).
bool parse_key_line(const std::string &t, HiveParse *hp, std::string *why) {
    if (t.back() != ']') {
        *why = "a key line must end with ']'";
        return false;
    }
    std::string path = t.substr(1, t.size() - 2);
    bool remove = !path.empty() && path[0] == '-';
    if (remove) path = path.substr(1);
    size_t slash = path.find('\\');
    std::string root = canonical_root(path.substr(0, slash));
    if (root.empty()) {
        *why = "unknown root key";
        return false;
    }
    std::string rest = slash == std::string::npos ? std::string() : path.substr(slash + 1);
    while (!rest.empty() && rest.back() == '\\') rest.pop_back();
    if (rest.find("\\\\") != std::string::npos || (!rest.empty() && rest[0] == '\\')) {
        *why = "empty key name in the path";
        return false;
    }
    std::string full = rest.empty() ? root : root + "\\" + lower(rest);
    if (remove) {
        hp->hive.keys.erase(full);
        std::string prefix = full + "\\";
        for (auto it = hp->hive.keys.lower_bound(prefix);
             it != hp->hive.keys.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
            it = hp->hive.keys.erase(it);
        hp->in_key = false;
    } else {
        hp->key = full;
        hp->in_key = true;
        hp->hive.keys[full];
    }
    return true;
}

// A value line: "name"=data or @=data (the default value); data "-" removes it.
bool parse_value_line(const std::string &t, HiveParse *hp, std::string *why) {
    if (!hp->in_key) {
        *why = "a value outside a key";
        return false;
    }
    std::string name;
    size_t p = 1;
    if (t[0] == '"') {
        p = 0;
        if (!parse_quoted(t, &p, &name, why)) return false;
    }
    while (p < t.size() && is_blank(t[p])) p++;
    if (p >= t.size() || t[p] != '=') {
        *why = "missing '=' after the value name";
        return false;
    }
    Value v;
    bool remove = false;
    if (!parse_data(t.substr(p + 1), &v, &remove, why)) return false;
    Values &values = hp->hive.keys[hp->key];
    if (remove) values.erase(lower(name));
    else values[lower(name)] = v;
    return true;
}

// Parses the whole file; on the first line it cannot read, reports it on
// standard error and returns a hive that refuses every open.
Hive parse_file(const std::string &raw, const std::string &where) {
    HiveParse hp;
    std::string text = decode(raw);
    bool first = true;
    int line_no = 0;
    size_t pos = 0;
    std::string t, why;
    int bad_line = 0;
    while (!bad_line) {
        int start_line = line_no + 1;
        if (!next_line(text, &pos, &line_no, &t)) break;
        if (t.empty() || t[0] == ';') continue;
        if (first) {
            first = false;
            if (t == "Windows Registry Editor Version 5.00" || t == "REGEDIT4") continue;
        }
        bool ok;
        if (t[0] == '[') {
            ok = parse_key_line(t, &hp, &why);
        } else if (t[0] == '"' || t[0] == '@') {
            ok = parse_value_line(t, &hp, &why);
        } else {
            why = "not a key, value or comment line";
            ok = false;
        }
        if (!ok) bad_line = start_line;
    }
    if (bad_line) {
        fprintf(stderr, "qorex stand-in: %s:%d: %s; the registry is unreadable until the file is fixed\n",
                where.c_str(), bad_line, why.c_str());
        hp.hive.ok = false;
        hp.hive.keys.clear();
    }
    return hp.hive;
}

// The last file read and what it gave; parsed again only when its bytes change,
// so a broken file is reported once.
std::mutex g_reg_mu;
bool g_reg_loaded = false;
std::string g_reg_path;
std::string g_reg_raw;
bool g_reg_present = false;
Hive g_reg_hive;
DWORD g_reg_last_access = 0;

// Reads the file again; call with g_reg_mu held.
const Hive &load_hive() {
    std::string path = winroot() + "/registry.reg";
    std::string raw;
    bool present = false;
    bool unreadable = false;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        present = true;
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) raw.append(buf, n);
        if (ferror(f)) unreadable = true;
        fclose(f);
    } else if (errno != ENOENT && errno != ENOTDIR) {
        present = true;
        unreadable = true;
    }
    if (g_reg_loaded && path == g_reg_path && present == g_reg_present && raw == g_reg_raw && !unreadable)
        return g_reg_hive;
    g_reg_loaded = true;
    g_reg_path = path;
    g_reg_present = present;
    g_reg_raw = raw;
    if (unreadable) {
        fprintf(stderr, "qorex stand-in: %s: cannot read the registry file: %s\n", path.c_str(), strerror(errno));
        g_reg_hive = Hive();
        g_reg_hive.ok = false;
        g_reg_loaded = false;  // try again next time
    } else {
        g_reg_hive = present ? parse_file(raw, path) : Hive();
    }
    return g_reg_hive;
}

// True when the key exists: named in the file, or a parent of one that is.
bool key_exists(const Hive &hive, const std::string &path) {
    if (path.find('\\') == std::string::npos) return true;  // a root
    if (hive.keys.count(path)) return true;
    std::string prefix = path + "\\";
    auto it = hive.keys.lower_bound(prefix);
    return it != hive.keys.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace
}  // namespace qx

using namespace qx;

DWORD qx_test_reg_last_access(void) {
    std::lock_guard<std::mutex> lock(g_reg_mu);
    return g_reg_last_access;
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    if (fault("RegOpenKeyExA")) return (LSTATUS)GetLastError();
    std::lock_guard<std::mutex> lock(g_reg_mu);
    g_reg_last_access = samDesired;
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    std::string base = root_name(hKey);
    if (base.empty()) {
        KeyObject *parent = static_cast<KeyObject *>(get_handle(hKey, K_REGKEY));
        if (!parent) return ERROR_INVALID_HANDLE;
        base = parent->path;
    }
    // Read only: any right to change the registry is refused.
    if (samDesired & ~(kKeyRead | kKeyWow64)) return ERROR_ACCESS_DENIED;
    std::string sub = lpSubKey ? lpSubKey : "";
    if (!sub.empty() && sub[0] == '\\') return ERROR_BAD_PATHNAME;
    while (!sub.empty() && sub.back() == '\\') sub.pop_back();
    if (sub.find("\\\\") != std::string::npos) return ERROR_FILE_NOT_FOUND;
    std::string path = sub.empty() ? base : base + "\\" + lower(sub);
    const Hive &hive = load_hive();
    if (!hive.ok || !key_exists(hive, path)) return ERROR_FILE_NOT_FOUND;
    KeyObject *obj = new KeyObject;
    obj->kind = K_REGKEY;
    obj->path = path;
    obj->access = samDesired;
    auto it = hive.keys.find(path);
    if (it != hive.keys.end()) obj->values = it->second;
    *phkResult = (HKEY)add_handle(obj);
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
    if (fault("RegQueryValueExA")) return (LSTATUS)GetLastError();
    std::lock_guard<std::mutex> lock(g_reg_mu);
    const Values *values;
    Values root_values;
    std::string root = root_name(hKey);
    if (!root.empty()) {
        const Hive &hive = load_hive();
        if (!hive.ok) return ERROR_FILE_NOT_FOUND;
        auto it = hive.keys.find(root);
        if (it != hive.keys.end()) root_values = it->second;
        values = &root_values;
    } else {
        KeyObject *obj = static_cast<KeyObject *>(get_handle(hKey, K_REGKEY));
        if (!obj) return ERROR_INVALID_HANDLE;
        if (!(obj->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
        values = &obj->values;
    }
    if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    auto it = values->find(lower(lpValueName ? lpValueName : ""));
    if (it == values->end()) return ERROR_FILE_NOT_FOUND;
    const Value &v = it->second;
    if (lpType) *lpType = v.type;
    DWORD size = (DWORD)v.data.size();
    if (!lpData) {
        if (lpcbData) *lpcbData = size;
        return ERROR_SUCCESS;
    }
    if (*lpcbData < size) {
        // Too small: nothing is copied, the size needed is reported.
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    if (size) memcpy(lpData, v.data.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
    if (fault("RegCloseKey")) return (LSTATUS)GetLastError();
    if (!root_name(hKey).empty()) return ERROR_SUCCESS;
    return close_handle(hKey, K_REGKEY) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
