// Read-only queries of the system: registry values, the Common Files folder
// and the file version of an executable. None of them logs; callers do.
#pragma once

#include "platform/winapi.h"

// A file version, or after a failure of utl_GetFileVersion the system error
// code and the step that failed. Eight bytes either way:
//
//   bytes   0..1    2..3    4..5    6..7
//   ok      major   minor   build   revision
//   failed  dwErr (32 bits) wStage  (left as they were)
//
// Failure stages: 1 GetFileVersionInfoSizeA returned 0, 2 the version block
// could not be allocated (dwErr 0), 3 GetFileVersionInfoA failed, 4 the fixed
// file information could not be had from VerQueryValueA.
typedef union tagFileVersionRec {
    struct {
        WORD major;
        WORD minor;
        WORD build;
        WORD revision;
    };
    struct {
        DWORD dwErr;
        WORD wStage;
        WORD wUnused;  // never written
    };
} FileVersionRec;

// Reads a value of at most 4 bytes (any type) into the start of *pdw; longer
// data fails and leaves *pdw as it was. 1 on success, 0 otherwise.
BOOL utl_ReadRegDword(HKEY hRoot, const char *pszSubKey, const char *pszValue, DWORD *pdw);
// Reads a text value of at most 260 bytes (any type) into pszOut; fails and
// leaves pszOut untouched when the text and its terminator do not fit in cbOut.
BOOL utl_ReadRegString(HKEY hRoot, const char *pszSubKey, const char *pszValue, char *pszOut, DWORD cbOut);
// The Common Files folder without a trailing backslash, as the system names it
// (the registry's CommonFilesDir), or else derived from the system folder's
// drive; the environment is not read. Found
// once and kept for the life of the process; null when it cannot be found.
// The text belongs to this module: do not modify or free it.
const char *utl_GetCommonProgramFiles(void);
// Where that text is kept: empty until found (emptying it makes the next call
// look again).
extern char g_szCommonFiles[261];
// Fills *pRec with the file's version (see FileVersionRec). 1 on success.
BOOL utl_GetFileVersion(const char *pszPath, FileVersionRec *pRec);
// The same for the running program, from its own image's version resource.
BOOL utl_GetOwnFileVersion(FileVersionRec *pRec);
// True when the system's default language is Chinese (PRC): the launcher's
// texts are then shown in Chinese (GBK), else in English. Asked afresh on each
// call.
BOOL utl_IsChineseUi(void);
