// File and folder helpers that log nothing. Nothing here follows a link when
// it deletes or changes something: a link (symbolic link, junction) goes as
// the link, and a file with other names (hard links) keeps its attributes,
// which it shares with those names.
#include "fs/files.h"

#include <stdio.h>
#include <string.h>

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

const char *utl_AfterHeadNoCase(const char *pszText, const char *pszHead) {
    for (; *pszHead; pszText++, pszHead++) {
        char a = *pszText, b = *pszHead;
        if (a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = (char)(b - 'A' + 'a');
        if (a != b) return NULL;
    }
    return pszText;
}

BOOL utl_JoinPath(char *pszOut, size_t cbOut, const char *pszDir, const char *pszName) {
    int n = snprintf(pszOut, cbOut, "%s\\%s", pszDir, pszName);
    return n > 0 && (size_t)n < cbOut;
}

BOOL utl_DeleteFile(const char *pszPath) {
    if (!utl_IsFileExist(pszPath)) return TRUE;
    return utl_DeleteEntry(pszPath);
}

void utl_DeleteDirFiles(const char *pszDir, const char *pszPattern) { utl_DeleteDirFilesExcept(pszDir, pszPattern, NULL); }

BOOL utl_TryDeleteDirFiles(const char *pszDir, const char *pszPattern, const char *pszKeep, char *pszStuck,
                           size_t cbStuck) {
    char szPath[MAX_PATH];
    WIN32_FIND_DATAA fd;
    DWORD dwStuckErr = ERROR_SUCCESS;
    if (!utl_JoinPath(szPath, sizeof szPath, pszDir, pszPattern)) return FALSE;
    HANDLE hFind = FindFirstFileA(szPath, &fd);
    if (hFind == INVALID_HANDLE_VALUE) return TRUE;
    do {
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (pszKeep && qx_stricmp(fd.cFileName, pszKeep) == 0) continue;
        BOOL bGone = utl_JoinPath(szPath, sizeof szPath, pszDir, fd.cFileName);
        if (bGone) bGone = utl_DeleteEntry(szPath);
        else SetLastError(ERROR_FILENAME_EXCED_RANGE);
        if (!bGone && dwStuckErr == ERROR_SUCCESS) {
            dwStuckErr = GetLastError() ? GetLastError() : ERROR_ACCESS_DENIED;
            if (pszStuck) snprintf(pszStuck, cbStuck, "%s", szPath);
        }
    } while (FindNextFileA(hFind, &fd));
    FindClose(hFind);
    SetLastError(dwStuckErr);
    return dwStuckErr == ERROR_SUCCESS;
}

void utl_DeleteDirFilesExcept(const char *pszDir, const char *pszPattern, const char *pszKeep) {
    utl_TryDeleteDirFiles(pszDir, pszPattern, pszKeep, NULL, 0);
}

static BOOL IsDotName(const char *pszName) { return strcmp(pszName, ".") == 0 || strcmp(pszName, "..") == 0; }

void utl_EmptyDirTree(const char *pszDir) {
    char szPath[MAX_PATH];
    WIN32_FIND_DATAA fd;
    HANDLE hDir = utl_HoldRealDir(pszDir);
    if (hDir == INVALID_HANDLE_VALUE) return;
    HANDLE hFind = INVALID_HANDLE_VALUE;
    if (utl_JoinPath(szPath, sizeof szPath, pszDir, "*.*")) hFind = FindFirstFileA(szPath, &fd);
    if (hFind != INVALID_HANDLE_VALUE) {
        do {
            if (IsDotName(fd.cFileName) || !utl_JoinPath(szPath, sizeof szPath, pszDir, fd.cFileName)) continue;
            if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                utl_EmptyDirTree(szPath);
            utl_DeleteEntry(szPath);
        } while (FindNextFileA(hFind, &fd));
        FindClose(hFind);
    }
    CloseHandle(hDir);
}

BOOL utl_RemoveDirTree(const char *pszDir) {
    if (!utl_IsDirExist(pszDir)) return TRUE;
    utl_EmptyDirTree(pszDir);  // nothing when pszDir is a link: it goes as the link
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

HANDLE utl_OpenFileNew(const char *pszPath) {
    HANDLE h = CreateFileA(pszPath, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h != INVALID_HANDLE_VALUE) return h;
    DWORD dwErr = GetLastError();
    if (dwErr != ERROR_FILE_EXISTS && dwErr != ERROR_ALREADY_EXISTS) return h;
    // What stands under the name goes (a link as the link, a hard link as this
    // name only), then the file is made anew; never written into. A folder stays.
    if (utl_IsDirExist(pszPath) || !utl_DeleteEntry(pszPath)) {
        SetLastError(dwErr);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileA(pszPath, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
}

BOOL utl_CopyFileNew(const char *pszFrom, const char *pszTo) {
    BYTE buf[4096];
    DWORD dwAttributes, dwLinks;
    HANDLE hFrom = CreateFileA(pszFrom, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (hFrom == INVALID_HANDLE_VALUE) return FALSE;
    if (!utl_GetHandleInfo(hFrom, &dwAttributes, &dwLinks) ||
        (dwAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
        CloseHandle(hFrom);
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    HANDLE hTo = utl_OpenFileNew(pszTo);
    BOOL bOk = hTo != INVALID_HANDLE_VALUE;
    while (bOk) {
        DWORD dwRead = 0, dwWritten = 0;
        bOk = ReadFile(hFrom, buf, sizeof buf, &dwRead, NULL);
        if (!bOk || dwRead == 0) break;
        bOk = WriteFile(hTo, buf, dwRead, &dwWritten, NULL) && dwWritten == dwRead;
    }
    if (hTo != INVALID_HANDLE_VALUE) utl_CloseKeepError(hTo);
    utl_CloseKeepError(hFrom);
    return bOk;
}
