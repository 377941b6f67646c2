// The launcher's file-safety primitives. A path is opened as what stands
// there (FILE_FLAG_OPEN_REPARSE_POINT: a junction or a symbolic link is not
// followed), and a folder is held without FILE_SHARE_DELETE, which on Windows
// keeps anyone from renaming, deleting or replacing it while it is held.
#include "fs/safefs.h"

#include <stdio.h>
#include <stdlib.h>

#ifndef FILE_CREATE
#define FILE_CREATE 0x00000002
#endif
#ifndef FILE_DIRECTORY_FILE
#define FILE_DIRECTORY_FILE 0x00000001
#endif
#ifndef FILE_SYNCHRONOUS_IO_NONALERT
#define FILE_SYNCHRONOUS_IO_NONALERT 0x00000020
#endif
#ifndef FILE_OPEN_REPARSE_POINT
#define FILE_OPEN_REPARSE_POINT 0x00200000
#endif
#ifndef OBJ_CASE_INSENSITIVE
#define OBJ_CASE_INSENSITIVE 0x00000040
#endif
#ifndef STATUS_OBJECT_NAME_COLLISION
#define STATUS_OBJECT_NAME_COLLISION ((NTSTATUS)0xC0000035L)
#endif

static const DWORD kHoldShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
static const DWORD kPlainAccess = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
static const DWORD kCheckAccess = kPlainAccess | READ_CONTROL;

BOOL utl_GetHandleInfo(HANDLE h, DWORD *pdwAttributes, DWORD *pdwLinks) {
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard))
        return FALSE;
    *pdwAttributes = basic.FileAttributes;
    *pdwLinks = standard.NumberOfLinks;
    return TRUE;
}

BOOL utl_IsSingleFile(HANDLE h) {
    DWORD dwAttributes, dwLinks;
    return utl_GetHandleInfo(h, &dwAttributes, &dwLinks) &&
           !(dwAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) &&
           dwLinks == 1;
}

BOOL utl_GetHandleSize(HANDLE h, DWORD *pdwHigh, DWORD *pdwLow) {
    FILE_STANDARD_INFO standard;
    if (!GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) return FALSE;
    *pdwHigh = (DWORD)((ULONGLONG)standard.EndOfFile.QuadPart >> 32);
    *pdwLow = (DWORD)standard.EndOfFile.QuadPart;
    return TRUE;
}

void utl_CloseKeepError(HANDLE h) {
    DWORD dwErr = GetLastError();
    CloseHandle(h);
    SetLastError(dwErr);
}

