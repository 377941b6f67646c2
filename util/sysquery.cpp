// Read-only queries of the system: registry values, the Common Files folder
// and file versions.
#include "util/sysquery.h"

#include <stddef.h>
#include <string.h>

#define SQ_REG_STRING_MAX 260  // longest registry text accepted, terminator included
#define SQ_PATH_BUF 261
// The 32-bit view, where a 32-bit installed client writes, named and not left
// to whichever view the process happens to get by default.
#define SQ_REG_ACCESS (KEY_QUERY_VALUE | KEY_WOW64_32KEY)

static_assert(sizeof(FileVersionRec) == 8, "FileVersionRec is eight bytes");
static_assert(offsetof(FileVersionRec, build) == 4 && offsetof(FileVersionRec, wStage) == 4,
              "the stage overlays the build field");

char g_szCommonFiles[SQ_PATH_BUF];

BOOL utl_ReadRegDword(HKEY hRoot, const char *pszSubKey, const char *pszValue, DWORD *pdw) {
    HKEY hKey = NULL;
    DWORD dwType = 0;
    DWORD cbData = sizeof(DWORD);
    LONG lRet;

    if (pdw == NULL) return FALSE;
    if (RegOpenKeyExA(hRoot, pszSubKey, 0, SQ_REG_ACCESS, &hKey) != ERROR_SUCCESS) return FALSE;
    // Any type is accepted; the registry copies nothing when the data is longer than 4 bytes.
    lRet = RegQueryValueExA(hKey, pszValue, NULL, &dwType, (LPBYTE)pdw, &cbData);
    RegCloseKey(hKey);
    return lRet == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL utl_ReadRegString(HKEY hRoot, const char *pszSubKey, const char *pszValue, char *pszOut, DWORD cbOut) {
    HKEY hKey = NULL;
    DWORD dwType = 0;
    DWORD cbData = SQ_REG_STRING_MAX;
    char szBuf[SQ_REG_STRING_MAX];
    size_t cchText;
    LONG lRet;

    if (pszOut == NULL) return FALSE;
    if (RegOpenKeyExA(hRoot, pszSubKey, 0, SQ_REG_ACCESS, &hKey) != ERROR_SUCCESS) return FALSE;
    lRet = RegQueryValueExA(hKey, pszValue, NULL, &dwType, (LPBYTE)szBuf, &cbData);
    RegCloseKey(hKey);
    if (lRet != ERROR_SUCCESS || cbData > SQ_REG_STRING_MAX) return FALSE;

    // The stored text need not end in a zero: measure it within the data only.
    for (cchText = 0; cchText < cbData && szBuf[cchText] != 0; cchText++) {
    }
    if (cchText + 1 > cbOut) return FALSE;
    memcpy(pszOut, szBuf, cchText);
    pszOut[cchText] = 0;
    return TRUE;
}

const char *utl_GetCommonProgramFiles(void) {
    static const char kTail[] = ":\\Program Files\\Common Files";
    static const char kTail32On64[] = ":\\Program Files (x86)\\Common Files";
    char szSysDir[SQ_PATH_BUF];
    DWORD dwLen;
    BOOL bWow64 = FALSE;

    if (g_szCommonFiles[0] != 0) return g_szCommonFiles;

    // From the system, never from the environment, which the user who started
    // an elevated program controls. A 32-bit program on 64-bit Windows reads
    // the 32-bit view, which names Program Files (x86).
    if (utl_ReadRegString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "CommonFilesDir",
                          g_szCommonFiles, SQ_PATH_BUF)) {
        // A text to expand would come from the environment again.
        if (g_szCommonFiles[0] && !strchr(g_szCommonFiles, '%')) return g_szCommonFiles;
        g_szCommonFiles[0] = 0;
    }

    dwLen = GetSystemDirectoryA(szSysDir, SQ_PATH_BUF);
    if (dwLen == 0 || dwLen > SQ_PATH_BUF - 1) return NULL;
    g_szCommonFiles[0] = szSysDir[0];
    // A 32-bit program on 64-bit Windows: the folder the 32-bit view names.
    if (IsWow64Process(GetCurrentProcess(), &bWow64) && bWow64)
        memcpy(g_szCommonFiles + 1, kTail32On64, sizeof kTail32On64);
    else
        memcpy(g_szCommonFiles + 1, kTail, sizeof kTail);
    return g_szCommonFiles;
}

