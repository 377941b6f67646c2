// Unpack-and-launch sequence. The children are followed by their executable
// names only; no process handle is held.
#include "launcher/unpack_setup.h"

#include <stdio.h>

#include "launcher/guard.h"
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

void CloseSetupEvent(void) {
    if (g_hSetupEvent) {
        CloseHandle(g_hSetupEvent);
        g_hSetupEvent = NULL;
    }
    // The machine's guard goes with it: a new launcher may start from here on.
    ReleaseMachineGuard();
}

// The launcher's own file, held from the process's first step until the
// unpack ends: its size and its payload are read through this handle only,
// so a file put under its name meanwhile is never read.
static HANDLE g_hOwnFile = INVALID_HANDLE_VALUE;
static BOOL g_bOwnFileTried;
static BOOL g_bOwnPathRead;
static BOOL g_bOwnInCurrentDir;  // the path named no file: the own name in the current folder
static DWORD g_dwOwnPathErr;     // why the path named no file (2 or 3)
static DWORD g_dwOwnErr;         // why it is not held
static char g_szOwnPath[MAX_PATH];  // as the ANSI calls give it, for the log

void HoldLauncherFile(void) {
    WCHAR wszOwn[MAX_PATH];
    if (g_bOwnFileTried) return;
    g_bOwnFileTried = TRUE;
    // Found and held by the Unicode path, so that any folder Windows can name
    // works; the log shows the path in the ANSI code page, as Windows would.
    g_bOwnPathRead = utl_GetOwnPathW(wszOwn);
    if (!g_bOwnPathRead) return;
    char szAnsi[2 * MAX_PATH];
    int n = WideCharToMultiByte(CP_ACP, 0, wszOwn, -1, szAnsi, sizeof szAnsi, NULL, NULL);
    if (n <= 0) szAnsi[0] = 0;
    szAnsi[MAX_PATH - 1] = 0;  // log text only: cut to the buffer
    memcpy(g_szOwnPath, szAnsi, MAX_PATH);
    g_hOwnFile = utl_OpenRunningImage(wszOwn);
    DWORD dwErr = GetLastError();
    if (g_hOwnFile == INVALID_HANDLE_VALUE && (dwErr == ERROR_FILE_NOT_FOUND || dwErr == ERROR_PATH_NOT_FOUND)) {
        const WCHAR *pwszName = wszOwn;
        for (const WCHAR *p = wszOwn; *p; p++)
            if (*p == '\\') pwszName = p + 1;
        g_bOwnInCurrentDir = TRUE;
        g_dwOwnPathErr = dwErr;
        g_hOwnFile = utl_OpenRunningImage(pwszName);
        dwErr = GetLastError();
    }
    g_dwOwnErr = g_hOwnFile == INVALID_HANDLE_VALUE ? dwErr : ERROR_SUCCESS;
}

// Lets the own file go once it has been read; a later sequence (tests run
// several in one process) holds it afresh.
void ReleaseLauncherFile(void) {
    if (g_hOwnFile != INVALID_HANDLE_VALUE) CloseHandle(g_hOwnFile);
    g_hOwnFile = INVALID_HANDLE_VALUE;
    g_bOwnFileTried = FALSE;
    g_bOwnInCurrentDir = FALSE;
    g_dwOwnPathErr = ERROR_SUCCESS;
}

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

// Holds the unpacked program pszName of the working folder until it is
// started: INVALID_HANDLE_VALUE when it is not there or cannot be held as
// unpacked (logged).
static HANDLE HoldUnpacked(const char *pszName, char *pszPath) {
    if (!utl_JoinPath(pszPath, MAX_PATH, g_szTmpDir, pszName) || !utl_IsFileExist(pszPath)) return INVALID_HANDLE_VALUE;
    HANDLE hProgram = HoldProgram(pszPath);
    if (hProgram == INVALID_HANDLE_VALUE)
        WriteSetupLogF("%s cannot be held as unpacked, Err %u.", pszPath, (unsigned)GetLastError());
    return hProgram;
}

