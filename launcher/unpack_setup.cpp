// Unpack-and-launch sequence. The children are started in a clean room (the
// working folder as their current folder, the system's own search paths and a
// temporary folder of the administrators' own) and followed through their
// process handles and by their executable names.
#include "launcher/unpack_setup.h"

#include <stdio.h>

#include "launcher/guard.h"
#include "launcher/limits.h"
#include "launcher/probe.h"
#include "pack/container.h"
#include "pack/fileutil.h"
#include "fs/safefs.h"
#include "util/log.h"
#include "util/logtext.h"
#include "util/sysquery.h"

HANDLE g_hSetupEvent = NULL;
char g_szTmpDir[MAX_PATH];

static const char kHelperExe[] = QX_HELPER_EXE;
static const char kSetupExe[] = QX_SETUP_EXE;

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
struct OwnFile {
    HANDLE h;
    BOOL bTried;
    BOOL bPathRead;
    BOOL bInCurrentDir;     // the path named no file: the own name in the current folder
    DWORD dwPathErr;        // why the path named no file (2 or 3)
    DWORD dwErr;            // why it is not held
    char szPath[MAX_PATH];  // as the ANSI calls give it, for the log
};
static const OwnFile kNoOwnFile = {INVALID_HANDLE_VALUE, FALSE, FALSE, FALSE, ERROR_SUCCESS, ERROR_SUCCESS, {0}};
static OwnFile g_own = kNoOwnFile;

void HoldLauncherFile(void) {
    WCHAR wszOwn[MAX_PATH];
    if (g_own.bTried) return;
    g_own.bTried = TRUE;
    // Found and held by the Unicode path, so that any folder Windows can name
    // works; the log shows the path in the ANSI code page, as Windows would.
    g_own.bPathRead = utl_GetOwnPathW(wszOwn);
    if (!g_own.bPathRead) return;
    char szAnsi[2 * MAX_PATH];
    int n = WideCharToMultiByte(CP_ACP, 0, wszOwn, -1, szAnsi, sizeof szAnsi, NULL, NULL);
    if (n <= 0) szAnsi[0] = 0;
    szAnsi[MAX_PATH - 1] = 0;  // log text only: cut to the buffer
    memcpy(g_own.szPath, szAnsi, MAX_PATH);
    g_own.h = utl_OpenRunningImage(wszOwn);
    DWORD dwErr = GetLastError();
    if (g_own.h == INVALID_HANDLE_VALUE && (dwErr == ERROR_FILE_NOT_FOUND || dwErr == ERROR_PATH_NOT_FOUND)) {
        const WCHAR *pwszName = wszOwn;
        for (const WCHAR *p = wszOwn; *p; p++)
            if (*p == '\\') pwszName = p + 1;
        g_own.bInCurrentDir = TRUE;
        g_own.dwPathErr = dwErr;
        g_own.h = utl_OpenRunningImage(pwszName);
        dwErr = GetLastError();
    }
    g_own.dwErr = g_own.h == INVALID_HANDLE_VALUE ? dwErr : ERROR_SUCCESS;
}