// Stores a failure in the record: error code and stage; bytes 6 and 7 stay.
static BOOL SqVersionFailed(FileVersionRec *pRec, DWORD dwErr, WORD wStage) {
    pRec->dwErr = dwErr;
    pRec->wStage = wStage;
    return FALSE;
}

// The version block comes from the process heap (a failure of it is stage 2).
static void *SqAllocBlock(DWORD cbBlock) { return HeapAlloc(GetProcessHeap(), 0, cbBlock); }
static void SqFreeBlock(void *pBlock) { HeapFree(GetProcessHeap(), 0, pBlock); }

// Fills *pRec from a version block; frees the block.
static BOOL VersionFromBlock(void *pBlock, FileVersionRec *pRec) {
    VS_FIXEDFILEINFO *pFixed = NULL;
    UINT cbFixed = 0;
    if (!VerQueryValueA(pBlock, "\\", (LPVOID *)&pFixed, &cbFixed)) {
        DWORD dwErr = GetLastError();
        SqFreeBlock(pBlock);
        return SqVersionFailed(pRec, dwErr, 4);
    }
    // A block without fixed file information answers with no data at all.
    if (pFixed == NULL || cbFixed < sizeof(VS_FIXEDFILEINFO)) {
        SqFreeBlock(pBlock);
        return SqVersionFailed(pRec, ERROR_INVALID_DATA, 4);
    }
    pRec->major = HIWORD(pFixed->dwFileVersionMS);
    pRec->minor = LOWORD(pFixed->dwFileVersionMS);
    pRec->build = HIWORD(pFixed->dwFileVersionLS);
    pRec->revision = LOWORD(pFixed->dwFileVersionLS);
    SqFreeBlock(pBlock);
    return TRUE;
}

BOOL utl_GetFileVersion(const char *pszPath, FileVersionRec *pRec) {
    DWORD dwHandle = 0;
    DWORD cbBlock;
    void *pBlock;

    if (pRec == NULL) return FALSE;

    cbBlock = GetFileVersionInfoSizeA(pszPath, &dwHandle);
    if (cbBlock == 0) return SqVersionFailed(pRec, GetLastError(), 1);

    pBlock = SqAllocBlock(cbBlock);
    if (pBlock == NULL) return SqVersionFailed(pRec, 0, 2);

    if (!GetFileVersionInfoA(pszPath, 0, cbBlock, pBlock)) {
        DWORD dwErr = GetLastError();
        SqFreeBlock(pBlock);
        return SqVersionFailed(pRec, dwErr, 3);
    }
    return VersionFromBlock(pBlock, pRec);
}

BOOL utl_GetOwnFileVersion(FileVersionRec *pRec) {
    if (pRec == NULL) return FALSE;
    // The running image's own resource: nothing on disk is read.
    HRSRC hRes = FindResourceA(NULL, MAKEINTRESOURCEA(1), RT_VERSION);
    if (!hRes) return SqVersionFailed(pRec, GetLastError(), 1);
    DWORD cbBlock = SizeofResource(NULL, hRes);
    HGLOBAL hData = LoadResource(NULL, hRes);
    const void *pData = hData ? LockResource(hData) : NULL;
    if (!pData || cbBlock == 0) return SqVersionFailed(pRec, GetLastError(), 3);
    // VerQueryValueA may write into the block it reads: a copy of its own.
    void *pBlock = SqAllocBlock(cbBlock);
    if (pBlock == NULL) return SqVersionFailed(pRec, 0, 2);
    memcpy(pBlock, pData, cbBlock);
    return VersionFromBlock(pBlock, pRec);
}

BOOL utl_IsChineseUi(void) {
    static const LANGID kLangChineseSimplified = 2052;  // zh-CN
    return GetSystemDefaultLangID() == kLangChineseSimplified;
}
