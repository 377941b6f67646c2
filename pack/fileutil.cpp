// File and folder helpers.
#include "pack/fileutil.h"

#include <stdio.h>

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

BOOL utl_DeleteFile(const char *pszPath) {
    if (!utl_IsFileExist(pszPath)) return TRUE;
    SetFileAttributesA(pszPath, FILE_ATTRIBUTE_NORMAL);
    return DeleteFileA(pszPath);
}

BOOL utl_JoinPath(char *pszOut, size_t cbOut, const char *pszDir, const char *pszName) {
    int n = snprintf(pszOut, cbOut, "%s\\%s", pszDir, pszName);
    return n > 0 && (size_t)n < cbOut;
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
        SetFileAttributesA(szPath, FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(szPath);
    } while (FindNextFileA(hFind, &fd));
    FindClose(hFind);
}

static BOOL IsLink(const char *pszPath) {
    DWORD dwAttr = GetFileAttributesA(pszPath);
    return dwAttr != INVALID_FILE_ATTRIBUTES && (dwAttr & FILE_ATTRIBUTE_REPARSE_POINT);
}

BOOL utl_RemoveDirTree(const char *pszDir) {
    char szPath[MAX_PATH];
    WIN32_FIND_DATAA fd;
    if (!utl_IsDirExist(pszDir)) return TRUE;
    // A link to a folder goes as the link; what it points to is not ours.
    if (IsLink(pszDir)) return RemoveDirectoryA(pszDir);
    utl_DeleteDirFiles(pszDir, "*.*");
    if (utl_JoinPath(szPath, sizeof szPath, pszDir, "*.*")) {
        HANDLE hFind = FindFirstFileA(szPath, &fd);
        if (hFind != INVALID_HANDLE_VALUE) {
            do {
                if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
                if (strcmp(fd.cFileName, ".") == 0 || strcmp(fd.cFileName, "..") == 0) continue;
                if (!utl_JoinPath(szPath, sizeof szPath, pszDir, fd.cFileName)) continue;
                utl_RemoveDirTree(szPath);
            } while (FindNextFileA(hFind, &fd));
            FindClose(hFind);
        }
    }
    return RemoveDirectoryA(pszDir);
}

void utl_RemoveDir(const char *pszDir) {
    if (!utl_IsDirExist(pszDir)) return;
    if (!utl_EnsureRealDir(pszDir)) return;
    utl_DeleteDirFiles(pszDir, "*.*");
    RemoveDirectoryA(pszDir);
}

BOOL utl_EnsureRealDir(const char *pszDir) {
    DWORD dwAttr = GetFileAttributesA(pszDir);
    if (dwAttr != INVALID_FILE_ATTRIBUTES && (dwAttr & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // A junction or a link to a folder is removed like a folder, a link to a
        // file like a file; neither touches the target.
        if (!RemoveDirectoryA(pszDir) && !DeleteFileA(pszDir)) return FALSE;
        dwAttr = INVALID_FILE_ATTRIBUTES;
    }
    if (dwAttr == INVALID_FILE_ATTRIBUTES) return CreateDirectoryA(pszDir, NULL);
    return (dwAttr & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

BOOL utl_CreateTmpDir(char *pszOut, DWORD cbOut, const char *pszPrefix, BOOL bUseTick) {
    char szCandidate[MAX_PATH];
    DWORD dwNumber;
    int n;

    if (!pszOut || !pszPrefix) return FALSE;
    if (IsLink(kTmpRoot) && !utl_EnsureRealDir(kTmpRoot)) return FALSE;
    if (!utl_IsDirExist(kTmpRoot) && !CreateDirectoryA(kTmpRoot, NULL)) return FALSE;

    dwNumber = bUseTick ? GetTickCount() : 0;
    n = snprintf(szCandidate, sizeof szCandidate, "%s\\%s%u", kTmpRoot, pszPrefix, (unsigned)dwNumber);
    if (n < 0 || n >= (int)sizeof szCandidate || (DWORD)n >= cbOut) return FALSE;

    if (IsLink(szCandidate) && !utl_EnsureRealDir(szCandidate)) return FALSE;
    if (utl_IsDirExist(szCandidate)) {
        memcpy(pszOut, szCandidate, (size_t)n + 1);
        utl_DeleteDirFiles(szCandidate, "*.*");
        return TRUE;
    }
    if (!CreateDirectoryA(szCandidate, NULL)) return FALSE;
    memcpy(pszOut, szCandidate, (size_t)n + 1);
    return TRUE;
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
