// Launcher entry and precondition gate.
#include "launcher/entry.h"

#include <stdio.h>
#include <stdlib.h>

#include "gate/chkpwd_dlg.h"
#include "gate/upgrade.h"
#include "launcher/guard.h"
#include "launcher/limits.h"
#include "launcher/probe.h"
#include "launcher/unpack_setup.h"
#include "fs/safefs.h"
#include "res/resource.h"
#include "util/log.h"
#include "util/logtext.h"
#include "util/sysquery.h"

static const LONGLONG kMegabyte = 1048576;
// Consecutive failed message fetches after which the prompt counts as cancelled
// rather than spinning for ever.
static const int kMaxMessageErrors = 100;

struct BilingualText {
    const char *pszEnglish;
    const char *pszChinese;  // GBK
};

static const BilingualText kCaption = {"Qorex Setup", "\xb0\xb2\xd7\xb0Qorex\xd6\xc7\xc4\xdc\xbf\xcd\xbb\xa7\xb6\xcb"};
static const BilingualText kMsgRunning = {
    QX_MSG_RUNNING " \nPlease try it later.",
    QX_MSG_RUNNING_ZH "\xb3\xcc\xd0\xf2\xa3\xac"
    "\xc7\xeb\xc9\xd4\xba\xf2\xd4\xd9\xca\xd4\xa1\xa3"};
static const BilingualText kMsgNotAdmin = {
    QX_MSG_NOT_ADMIN " on this computer, the program can not be installed!",
    QX_MSG_NOT_ADMIN_ZH "\xa3\xac\xce\xde\xb7\xa8\xbd\xf8\xd0\xd0\xb0\xb2"
    "\xd7\xb0\xb2\xd9\xd7\xf7\xa3\xa1"};
static const BilingualText kMsgNoSpace = {
    QX_MSG_NO_SPACE " to finish the setup.",
    QX_MSG_NO_SPACE_ZH "\xa3\xac\xb0\xb2\xd7\xb0\xd2\xaa\xc7\xf3"
    "C\xc5\xcc\xb1\xd8\xd0\xeb\xd3\xd0"
    "50M\xd2\xd4\xc9\xcf\xb5\xc4\xbf\xd5\xbc\xe4\xa1\xa3"};
static const BilingualText kMsgUpdating = {
    QX_MSG_UPDATING ". Please try again later.",
    QX_MSG_UPDATING_ZH "\xd0\xc5\xcf\xa2\xa3\xac\xc7\xeb\xc9\xd4"
    "\xba\xf3\xd4\xd9\xca\xd4\xa1\xa3"};

static const char *Pick(const BilingualText &text) {
    return utl_IsChineseUi() ? text.pszChinese : text.pszEnglish;
}

// True when no user can see the launcher's windows: run in the services'
// session 0 (as SYSTEM by a deployment tool), or on a window station without
// a visible display (a service's, or one made by a program). A box or a
// dialog there would wait for ever. What cannot be asked counts as visible.
static BOOL NobodyCanSee(void) {
    DWORD dwSession = 0;
    if (ProcessIdToSessionId(GetCurrentProcessId(), &dwSession) && dwSession == 0) return TRUE;
    HWINSTA hStation = GetProcessWindowStation();  // not to be closed
    USEROBJECTFLAGS flags;
    DWORD cbNeeded = 0;
    if (!hStation || !GetUserObjectInformationA(hStation, UOI_FLAGS, &flags, sizeof flags, &cbNeeded)) return FALSE;
    return (flags.dwFlags & WSF_VISIBLE) == 0;
}

// Shows the refusal, or logs it where nobody could see it; the line feed of a
// two-line text becomes a blank, so that the log line stays one line.
static void Refuse(const BilingualText &message) {
    if (!NobodyCanSee()) {
        MessageBoxA(NULL, Pick(message), Pick(kCaption), MB_OK | MB_ICONWARNING);
        return;
    }
    char szLine[256];
    snprintf(szLine, sizeof szLine, QX_LOG_NOBODY_SEES "%s", Pick(message));
    for (char *p = szLine; *p; p++)
        if (*p == '\n') *p = ' ';
    WriteSetupLog(szLine);
}

BOOL IsUserAdmin(void) {
    PSID pAdminSid = NULL;
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    BOOL bAdmin = FALSE;
    int nFailure = 0;

    TOKEN_GROUPS *pGroups = utl_ReadTokenGroups(&nFailure);
    if (!pGroups) {
        WriteSetupLog(nFailure == kTokenNotOpened   ? QX_LOG_NO_TOKEN
                      : nFailure == kTokenNoMemory ? QX_LOG_NO_GROUPS_MEMORY
                                                   : QX_LOG_NO_GROUPS);
    } else if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                         0, 0, 0, 0, &pAdminSid)) {
        WriteSetupLogF(QX_LOG_NO_ADMINS_SID "%u.", (unsigned)GetLastError());
    } else {
        // Deny-only and disabled groups count as well: membership is what matters.
        bAdmin = utl_HasGroup(pGroups, pAdminSid, 0);
    }
    if (pAdminSid) FreeSid(pAdminSid);
    free(pGroups);
    return bAdmin;
}

typedef BOOL(WINAPI *PFN_GetDiskFreeSpaceExA)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);