// Lets the own file go once it has been read, and all that was learnt of it;
// a later sequence (tests run several in one process) holds it afresh.
void ReleaseLauncherFile(void) {
    if (g_own.h != INVALID_HANDLE_VALUE) CloseHandle(g_own.h);
    g_own = kNoOwnFile;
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

// ---- the children's clean room ----------------------------------------------
//
// The launcher's environment is the user's who started it: whatever it says
// about where programs and libraries are looked for, or where files are
// unpacked and run from, is replaced in the launcher's own environment (which
// the children inherit) by what the system says. Every other variable stays.

// The temporary folder of the children, inside the working folder, held from
// its making until the sequence ends.
static HANDLE g_hTempDir = INVALID_HANDLE_VALUE;

static const char kTempName[] = "Temp";
// Windows' own defaults, after %SystemRoot%.
static const char *const kPathTails[] = {"\\system32", "", "\\System32\\Wbem", "\\System32\\WindowsPowerShell\\v1.0\\"};
static const char kPathExt[] = ".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC";
static const char kCurrentVersion[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
static const char kProfileList[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// Folders the registry names, each for one variable or two, in the 32-bit
// view (what a 32-bit program uses on 64-bit Windows) or, for the 64-bit
// folders, the 64-bit view; where the 64-bit value is missing on a 64-bit
// Windows (one with x86 folders), the 64-bit view's own folder value. A
// variable whose value the system does not give is removed (a 32-bit Windows
// has no x86 or W6432 folders).
struct RegFolder {
    const char *pszKey;
    REGSAM samView;
    const char *pszValue;
    const char *pszOn64;
    const char *pszVar;
    const char *pszVar2;
};
static const RegFolder kRegFolders[] = {
    {kCurrentVersion, KEY_WOW64_32KEY, "ProgramFilesDir", NULL, "ProgramFiles", NULL},
    {kCurrentVersion, KEY_WOW64_32KEY, "ProgramFilesDir (x86)", NULL, "ProgramFiles(x86)", NULL},
    {kCurrentVersion, KEY_WOW64_32KEY, "CommonFilesDir (x86)", NULL, "CommonProgramFiles(x86)", NULL},
    {kCurrentVersion, KEY_WOW64_64KEY, "ProgramW6432Dir", "ProgramFilesDir", "ProgramW6432", NULL},
    {kCurrentVersion, KEY_WOW64_64KEY, "CommonW6432Dir", "CommonFilesDir", "CommonProgramW6432", NULL},
    {kProfileList, KEY_WOW64_32KEY, "ProgramData", NULL, "ProgramData", "ALLUSERSPROFILE"},
};

// Variables that name a library for a program to load: none of the user's.
static const char *const kRemovedVars[] = {
    "COR_ENABLE_PROFILING",     "COR_PROFILER",           "COR_PROFILER_PATH",         "COR_PROFILER_PATH_32",
    "COR_PROFILER_PATH_64",     "CORECLR_ENABLE_PROFILING", "CORECLR_PROFILER",       "CORECLR_PROFILER_PATH",
    "CORECLR_PROFILER_PATH_32", "CORECLR_PROFILER_PATH_64", "DOTNET_STARTUP_HOOKS",
};

// Sets the variable pszName (NULL value: removes it). Every entry of that
// name goes first, whatever its letter case: a block handed in may hold
// several, and a child would take the first.
static BOOL SetChildVariable(const char *pszName, const char *pszValue) {
    for (int i = 0; i < 16; i++) {
        char c;
        SetLastError(ERROR_SUCCESS);
        if (GetEnvironmentVariableA(pszName, &c, 1) == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) break;
        if (!SetEnvironmentVariableA(pszName, NULL)) return FALSE;
    }
    return pszValue ? SetEnvironmentVariableA(pszName, pszValue) : TRUE;
}

// A folder from HKLM, in the view samView, into pszOut: %SystemDrive% and
// %SystemRoot% are the system's; any other variable in it would be the
// environment's again.
static BOOL ReadRegFolder(const char *pszKey, REGSAM samView, const char *pszValue, const char *pszWinDir,
                          char *pszOut) {
    HKEY hKey = NULL;
    char szRaw[MAX_PATH];
    DWORD cbRaw = sizeof szRaw - 1, dwType = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pszKey, 0, KEY_QUERY_VALUE | samView, &hKey) != ERROR_SUCCESS)
        return FALSE;
    LONG lRet = RegQueryValueExA(hKey, pszValue, NULL, &dwType, (LPBYTE)szRaw, &cbRaw);
    RegCloseKey(hKey);
    if (lRet != ERROR_SUCCESS || (dwType != REG_SZ && dwType != REG_EXPAND_SZ)) return FALSE;
    szRaw[cbRaw] = 0;
    const char *pszRest = szRaw;
    int nHead = 0;
    const char *p;
    if ((p = utl_AfterHeadNoCase(szRaw, "%SystemDrive%")) != NULL) {
        nHead = 2;
        pszRest = p;
    } else if ((p = utl_AfterHeadNoCase(szRaw, "%SystemRoot%")) != NULL) {
        nHead = (int)strlen(pszWinDir);
        pszRest = p;
    }
    if (!*szRaw || strchr(pszRest, '%')) return FALSE;
    int n = snprintf(pszOut, MAX_PATH, "%.*s%s", nHead, pszWinDir, pszRest);
    return n > 0 && n < MAX_PATH;
}

// Makes the children's temporary folder and sets their environment; false,
// with the last error, when they cannot be given a clean room.
static BOOL PrepareCleanRoom(void) {
    char szWin[MAX_PATH], szValue[MAX_PATH * 4], szFolder[MAX_PATH];
    UINT nWin = GetSystemWindowsDirectoryA(szWin, MAX_PATH);
    if (nWin == 0 || nWin >= MAX_PATH - 64 || szWin[1] != ':') {
        if (nWin) SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }

    if (!utl_JoinPath(szFolder, sizeof szFolder, g_szTmpDir, kTempName)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    if (g_hTempDir == INVALID_HANDLE_VALUE) {
        BOOL bReused = FALSE;
        const char *pszWhy = NULL;
        char szAside[MAX_PATH];
        g_hTempDir = utl_HoldAdminDir(szFolder, TRUE, FALSE, szAside, &bReused, &pszWhy);
        // Whatever stood there was moved into a folder of the administrators' own: it goes.
        if (szAside[0]) utl_RemoveDirTree(szAside);
        if (g_hTempDir == INVALID_HANDLE_VALUE) return FALSE;
    }
    if (!SetChildVariable("TEMP", szFolder) || !SetChildVariable("TMP", szFolder)) return FALSE;

    if (!SetChildVariable("SystemRoot", szWin) || !SetChildVariable("windir", szWin)) return FALSE;
    char szDrive[3] = {szWin[0], ':', 0};
    if (!SetChildVariable("SystemDrive", szDrive)) return FALSE;
    snprintf(szValue, sizeof szValue, "%s\\system32\\cmd.exe", szWin);
    if (!SetChildVariable("ComSpec", szValue)) return FALSE;
    szValue[0] = 0;
    for (size_t i = 0; i < sizeof kPathTails / sizeof kPathTails[0]; i++) {
        size_t n = strlen(szValue);
        snprintf(szValue + n, sizeof szValue - n, "%s%s%s", i ? ";" : "", szWin, kPathTails[i]);
    }
    if (!SetChildVariable("PATH", szValue) || !SetChildVariable("PATHEXT", kPathExt)) return FALSE;

    const char *pszCommon = utl_GetCommonProgramFiles();
    if (!SetChildVariable("CommonProgramFiles", pszCommon)) return FALSE;
    for (size_t i = 0; i < sizeof kRegFolders / sizeof kRegFolders[0]; i++) {
        const RegFolder &f = kRegFolders[i];
        BOOL bFound = ReadRegFolder(f.pszKey, f.samView, f.pszValue, szWin, szFolder);
        if (!bFound && f.pszOn64 && ReadRegFolder(f.pszKey, f.samView, "ProgramFilesDir (x86)", szWin, szFolder))
            bFound = ReadRegFolder(f.pszKey, f.samView, f.pszOn64, szWin, szFolder);
        const char *pszFound = bFound ? szFolder : NULL;
        if (!SetChildVariable(f.pszVar, pszFound)) return FALSE;
        if (f.pszVar2 && !SetChildVariable(f.pszVar2, pszFound)) return FALSE;
    }
    for (size_t i = 0; i < sizeof kRemovedVars / sizeof kRemovedVars[0]; i++)
        if (!SetChildVariable(kRemovedVars[i], NULL)) return FALSE;
    return TRUE;
}

// ---- starting and following the children ----------------------------------------

// Starts the program pszPath (held as unpacked), with the arguments pszArgs
// (or none) and shown as wShow, in the clean room; its process handle, or
// NULL with the failure logged.
static HANDLE StartProgram(const char *pszPath, const char *pszArgs, WORD wShow) {
    char szCmd[MAX_PATH + 32];
    int n = pszArgs ? snprintf(szCmd, sizeof szCmd, "\"%s\" %s", pszPath, pszArgs)
                    : snprintf(szCmd, sizeof szCmd, "\"%s\"", pszPath);
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof si);
    memset(&pi, 0, sizeof pi);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = wShow;
    BOOL bStarted = FALSE;
    if (n < 0 || n >= (int)sizeof szCmd)
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
    else if (PrepareCleanRoom())
        // The application name given in full: nothing is searched for. No
        // handle of the launcher is inherited.
        bStarted = CreateProcessA(pszPath, szCmd, NULL, NULL, FALSE, 0, NULL, g_szTmpDir, &si, &pi);
    if (!bStarted) {
        WriteSetupLogF("%s cannot be started, Err %u.", pszPath, (unsigned)GetLastError());
        return NULL;
    }
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

// True while the program runs: its process (while *phProcess is held and not
// ended), or a process of its name (one it handed over to, or one started
// otherwise). The handle is closed once its process has ended.
static BOOL IsRunning(HANDLE *phProcess, const char *pszTag, const char *pszName) {
    if (*phProcess) {
        if (WaitForSingleObject(*phProcess, 0) == WAIT_TIMEOUT) return TRUE;
        CloseHandle(*phProcess);
        *phProcess = NULL;
    }
    return chkProcExist(pszTag, pszName) == 0;
}

// One poll's pause: spent waiting on the program's process while it is held,
// so that its end is seen at once.
static void PollPause(HANDLE hProcess, DWORD dwMs) {
    if (hProcess && WaitForSingleObject(hProcess, dwMs) != WAIT_FAILED) return;
    Sleep(dwMs);
}

static void CloseProcess(HANDLE *phProcess) {
    if (*phProcess) CloseHandle(*phProcess);
    *phProcess = NULL;
}

// Splits the own path into its folder (".": none named) and its file name;
// szOwnDir receives a copy of the path and holds both.
static void SplitOwnPath(char *szOwnDir, const char **ppszOwnDir, const char **ppszOwnName) {
    memcpy(szOwnDir, g_own.szPath, MAX_PATH);
    char *pszSlash = strrchr(szOwnDir, '\\');
    if (pszSlash) {
        *pszSlash = 0;
        *ppszOwnDir = szOwnDir;
        *ppszOwnName = pszSlash + 1;
    } else {
        *ppszOwnDir = ".";
        *ppszOwnName = szOwnDir;
    }
}

static BOOL PrepareWorkingFolder(DWORD *pdwErr) {
    if (!utl_CreateTmpDir(g_szTmpDir, MAX_PATH, "QorexSetup", FALSE)) {
        *pdwErr = QX_ERR_TMPDIR;
        return FALSE;
    }
    // The clean-up of a reused folder keeps its sub-folders, where the inner
    // setup keeps its state; ZRP is the one whose files an earlier run must
    // not hand on: they go, and ZRP with them unless a sub-folder stays in it.
    char szPath[MAX_PATH];
    if (utl_JoinPath(szPath, sizeof szPath, g_szTmpDir, "ZRP")) utl_RemoveDir(szPath);
    return TRUE;
}

// Logs why the own file cannot be unpacked, if it cannot; *ppszOwnDir becomes
// "." when the file was found in the current folder.
static BOOL CheckOwnFile(const char **ppszOwnDir, const char *pszOwnName, DWORD *pdwErr) {
    DWORD dwHigh = 0, dwLow = 0;
    BOOL bSize = FALSE;
    if (!g_own.bPathRead) {
        // Too long to be read whole: a cut path would name some other file.
        WriteSetupLog("GetModuleFileName failed.");
    } else {
        if (g_own.bInCurrentDir) {
            // Started through a path that names no file: the own name in the
            // current folder, if that is the running image.
            WriteSetupLog(g_own.szPath);
            // An elevated program does not see the drives mapped in the
            // user's own logon: its folder is not there for it.
            if (g_own.dwPathErr == ERROR_PATH_NOT_FOUND)
                WriteSetupLogF("%s cannot be reached, Err 3 (a drive mapped in the user's logon is not seen "
                               "elevated); trying the current folder.",
                               g_own.szPath);
            else
                WriteSetupLogF("%s is not there, Err 2; trying the current folder.", g_own.szPath);
            *ppszOwnDir = ".";
        }
        if (g_own.h != INVALID_HANDLE_VALUE)
            bSize = utl_GetHandleSize(g_own.h, &dwHigh, &dwLow);
        else if (g_own.dwErr == ERROR_FILE_INVALID)
            WriteSetupLogF("%s\\%s is not the program that was started.", *ppszOwnDir, pszOwnName);
        else
            WriteSetupLogF("%s\\%s cannot be held, Err %u.", *ppszOwnDir, pszOwnName, (unsigned)g_own.dwErr);
    }
    if (!bSize || dwHigh != 0 || dwLow <= QX_PAYLOAD_OFFSET) {
        *pdwErr = QX_ERR_OWNFILE;
        return FALSE;
    }
    return TRUE;
}

// Each program is held from when it is looked for until it has been started;
// nobody else can touch it meanwhile: the folder is the administrators'.
static BOOL RunHelper(DWORD *pdwErr) {
    char szHelper[MAX_PATH];
    HANDLE hHelper = HoldUnpacked(kHelperExe, szHelper);
    if (hHelper == INVALID_HANDLE_VALUE) {
        *pdwErr = QX_ERR_NOHELPER;
        return FALSE;
    }
    HANDLE hHelperProcess = StartProgram(szHelper, "-setUpdInfo", SW_HIDE);
    CloseHandle(hHelper);
    if (!hHelperProcess) {
        // Whatever it should have prepared is missing: the inner setup is not started.
        *pdwErr = QX_ERR_HELPERSTART;
        return FALSE;
    }
    // The helper may hand over to another process of its name: after its own
    // process has ended, such a one is waited for too.
    Sleep(kHelperStartWait);
    for (int nPolls = 0; IsRunning(&hHelperProcess, QX_TAG_WAIT_CPD, kHelperExe) && nPolls < kHelperMaxPolls; nPolls++)
        PollPause(hHelperProcess, kHelperPoll);
    CloseProcess(&hHelperProcess);
    return TRUE;
}

// Held only after the helper's wait, since the helper may rewrite it.
static BOOL RunInnerSetup(DWORD *pdwErr) {
    char szSetup[MAX_PATH];
    HANDLE hSetup = HoldUnpacked(kSetupExe, szSetup);
    if (hSetup == INVALID_HANDLE_VALUE) {
        *pdwErr = QX_ERR_NOSETUP;
        return FALSE;
    }
    HANDLE hSetupProcess = StartProgram(szSetup, NULL, SW_SHOW);
    CloseHandle(hSetup);
    if (!hSetupProcess) {
        *pdwErr = QX_ERR_SETUPSTART;
        return FALSE;
    }

    // N: the 50 ms waits before the inner setup was seen running (by its own
    // process, else by its name); 0 when it was running at the first look.
    unsigned nAppear = 0;
    while (!IsRunning(&hSetupProcess, QX_TAG_WAIT_SETUP, kSetupExe)) {
        Sleep(kSetupAppearPoll);
        if (++nAppear == kSetupAppearMaxPolls) break;
    }
    WriteSetupLogF(QX_LOG_STP_STARTED "%u", nAppear);

    unsigned nEnd = 0;
    while (IsRunning(&hSetupProcess, QX_TAG_WAIT_SETUP, kSetupExe)) {
        PollPause(hSetupProcess, kSetupEndPoll);
        nEnd++;
    }
    CloseProcess(&hSetupProcess);
    WriteSetupLogF(QX_LOG_STP_ENDED "%u.", nEnd);
    return TRUE;
}

static BOOL RunSequence(DWORD *pdwErr) {
    char szOwnDir[MAX_PATH];
    const char *pszOwnDir;
    const char *pszOwnName;

    HoldLauncherFile();
    SplitOwnPath(szOwnDir, &pszOwnDir, &pszOwnName);
    if (!PrepareWorkingFolder(pdwErr)) return FALSE;
    if (!CheckOwnFile(&pszOwnDir, pszOwnName, pdwErr)) return FALSE;

    BOOL bUnpacked = utl_FileUnpackHeld(g_own.h, pszOwnDir, pszOwnName, g_szTmpDir, pdwErr, QX_PAYLOAD_OFFSET);
    ReleaseLauncherFile();
    if (!bUnpacked) return FALSE;

    return RunHelper(pdwErr) && RunInnerSetup(pdwErr);
}

BOOL UnpackAndSetup(DWORD *pdwErr) {
    BOOL bOk = RunSequence(pdwErr);
    // The working folder and the children's temporary folder were held for the whole run.
    if (g_hTempDir != INVALID_HANDLE_VALUE) CloseHandle(g_hTempDir);
    g_hTempDir = INVALID_HANDLE_VALUE;
    utl_ReleaseTmpDir();
    ReleaseLauncherFile();
    CloseSetupEvent();
    PostQuitMessage(0);
    return bOk;
}
