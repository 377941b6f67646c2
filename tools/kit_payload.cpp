// qorexkit: launcher files and their payload read the way the launcher reads
// them, for list, build and check. Only reading: nothing here unpacks or logs.
#include <string.h>
#include <sys/stat.h>

#include "pack/container.h"
#include "tools/kit.h"

DWORD kit_file_size(const std::string &path, unsigned long long *pullSize) {
#ifdef _WIN32
    struct _stati64 st;
    if (_stati64(path.c_str(), &st) != 0) return ERROR_FILE_NOT_FOUND;
#else
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return ERROR_FILE_NOT_FOUND;
#endif
    if (!S_ISREG(st.st_mode)) return ERROR_DIRECTORY;
    *pullSize = (unsigned long long)st.st_size;
    return 0;
}

bool kit_seek(FILE *f, unsigned long long ullOffset) {
#ifdef _WIN32
    return _fseeki64(f, (long long)ullOffset, SEEK_SET) == 0;
#else
    return fseeko(f, (off_t)ullOffset, SEEK_SET) == 0;
#endif
}

static DWORD Le32(const unsigned char *p) {
    return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}

// The reader's own name rules (utl_FileUnpack, error 161): why it refuses the
// name, or null.
static const char *ReaderRefusal(const std::string &name) {
    if (name.size() > QX_MAX_NAME_LEN) return "longer than 64 bytes, the reader refuses it";
    if (memchr(name.data(), 0, name.size())) return "a zero byte inside, the reader refuses it";
    if (utl_IsUnsafeEntryName(name.c_str())) return "unsafe (it leads out of the working folder), the reader refuses it";
    return nullptr;
}

bool kit_reader_refuses(const std::string &name) { return ReaderRefusal(name) != nullptr; }

KitWalk kit_walk_container(FILE *f, unsigned long long ullSize, DWORD dwOffset) {
    KitWalk w;
    // The reader takes the size's low 32 bits only when the high ones are zero.
    if (ullSize >= 0x100000000ull || dwOffset >= ullSize) {
        w.dwErr = 155;
        return w;
    }
    unsigned char buf[QX_MAX_NAME_LEN];
    if (!kit_seek(f, dwOffset) || fread(buf, 1, QX_MARKER_LEN, f) != QX_MARKER_LEN) {
        w.dwErr = 159;
        return w;
    }
    utl_NegateBuffer(buf, QX_MARKER_LEN);
    if (memcmp(buf, QX_MARKER, QX_MARKER_LEN) != 0) {
        w.dwErr = 160;
        return w;
    }
    const unsigned long long ullLen = ullSize - dwOffset;
    unsigned long long ullTotal = QX_MARKER_LEN;
    w.ullEnd = dwOffset + ullTotal;
    while (ullTotal < ullLen) {
        KitEntry e;
        e.ullAt = dwOffset + ullTotal;
        w.nErrEntry = w.entries.size() + 1;
        unsigned char hdr[8];
        size_t got = fread(hdr, 1, 4, f);
        // The launcher's destination folder (C:\tmp\QorexSetup0) leaves room
        // for every name of up to QX_MAX_NAME_LEN bytes.
        if (got < 4 || Le32(hdr) > QX_MAX_NAME_LEN) {
            w.dwErr = 161;
            return w;
        }
        if (fread(hdr + 4, 1, 4, f) != 4) {
            w.dwErr = 162;
            return w;
        }
        DWORD dwNameLen = Le32(hdr);
        e.dwDataLen = Le32(hdr + 4);
        ullTotal += 8ull + dwNameLen + e.dwDataLen;
        if (ullTotal > ullLen) {
            w.dwErr = 163;
            return w;
        }
        if (fread(buf, 1, dwNameLen, f) != dwNameLen) {
            w.dwErr = 164;
            return w;
        }
        utl_NegateBuffer(buf, dwNameLen);
        e.name.assign((const char *)buf, dwNameLen);
        w.entries.push_back(e);
        w.ullEnd = dwOffset + ullTotal;
        if (e.name == QX_END_NAME) {
            w.bEnd = true;
            break;
        }
        if (kit_reader_refuses(e.name)) {
            w.dwErr = 161;
            return w;
        }
        // The data is not read; the checked total says it is all there.
        if (!kit_seek(f, dwOffset + ullTotal)) {
            w.dwErr = 166;
            return w;
        }
    }
    w.nErrEntry = 0;
    return w;
}

static char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

bool kit_same_name(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

std::string kit_entry_name_problem(const std::string &name, DWORD *pdwCode) {
    *pdwCode = 161;
    if (const char *why = ReaderRefusal(name)) return why;
    *pdwCode = 0;
    if (name.empty()) return "an empty name";
    if (name == QX_END_NAME) return "the end entry's name: nothing after it would be read";
    // What CreateFileA in the working folder would refuse, or store under
    // another name than the one the launcher looks for.
    for (unsigned char c : name) {
        if (c == '\\' || c == '/') return "a folder in the name: the launcher makes no folders";
        if (c < 0x20 || strchr("<>\"|?*", c)) return "a character that Windows does not allow in a file name";
    }
    if (name.back() == '.' || name.back() == ' ') return "ends in a dot or a blank, which Windows drops";
    // Device names, also with an extension (NUL.txt is the device NUL).
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    static const char *const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
    bool bDevice = false;
    for (const char *d : kDevices) bDevice = bDevice || kit_same_name(base, d);
    if (base.size() == 4 && (kit_same_name(base.substr(0, 3), "COM") || kit_same_name(base.substr(0, 3), "LPT")) &&
        base[3] >= '1' && base[3] <= '9')
        bDevice = true;
    if (bDevice) return "a device name on Windows, not a file";
    return "";
}

std::string kit_printable(const std::string &name) {
    std::string out;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += (char)c;
        }
    }
    return out;
}
