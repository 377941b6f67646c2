// File and folder helpers. Nothing here follows a link when it deletes or
// changes something: a link (symbolic link, junction) goes as the link, and a
// file with other names (hard links) keeps its attributes, which it shares
// with those names.
#include "pack/fileutil.h"

#include <stdio.h>

#include "pack/admindir.h"
#include "util/log.h"

static const char kTmpRoot[] = "C:\\tmp";

// Walks the matches of a search; true at the first one whose folder bit equals bWantDir.
static BOOL AnyMatch(const char *pszPath, BOOL bWantDir) {
    WIN32_FIND_DATAA fd;
    BOOL bFound = FALSE;
    if (!pszPath) return FALSE;
    HANDLE hFind = FindFirstFileA(pszPath, &fd);
    if (hFind == INVALID_HANDLE_VALUE) return FALSE;
    do {
        BOOL bIsDir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (bIsDir == bWantDir) {
            bFound = TRUE;
            break;
        }
    } while (FindNextFileA(hFind, &fd));
    FindClose(hFind);
    return bFound;
}

BOOL utl_IsFileExist(const char *pszPath) { return AnyMatch(pszPath, FALSE); }

BOOL utl_IsDirExist(const char *pszPath) { return AnyMatch(pszPath, TRUE); }

BOOL utl_JoinPath(char *pszOut, size_t cbOut, const char *pszDir, const char *pszName) {
    int n = snprintf(pszOut, cbOut, "%s\\%s", pszDir, pszName);
    return n > 0 && (size_t)n < cbOut;
}

BOOL utl_GetHandleInfo(HANDLE h, DWORD *pdwAttributes, DWORD *pdwLinks) {
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard))
        return FALSE;
    *pdwAttributes = basic.FileAttributes;
    *pdwLinks = standard.NumberOfLinks;
    return TRUE;
}

BOOL utl_IsSingleFile(HANDLE h) {
    DWORD dwAttributes, dwLinks;
    return utl_GetHandleInfo(h, &dwAttributes, &dwLinks) &&
           !(dwAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) && dwLinks == 1;
}