static BOOL RunSequence(DWORD *pdwErr) {
    char szOwnDir[MAX_PATH];
    char szPath[MAX_PATH];
    const char *pszOwnDir;
    const char *pszOwnName;
    DWORD dwHigh = 0, dwLow = 0;

    HoldLauncherFile();
    memcpy(szOwnDir, g_szOwnPath, sizeof szOwnDir);
    char *pszSlash = strrchr(szOwnDir, '\\');
    if (pszSlash) {
        *pszSlash = 0;
        pszOwnDir = szOwnDir;
        pszOwnName = pszSlash + 1;
    } else {
        pszOwnDir = ".";
        pszOwnName = szOwnDir;
    }

    if (!utl_CreateTmpDir(g_szTmpDir, MAX_PATH, "QorexSetup", FALSE)) {
        *pdwErr = QX_ERR_TMPDIR;
        return FALSE;
    }
    // The clean-up of a reused folder keeps its sub-folders, where the inner
    // setup keeps its state; ZRP is the one whose files an earlier run must
    // not hand on: they go, and ZRP with them unless a sub-folder stays in it.
    if (utl_JoinPath(szPath, sizeof szPath, g_szTmpDir, "ZRP")) utl_RemoveDir(szPath);

    BOOL bSize = FALSE;
    if (!g_bOwnPathRead) {
        // Too long to be read whole: a cut path would name some other file.
        WriteSetupLog("GetModuleFileName failed.");
    } else {
        if (g_bOwnInCurrentDir) {
            // Started through a path that names no file: the own name in the
            // current folder, if that is the running image.
            WriteSetupLog(g_szOwnPath);
            // An elevated program does not see the drives mapped in the
            // user's own logon: its folder is not there for it.
            if (g_dwOwnPathErr == ERROR_PATH_NOT_FOUND)
                WriteSetupLogF("%s cannot be reached, Err 3 (a drive mapped in the user's logon is not seen "
                               "elevated); trying the current folder.",
                               g_szOwnPath);
            else
                WriteSetupLogF("%s is not there, Err 2; trying the current folder.", g_szOwnPath);
            pszOwnDir = ".";
        }
        if (g_hOwnFile != INVALID_HANDLE_VALUE)
            bSize = utl_GetHandleSize(g_hOwnFile, &dwHigh, &dwLow);
        else if (g_dwOwnErr == ERROR_FILE_INVALID)
            WriteSetupLogF("%s\\%s is not the program that was started.", pszOwnDir, pszOwnName);
        else
            WriteSetupLogF("%s\\%s cannot be held, Err %u.", pszOwnDir, pszOwnName, (unsigned)g_dwOwnErr);
    }
    if (!bSize || dwHigh != 0 || dwLow <= QX_PAYLOAD_OFFSET) {
        *pdwErr = QX_ERR_OWNFILE;
        return FALSE;
    }

    BOOL bUnpacked = utl_FileUnpackHeld(g_hOwnFile, pszOwnDir, pszOwnName, g_szTmpDir, pdwErr, QX_PAYLOAD_OFFSET);
    ReleaseLauncherFile();
    if (!bUnpacked) return FALSE;

    // Each program is held from now until it has been started; the inner
    // setup only after the helper's wait, since the helper may rewrite it.
    // Nobody else can touch either meanwhile: the folder is the administrators'.
    char szHelper[MAX_PATH], szSetup[MAX_PATH];
    HANDLE hHelper = HoldUnpacked(kHelperExe, szHelper);
    if (hHelper == INVALID_HANDLE_VALUE) {
        *pdwErr = QX_ERR_NOHELPER;
        return FALSE;
    }
    ShellExecuteA(NULL, NULL, szHelper, "-setUpdInfo", NULL, SW_HIDE);
    CloseHandle(hHelper);
    Sleep(kHelperStartWait);
    for (int nPolls = 0; chkProcExist("waitCpd", kHelperExe) == 0 && nPolls < kHelperMaxPolls; nPolls++)
        Sleep(kHelperPoll);

    HANDLE hSetup = HoldUnpacked(kSetupExe, szSetup);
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
    ReleaseLauncherFile();
    CloseSetupEvent();
    PostQuitMessage(0);
    return bOk;
}
