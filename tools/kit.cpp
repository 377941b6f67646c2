// qorexkit: errors, paths and numbers shared by the subcommands.
#include <stdio.h>
#include <stdlib.h>

#include "tools/kit.h"

const char *kit_error_meaning(DWORD dwCode) {
    switch (dwCode) {
    case 150: return "a path argument is missing";
    case 151: return "a path is too long (folder and name must stay below 260 bytes)";
    case 152: return "the file does not exist";
    case 153: return "the container to append to does not exist";
    case 154: return "the existing container cannot be deleted";
    case 155: return "the file size cannot be read, the file is 4 GiB or larger, or the offset is not below its size";
    case 156: return "a file cannot be opened";
    case 157: return "a write failed, or the source could not be read to its end";
    case 158: return "the destination folder does not exist";
    case 159: return "the start marker cannot be read in full";
    case 160: return "no container start marker at this offset";
    case 161: return "bad entry name (unreadable, longer than 64 bytes, too long for the folder, or unsafe)";
    case 162: return "the data length of an entry cannot be read";
    case 163: return "an entry runs past the end of the file";
    case 164: return "an entry name cannot be read in full";
    case 165: return "a destination file cannot be created";
    case 166: return "entry data cannot be read in full";
    case 301: return "the ini file's size cannot be read (missing file)";
    case 302: return "the ini file is larger than 3724 bytes";
    case 303: return "the ini file cannot be opened for reading";
    case 304: return "the digest file cannot be created";
    case 305: return "writing the digest file failed";
    case 306: return "the derived salt cannot be computed";
    default: return "unknown error";
    }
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