BOOL utl_DeleteEntry(const char *pszPath) {
    DWORD dwAttributes, dwLinks;
    // The entry itself, whatever it is; others may go on using it meanwhile.
    HANDLE h = CreateFileA(pszPath, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    BOOL bOk = utl_GetHandleInfo(h, &dwAttributes, &dwLinks);
    if (bOk && (dwAttributes & FILE_ATTRIBUTE_READONLY) && !(dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        ((dwAttributes & FILE_ATTRIBUTE_DIRECTORY) || dwLinks == 1)) {
        FILE_BASIC_INFO basic;
        memset(&basic, 0, sizeof basic);  // zero times: left as they are
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    }
    if (bOk) {
        FILE_DISPOSITION_INFO disposition;
        disposition.DeleteFile = TRUE;
        bOk = SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
    }
    DWORD dwErr = GetLastError();
    CloseHandle(h);
    SetLastError(dwErr);
    return bOk;
}

BOOL utl_DeleteFile(const char *pszPath) {
    if (!utl_IsFileExist(pszPath)) return TRUE;
    return utl_DeleteEntry(pszPath);
}

void utl_DeleteDirFiles(const char *pszDir, const char *pszPattern) { utl_DeleteDirFilesExcept(pszDir, pszPattern, NULL); }

void utl_DeleteDirFilesExcept(const char *pszDir, const char *pszPattern, const char *pszKeep) {
    char szPath[MAX_PATH];
    WIN32_FIND_DATAA fd;
    if (!utl_JoinPath(szPath, sizeof szPath, pszDir, pszPattern)) return;
    HANDLE hFind = FindFirstFileA(szPath, &fd);
    if (hFind == INVALID_HANDLE_VALUE) return;
    do {
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (pszKeep && qx_stricmp(fd.cFileName, pszKeep) == 0) continue;
        if (!utl_JoinPath(szPath, sizeof szPath, pszDir, fd.cFileName)) continue;
        utl_DeleteEntry(szPath);
    } while (FindNextFileA(hFind, &fd));
    FindClose(hFind);
}

static BOOL IsDotName(const char *pszName) { return strcmp(pszName, ".") == 0 || strcmp(pszName, "..") == 0; }

// Deletes everything inside the real folder pszDir, depth first. Each
// sub-folder is held while it is emptied, so that it cannot be swapped for a
// link meanwhile; a link found anywhere goes as the link. pszStuck (cbStuck
// bytes, may be null) gets the first entry that stayed, the last error why.
static BOOL EmptyTree(const char *pszDir, char *pszStuck, size_t cbStuck) {
    char szPath[MAX_PATH];
    WIN32_FIND_DATAA fd;
    DWORD dwStuckErr = ERROR_SUCCESS;
    HANDLE hDir = utl_HoldRealDir(pszDir);
    if (hDir == INVALID_HANDLE_VALUE) return FALSE;
    HANDLE hFind = INVALID_HANDLE_VALUE;
    if (utl_JoinPath(szPath, sizeof szPath, pszDir, "*.*")) hFind = FindFirstFileA(szPath, &fd);
    if (hFind == INVALID_HANDLE_VALUE) dwStuckErr = GetLastError();
    else {
        do {
            if (IsDotName(fd.cFileName)) continue;
            BOOL bGone = utl_JoinPath(szPath, sizeof szPath, pszDir, fd.cFileName);
            if (bGone && (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                EmptyTree(szPath, NULL, 0);
            if (bGone) bGone = utl_DeleteEntry(szPath);
            else SetLastError(ERROR_FILENAME_EXCED_RANGE);
            if (!bGone && dwStuckErr == ERROR_SUCCESS) {
                dwStuckErr = GetLastError();
                if (dwStuckErr == ERROR_SUCCESS) dwStuckErr = ERROR_ACCESS_DENIED;
                if (pszStuck) snprintf(pszStuck, cbStuck, "%s", szPath);
            }
        } while (FindNextFileA(hFind, &fd));
        FindClose(hFind);
    }
    CloseHandle(hDir);
    SetLastError(dwStuckErr);
    return dwStuckErr == ERROR_SUCCESS;
}

BOOL utl_EmptyDir(const char *pszDir, char *pszStuck, size_t cbStuck) {
    char szPath[MAX_PATH];
    WIN32_FIND_DATAA fd;
    if (!EmptyTree(pszDir, pszStuck, cbStuck)) return FALSE;
    // Something made meanwhile counts too: the folder must be empty now.
    if (!utl_JoinPath(szPath, sizeof szPath, pszDir, "*.*")) return FALSE;
    HANDLE hFind = FindFirstFileA(szPath, &fd);
    if (hFind == INVALID_HANDLE_VALUE) return FALSE;
    BOOL bEmpty = TRUE;
    do {
        if (IsDotName(fd.cFileName)) continue;
        bEmpty = FALSE;
        if (pszStuck) snprintf(pszStuck, cbStuck, "%s\\%s", pszDir, fd.cFileName);
    } while (bEmpty && FindNextFileA(hFind, &fd));
    FindClose(hFind);
    SetLastError(bEmpty ? ERROR_SUCCESS : ERROR_DIR_NOT_EMPTY);
    return bEmpty;
}

BOOL utl_RemoveDirTree(const char *pszDir) {
    if (!utl_IsDirExist(pszDir)) return TRUE;
    EmptyTree(pszDir, NULL, 0);  // nothing when pszDir is a link: it goes as the link
    return utl_DeleteEntry(pszDir);
}

void utl_RemoveDir(const char *pszDir) {
    if (!utl_IsDirExist(pszDir)) return;
    HANDLE hDir = utl_HoldRealDir(pszDir);
    if (hDir != INVALID_HANDLE_VALUE) {
        utl_DeleteDirFiles(pszDir, "*.*");
        CloseHandle(hDir);
    }
    utl_DeleteEntry(pszDir);  // a folder that still holds a sub-folder stays
}

static HANDLE g_hTmpRoot = INVALID_HANDLE_VALUE;
static HANDLE g_hTmpDir = INVALID_HANDLE_VALUE;

static BOOL TmpDirFails(const char *pszDir, const char *pszWhy) {
    utl_WriteLogF("UtlFile", "utl_CreateTmpDir: %s %s, err %u.", pszDir, pszWhy, (unsigned)GetLastError());
    utl_ReleaseTmpDir();
    return FALSE;
}

BOOL utl_CreateTmpDir(char *pszOut, DWORD cbOut, const char *pszPrefix, BOOL bUseTick) {
    char szCandidate[MAX_PATH];
    char szStuck[MAX_PATH];
    const char *pszWhy = NULL;
    DWORD dwNumber;
    int n;

    if (!pszOut || !pszPrefix) return FALSE;
    utl_ReleaseTmpDir();
    // C:\tmp is everybody's: held (so that it is not renamed or replaced while
    // the launcher works in it), never taken over.
    g_hTmpRoot = utl_HoldDir(kTmpRoot, &pszWhy);
    if (g_hTmpRoot == INVALID_HANDLE_VALUE) return TmpDirFails(kTmpRoot, pszWhy);

    dwNumber = bUseTick ? GetTickCount() : 0;
    n = snprintf(szCandidate, sizeof szCandidate, "%s\\%s%u", kTmpRoot, pszPrefix, (unsigned)dwNumber);
    if (n < 0 || n >= (int)sizeof szCandidate || (DWORD)n >= cbOut) {
        utl_ReleaseTmpDir();
        return FALSE;
    }

    // The working folder is the administrators' own, held for the whole run,
    // and holds nothing but what is unpacked into it from now on.
    g_hTmpDir = utl_HoldAdminDir(szCandidate, TRUE, &pszWhy);
    if (g_hTmpDir == INVALID_HANDLE_VALUE) return TmpDirFails(szCandidate, pszWhy);
    szStuck[0] = 0;
    if (!utl_EmptyDir(szCandidate, szStuck, sizeof szStuck)) {
        utl_WriteLogF("UtlFile", "utl_CreateTmpDir: %s cannot be removed, err %u.", szStuck[0] ? szStuck : szCandidate,
                      (unsigned)GetLastError());
        utl_ReleaseTmpDir();
        return FALSE;
    }
    memcpy(pszOut, szCandidate, (size_t)n + 1);
    return TRUE;
}

void utl_ReleaseTmpDir(void) {
    if (g_hTmpDir != INVALID_HANDLE_VALUE) CloseHandle(g_hTmpDir);
    if (g_hTmpRoot != INVALID_HANDLE_VALUE) CloseHandle(g_hTmpRoot);
    g_hTmpDir = g_hTmpRoot = INVALID_HANDLE_VALUE;
}

BOOL utl_GetFileSize(const char *pszPath, DWORD *pdwHigh, DWORD *pdwLow) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!utl_IsFileExist(pszPath)) return FALSE;
    if (!GetFileAttributesExA(pszPath, GetFileExInfoStandard, &data)) {
        utl_WriteLogF("UtlFile", "utl_GetFileSize: GetFileAttributesEx failed with err.%u.", (unsigned)GetLastError());
        return FALSE;
    }
    if (pdwHigh) *pdwHigh = data.nFileSizeHigh;
    if (pdwLow) *pdwLow = data.nFileSizeLow;
    return TRUE;
}

BOOL utl_GetOwnPath(char *pszOut) {
    memset(pszOut, 0, MAX_PATH);
    DWORD n = GetModuleFileNameA(NULL, pszOut, MAX_PATH);
    // A path cut to the buffer names another file: none is better.
    if (n == 0 || n >= MAX_PATH) {
        memset(pszOut, 0, MAX_PATH);
        return FALSE;
    }
    return TRUE;
}