// The entry itself, whatever it is; others may go on using it meanwhile.
static HANDLE OpenEntryToDelete(const char *pszPath, DWORD dwAccess) {
    return CreateFileA(pszPath, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE | dwAccess,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
}

static BOOL MoveBeside(const char *pszPath, char *pszAside);

static BOOL MarkDeletedOnClose(HANDLE h) {
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
}

// Opens the entry at pszPath itself for deletion, its read-only attribute
// cleared where that may be done (a file with other names keeps it).
static HANDLE OpenToDelete(const char *pszPath, DWORD *pdwAttributes) {
    DWORD dwLinks;
    // Attribute rights only where they may be had: a file whose own list
    // denies them can still go where its folder grants deletion.
    HANDLE h = OpenEntryToDelete(pszPath, FILE_WRITE_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) h = OpenEntryToDelete(pszPath, 0);
    if (h == INVALID_HANDLE_VALUE) return h;
    if (!utl_GetHandleInfo(h, pdwAttributes, &dwLinks)) {
        utl_CloseKeepError(h);
        return INVALID_HANDLE_VALUE;
    }
    if ((*pdwAttributes & FILE_ATTRIBUTE_READONLY) && !(*pdwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        ((*pdwAttributes & FILE_ATTRIBUTE_DIRECTORY) || dwLinks == 1)) {
        FILE_BASIC_INFO basic;
        memset(&basic, 0, sizeof basic);  // zero times: left as they are
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    }
    return h;
}

// POSIX semantics (Windows 10 1709 and later, NTFS): the name goes when the
// handle closes even while someone else holds the file open, so a new file
// can take it at once. Where they are not known, a plain deletion leaves the
// name taken ("delete pending") until the last handle on the file closes, so
// a file first goes to a random name beside itself, which stays taken
// instead, and is deleted under that name.
BOOL utl_DeleteEntry(const char *pszPath) {
    DWORD dwAttributes;
    HANDLE h = OpenToDelete(pszPath, &dwAttributes);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    FILE_DISPOSITION_INFO_EX posix;
    posix.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
    BOOL bOk = SetFileInformationByHandle(h, FileDispositionInfoEx, &posix, sizeof posix);
    DWORD dwErr = bOk ? ERROR_SUCCESS : GetLastError();
    if (dwErr == ERROR_INVALID_PARAMETER || dwErr == ERROR_NOT_SUPPORTED || dwErr == ERROR_INVALID_FUNCTION) {
        char szAside[MAX_PATH];
        if (!(dwAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
            MoveBeside(pszPath, szAside) && szAside[0]) {
            CloseHandle(h);
            h = OpenToDelete(szAside, &dwAttributes);
            if (h == INVALID_HANDLE_VALUE) return FALSE;
        }
        bOk = MarkDeletedOnClose(h);
    }
    utl_CloseKeepError(h);
    return bOk;
}

enum Found { kMissing, kRealDir, kLink, kNotDir, kFailed };

// Opens what stands at pszPath itself; *ph stays open for kRealDir and kLink.
static Found OpenAsIs(const char *pszPath, DWORD dwAccess, HANDLE *ph) {
    DWORD dwAttributes, dwLinks;
    HANDLE h = CreateFileA(pszPath, dwAccess, kHoldShare, NULL, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    *ph = INVALID_HANDLE_VALUE;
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
    if (found == kRealDir || found == kLink) {
        *ph = h;
    } else {
        if (found == kNotDir) SetLastError(ERROR_DIRECTORY);
        utl_CloseKeepError(h);
    }
    return found;
}

HANDLE utl_HoldRealDir(const char *pszDir) {
    HANDLE h;
    Found found = OpenAsIs(pszDir, kPlainAccess, &h);
    if (found == kLink) {
        CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
    return h;
}

// The well-known SIDs and the administrators' own descriptor: owner
// Administrators, a protected list of three inheritable entries.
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

// The owner of what h stands for, as a SID in pBuf.
static PSID OwnerOf(HANDLE h, DWORD *pBuf, DWORD cbBuf, SECURITY_INFORMATION si) {
    DWORD cbNeeded = 0;
    PSID pOwner = NULL;
    BOOL bDefaulted;
    if (!GetKernelObjectSecurity(h, si, pBuf, cbBuf, &cbNeeded) ||
        !GetSecurityDescriptorOwner(pBuf, &pOwner, &bDefaulted))
        return NULL;
    return pOwner;
}

#ifndef FILE_WRITE_EA
#define FILE_WRITE_EA 0x00000010u
#endif
#ifndef FILE_DELETE_CHILD
#define FILE_DELETE_CHILD 0x00000040u
#endif
#ifndef ACCESS_SYSTEM_SECURITY
#define ACCESS_SYSTEM_SECURITY 0x01000000u
#endif
#ifndef GENERIC_WRITE
#define GENERIC_WRITE 0x40000000u
#endif

// Rights that let their holder change a folder or anything in it: write or
// append (add files and folders), extended attributes, delete the folder or
// its children, attributes, the list, the owner, the audit list; the generic
// ones that map to any of them (GENERIC_WRITE to FILE_GENERIC_WRITE,
// GENERIC_ALL to FILE_ALL_ACCESS); MAXIMUM_ALLOWED, which means whatever is
// possible.
static const DWORD kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                   FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | ACCESS_SYSTEM_SECURITY |
                                   MAXIMUM_ALLOWED | GENERIC_WRITE | GENERIC_ALL;

// Entry types besides ACCESS_ALLOWED_ACE_TYPE.
enum { kDeniedAce = 1, kDeniedObjectAce = 6, kAllowedCallbackAce = 9, kDeniedCallbackAce = 0xA, kDeniedCallbackObjectAce = 0xC };

// True when pSid is S-1-<authority>-<sub...> (nSubs sub-authorities).
static BOOL SidIs(const BYTE *pSid, DWORD cbMax, BYTE authority, BYTE nSubs, const DWORD *pSubs) {
    if (cbMax < 8u + 4u * nSubs || pSid[0] != 1 || pSid[1] != nSubs) return FALSE;
    for (int i = 2; i < 7; i++)
        if (pSid[i]) return FALSE;
    if (pSid[7] != authority) return FALSE;
    for (BYTE i = 0; i < nSubs; i++) {
        DWORD dw;
        memcpy(&dw, pSid + 8 + 4 * i, 4);
        if (dw != pSubs[i]) return FALSE;
    }
    return TRUE;
}

static const DWORD kAdminsSubs[] = {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS};
static const DWORD kSystemSubs[] = {SECURITY_LOCAL_SYSTEM_RID};
static const DWORD kTrustedInstallerSubs[] = {80, 956008885u, 3418522649u, 1831038044u, 1853292631u, 2271478464u};
static const DWORD kCreatorOwnerSubs[] = {0};
static const DWORD kOwnerRightsSubs[] = {4};

static BOOL IsAdminsOrSystem(const BYTE *pSid, DWORD cbMax) {
    return SidIs(pSid, cbMax, 5, 2, kAdminsSubs) || SidIs(pSid, cbMax, 5, 1, kSystemSubs);
}

// Those an entry may give change rights to without making the folder anyone
// else's: Administrators and SYSTEM; TrustedInstaller, the account of the
// system's own servicing, which only SYSTEM can run as; CREATOR OWNER, which
// only what is made inside gets, and only for its maker, who must already be
// allowed to make it; OWNER RIGHTS, the owner, who is Administrators or SYSTEM.
// CREATOR GROUP is not among them: the maker's primary group is often every user.
static BOOL IsTrusted(const BYTE *pSid, DWORD cbMax) {
    return IsAdminsOrSystem(pSid, cbMax) || SidIs(pSid, cbMax, 5, 6, kTrustedInstallerSubs) ||
           SidIs(pSid, cbMax, 3, 1, kCreatorOwnerSubs) || SidIs(pSid, cbMax, 3, 1, kOwnerRightsSubs);
}

BOOL utl_IsAdminsOwnSd(PSECURITY_DESCRIPTOR pSd) {
    PSID pOwner = NULL;
    PACL pDacl = NULL;
    BOOL bDefaulted = FALSE, bPresent = FALSE;
    if (!pSd || !GetSecurityDescriptorOwner(pSd, &pOwner, &bDefaulted) || !pOwner ||
        !IsAdminsOrSystem((const BYTE *)pOwner, 8 + 4 * 2))
        return FALSE;
    // No list, or a NULL one, lets everyone do everything.
    if (!GetSecurityDescriptorDacl(pSd, &bPresent, &pDacl, &bDefaulted) || !bPresent || !pDacl) return FALSE;
    const BYTE *p = (const BYTE *)pDacl + sizeof(ACL);
    DWORD cbLeft = pDacl->AclSize >= sizeof(ACL) ? pDacl->AclSize - (DWORD)sizeof(ACL) : 0;
    for (WORD i = 0; i < pDacl->AceCount; i++) {
        ACE_HEADER header;
        DWORD dwMask;
        if (cbLeft < sizeof header + sizeof dwMask) return FALSE;
        memcpy(&header, p, sizeof header);
        if (header.AceSize < sizeof header + sizeof dwMask || header.AceSize > cbLeft) return FALSE;
        memcpy(&dwMask, p + sizeof header, sizeof dwMask);
        // Every entry counts, the folder's own and those only what is made
        // inside would inherit alike. A denial is not weighed against the
        // allowances: it can only take rights away, and leaving it out can
        // only call a folder someone else's that is not.
        switch (header.AceType) {
        case kDeniedAce:
        case kDeniedObjectAce:
        case kDeniedCallbackAce:
        case kDeniedCallbackObjectAce:
            break;
        case ACCESS_ALLOWED_ACE_TYPE:
        case kAllowedCallbackAce:  // the SID where a plain entry has it
            if ((dwMask & kChangeRights) &&
                !IsTrusted(p + sizeof header + sizeof dwMask, header.AceSize - (DWORD)(sizeof header + sizeof dwMask)))
                return FALSE;
            break;
        default:  // an allowance for whom this does not read: it must grant nothing that changes
            if (dwMask & kChangeRights) return FALSE;
            break;
        }
        p += header.AceSize;
        cbLeft -= header.AceSize;
    }
    return TRUE;
}

// True when the folder held by h is the administrators' own (utl_IsAdminsOwnSd).
static BOOL IsAdminsOwn(HANDLE h) {
    DWORD sdBuf[1024];
    DWORD cbNeeded = 0;
    if (!GetKernelObjectSecurity(h, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, sdBuf, sizeof sdBuf,
                                 &cbNeeded))
        return FALSE;
    return utl_IsAdminsOwnSd(sdBuf);
}

// True when the process may make the administrators the owner of what it
// makes: its token holds the Administrators group enabled and usable as an
// owner (SE_GROUP_OWNER); a group that is merely enabled is refused as owner.
TOKEN_GROUPS *utl_ReadTokenGroups(int *pnFailure) {
    HANDLE hToken;
    DWORD cb = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken)) {
        *pnFailure = kTokenNotOpened;
        return NULL;
    }
    GetTokenInformation(hToken, TokenGroups, NULL, 0, &cb);
    TOKEN_GROUPS *pGroups = (TOKEN_GROUPS *)malloc(cb ? cb : 1);
    if (!pGroups) {
        *pnFailure = kTokenNoMemory;
    } else if (!GetTokenInformation(hToken, TokenGroups, pGroups, cb, &cb)) {
        *pnFailure = kTokenNotQueried;
        free(pGroups);
        pGroups = NULL;
    }
    utl_CloseKeepError(hToken);
    return pGroups;
}

BOOL utl_HasGroup(const TOKEN_GROUPS *pGroups, PSID pSid, DWORD dwAttributes) {
    for (DWORD i = 0; i < pGroups->GroupCount; i++)
        if ((pGroups->Groups[i].Attributes & dwAttributes) == dwAttributes && EqualSid(pGroups->Groups[i].Sid, pSid))
            return TRUE;
    return FALSE;
}

static BOOL CanMakeAdminsOwn(const AdminSecurity *pSec) {
    int nFailure;
    TOKEN_GROUPS *pGroups = utl_ReadTokenGroups(&nFailure);
    BOOL bCan = pGroups && utl_HasGroup(pGroups, pSec->pAdmins, SE_GROUP_ENABLED | SE_GROUP_OWNER);
    free(pGroups);
    return bCan;
}

typedef NTSTATUS(NTAPI *PFN_NtCreateFile)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                          ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
typedef ULONG(NTAPI *PFN_RtlNtStatusToDosError)(NTSTATUS);
typedef NTSTATUS(NTAPI *PFN_NtAreMappedFilesTheSame)(PVOID, PVOID);

static FARPROC NtdllProc(const char *pszName) {
    HMODULE hNtdll = GetModuleHandleA("ntdll.dll");  // always loaded
    return hNtdll ? GetProcAddress(hNtdll, pszName) : NULL;
}

// Makes the folder pszDir with the descriptor of psa and returns it held, from
// the same call: nobody can put another folder in its place in between.
// *pbExists tells a name already taken.
static HANDLE MakeHeldDir(const char *pszDir, LPSECURITY_ATTRIBUTES psa, BOOL *pbExists) {
    PFN_NtCreateFile pfnCreate = (PFN_NtCreateFile)(void *)NtdllProc("NtCreateFile");
    PFN_RtlNtStatusToDosError pfnError = (PFN_RtlNtStatusToDosError)(void *)NtdllProc("RtlNtStatusToDosError");
    WCHAR wszPath[MAX_PATH + 8];
    static const char kPrefix[] = "\\??\\";
    size_t nPrefix = sizeof kPrefix - 1, nPath = strlen(pszDir);
    *pbExists = FALSE;
    if (!pfnCreate || !pfnError) return INVALID_HANDLE_VALUE;
    if (nPrefix + nPath >= MAX_PATH + 8) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    // The launcher's folders have plain ASCII names.
    for (size_t i = 0; i < nPrefix; i++) wszPath[i] = (WCHAR)kPrefix[i];
    for (size_t i = 0; i < nPath; i++) {
        if ((BYTE)pszDir[i] >= 0x80) {
            SetLastError(ERROR_INVALID_NAME);
            return INVALID_HANDLE_VALUE;
        }
        wszPath[nPrefix + i] = (WCHAR)pszDir[i];
    }
    UNICODE_STRING name;
    name.Buffer = wszPath;
    name.Length = (USHORT)((nPrefix + nPath) * sizeof(WCHAR));
    name.MaximumLength = name.Length;
    OBJECT_ATTRIBUTES oa;
    memset(&oa, 0, sizeof oa);
    oa.Length = sizeof oa;
    oa.ObjectName = &name;
    oa.Attributes = OBJ_CASE_INSENSITIVE;
    oa.SecurityDescriptor = psa ? psa->lpSecurityDescriptor : NULL;
    IO_STATUS_BLOCK iosb;
    HANDLE h = INVALID_HANDLE_VALUE;
    NTSTATUS status = pfnCreate(&h, kCheckAccess, &oa, &iosb, NULL, FILE_ATTRIBUTE_NORMAL, kHoldShare, FILE_CREATE,
                                FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, NULL, 0);
    if (status >= 0 && h && h != INVALID_HANDLE_VALUE) return h;
    *pbExists = status == STATUS_OBJECT_NAME_COLLISION;
    SetLastError(pfnError(status));
    return INVALID_HANDLE_VALUE;
}

BOOL utl_Random(void *pBuf, DWORD cb) { return SystemFunction036(pBuf, cb) ? TRUE : FALSE; }

// pszBase + "." + 16 random hexadecimal digits in pszOut (MAX_PATH bytes).
static BOOL RandomName(char *pszOut, const char *pszBase) {
    DWORD dw[2];
    if (!utl_Random(dw, sizeof dw)) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    int n = snprintf(pszOut, MAX_PATH, "%s.%08x%08x", pszBase, (unsigned)dw[0], (unsigned)dw[1]);
    if (n <= 0 || n >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    return TRUE;
}

// Tries for a name that is free: 64 random bits each, so only someone who
// fills the folder with names can make them all fail.
enum { kAsideTries = 16 };

static BOOL IsGone(DWORD dwErr) { return dwErr == ERROR_FILE_NOT_FOUND || dwErr == ERROR_PATH_NOT_FOUND; }

// Moves what stands at pszPath (a folder, a link, a file: the entry itself,
// never what a link points to; the move opens it for DELETE only, so a list
// that denies reading it does not stop it) to "<pszPath>.<random>" beside it.
// pszAside gets the new name, or stays empty when the entry went meanwhile.
static BOOL MoveBeside(const char *pszPath, char *pszAside) {
    for (int nTry = 0; nTry < kAsideTries; nTry++) {
        if (!RandomName(pszAside, pszPath)) break;
        if (MoveFileExA(pszPath, pszAside, 0)) return TRUE;
        DWORD dwErr = GetLastError();
        if (IsGone(dwErr)) {
            pszAside[0] = 0;
            return TRUE;
        }
        if (dwErr != ERROR_ALREADY_EXISTS && dwErr != ERROR_FILE_EXISTS) break;
    }
    pszAside[0] = 0;
    return FALSE;
}

// Moves what stands at pszPath into a new folder of the administrators' own,
// "<pszPath>.<random>", made for it: a later run knows such a folder for one
// of the launcher's by its owner and list, which nobody else can give a
// folder. pszAside gets that folder's name; empty when nothing was moved.
static BOOL MoveIntoHolder(const char *pszPath, AdminSecurity *pSec, char *pszAside) {
    char szTo[MAX_PATH];
    const char *pszName = strrchr(pszPath, '\\');
    pszName = pszName ? pszName + 1 : pszPath;
    for (int nTry = 0; nTry < kAsideTries; nTry++) {
        BOOL bExists;
        if (!RandomName(pszAside, pszPath)) break;
        HANDLE hHolder = MakeHeldDir(pszAside, &pSec->sa, &bExists);
        if (hHolder == INVALID_HANDLE_VALUE) {
            if (bExists) continue;
            break;
        }
        int n = snprintf(szTo, sizeof szTo, "%s\\%s", pszAside, pszName);
        BOOL bMoved = n > 0 && n < (int)sizeof szTo && MoveFileExA(pszPath, szTo, 0);
        DWORD dwErr = n > 0 && n < (int)sizeof szTo ? GetLastError() : ERROR_FILENAME_EXCED_RANGE;
        CloseHandle(hHolder);
        if (bMoved) return TRUE;
        utl_DeleteEntry(pszAside);  // still empty
        pszAside[0] = 0;
        SetLastError(dwErr);
        return IsGone(dwErr);
    }
    pszAside[0] = 0;
    return FALSE;
}

HANDLE utl_MakeAdminDir(const char *pszDir, BOOL *pbExists) {
    AdminSecurity sec;
    *pbExists = FALSE;
    if (!InitAdminSecurity(&sec)) return INVALID_HANDLE_VALUE;
    HANDLE h = INVALID_HANDLE_VALUE;
    if (CanMakeAdminsOwn(&sec)) h = MakeHeldDir(pszDir, &sec.sa, pbExists);
    else SetLastError(ERROR_INVALID_OWNER);
    FreeAdminSecurity(&sec);
    return h;
}

HANDLE utl_HoldAdminsOwnDir(const char *pszDir) {
    HANDLE h;
    Found found = OpenAsIs(pszDir, kCheckAccess, &h);
    if (found == kRealDir && IsAdminsOwn(h)) return h;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return INVALID_HANDLE_VALUE;
}

// Holds pszDir as a plain folder: a real one found there, else one made with
// default security; a link in its place is removed first. For processes that
// cannot make the administrators' own.
static HANDLE HoldPlain(const char *pszDir, const char **ppszWhy) {
    for (int nRound = 0; nRound < 3; nRound++) {
        HANDLE h;
        Found found = OpenAsIs(pszDir, kPlainAccess, &h);
        if (found == kRealDir) return h;
        if (found == kNotDir || found == kFailed) {
            *ppszWhy = found == kNotDir ? "is not a folder" : "cannot be opened";
            return INVALID_HANDLE_VALUE;
        }
        if (found == kLink) {
            CloseHandle(h);
            if (!utl_DeleteEntry(pszDir)) {
                *ppszWhy = "is a link that cannot be removed";
                return INVALID_HANDLE_VALUE;
            }
        }
        if (!CreateDirectoryA(pszDir, NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
            *ppszWhy = "cannot be created";
            return INVALID_HANDLE_VALUE;
        }
    }
    *ppszWhy = "keeps changing";
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
}

// Someone who keeps putting things back under the name makes it fail.
static HANDLE HoldAdmins(const char *pszDir, AdminSecurity *pSec, BOOL bKeepAside, char *pszAside, BOOL *pbReused,
                         const char **ppszWhy) {
    for (int nRound = 0; nRound < 3; nRound++) {
        HANDLE h;
        BOOL bExists;
        Found found = OpenAsIs(pszDir, kCheckAccess, &h);
        // A list that denies the administrators reading it is not theirs:
        // moved aside like any other.
        if (found == kFailed && GetLastError() == ERROR_ACCESS_DENIED) found = kNotDir;
        if (found == kRealDir && IsAdminsOwn(h)) {
            *pbReused = TRUE;
            return h;
        }
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (found == kFailed) {
            *ppszWhy = "cannot be opened";
            return INVALID_HANDLE_VALUE;
        }
        if (found != kMissing) {
            // Only one entry is ever moved aside per call: what a later round
            // finds is someone putting things back, and fails.
            if (pszAside[0]) break;
            if (!(bKeepAside ? MoveBeside(pszDir, pszAside) : MoveIntoHolder(pszDir, pSec, pszAside))) {
                *ppszWhy = "is someone else's and cannot be moved aside";
                if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_ACCESS_DENIED);
                return INVALID_HANDLE_VALUE;
            }
        }
        h = MakeHeldDir(pszDir, &pSec->sa, &bExists);
        if (h != INVALID_HANDLE_VALUE) return h;
        if (!bExists) {
            *ppszWhy = "cannot be created";
            return INVALID_HANDLE_VALUE;
        }
    }
    *ppszWhy = "keeps changing";
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
}

HANDLE utl_HoldAdminDir(const char *pszDir, BOOL bMustOwn, BOOL bKeepAside, char *pszAside, BOOL *pbReused,
                        const char **ppszWhy) {
    AdminSecurity sec;
    char szAside[MAX_PATH];
    HANDLE h = INVALID_HANDLE_VALUE;
    *pbReused = FALSE;
    szAside[0] = 0;
    if (!InitAdminSecurity(&sec)) {
        *ppszWhy = "cannot be secured";
        h = bMustOwn ? INVALID_HANDLE_VALUE : HoldPlain(pszDir, ppszWhy);
    } else {
        if (CanMakeAdminsOwn(&sec)) {
            h = HoldAdmins(pszDir, &sec, bKeepAside, szAside, pbReused, ppszWhy);
        } else if (!bMustOwn) {
            h = HoldPlain(pszDir, ppszWhy);
        } else {
            *ppszWhy = "cannot be made the administrators' own: the token may not make Administrators the owner";
            SetLastError(ERROR_INVALID_OWNER);
        }
        FreeAdminSecurity(&sec);
    }
    if (pszAside) memcpy(pszAside, szAside, strlen(szAside) + 1);
    return h;
}

// True when the link held by h belongs to the administrators (or the system).
static BOOL IsAdminsLink(HANDLE h) {
    AdminSecurity sec;
    DWORD sdBuf[256];
    if (!InitAdminSecurity(&sec)) return FALSE;
    PSID pOwner = OwnerOf(h, sdBuf, sizeof sdBuf, OWNER_SECURITY_INFORMATION);
    BOOL bAdmins = pOwner && (EqualSid(pOwner, sec.pAdmins) || EqualSid(pOwner, sec.pSystem));
    FreeAdminSecurity(&sec);
    return bAdmins;
}

HANDLE utl_HoldSharedDir(const char *pszDir, const char **ppszWhy) {
    for (int nRound = 0; nRound < 3; nRound++) {
        HANDLE h;
        Found found = OpenAsIs(pszDir, kCheckAccess, &h);
        if (found == kRealDir) return h;
        if (found == kLink) {
            // An administrator's link (C:\tmp -> D:\tmp) is followed; it is
            // never deleted. Anyone else's could lead anywhere.
            BOOL bAdmins = IsAdminsLink(h);
            CloseHandle(h);
            if (!bAdmins) {
                *ppszWhy = "is a link of someone else's";
                SetLastError(ERROR_ACCESS_DENIED);
                return INVALID_HANDLE_VALUE;
            }
            DWORD dwAttributes, dwLinks;
            h = CreateFileA(pszDir, kPlainAccess, kHoldShare, NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
            if (h != INVALID_HANDLE_VALUE && utl_GetHandleInfo(h, &dwAttributes, &dwLinks) &&
                (dwAttributes & FILE_ATTRIBUTE_DIRECTORY))
                return h;
            if (h != INVALID_HANDLE_VALUE) utl_CloseKeepError(h);
            *ppszWhy = "is a link to no folder";
            return INVALID_HANDLE_VALUE;
        }
        if (found == kNotDir || found == kFailed) {
            *ppszWhy = found == kNotDir ? "is not a folder" : "cannot be opened";
            return INVALID_HANDLE_VALUE;
        }
        if (!CreateDirectoryA(pszDir, NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
            *ppszWhy = "cannot be created";
            return INVALID_HANDLE_VALUE;
        }
    }
    *ppszWhy = "keeps changing";
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
}

BOOL utl_GetOwnPath(char *pszOut) {
    memset(pszOut, 0, MAX_PATH);
    DWORD n = GetModuleFileNameA(NULL, pszOut, MAX_PATH);
    // A path cut to the buffer names another file: none is better.
    if (n == 0 || n >= MAX_PATH) {
        memset(pszOut, 0, MAX_PATH);
        return FALSE;
    }
    return TRUE;
}

BOOL utl_GetOwnPathW(WCHAR *pwszOut) {
    memset(pwszOut, 0, MAX_PATH * sizeof(WCHAR));
    // The Unicode path: the ANSI one has '?' for letters its code page lacks.
    DWORD n = GetModuleFileNameW(NULL, pwszOut, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        memset(pwszOut, 0, MAX_PATH * sizeof(WCHAR));
        return FALSE;
    }
    return TRUE;
}

// True when the file held by h is the one the running image was mapped from.
static BOOL IsRunningImage(HANDLE h) {
    PFN_NtAreMappedFilesTheSame pfnSame =
        (PFN_NtAreMappedFilesTheSame)(void *)NtdllProc("NtAreMappedFilesTheSame");
    if (!pfnSame) return FALSE;
    HANDLE hMap = CreateFileMappingA(h, NULL, PAGE_READONLY, 0, 0, NULL);
    if (!hMap) return FALSE;
    void *pView = MapViewOfFile(hMap, FILE_MAP_READ, 0, 0, 0);
    BOOL bSame = pView && pfnSame((PVOID)GetModuleHandleA(NULL), pView) == 0;
    if (pView) UnmapViewOfFile(pView);
    CloseHandle(hMap);
    return bSame;
}

HANDLE utl_OpenRunningImage(const WCHAR *pwszPath) {
    HANDLE h = CreateFileW(pwszPath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE || IsRunningImage(h)) return h;
    CloseHandle(h);
    SetLastError(ERROR_FILE_INVALID);
    return INVALID_HANDLE_VALUE;
}
