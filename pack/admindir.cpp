// Folders the launcher works in while it runs elevated. A folder is opened as
// what stands at its path (FILE_FLAG_OPEN_REPARSE_POINT: a junction or a
// symbolic link is not followed) and held without FILE_SHARE_DELETE, which on
// Windows keeps anyone from renaming, deleting or replacing it while it is held.
#include "pack/admindir.h"

#include "pack/fileutil.h"

static const DWORD kHoldShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
static const DWORD kPlainAccess = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
static const DWORD kOwnerAccess = kPlainAccess | READ_CONTROL | WRITE_DAC | WRITE_OWNER;

enum Found { kMissing, kRealDir, kLink, kNotDir, kFailed };

// Opens what stands at pszPath itself; *phDir is open only for kRealDir.
static Found OpenAsIs(const char *pszPath, DWORD dwAccess, HANDLE *phDir) {
    DWORD dwAttributes, dwLinks;
    HANDLE h = CreateFileA(pszPath, dwAccess, kHoldShare, NULL, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    *phDir = INVALID_HANDLE_VALUE;
    if (h == INVALID_HANDLE_VALUE) {
        DWORD dwErr = GetLastError();
        return dwErr == ERROR_FILE_NOT_FOUND || dwErr == ERROR_PATH_NOT_FOUND ? kMissing : kFailed;
    }
    Found found = kFailed;
    if (utl_GetHandleInfo(h, &dwAttributes, &dwLinks)) {
        if (dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) found = kLink;
        else if (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) found = kRealDir;
        else found = kNotDir;
    }
    if (found == kRealDir) {
        *phDir = h;
    } else {
        DWORD dwErr = found == kNotDir ? ERROR_DIRECTORY : GetLastError();
        CloseHandle(h);
        SetLastError(dwErr);
    }
    return found;
}

HANDLE utl_HoldRealDir(const char *pszDir) {
    HANDLE h;
    OpenAsIs(pszDir, kPlainAccess, &h);
    return h;
}

// Holds pszDir with dwAccess; a missing folder is made with psa, a link in its
// place removed first. Someone who keeps putting links back makes it fail.
static HANDLE Hold(const char *pszDir, DWORD dwAccess, LPSECURITY_ATTRIBUTES psa, const char **ppszWhy) {
    for (int nRound = 0; nRound < 3; nRound++) {
        HANDLE h;
        Found found = OpenAsIs(pszDir, dwAccess, &h);
        if (found == kRealDir) return h;
        if (found == kNotDir || found == kFailed) {
            *ppszWhy = found == kNotDir ? "is not a folder" : "cannot be opened";
            return INVALID_HANDLE_VALUE;
        }
        // A link goes, never what it points to; a real folder takes its place.
        if (found == kLink && !utl_DeleteEntry(pszDir)) {
            *ppszWhy = "is a link that cannot be removed";
            return INVALID_HANDLE_VALUE;
        }
        if (!CreateDirectoryA(pszDir, psa) && GetLastError() != ERROR_ALREADY_EXISTS) {
            *ppszWhy = "cannot be created";
            return INVALID_HANDLE_VALUE;
        }
    }
    *ppszWhy = "keeps changing";
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
}

HANDLE utl_HoldDir(const char *pszDir, const char **ppszWhy) { return Hold(pszDir, kPlainAccess, NULL, ppszWhy); }

// The administrators' own: owner Administrators, a protected list of three
// inheritable entries.
struct AdminSecurity {
    SECURITY_DESCRIPTOR sd;
    SECURITY_ATTRIBUTES sa;
    PSID pAdmins, pSystem, pUsers;
    DWORD aclBuf[64];  // DWORD-aligned room for the three entries
};

static void FreeAdminSecurity(AdminSecurity *p) {
    if (p->pAdmins) FreeSid(p->pAdmins);
    if (p->pSystem) FreeSid(p->pSystem);
    if (p->pUsers) FreeSid(p->pUsers);
}

static BOOL InitAdminSecurity(AdminSecurity *p) {
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PACL pAcl = (PACL)p->aclBuf;
    const DWORD dwInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    memset(p, 0, sizeof *p);
    BOOL bOk = AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0,
                                        0, 0, 0, &p->pAdmins) &&
               AllocateAndInitializeSid(&ntAuthority, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0,
                                        &p->pSystem) &&
               AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 0, 0, 0,
                                        0, 0, 0, &p->pUsers) &&
               InitializeAcl(pAcl, sizeof p->aclBuf, ACL_REVISION) &&
               AddAccessAllowedAceEx(pAcl, ACL_REVISION, dwInherit, FILE_ALL_ACCESS, p->pSystem) &&
               AddAccessAllowedAceEx(pAcl, ACL_REVISION, dwInherit, FILE_ALL_ACCESS, p->pAdmins) &&
               AddAccessAllowedAceEx(pAcl, ACL_REVISION, dwInherit, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE,
                                     p->pUsers) &&
               InitializeSecurityDescriptor(&p->sd, SECURITY_DESCRIPTOR_REVISION) &&
               SetSecurityDescriptorOwner(&p->sd, p->pAdmins, FALSE) &&
               SetSecurityDescriptorDacl(&p->sd, TRUE, pAcl, FALSE) &&
               SetSecurityDescriptorControl(&p->sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    p->sa.nLength = sizeof p->sa;
    p->sa.lpSecurityDescriptor = &p->sd;
    p->sa.bInheritHandle = FALSE;
    if (!bOk) FreeAdminSecurity(p);
    return bOk;
}

HANDLE utl_HoldAdminDir(const char *pszDir, BOOL bMustOwn, const char **ppszWhy) {
    AdminSecurity sec;
    HANDLE h = INVALID_HANDLE_VALUE;
    if (InitAdminSecurity(&sec)) {
        h = Hold(pszDir, kOwnerAccess, &sec.sa, ppszWhy);
        // Made or found: either way it gets its owner and access list now,
        // through the handle held (setting them by name could follow a link
        // put in its place meanwhile). This revokes what a former owner could
        // do in it; it does not touch what is inside.
        if (h != INVALID_HANDLE_VALUE &&
            !SetKernelObjectSecurity(h, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &sec.sd)) {
            DWORD dwErr = GetLastError();
            CloseHandle(h);
            SetLastError(dwErr);
            h = INVALID_HANDLE_VALUE;
            *ppszWhy = "cannot be taken over";
        }
        FreeAdminSecurity(&sec);
    } else {
        *ppszWhy = "cannot be secured";
    }
    if (h == INVALID_HANDLE_VALUE && !bMustOwn) h = Hold(pszDir, kPlainAccess, NULL, ppszWhy);
    return h;
}
