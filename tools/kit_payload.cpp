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

// The launcher unpacks into C:\tmp\QorexSetup0: the reader checks each
// name's length against that folder's.
static const DWORD kWorkDirLen = sizeof "C:\\tmp\\QorexSetup0" - 1;

namespace {

struct WalkTrace {
    FILE *f;
    DWORD dwOffset;
    KitWalk *out;
    KitEntry cur;
};

BOOL ReadFromFile(void *pCtx, BYTE *pBuf, DWORD n, DWORD *pdwGot) {
    WalkTrace *t = (WalkTrace *)pCtx;
    *pdwGot = (DWORD)fread(pBuf, 1, n, t->f);
    return !ferror(t->f);
}

// Keeps each entry as the walk reads it: the one whose name the reader then
// refuses is the last in entries.
void TraceStep(void *pCtx, int nStep, const QxWalk *w) {
    WalkTrace *t = (WalkTrace *)pCtx;
    if (nStep == QX_WALK_ENTRY) {
        t->cur = KitEntry();
        t->cur.ullAt = t->dwOffset + w->ullTotal;
        t->out->nErrEntry = w->dwEntry;
    } else if (nStep == QX_WALK_NAME) {
        t->cur.name.assign((const char *)w->pName, w->dwNameLen);
        t->cur.dwDataLen = w->dwDataLen;
        t->out->entries.push_back(t->cur);
        t->out->ullEnd = t->dwOffset + w->ullTotal;
    }
}

}  // namespace

KitWalk kit_walk_container(FILE *f, unsigned long long ullSize, DWORD dwOffset) {
    KitWalk out;
    WalkTrace t{f, dwOffset, &out, KitEntry()};
    BYTE name[QX_MAX_NAME_LEN + 1];
    QxWalk w;
    DWORD dwErr = utl_WalkBegin(&w, (DWORD)(ullSize >> 32), (DWORD)ullSize, dwOffset, kWorkDirLen, name,
                                ReadFromFile, TraceStep, &t);
    if (!dwErr && !kit_seek(f, dwOffset)) dwErr = QX_ERR_MARKERREAD;
    if (!dwErr) dwErr = utl_WalkMarker(&w);
    if (dwErr) {
        out.dwErr = dwErr;
        return out;
    }
    out.ullEnd = dwOffset + w.ullTotal;
    while (utl_WalkMore(&w)) {
        dwErr = utl_WalkEntry(&w);
        if (dwErr) {
            out.dwErr = dwErr;
            return out;
        }
        if (w.bEnd) {
            out.bEnd = true;
            break;
        }
        // The data is not read; the checked total says it is all there.
        if (!kit_seek(f, dwOffset + w.ullTotal)) {
            out.dwErr = QX_ERR_DATAREAD;
            return out;
        }
    }
    out.nErrEntry = 0;
    return out;
}

const char *kit_reader_refusal(const std::string &name) {
    if (name.size() > QX_MAX_NAME_LEN) return utl_EntryNameMeaning(QX_NAME_TOO_LONG);
    return utl_EntryNameMeaning(utl_CheckEntryName(name.data(), (DWORD)name.size()));
}

std::string kit_windows_name(const std::string &name) {
    size_t n = name.size();
    while (n > 0 && (name[n - 1] == '.' || name[n - 1] == ' ')) n--;
    return name.substr(0, n);
}

// Letters of one case to the other, in the code pages whose letters a
// launcher's names may hold: Windows-1252 (ASCII, the accented letters
// 0xC0-0xDE and 0xE0-0xFE but for 0xD7 and 0xF7, and Š Œ Ž Ÿ), and GBK (936),
// whose two-byte characters include full-width Latin, Greek and Cyrillic
// letters and Roman numerals in both cases. A name is folded in each; two names that fold alike
// in either are one file for a launcher running under that code page.
static std::string Fold1252(const std::string &name) {
    std::string out = name;
    for (char &ch : out) {
        unsigned char c = (unsigned char)ch;
        if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) c = (unsigned char)(c + 0x20);
        else if (c == 0x8A || c == 0x8C || c == 0x8E) c = (unsigned char)(c + 0x10);
        else if (c == 0x9F) c = 0xFF;
        ch = (char)c;
    }
    return out;
}

static std::string FoldGbk(const std::string &name) {
    std::string out = name;
    for (size_t i = 0; i < out.size(); i++) {
        unsigned char c = (unsigned char)out[i];
        if (c >= 'A' && c <= 'Z') {
            out[i] = (char)(c + 0x20);
        } else if (c >= 0x81 && c <= 0xFE && i + 1 < out.size()) {
            // Lead byte: the pair is one character. Upper case to lower.
            unsigned char t = (unsigned char)out[i + 1];
            if ((c == 0xA3 && t >= 0xC1 && t <= 0xDA) ||  // full-width A-Z
                (c == 0xA6 && t >= 0xA1 && t <= 0xB8) ||  // Greek
                (c == 0xA7 && t >= 0xA1 && t <= 0xC1))    // Cyrillic
                out[i + 1] = (char)(t + (c == 0xA7 ? 0x30 : 0x20));
            else if (c == 0xA2 && t >= 0xF1 && t <= 0xFA)  // Roman numerals one to ten
                out[i + 1] = (char)(t - 0x50);
            i++;
        }
    }
    return out;
}

bool kit_same_name(const std::string &a, const std::string &b) {
    std::string x = kit_windows_name(a), y = kit_windows_name(b);
    return x.size() == y.size() && (Fold1252(x) == Fold1252(y) || FoldGbk(x) == FoldGbk(y));
}

std::string kit_entry_name_problem(const std::string &name, DWORD *pdwCode) {
    if (name.empty()) {
        *pdwCode = QX_ERR_CREATE;  // the reader's code for an empty name
        return "empty: it names the working folder itself, the reader refuses it";
    }
    *pdwCode = QX_ERR_NAME;
    if (const char *why = kit_reader_refusal(name)) return why;
    *pdwCode = 0;
    if (name == QX_END_NAME) return "the end entry's name: nothing after it would be read";
    // What CreateFileA in the working folder would refuse, or open as
    // something else than a file of the working folder.
    for (unsigned char c : name) {
        if (c == '\\' || c == '/') return "a folder in the name: the launcher makes no folders";
        if (c < 0x20 || strchr("<>\"|?*", c)) return "a character that Windows does not allow in a file name";
    }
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
