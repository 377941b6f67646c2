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

static const char kHelperExe[] = "Ostrevan.exe";
static const char kSetupExe[] = "QorexSetup.exe";

// Milliseconds and poll limits of the waits.
enum {
    kHelperStartWait = 300,
    kHelperPoll = 500,
    kHelperMaxPolls = 600,
    kSetupAppearPoll = 50,
    kSetupAppearMaxPolls = 600,
    kSetupEndPoll = 500,
};

// Makes the working folder the administrators' own: owner Administrators,
// a protected access list with SYSTEM and Administrators in full control and
// Users reading and executing, inherited by what is unpacked into it. So no
// user who is not an administrator can replace a program between its
// unpacking and its start. A failure is logged and the launcher goes on.
static BOOL SecureWorkDir(const char *pszDir) {
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID pAdmins = NULL, pSystem = NULL, pUsers = NULL;
    DWORD aclBuf[64];  // DWORD-aligned room for three entries
    PACL pAcl = (PACL)aclBuf;
    DWORD dwErr = ERROR_SUCCESS;
    const DWORD dwInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

    if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                  0, 0, &pAdmins) ||
        !AllocateAndInitializeSid(&ntAuthority, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &pSystem) ||
        !AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 0, 0, 0, 0,
                                  0, 0, &pUsers) ||
        !InitializeAcl(pAcl, sizeof aclBuf, ACL_REVISION) ||
        !AddAccessAllowedAceEx(pAcl, ACL_REVISION, dwInherit, FILE_ALL_ACCESS, pSystem) ||
        !AddAccessAllowedAceEx(pAcl, ACL_REVISION, dwInherit, FILE_ALL_ACCESS, pAdmins) ||
        !AddAccessAllowedAceEx(pAcl, ACL_REVISION, dwInherit, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, pUsers)) {
        dwErr = GetLastError();
    } else {
        dwErr = SetNamedSecurityInfoA((LPSTR)pszDir, SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                          PROTECTED_DACL_SECURITY_INFORMATION,
                                      pAdmins, NULL, pAcl, NULL);
    }
    if (pAdmins) FreeSid(pAdmins);
    if (pSystem) FreeSid(pSystem);
    if (pUsers) FreeSid(pUsers);
    if (dwErr != ERROR_SUCCESS) WriteSetupLogF("Securing the working folder failed with Err %u.", (unsigned)dwErr);
    return dwErr == ERROR_SUCCESS;
}

static BOOL RunSequence(DWORD *pdwErr) {
    char szOwnPath[MAX_PATH];
    char szFullPath[MAX_PATH];
    char szPath[MAX_PATH];
    const char *pszOwnDir;
    const char *pszOwnName;
    DWORD dwHigh = 0, dwLow = 0;
    BOOL bSize;

    memset(szOwnPath, 0, sizeof szOwnPath);
    GetModuleFileNameA(NULL, szOwnPath, MAX_PATH - 1);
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
    SecureWorkDir(g_szTmpDir);
    if (utl_JoinPath(szPath, sizeof szPath, g_szTmpDir, "ZRP")) utl_RemoveDir(szPath);

    if (utl_IsFileExist(szFullPath)) {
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

    if (!utl_JoinPath(szPath, sizeof szPath, g_szTmpDir, kHelperExe) || !utl_IsFileExist(szPath)) {
        *pdwErr = QX_ERR_NOHELPER;
        return FALSE;
    }
    ShellExecuteA(NULL, NULL, szPath, "-setUpdInfo", NULL, SW_HIDE);
    Sleep(kHelperStartWait);
    for (int nPolls = 0; chkProcExist("waitCpd", kHelperExe) == 0 && nPolls < kHelperMaxPolls; nPolls++)
        Sleep(kHelperPoll);

    if (!utl_JoinPath(szPath, sizeof szPath, g_szTmpDir, kSetupExe) || !utl_IsFileExist(szPath)) {
        *pdwErr = QX_ERR_NOSETUP;
        return FALSE;
    }
    ShellExecuteA(NULL, NULL, szPath, NULL, NULL, SW_SHOW);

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
    if (g_hSetupEvent) {
        CloseHandle(g_hSetupEvent);
        g_hSetupEvent = NULL;
    }
    PostQuitMessage(0);
    return bOk;
}
