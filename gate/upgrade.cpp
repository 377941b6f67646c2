// Upgrade detection and stored password lookup. The password source is, in
// order: the verified customization file (repaired from the backup copies in
// the system folder when needed), the verified uninstall information file, the
// registry.
#include "gate/upgrade.h"

#include <stdio.h>

#include "gate/custom_store.h"
#include "pack/fileutil.h"
#include "util/log.h"
#include "util/logtext.h"
#include "util/sysquery.h"

char g_szUninstallPwd[QX_PWD_BUF];

static const char kRegKey[] = "SOFTWARE\\Qorex";
static const char kOldRegKey[] = "SOFTWARE\\K7V\\Qorex";
static const char kProductKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{8E7F1C22-3A45-4B96-8C10-F0E1D2C3B4A5}";
static const char kOldProductKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{5B3D6A10-7C2E-4F81-9D04-A1E2C3B4D5F6}";

enum PwdSource { SOURCE_NONE, SOURCE_CUSTOM, SOURCE_UNINSTALL };

// Messages of one repair attempt, logged together as one line.
struct Pending {
    char szText[512];
};

static void PendingSet(Pending *p, const char *pszText) { snprintf(p->szText, sizeof p->szText, "%s", pszText); }

static void PendingAppend(Pending *p, const char *pszText) {
    size_t n = strlen(p->szText);
    snprintf(p->szText + n, sizeof p->szText - n, "%s", pszText);
}

static void Log(const char *pszTag, const char *pszMessage) {
    utl_WriteLogF(pszTag, QX_LOG_PROMPT "%s", pszMessage);
}

static void PendingFlush(Pending *p, const char *pszTag) {
    if (p->szText[0]) Log(pszTag, p->szText);
    p->szText[0] = 0;
}

enum Restore { kRestored, kCopyFailed, kNotGenuine };

static Restore CopyFailed(Pending *pPending, const char *pszName) {
    char szMsg[96];
    snprintf(szMsg, sizeof szMsg, "CopyFile %s return false!", pszName);
    PendingAppend(pPending, szMsg);
    return kCopyFailed;
}

// Copies the backup pair of one kind from the system folder into the store;
// appends a failed copy to the pending message. Only a pair that verifies is
// copied, so nothing untrusted lands in the store.
static Restore RestoreFromBackup(const char *pszStore, VrfKind kind, Pending *pPending) {
    const char *const *pszNames = g_kStoreFiles[kind];
    char szBackup[MAX_PATH + 1];
    char szFrom[2][MAX_PATH], szTo[2][MAX_PATH];
    UINT nLen = GetSystemDirectoryA(szBackup, sizeof szBackup);
    BOOL bHaveBackup = nLen > 0 && nLen < MAX_PATH;
    for (int i = 0; i < 2; i++) {
        // Without a system folder there is no backup: the copy fails.
        if (!bHaveBackup || !utl_JoinPath(szFrom[i], MAX_PATH, szBackup, pszNames[i]) ||
            !utl_JoinPath(szTo[i], MAX_PATH, pszStore, pszNames[i]) || !utl_IsFileExist(szFrom[i]))
            return CopyFailed(pPending, pszNames[i]);
    }
    if (!(kind == VRF_CUSTOM ? CusIniVerify(szBackup) : UninstallInfoVerify(szBackup))) return kNotGenuine;
    for (int i = 0; i < 2; i++) {
        if (!utl_CopyFileNew(szFrom[i], szTo[i])) return CopyFailed(pPending, pszNames[i]);
    }
    return kRestored;
}

static PwdSource FindVerifiedSource(const char *pszTag, Pending *pPending) {
    char szStore[MAX_PATH];
    if (!utl_GetStoreFolder(szStore, FALSE)) {
        PendingSet(pPending, " utl_GetCommonProgramFiles failed!");
        return SOURCE_NONE;
    }
    PwdSource source = SOURCE_NONE;
    if (utl_LoadCusIniFile(pszTag)) {
        source = SOURCE_CUSTOM;
    } else {
        PendingSet(pPending, "verifying QorexCustom info FAILED with Err  ,So copy bak files!");
        Restore restore = RestoreFromBackup(szStore, VRF_CUSTOM, pPending);
        if (restore == kRestored && CusIniVerify(szStore)) source = SOURCE_CUSTOM;
        else if (restore != kCopyFailed) PendingAppend(pPending, "verifying QorexCustom info FAILED again!");
        PendingFlush(pPending, pszTag);
    }
    if (source == SOURCE_NONE) {
        if (UninstallInfoVerify(szStore)) {
            source = SOURCE_UNINSTALL;
        } else {
            PendingSet(pPending, "verifying uninstall info FAILED with Err  ,So copy bak files!");
            Restore restore = RestoreFromBackup(szStore, VRF_UNINSTALL, pPending);
            if (restore == kRestored && UninstallInfoVerify(szStore)) source = SOURCE_UNINSTALL;
            else if (restore != kCopyFailed) PendingAppend(pPending, "verifying Uninstall info FAILED again!");
        }
    }
    return source;
}