LONGLONG GetDiskFreeBytes(const char *pszRoot) {
    HMODULE hKernel = GetModuleHandleA("kernel32.dll");
    PFN_GetDiskFreeSpaceExA pfnEx =
        hKernel ? (PFN_GetDiskFreeSpaceExA)(void *)GetProcAddress(hKernel, "GetDiskFreeSpaceExA") : NULL;
    if (pfnEx) {
        ULARGE_INTEGER avail, total, totalFree;
        if (!pfnEx(pszRoot, &avail, &total, &totalFree)) return -1;
        return (LONGLONG)avail.QuadPart;
    }
    DWORD dwSectorsPerCluster, dwBytesPerSector, dwFreeClusters, dwTotalClusters;
    if (!GetDiskFreeSpaceA(pszRoot, &dwSectorsPerCluster, &dwBytesPerSector, &dwFreeClusters, &dwTotalClusters))
        return -1;
    // In 64 bits: the 32-bit product wraps on drives with 4 GiB or more free,
    // which would refuse an installation on a roomy disk.
    return (LONGLONG)dwSectorsPerCluster * dwBytesPerSector * dwFreeClusters;
}

void CenterOnDesktop(HWND hDlg) {
    RECT rcDesktop, rcDlg;
    GetWindowRect(GetDesktopWindow(), &rcDesktop);
    GetWindowRect(hDlg, &rcDlg);
    int x = ((rcDesktop.right - rcDesktop.left) - (rcDlg.right - rcDlg.left)) / 2;
    int y = ((rcDesktop.bottom - rcDesktop.top) - (rcDlg.bottom - rcDlg.top)) / 2;
    SetWindowPos(hDlg, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_HIDEWINDOW);
}

// Shows the password dialog and runs the message loop until it posts its quit
// message. True when the right password was given.
static BOOL AskUninstallPassword(void) {
    HWND hDlg = CreateDialogParamA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(IDD_CHKPWD_DLG), NULL, ChkPwdDlgProc, 0);
    if (!hDlg) return FALSE;  // no dialog, no password: nothing could end a loop

    CenterOnDesktop(hDlg);
    ShowWindow(hDlg, SW_SHOW);
    UpdateWindow(hDlg);

    MSG msg;
    BOOL bRet;
    int nErrors = 0;
    while ((bRet = GetMessageA(&msg, NULL, 0, 0)) != 0) {
        if (bRet == -1) {
            WriteSetupLog(QX_LOG_MESSAGE_ERROR);
            if (++nErrors >= kMaxMessageErrors) break;
            continue;
        }
        nErrors = 0;
        if (!IsDialogMessageA(hDlg, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    DestroyWindow(hDlg);
    return g_bExit != 0;
}

static int RunEntry(void) {
    if (HoldMachineGuard() == kGuardTaken) {
        Refuse(kMsgRunning);
        return 0;
    }
    // The session's event stays for whatever looks for it by name. Only a
    // launcher's own (an administrator's) under the name means one runs here;
    // an object a user made first does not stop the installation.
    g_hSetupEvent = CreateEventA(NULL, FALSE, FALSE, QX_SETUP_EVENT);
    if (!g_hSetupEvent) {
        WriteSetupLogF(QX_SETUP_EVENT " cannot be created, Err %u; going on.", (unsigned)GetLastError());
    } else if (GetLastError() == ERROR_ALREADY_EXISTS) {
        if (IsAdminsObject(g_hSetupEvent)) {
            CloseSetupEvent();
            Refuse(kMsgRunning);
            return 0;
        }
        WriteSetupLog(QX_SETUP_EVENT " was made by someone else; going on.");
    }
    if (!IsUserAdmin()) {
        Refuse(kMsgNotAdmin);
        return 0;
    }

    LONGLONG llFreeMegabytes = GetDiskFreeBytes("C:") / kMegabyte;
    WriteSetupLogF(QX_LOG_FREE_SPACE "%d" QX_LOG_FREE_SPACE_END, (int)(DWORD)llFreeMegabytes);
    if (llFreeMegabytes < kMinFreeMegabytes) {
        Refuse(kMsgNoSpace);
        return 0;
    }

    if (chkProcExist(QX_TAG_WAIT_SETUP, "KorvalUpdater.exe") == 0 ||
        chkProcExist(QX_TAG_WAIT_SETUP, "KorvalUpdater.e") == 0) {
        Refuse(kMsgUpdating);
        return 0;
    }

    if (IsUninstallPrompt(QX_TAG_SETUP, g_szUninstallPwd)) {
        BOOL bUnseen = NobodyCanSee();
        if (bUnseen) WriteSetupLog(QX_LOG_NOBODY_ASKS);
        if (bUnseen || !AskUninstallPassword()) {
            CloseSetupEvent();
            WriteSetupLog(QX_LOG_EXIT_MAIN);
            return 0;
        }
        WriteSetupLog(QX_LOG_BEGIN);
    }

    DWORD dwErr = 0;
    if (!UnpackAndSetup(&dwErr)) WriteSetupLogF(QX_LOG_INSTALL_FAILED "%u.", (unsigned)dwErr);
    CloseSetupEvent();
    WriteSetupLog(QX_LOG_EXIT_MAIN);
    return 0;
}

int LauncherMain(void) {
    // Before anything can wait: a file put under the launcher's name later on
    // is never read.
    HoldLauncherFile();
    int nRet = RunEntry();
    // The refusals leave the single-instance event open: closed here on every way out.
    CloseSetupEvent();
    ReleaseLauncherFile();
    return nRet;
}
