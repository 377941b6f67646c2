// qorexkit: errors, paths and numbers shared by the subcommands.
#include <stdio.h>
#include <stdlib.h>

#include "pack/errcodes.h"
#include "tools/kit.h"

const char *kit_error_meaning(DWORD dwCode) {
    const char *meaning = utl_ErrorMeaning(dwCode);
    return meaning ? meaning : "unknown error";
}

int kit_fail_code(const char *pszCmd, DWORD dwCode, const std::string &detail) {
    fprintf(stderr, "qorexkit %s: error %u: %s%s%s%s\n", pszCmd, (unsigned)dwCode, kit_error_meaning(dwCode),
            detail.empty() ? "" : " (", detail.c_str(), detail.empty() ? "" : ")");
    return 1;
}

int kit_fail(const char *pszCmd, const std::string &message) {
    fprintf(stderr, "qorexkit %s: %s\n", pszCmd, message.c_str());
    return 1;
}

int kit_usage(const char *pszCmd, const std::string &message) {
    fprintf(stderr, "qorexkit %s: %s (see 'qorexkit %s --help')\n", pszCmd, message.c_str(), pszCmd);
    return 2;
}

void kit_split_path(const std::string &path, std::string *folder, std::string *name) {
#ifdef _WIN32
    size_t slash = path.find_last_of("\\/");
#else
    size_t slash = path.find_last_of('/');
#endif
    if (slash == std::string::npos) {
        *folder = ".";
        *name = path;
    } else {
        *folder = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
        *name = path.substr(slash + 1);
    }
}

bool kit_parse_u32(const std::string &text, DWORD *pdw) {
    if (text.empty() || text.size() > 10) return false;
    unsigned long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (unsigned)(c - '0');
    }
    if (v > 0xFFFFFFFFull) return false;
    *pdw = (DWORD)v;
    return true;
}
