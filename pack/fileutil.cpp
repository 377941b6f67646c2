// The launcher's working folder, and the file helpers that say in the log what
// went wrong. Like the plain helpers (fs/files.h), nothing here follows a link.
#include "pack/fileutil.h"

#include <stdio.h>

#include "util/log.h"
#include "util/logtext.h"

#define TMP_DRIVE "C:"
#define TMP_NAME "tmp"
static const char kTmpRoot[] = TMP_DRIVE "\\" TMP_NAME;

static HANDLE g_hTmpRoot = INVALID_HANDLE_VALUE;
static HANDLE g_hTmpDir = INVALID_HANDLE_VALUE;
// A folder made for this run only, when the usual one could not be had: it
// goes when the working folder is released.
static char g_szTmpOnce[MAX_PATH];

enum { kFreshTries = 16 };

static void TmpDirLog(const char *pszDir, const char *pszWhy, DWORD dwErr) {
    utl_WriteLogF(QX_TAG_UTLFILE, QX_LOG_TMPDIR " %s %s, err %u.", pszDir, pszWhy, (unsigned)dwErr);
}

// Removes the tree pszDir; says in the log when something stays there for a later run.
static void RemoveOrSay(const char *pszDir) {
    if (!utl_RemoveDirTree(pszDir)) TmpDirLog(pszDir, "stays for a later run", GetLastError());
}

static BOOL IsHex16(const char *psz) {
    int n = 0;
    for (; psz[n]; n++)
        if (n == 16 || !((psz[n] >= '0' && psz[n] <= '9') || (psz[n] >= 'a' && psz[n] <= 'f'))) return FALSE;
    return n == 16;
}

static BOOL IsDigits(const char *psz) {
    if (!*psz) return FALSE;
    for (; *psz; psz++)
        if (*psz < '0' || *psz > '9') return FALSE;
    return TRUE;
}

// Tells a leftover's name by what follows its head; pszKeep is the working
// folder's number, which is not one.
typedef BOOL (*LeftoverTail)(const char *pszTail, const char *pszKeep);

// In C:\tmp, after the prefix: a numbered working folder made for one run
// ("<number>", not the working folder's own), or what was moved aside
// ("<working folder's number>.<16 hex digits>").
static BOOL IsTmpLeftover(const char *pszTail, const char *pszKeep) {
    if (IsDigits(pszTail)) return strcmp(pszTail, pszKeep) != 0;
    size_t n = strlen(pszKeep);
    return strncmp(pszTail, pszKeep, n) == 0 && pszTail[n] == '.' && IsHex16(pszTail + n + 1);
}

// At the drive's root, after "tmp.": a C:\tmp made for one run.
static BOOL IsRootLeftover(const char *pszTail, const char *pszKeep) {
    (void)pszKeep;
    return IsHex16(pszTail);
}

// Removes what earlier runs left and could not remove then: the folders of
// pszDir named pszHead and a tail pfnTail takes, with whatever is inside,
// when they are the administrators' own, which only the launcher makes under
// these names. Anything else of such a name (someone else's folder, a link,
// a file) is left alone. Run before this run's folders are chosen, so that
// none of them is taken for a leftover.
static void RemoveLeftovers(const char *pszDir, const char *pszHead, LeftoverTail pfnTail, const char *pszKeep) {
    char szPattern[MAX_PATH], szPath[MAX_PATH];
    WIN32_FIND_DATAA fd;
    int n = snprintf(szPattern, sizeof szPattern, "%s\\%s*", pszDir, pszHead);
    if (n <= 0 || n >= (int)sizeof szPattern) return;
    HANDLE hFind = FindFirstFileA(szPattern, &fd);
    if (hFind == INVALID_HANDLE_VALUE) return;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        const char *pszTail = utl_AfterHeadNoCase(fd.cFileName, pszHead);
        if (!pszTail || !pfnTail(pszTail, pszKeep)) continue;
        if (!utl_JoinPath(szPath, sizeof szPath, pszDir, fd.cFileName)) continue;
        // Emptied while held as the administrators' own: nobody can put
        // another folder in its place meanwhile.
        HANDLE hOwn = utl_HoldAdminsOwnDir(szPath);
        if (hOwn == INVALID_HANDLE_VALUE) continue;
        utl_EmptyDirTree(szPath);
        CloseHandle(hOwn);
        if (!utl_DeleteEntry(szPath)) TmpDirLog(szPath, "stays for a later run", GetLastError());
    } while (FindNextFileA(hFind, &fd));
    FindClose(hFind);
}

