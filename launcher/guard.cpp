// The launcher guard of the whole machine. The single-instance event lives in
// the session's own namespace: a run as SYSTEM in session 0 and a user's run
// in session 1 would not see each other's. The guard is a mutex in a private
// namespace whose boundary is the Administrators group: only a process whose
// token holds that group enabled can make the namespace, and its access list
// lets only the administrators and the system open it, so no user can take
// the guard first. Private namespaces are machine-wide.
#include "launcher/guard.h"

#include <stdio.h>

#include "util/log.h"
#include "util/logtext.h"

static const char kNamespace[] = QX_GUARD_NAMESPACE;
static const char kGuard[] = QX_GUARD_NAME;
static const char kGlobalGuard[] = QX_GLOBAL_GUARD;

static HANDLE g_hGuardBoundary;
static HANDLE g_hGuardNamespace;
static HANDLE g_hMachineGuard;

// Administrators and SYSTEM, full access; nobody else.
struct AdminsOnly {
    PSID pAdmins;
    PSID pSystem;
    DWORD aclBuf[32];
    SECURITY_DESCRIPTOR sd;
    SECURITY_ATTRIBUTES sa;
};

static void FreeAdminsOnly(AdminsOnly *p) {
    if (p->pAdmins) FreeSid(p->pAdmins);
    if (p->pSystem) FreeSid(p->pSystem);
    p->pAdmins = p->pSystem = NULL;
}

static BOOL InitAdminsOnly(AdminsOnly *p) {
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PACL pAcl = (PACL)p->aclBuf;
    memset(p, 0, sizeof *p);
    BOOL bOk = AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0,
                                        0, 0, 0, &p->pAdmins) &&
               AllocateAndInitializeSid(&ntAuthority, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0,
                                        &p->pSystem) &&
               InitializeAcl(pAcl, sizeof p->aclBuf, ACL_REVISION) &&
               AddAccessAllowedAceEx(pAcl, ACL_REVISION, 0, GENERIC_ALL, p->pSystem) &&
               AddAccessAllowedAceEx(pAcl, ACL_REVISION, 0, GENERIC_ALL, p->pAdmins) &&
               InitializeSecurityDescriptor(&p->sd, SECURITY_DESCRIPTOR_REVISION) &&
               SetSecurityDescriptorDacl(&p->sd, TRUE, pAcl, FALSE);
    p->sa.nLength = sizeof p->sa;
    p->sa.lpSecurityDescriptor = &p->sd;
    p->sa.bInheritHandle = FALSE;
    if (!bOk) FreeAdminsOnly(p);
    return bOk;
}

// An ASCII name as UTF-16.
static void Widen(WCHAR *pwszOut, const char *psz) {
    do *pwszOut++ = (WCHAR)(BYTE)*psz;
    while (*psz++);
}

// The default owner of what this process makes, into pBuf.
static PSID OwnDefaultOwner(DWORD *pBuf, DWORD cbBuf) {
    HANDLE hToken;
    DWORD cb = 0;
    PSID pOwner = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken)) return NULL;
    if (GetTokenInformation(hToken, TokenOwner, pBuf, cbBuf, &cb)) pOwner = ((TOKEN_OWNER *)pBuf)->Owner;
    CloseHandle(hToken);
    return pOwner;
}

BOOL IsAdminsObject(HANDLE h) {
    DWORD sdBuf[64], ownBuf[32];
    DWORD cbNeeded = 0;
    PSID pOwner = NULL;
    BOOL bDefaulted;
    AdminsOnly sec;
    if (!GetKernelObjectSecurity(h, OWNER_SECURITY_INFORMATION, sdBuf, sizeof sdBuf, &cbNeeded) ||
        !GetSecurityDescriptorOwner(sdBuf, &pOwner, &bDefaulted))
        return FALSE;
    // A system that keeps no owner (Wine) cannot tell whose it is: it counts
    // as a launcher's, as it always did.
    if (!pOwner) return TRUE;
    if (!InitAdminsOnly(&sec)) return FALSE;
    PSID pOwn = OwnDefaultOwner(ownBuf, sizeof ownBuf);
    // Administrators, the system, or whoever owns what this very launcher
    // makes (where the administrators' objects belong to their maker).
    BOOL bAdmins = EqualSid(pOwner, sec.pAdmins) || EqualSid(pOwner, sec.pSystem) || (pOwn && EqualSid(pOwner, pOwn));
    FreeAdminsOnly(&sec);
    return bAdmins;
}

void ReleaseMachineGuard(void) {
    if (g_hMachineGuard) CloseHandle(g_hMachineGuard);
    if (g_hGuardNamespace) ClosePrivateNamespace(g_hGuardNamespace, 0);
    if (g_hGuardBoundary) DeleteBoundaryDescriptor(g_hGuardBoundary);
    g_hMachineGuard = g_hGuardNamespace = g_hGuardBoundary = NULL;
}

int HoldMachineGuard(void) {
    AdminsOnly sec;
    WCHAR wszName[64];
    char szName[64];
    int nResult = kGuardNone;

    ReleaseMachineGuard();
    if (!InitAdminsOnly(&sec)) {
        WriteSetupLogF(QX_LOG_GUARD_UNSECURED ", Err %u; going on without it.", (unsigned)GetLastError());
        return kGuardNone;
    }
    Widen(wszName, kNamespace);
    g_hGuardBoundary = CreateBoundaryDescriptorW(wszName, 0);
    if (g_hGuardBoundary && AddSIDToBoundaryDescriptor(&g_hGuardBoundary, sec.pAdmins)) {
        g_hGuardNamespace = CreatePrivateNamespaceW(&sec.sa, g_hGuardBoundary, wszName);
        if (!g_hGuardNamespace && GetLastError() == ERROR_ALREADY_EXISTS)
            g_hGuardNamespace = OpenPrivateNamespaceW(g_hGuardBoundary, wszName);
    }
    // Without a namespace of the administrators' (a system that has none, a
    // process that is not within it) the guard is a machine-wide name: anyone
    // can make an object under it, so its owner tells whose it is.
    BOOL bPrivate = g_hGuardNamespace != NULL;
    if (bPrivate) snprintf(szName, sizeof szName, "%s\\%s", kNamespace, kGuard);
    else snprintf(szName, sizeof szName, "%s", kGlobalGuard);
    Widen(wszName, szName);

    HANDLE h = CreateMutexW(&sec.sa, FALSE, wszName);
    DWORD dwErr = GetLastError();
    if (!h) {
        // Someone else's object keeps us out: it must not stop the installation.
        WriteSetupLogF("%s cannot be opened, Err %u; going on without it.", szName, (unsigned)dwErr);
    } else if (dwErr != ERROR_ALREADY_EXISTS) {
        g_hMachineGuard = h;
        nResult = kGuardHeld;
    } else if (bPrivate || IsAdminsObject(h)) {
        CloseHandle(h);
        nResult = kGuardTaken;
    } else {
        CloseHandle(h);
        WriteSetupLogF("%s was made by someone else; going on without it.", szName);
    }
    FreeAdminsOnly(&sec);
    if (nResult != kGuardHeld) ReleaseMachineGuard();
    return nResult;
}