// Flag and password from a verified ini file of the store.
static void ReadIniSource(const char *pszTag, const char *pszIniName, DWORD *pdwResult, char *pszPwd) {
    char szStore[MAX_PATH], szIni[MAX_PATH];
    int n = utl_GetStoreFolder(szStore, FALSE) ? snprintf(szIni, sizeof szIni, "%s\\%s", szStore, pszIniName) : -1;
    if (n <= 0 || n >= (int)sizeof szIni) return;
    *pdwResult = GetPrivateProfileIntA("Functions", "Uninstall", 0, szIni);
    if (GetPrivateProfileStringA("Functions", "Install", "", pszPwd, QX_PWD_BUF, szIni) == 0 || !pszPwd[0]) return;
    char szMsg[96];
    snprintf(szMsg, sizeof szMsg, "Get UninstallPwd from %s succ.", pszIniName);
    Log(pszTag, szMsg);
}

static void ReadRegistrySource(const char *pszTag, DWORD *pdwResult, char *pszPwd) {
    const char *pszPwdKey = kRegKey;
    if (utl_ReadRegDword(HKEY_LOCAL_MACHINE, kRegKey, "Uninstall", pdwResult)) {
        Log(pszTag, "Get Uninstall from reg succ");
    } else {
        Log(pszTag, "Get Uninstall from reg failed");
        if (utl_ReadRegDword(HKEY_LOCAL_MACHINE, kOldRegKey, "Uninstall", pdwResult)) pszPwdKey = kOldRegKey;
        else Log(pszTag, "Get Uninstall from old reg failed");
    }
    if (utl_ReadRegString(HKEY_LOCAL_MACHINE, pszPwdKey, "UninstallPwd", pszPwd, QX_PWD_BUF))
        Log(pszTag, "Get UninstallPwd from reg Succ.");
    else
        Log(pszTag, "Get UninstallPwd from reg fail,Return true.");
}

// True when the installed client is older than this launcher.
static BOOL IsUpgrade(const char *pszTag) {
    char szInstalled[MAX_PATH], szMsg[MAX_PATH + 64];
    if (!utl_ReadRegString(HKEY_LOCAL_MACHINE, kProductKey, "DisplayVersion", szInstalled, sizeof szInstalled)) {
        Log(pszTag, "Get Version from new reg failed, try old.");
        if (!utl_ReadRegString(HKEY_LOCAL_MACHINE, kOldProductKey, "DisplayVersion", szInstalled,
                               sizeof szInstalled)) {
            Log(pszTag, "Get Version from old reg failed, return false.");
            return FALSE;
        }
        Log(pszTag, QX_LOG_PROMPT_OLD_KEY);
        return TRUE;
    }
    snprintf(szMsg, sizeof szMsg, QX_LOG_PROMPT_INSTALLED "%s", szInstalled);
    Log(pszTag, szMsg);

    FileVersionRec ver;
    if (!utl_GetOwnFileVersion(&ver)) {
        Log(pszTag, "can not judge the ver of upd");
        return FALSE;
    }
    char szOwn[64];
    snprintf(szOwn, sizeof szOwn, "%u.%02u.%04u", (unsigned)ver.major, (unsigned)ver.minor, (unsigned)ver.build);
    snprintf(szMsg, sizeof szMsg, QX_LOG_PROMPT_OWN "%s", szOwn);
    Log(pszTag, szMsg);
    // A textual comparison, as the installed client writes its version.
    if (qx_stricmp(szInstalled, szOwn) >= 0) return FALSE;
    Log(pszTag, QX_LOG_PROMPT_UPDATE " ");
    return TRUE;
}

BOOL IsUninstallPrompt(const char *pszTag, char *pszPwd) {
    if (!pszPwd) {
        Log(pszTag, "parameter err.");
        return FALSE;
    }
    Pending pending;
    pending.szText[0] = 0;
    PwdSource source = FindVerifiedSource(pszTag, &pending);
    PendingFlush(&pending, pszTag);

    DWORD dwResult = 0;
    if (source == SOURCE_CUSTOM) ReadIniSource(pszTag, g_kStoreFiles[VRF_CUSTOM][kStoreIni], &dwResult, pszPwd);
    else if (source == SOURCE_UNINSTALL)
        ReadIniSource(pszTag, g_kStoreFiles[VRF_UNINSTALL][kStoreIni], &dwResult, pszPwd);
    else ReadRegistrySource(pszTag, &dwResult, pszPwd);

    if (dwResult == 0) {
        Log(pszTag, "!dwResult, return false.");
        return FALSE;
    }
    return IsUpgrade(pszTag);
}