// A new folder of the administrators' own under a name nobody can foresee:
// pszParent + "\" + pszPrefix + a random number (bRandomDir clear), or
// pszParent + "." + 16 random hex digits (bRandomDir set). Held in *ph.
static BOOL MakeFresh(char *pszOut, const char *pszParent, const char *pszPrefix, BOOL bRandomDir, HANDLE *ph) {
    for (int nTry = 0; nTry < kFreshTries; nTry++) {
        DWORD dw[2];
        BOOL bExists;
        int n;
        if (!utl_Random(dw, sizeof dw)) {
            SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
        if (bRandomDir)
            n = snprintf(pszOut, MAX_PATH, "%s.%08x%08x", pszParent, (unsigned)dw[0], (unsigned)dw[1]);
        else
            n = snprintf(pszOut, MAX_PATH, "%s\\%s%u", pszParent, pszPrefix, (unsigned)(dw[0] | 1u));
        if (n <= 0 || n >= MAX_PATH) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return FALSE;
        }
        *ph = utl_MakeAdminDir(pszOut, &bExists);
        if (*ph != INVALID_HANDLE_VALUE) return TRUE;
        if (!bExists) return FALSE;
    }
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
}

static BOOL TmpDirDone(char *pszOut, DWORD cbOut, const char *pszDir) {
    size_t n = strlen(pszDir);
    if (n >= cbOut) {
        utl_ReleaseTmpDir();
        return FALSE;
    }
    memcpy(pszOut, pszDir, n + 1);
    return TRUE;
}

// Holds the working folder pszDir in C:\tmp in g_hTmpDir: the administrators'
// own, made so or left so by an earlier run, and held for the whole run, so
// nobody else can put anything in it. An earlier run's files go; its
// sub-folders stay, the inner setup may keep its state there. Anything else
// under the name is moved aside and removed. False, said in the log, when it
// cannot be had.
static BOOL HoldWorkingFolder(const char *pszDir) {
    char szAside[MAX_PATH], szStuck[MAX_PATH];
    const char *pszWhy = NULL;
    BOOL bReused = FALSE;
    g_hTmpDir = utl_HoldAdminDir(pszDir, TRUE, FALSE, szAside, &bReused, &pszWhy);
    DWORD dwErr = GetLastError();
    if (szAside[0]) RemoveOrSay(szAside);
    if (g_hTmpDir == INVALID_HANDLE_VALUE) {
        TmpDirLog(pszDir, pszWhy, dwErr);
        return FALSE;
    }
    szStuck[0] = 0;
    if (!bReused || utl_TryDeleteDirFiles(pszDir, "*.*", NULL, szStuck, sizeof szStuck)) return TRUE;
    TmpDirLog(szStuck[0] ? szStuck : pszDir, "cannot be removed", GetLastError());
    CloseHandle(g_hTmpDir);
    g_hTmpDir = INVALID_HANDLE_VALUE;
    return FALSE;
}

// The run goes on in pszDir, made for it: pszOnce goes when it is released.
static BOOL GoOnIn(char *pszOut, DWORD cbOut, const char *pszDir, const char *pszOnce) {
    snprintf(g_szTmpOnce, sizeof g_szTmpOnce, "%s", pszOnce);
    utl_WriteLogF(QX_TAG_UTLFILE, QX_LOG_TMPDIR_WENT_ON "%s.", pszDir);
    return TmpDirDone(pszOut, cbOut, pszDir);
}

