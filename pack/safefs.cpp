// The launcher's file-safety primitives. A path is opened as what stands
// there (FILE_FLAG_OPEN_REPARSE_POINT: a junction or a symbolic link is not
// followed), and a folder is held without FILE_SHARE_DELETE, which on Windows
// keeps anyone from renaming, deleting or replacing it while it is held.
#include "pack/safefs.h"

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

BOOL utl_DeleteEntry(const char *pszPath) {
    DWORD dwAttributes, dwLinks;
    // Attribute rights only where they may be had: a file whose own list
    // denies them can still go where its folder grants deletion.
    HANDLE h = OpenEntryToDelete(pszPath, FILE_WRITE_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) h = OpenEntryToDelete(pszPath, 0);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    BOOL bOk = utl_GetHandleInfo(h, &dwAttributes, &dwLinks);
    if (bOk && (dwAttributes & FILE_ATTRIBUTE_READONLY) && !(dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        ((dwAttributes & FILE_ATTRIBUTE_DIRECTORY) || dwLinks == 1)) {
        FILE_BASIC_INFO basic;
        memset(&basic, 0, sizeof basic);  // zero times: left as they are
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    }
    if (bOk) {
        FILE_DISPOSITION_INFO disposition;
        disposition.DeleteFile = TRUE;
        bOk = SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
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

// The bytes of an access list's entries.
static DWORD AceBytes(const ACL *pAcl) {
    const BYTE *p = (const BYTE *)pAcl + sizeof(ACL);
    DWORD n = 0;
    for (WORD i = 0; i < pAcl->AceCount; i++) {
        WORD wSize = ((const ACE_HEADER *)(p + n))->AceSize;
        if (wSize < sizeof(ACE_HEADER) || sizeof(ACL) + n + wSize > pAcl->AclSize) return 0;
        n += wSize;
    }
    return n;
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

// True when the folder held by h is the administrators' own exactly as the
// launcher makes it: owner Administrators, and the protected list, entry for entry.
static BOOL IsAdminsOwn(HANDLE h, const AdminSecurity *pSec) {
    DWORD sdBuf[256];
    SECURITY_DESCRIPTOR_CONTROL control;
    DWORD dwRevision;
    BOOL bPresent, bDefaulted;
    PACL pDacl = NULL;
    PSID pOwner = OwnerOf(h, sdBuf, sizeof sdBuf, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
    if (!pOwner || !EqualSid(pOwner, pSec->pAdmins)) return FALSE;
    if (!GetSecurityDescriptorControl(sdBuf, &control, &dwRevision) || !(control & SE_DACL_PROTECTED)) return FALSE;
    if (!GetSecurityDescriptorDacl(sdBuf, &bPresent, &pDacl, &bDefaulted) || !bPresent || !pDacl) return FALSE;
    const ACL *pOurs = (const ACL *)pSec->aclBuf;
    DWORD n = AceBytes(pOurs);
    return pDacl->AceCount == pOurs->AceCount && n != 0 && AceBytes(pDacl) == n &&
           memcmp((const BYTE *)pDacl + sizeof(ACL), (const BYTE *)pOurs + sizeof(ACL), n) == 0;
}

// True when the process may make the administrators the owner of what it
// makes: its token holds the Administrators group enabled and usable as an
// owner (SE_GROUP_OWNER); a group that is merely enabled is refused as owner.
static BOOL CanMakeAdminsOwn(const AdminSecurity *pSec) {
    HANDLE hToken;
    DWORD cb = 0;
    BOOL bCan = FALSE;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken)) return FALSE;
    GetTokenInformation(hToken, TokenGroups, NULL, 0, &cb);
    TOKEN_GROUPS *pGroups = (TOKEN_GROUPS *)malloc(cb ? cb : 1);
    if (pGroups && GetTokenInformation(hToken, TokenGroups, pGroups, cb, &cb)) {
        for (DWORD i = 0; i < pGroups->GroupCount && !bCan; i++)
            bCan = (pGroups->Groups[i].Attributes & (SE_GROUP_ENABLED | SE_GROUP_OWNER)) ==
                       (SE_GROUP_ENABLED | SE_GROUP_OWNER) &&
                   EqualSid(pGroups->Groups[i].Sid, pSec->pAdmins);
    }
    free(pGroups);
    CloseHandle(hToken);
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

// Moves what stands at pszPath (a folder, a link, a file: the entry itself,
// never what a link points to) to a new name beside it.
static BOOL MoveAside(const char *pszPath) {
    char szAside[MAX_PATH];
    for (DWORD dwTry = 0; dwTry < 4; dwTry++) {
        int n = snprintf(szAside, sizeof szAside, "%s.%08x", pszPath, (unsigned)(GetTickCount() + dwTry));
        if (n <= 0 || n >= (int)sizeof szAside) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return FALSE;
        }
        if (MoveFileExA(pszPath, szAside, 0)) return TRUE;
        DWORD dwErr = GetLastError();
        if (dwErr == ERROR_FILE_NOT_FOUND || dwErr == ERROR_PATH_NOT_FOUND) return TRUE;  // gone meanwhile
        if (dwErr != ERROR_ALREADY_EXISTS && dwErr != ERROR_FILE_EXISTS) return FALSE;
    }
    return FALSE;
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
static HANDLE HoldAdmins(const char *pszDir, AdminSecurity *pSec, BOOL *pbReused, const char **ppszWhy) {
    for (int nRound = 0; nRound < 3; nRound++) {
        HANDLE h;
        BOOL bExists;
        Found found = OpenAsIs(pszDir, kCheckAccess, &h);
        if (found == kRealDir && IsAdminsOwn(h, pSec)) {
            *pbReused = TRUE;
            return h;
        }
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (found == kFailed) {
            *ppszWhy = "cannot be opened";
            return INVALID_HANDLE_VALUE;
        }
        if (found != kMissing && !MoveAside(pszDir)) {
            *ppszWhy = "is someone else's and cannot be moved aside";
            return INVALID_HANDLE_VALUE;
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

HANDLE utl_HoldAdminDir(const char *pszDir, BOOL bMustOwn, BOOL *pbReused, const char **ppszWhy) {
    AdminSecurity sec;
    HANDLE h = INVALID_HANDLE_VALUE;
    *pbReused = FALSE;
    if (!InitAdminSecurity(&sec)) {
        *ppszWhy = "cannot be secured";
        return bMustOwn ? INVALID_HANDLE_VALUE : HoldPlain(pszDir, ppszWhy);
    }
    if (CanMakeAdminsOwn(&sec)) {
        h = HoldAdmins(pszDir, &sec, pbReused, ppszWhy);
    } else if (!bMustOwn) {
        h = HoldPlain(pszDir, ppszWhy);
    } else {
        *ppszWhy = "cannot be made the administrators' own: the token may not make Administrators the owner";
        SetLastError(ERROR_INVALID_OWNER);
    }
    FreeAdminSecurity(&sec);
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
