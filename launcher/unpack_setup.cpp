// Unpack-and-launch sequence. The children are followed by their executable
// names only; no process handle is held.
#include "launcher/unpack_setup.h"

#include <stdio.h>

#include "launcher/probe.h"
#include "pack/container.h"
#include "pack/fileutil.h"
#include "util/log.h"

HANDLE g_hSetupEvent = NULL;
char g_szTmpDir[MAX_PATH];

static const char kHelperExe[] = QX_HELPER_EXE;
static const char kSetupExe[] = QX_SETUP_EXE;

// Milliseconds and poll limits of the waits.
enum {
    kHelperStartWait = 300,
    kHelperPoll = 500,
    kHelperMaxPolls = 600,
    kSetupAppearPoll = 50,
    kSetupAppearMaxPolls = 600,
    kSetupEndPoll = 500,
};

// Opens an unpacked program so that nobody can change, rename or delete it
// until it has been started: the file itself (not a link), with no other name
// (not a hard link), held without write or delete sharing.
static HANDLE HoldProgram(const char *pszPath) {
    HANDLE h = CreateFileA(pszPath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                           NULL);
    if (h == INVALID_HANDLE_VALUE) return h;
    if (!utl_IsSingleFile(h)) {
        CloseHandle(h);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

// Holds the unpacked program pszName of the working folder, from its
// unpacking until it is started: INVALID_HANDLE_VALUE when it is not there or
// cannot be held as unpacked (logged).
static HANDLE HoldUnpacked(const char *pszName, char *pszPath) {
    if (!utl_JoinPath(pszPath, MAX_PATH, g_szTmpDir, pszName) || !utl_IsFileExist(pszPath)) return INVALID_HANDLE_VALUE;
    HANDLE hProgram = HoldProgram(pszPath);
    if (hProgram == INVALID_HANDLE_VALUE)
        WriteSetupLogF("%s cannot be held as unpacked, Err %u.", pszPath, (unsigned)GetLastError());
    return hProgram;
}

static BOOL RunSequence(DWORD *pdwErr) {
    char szOwnPath[MAX_PATH];
    char szFullPath[MAX_PATH];
    char szPath[MAX_PATH];
    const char *pszOwnDir;
    const char *pszOwnName;
    DWORD dwHigh = 0, dwLow = 0;
    BOOL bSize;

    BOOL bOwnPath = utl_GetOwnPath(szOwnPath);
    memcpy(szFullPath, szOwnPath, sizeof szFullPath);
    char *pszSlash = strrchr(szOwnPath, '\\');
    if (pszSlash) {
        *pszSlash = 0;
        pszOwnDir = szOwnPath;
        pszOwnName = pszSlash + 1;
    } else {
        pszOwnDir = ".";
        pszOwnName = szOwnPath;
    }

    if (!utl_CreateTmpDir(g_szTmpDir, MAX_PATH, "QorexSetup", FALSE)) {
        *pdwErr = QX_ERR_TMPDIR;
        return FALSE;
    }
    if (utl_JoinPath(szPath, sizeof szPath, g_szTmpDir, "ZRP")) utl_RemoveDir(szPath);

    if (!bOwnPath) {
        // Too long to be read whole: a cut path would name some other file.
        WriteSetupLog("GetModuleFileName failed.");
        bSize = FALSE;
    } else if (utl_IsFileExist(szFullPath)) {
        bSize = utl_GetFileSize(szFullPath, &dwHigh, &dwLow);
    } else {
        // Started through a path that names no file: look for the own name in
        // the current folder.
        WriteSetupLog(szFullPath);
        bSize = utl_GetFileSize(pszOwnName, &dwHigh, &dwLow);
        pszOwnDir = ".";
    }
    if (!bSize || dwHigh != 0 || dwLow <= QX_PAYLOAD_OFFSET) {
        *pdwErr = QX_ERR_OWNFILE;
        return FALSE;
    }

    if (!utl_FileUnpack(pszOwnDir, pszOwnName, g_szTmpDir, pdwErr, QX_PAYLOAD_OFFSET)) return FALSE;

    // Both programs are held from now until each has been started.
    char szHelper[MAX_PATH], szSetup[MAX_PATH];
    HANDLE hHelper = HoldUnpacked(kHelperExe, szHelper);
    if (hHelper == INVALID_HANDLE_VALUE) {
        *pdwErr = QX_ERR_NOHELPER;
        return FALSE;
    }
    HANDLE hSetup = HoldUnpacked(kSetupExe, szSetup);
    ShellExecuteA(NULL, NULL, szHelper, "-setUpdInfo", NULL, SW_HIDE);
    CloseHandle(hHelper);
    Sleep(kHelperStartWait);
    for (int nPolls = 0; chkProcExist("waitCpd", kHelperExe) == 0 && nPolls < kHelperMaxPolls; nPolls++)
        Sleep(kHelperPoll);

    if (hSetup == INVALID_HANDLE_VALUE) {
        *pdwErr = QX_ERR_NOSETUP;
        return FALSE;
    }
    ShellExecuteA(NULL, NULL, szSetup, NULL, NULL, SW_SHOW);
    CloseHandle(hSetup);

    unsigned nAppear = 0;
    while (chkProcExist("waitSetup", kSetupExe) != 0) {
        Sleep(kSetupAppearPoll);
        if (++nAppear == kSetupAppearMaxPolls) break;
    }
    WriteSetupLogF("is-stp started at %u", nAppear);

    unsigned nEnd = 0;
    if (chkProcExist("waitSetup", kSetupExe) == 0) {
        do {
            Sleep(kSetupEndPoll);
            nEnd++;
        } while (chkProcExist("waitSetup", kSetupExe) == 0);
    }
    WriteSetupLogF("is-stp ended at %u.", nEnd);
    return TRUE;
}

BOOL UnpackAndSetup(DWORD *pdwErr) {
    BOOL bOk = RunSequence(pdwErr);
    // The working folder was held for the whole run.
    utl_ReleaseTmpDir();
    if (g_hSetupEvent) {
        CloseHandle(g_hSetupEvent);
        g_hSetupEvent = NULL;
    }
    PostQuitMessage(0);
    return bOk;
}