// C:\tmp cannot be used: a C:\tmp of the administrators' own for this run,
// "C:\tmp.<random>", with the working folder pszName in it.
static BOOL GoOnInFreshRoot(char *pszOut, DWORD cbOut, const char *pszName) {
    char szRoot[MAX_PATH], szDir[MAX_PATH];
    if (!MakeFresh(szRoot, kTmpRoot, NULL, TRUE, &g_hTmpRoot)) {
        TmpDirLog(kTmpRoot, "has no replacement of the administrators' own", GetLastError());
        return FALSE;
    }
    snprintf(g_szTmpOnce, sizeof g_szTmpOnce, "%s", szRoot);
    BOOL bExists;
    if (utl_JoinPath(szDir, sizeof szDir, szRoot, pszName)) g_hTmpDir = utl_MakeAdminDir(szDir, &bExists);
    else SetLastError(ERROR_FILENAME_EXCED_RANGE);
    if (g_hTmpDir == INVALID_HANDLE_VALUE) {
        TmpDirLog(szDir, "cannot be created", GetLastError());
        utl_ReleaseTmpDir();
        return FALSE;
    }
    return GoOnIn(pszOut, cbOut, szDir, szRoot);
}

BOOL utl_CreateTmpDir(char *pszOut, DWORD cbOut, const char *pszPrefix, BOOL bUseTick) {
    char szName[MAX_PATH], szCandidate[MAX_PATH], szFresh[MAX_PATH], szKeep[16];
    const char *pszWhy = NULL;

    if (!pszOut || !pszPrefix) return FALSE;
    utl_ReleaseTmpDir();
    snprintf(szKeep, sizeof szKeep, "%u", (unsigned)(bUseTick ? GetTickCount() : 0));
    int n = snprintf(szName, sizeof szName, "%s%s", pszPrefix, szKeep);
    if (n <= 0 || n >= (int)sizeof szName || !utl_JoinPath(szCandidate, sizeof szCandidate, kTmpRoot, szName) ||
        strlen(szCandidate) >= cbOut)
        return FALSE;

    // What earlier runs left: C:\tmp folders made for one run.
    RemoveLeftovers(TMP_DRIVE, TMP_NAME ".", IsRootLeftover, szKeep);
    // C:\tmp is everybody's: held (so that it is not renamed or replaced while
    // the launcher works in it), never taken over or deleted.
    g_hTmpRoot = utl_HoldSharedDir(kTmpRoot, &pszWhy);
    if (g_hTmpRoot == INVALID_HANDLE_VALUE) {
        TmpDirLog(kTmpRoot, pszWhy, GetLastError());
        return GoOnInFreshRoot(pszOut, cbOut, szName);
    }
    // And the folders in it made for one run or moved aside.
    RemoveLeftovers(kTmpRoot, pszPrefix, IsTmpLeftover, szKeep);
    if (HoldWorkingFolder(szCandidate)) return TmpDirDone(pszOut, cbOut, szCandidate);
    // Nobody can keep the administrators from installing: a numbered
    // working folder of theirs, under a number nobody can foresee.
    if (MakeFresh(szFresh, kTmpRoot, pszPrefix, FALSE, &g_hTmpDir)) return GoOnIn(pszOut, cbOut, szFresh, szFresh);
    TmpDirLog(kTmpRoot, "takes no folder of the administrators' own", GetLastError());
    CloseHandle(g_hTmpRoot);
    g_hTmpRoot = INVALID_HANDLE_VALUE;
    return GoOnInFreshRoot(pszOut, cbOut, szName);
}

void utl_ReleaseTmpDir(void) {
    if (g_hTmpDir != INVALID_HANDLE_VALUE) CloseHandle(g_hTmpDir);
    if (g_hTmpRoot != INVALID_HANDLE_VALUE) CloseHandle(g_hTmpRoot);
    g_hTmpDir = g_hTmpRoot = INVALID_HANDLE_VALUE;
    if (g_szTmpOnce[0]) {
        RemoveOrSay(g_szTmpOnce);
        g_szTmpOnce[0] = 0;
    }
}

BOOL utl_GetFileSize(const char *pszPath, DWORD *pdwHigh, DWORD *pdwLow) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!utl_IsFileExist(pszPath)) return FALSE;
    if (!GetFileAttributesExA(pszPath, GetFileExInfoStandard, &data)) {
        utl_WriteLogF(QX_TAG_UTLFILE, QX_LOG_FILESIZE " GetFileAttributesEx failed with err.%u.",
                      (unsigned)GetLastError());
        return FALSE;
    }
    if (pdwHigh) *pdwHigh = data.nFileSizeHigh;
    if (pdwLow) *pdwLow = data.nFileSizeLow;
    return TRUE;
}
