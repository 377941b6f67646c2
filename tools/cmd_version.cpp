// qorexkit version: a PE file's version, read as the launcher reads its own.
#include <stdio.h>
#include <string.h>

#include "tools/kit.h"
#include "util/sysquery.h"

// The step of utl_GetFileVersion that failed.
static const char *VersionStageName(WORD wStage) {
    switch (wStage) {
    case 1: return "GetFileVersionInfoSizeA";
    case 2: return "allocating the version block";
    case 3: return "GetFileVersionInfoA";
    case 4: return "VerQueryValueA";
    default: return "unknown step";
    }
}

// What the system error codes seen here mean for this command.
static const char *VersionErrorMeaning(DWORD dwErr) {
    switch (dwErr) {
    case 0: return "out of memory";
    case ERROR_FILE_NOT_FOUND: return "the file does not exist";
    case ERROR_PATH_NOT_FOUND: return "the folder does not exist";
    case ERROR_ACCESS_DENIED: return "access denied (or the path is a folder)";
    case ERROR_INVALID_DATA: return "the version resource holds no valid fixed file information";
    case ERROR_BAD_EXE_FORMAT: return "not a PE file, or a damaged one";
    case ERROR_RESOURCE_DATA_NOT_FOUND: return "the version resource is empty";
    case ERROR_RESOURCE_TYPE_NOT_FOUND: return "the file has no version resource";
    default: return "system error";
    }
}

int cmd_version(const std::vector<std::string> &args) {
    if (args.size() != 1 || args[0].empty()) return kit_usage("version", "expects one FILE");
    std::string path = args[0];
#ifndef _WIN32
    // A relative host path must not read as a Windows drive ("c:x").
    if (path[0] != '/') path = "./" + path;
#endif
    FileVersionRec rec;
    memset(&rec, 0, sizeof rec);
    if (!utl_GetFileVersion(path.c_str(), &rec)) {
        fprintf(stderr, "qorexkit version: stage %u (%s) failed: system error %u: %s (%s)\n", (unsigned)rec.wStage,
                VersionStageName(rec.wStage), (unsigned)rec.dwErr, VersionErrorMeaning(rec.dwErr), args[0].c_str());
        return 1;
    }
    printf("%u.%u.%u.%u\n", (unsigned)rec.major, (unsigned)rec.minor, (unsigned)rec.build, (unsigned)rec.revision);
    return 0;
}
