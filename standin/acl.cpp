// Security descriptors of files and folders: InitializeAcl and
// AddAccessAllowedAceEx lay out the access list as Windows does;
// SetKernelObjectSecurity applies one to a file (descriptor.cpp turns the
// owner and the allowed entries into the host's owner and mode bits), and
// GetKernelObjectSecurity reads a file's back.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

#include "standin/descriptor.h"
#include "standin/internal.h"

using namespace qx;

DWORD GetLengthSid(PSID pSid) {
    const SidBytes *s = static_cast<const SidBytes *>(pSid);
    return s ? 8u + 4u * s->SubAuthorityCount : 0;
}

BOOL InitializeAcl(PACL pAcl, DWORD nAclLength, DWORD dwAclRevision) {
    if (fault("InitializeAcl")) return FALSE;
    if (!pAcl || nAclLength < sizeof(ACL) || nAclLength > 0xFFFF || dwAclRevision != ACL_REVISION) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    memset(pAcl, 0, sizeof(ACL));
    pAcl->AclRevision = (BYTE)dwAclRevision;
    pAcl->AclSize = (WORD)nAclLength;
    return TRUE;
}

// The byte after the list's last entry.
static DWORD used_size(const ACL *pAcl) {
    DWORD used = sizeof(ACL);
    const BYTE *p = reinterpret_cast<const BYTE *>(pAcl);
    for (WORD i = 0; i < pAcl->AceCount; i++) used += reinterpret_cast<const ACE_HEADER *>(p + used)->AceSize;
    return used;
}

BOOL AddAccessAllowedAceEx(PACL pAcl, DWORD dwAceRevision, DWORD AceFlags, DWORD AccessMask, PSID pSid) {
    if (fault("AddAccessAllowedAceEx")) return FALSE;
    if (!pAcl || !pSid || dwAceRevision != ACL_REVISION || pAcl->AclRevision != ACL_REVISION) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD sid_len = GetLengthSid(pSid), ace_len = sizeof(ACE_HEADER) + sizeof(DWORD) + sid_len;
    DWORD used = used_size(pAcl);
    if (used + ace_len > pAcl->AclSize) {
        set_error(ERROR_ALLOTTED_SPACE_EXCEEDED);
        return FALSE;
    }
    BYTE *ace = reinterpret_cast<BYTE *>(pAcl) + used;
    ACE_HEADER h = {ACCESS_ALLOWED_ACE_TYPE, (BYTE)AceFlags, (WORD)ace_len};
    memcpy(ace, &h, sizeof h);
    memcpy(ace + sizeof h, &AccessMask, sizeof AccessMask);
    memcpy(ace + sizeof h + sizeof AccessMask, pSid, sid_len);
    pAcl->AceCount++;
    return TRUE;
}

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision) {
    if (!pSecurityDescriptor || dwRevision != SECURITY_DESCRIPTOR_REVISION) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    memset(pSecurityDescriptor, 0, sizeof(SECURITY_DESCRIPTOR));
    static_cast<SECURITY_DESCRIPTOR *>(pSecurityDescriptor)->Revision = (BYTE)dwRevision;
    return TRUE;
}

BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID pOwner, BOOL) {
    if (!pSecurityDescriptor) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    static_cast<SECURITY_DESCRIPTOR *>(pSecurityDescriptor)->Owner = pOwner;
    return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl, BOOL) {
    if (!pSecurityDescriptor) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SECURITY_DESCRIPTOR *sd = static_cast<SECURITY_DESCRIPTOR *>(pSecurityDescriptor);
    sd->Dacl = bDaclPresent ? pDacl : nullptr;
    sd->Control = (SECURITY_DESCRIPTOR_CONTROL)(bDaclPresent ? (sd->Control | SE_DACL_PRESENT)
                                                             : (sd->Control & ~SE_DACL_PRESENT));
    return TRUE;
}

BOOL SetSecurityDescriptorControl(PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                  SECURITY_DESCRIPTOR_CONTROL ControlBitsOfInterest,
                                  SECURITY_DESCRIPTOR_CONTROL ControlBitsToSet) {
    if (!pSecurityDescriptor || (ControlBitsOfInterest & ~SE_DACL_PROTECTED)) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SECURITY_DESCRIPTOR *sd = static_cast<SECURITY_DESCRIPTOR *>(pSecurityDescriptor);
    sd->Control = (SECURITY_DESCRIPTOR_CONTROL)((sd->Control & ~ControlBitsOfInterest) |
                                                (ControlBitsToSet & ControlBitsOfInterest));
    return TRUE;
}

BOOL SetKernelObjectSecurity(HANDLE Handle, SECURITY_INFORMATION SecurityInformation,
                             PSECURITY_DESCRIPTOR SecurityDescriptor) {
    const char *path = nullptr;
    int fd = handle_fd(Handle, &path);
    if (fault("SetKernelObjectSecurity", path)) return FALSE;
    if (fd < 0) return FALSE;
    DWORD err = apply_security(fd, SecurityInformation, static_cast<const SECURITY_DESCRIPTOR *>(SecurityDescriptor));
    if (err != ERROR_SUCCESS) {
        set_error(err);
        return FALSE;
    }
    return TRUE;
}

// ---- reading a file's security back ------------------------------------------
//
// The inverse of apply_security: the owner uid 0 is Administrators, and so is
// the process's own user when it is an administrator without being root (as
// apply_security makes it the owner); any other user u is S-1-5-21-0-0-0-u. A
// folder of the Administrators with exactly the mode that the launcher's
// descriptor gives (0775) reads back as that descriptor's protected list;
// anything else reads as an unprotected list of the owner's, the group's
// (SYSTEM) and the others' (Everyone) bits.

namespace {

typedef std::basic_string<BYTE> Bytes;

Bytes sid(BYTE authority, std::initializer_list<DWORD> subs) {
    Bytes b = {1, (BYTE)subs.size(), 0, 0, 0, 0, 0, authority};
    for (DWORD s : subs) b.append(reinterpret_cast<const BYTE *>(&s), sizeof s);
    return b;
}

Bytes ace(BYTE flags, DWORD mask, const Bytes &who) {
    ACE_HEADER h = {ACCESS_ALLOWED_ACE_TYPE, flags, (WORD)(sizeof h + sizeof mask + who.size())};
    Bytes b(reinterpret_cast<const BYTE *>(&h), sizeof h);
    b.append(reinterpret_cast<const BYTE *>(&mask), sizeof mask);
    return b + who;
}

Bytes acl(const Bytes &aces, WORD count) {
    ACL a = {ACL_REVISION, 0, (WORD)(sizeof(ACL) + aces.size()), count, 0};
    return Bytes(reinterpret_cast<const BYTE *>(&a), sizeof a) + aces;
}

// Access rights of three mode bits rwx.
DWORD rights_of(mode_t bits) {
    DWORD mask = 0;
    if (bits & 4) mask |= FILE_GENERIC_READ;
    if (bits & 2) mask |= FILE_GENERIC_WRITE;
    if (bits & 1) mask |= FILE_GENERIC_EXECUTE;
    return mask;
}

bool stands_for_administrators(uid_t uid) { return uid == 0 || (uid == geteuid() && process_is_admin()); }

}  // namespace

BOOL GetKernelObjectSecurity(HANDLE Handle, SECURITY_INFORMATION RequestedInformation,
                             PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD nLength, LPDWORD lpnLengthNeeded) {
    const char *path = nullptr;
    DWORD access = 0;
    uid_t object_owner = 0;
    bool admins_only = false;
    // A named event or mutex: its creator's user owns it; its list lets in
    // the administrators only, or everybody.
    bool named = named_object_security(Handle, &object_owner, &admins_only);
    int fd = named ? -1 : handle_fd(Handle, &path, &access);
    if (fault("GetKernelObjectSecurity", path)) return FALSE;
    if (named) access = GENERIC_ALL;
    else if (fd < 0) return FALSE;
    if (!lpnLengthNeeded || (RequestedInformation & ~(DWORD)(OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                                              DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION))) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Reading a descriptor needs READ_CONTROL, which every generic right holds;
    // the audit list needs a right the launcher never asks for.
    const DWORD kReads = READ_CONTROL | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED;
    if (!(access & kReads) || (RequestedInformation & SACL_SECURITY_INFORMATION)) {
        set_error(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    struct stat st;
    if (named) {
        memset(&st, 0, sizeof st);
        st.st_uid = object_owner;
        st.st_mode = admins_only ? 0660 : 0666;
    } else if (fstat(fd, &st) != 0) {  // a link opened as itself: the link's own status
        set_error(win_error(errno));
        return FALSE;
    }
    const Bytes admins = sid(5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS});
    const Bytes system = sid(5, {SECURITY_LOCAL_SYSTEM_RID});
    const Bytes users = sid(5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS});
    const Bytes everyone = sid(1, {0});
    bool admin_owner = stands_for_administrators(st.st_uid);
    Bytes owner = admin_owner ? admins : sid(5, {21, 0, 0, 0, (DWORD)st.st_uid});

    SECURITY_DESCRIPTOR_RELATIVE head = {SECURITY_DESCRIPTOR_REVISION, 0, SE_SELF_RELATIVE, 0, 0, 0, 0};
    Bytes body;
    DWORD at = sizeof head;
    if (RequestedInformation & OWNER_SECURITY_INFORMATION) {
        head.Owner = at + (DWORD)body.size();
        body += owner;
    }
    if (RequestedInformation & GROUP_SECURITY_INFORMATION) {
        head.Group = at + (DWORD)body.size();
        body += system;
    }
    if (RequestedInformation & DACL_SECURITY_INFORMATION) {
        head.Control |= SE_DACL_PRESENT;
        head.Dacl = at + (DWORD)body.size();
        if (admin_owner && (st.st_mode & 07777) == 0775) {
            const BYTE inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
            head.Control |= SE_DACL_PROTECTED;
            body += acl(ace(inherit, FILE_ALL_ACCESS, system) + ace(inherit, FILE_ALL_ACCESS, admins) +
                            ace(inherit, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, users),
                        3);
        } else {
            Bytes aces;
            WORD count = 0;
            const Bytes *who[3] = {&owner, &system, &everyone};
            for (int i = 0; i < 3; i++) {
                DWORD mask = rights_of((st.st_mode >> (6 - 3 * i)) & 7);
                if (!mask) continue;
                aces += ace(0, mask, *who[i]);
                count++;
            }
            body += acl(aces, count);
        }
    }
    DWORD need = at + (DWORD)body.size();
    *lpnLengthNeeded = need;
    if (!pSecurityDescriptor || nLength < need) {
        set_error(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(pSecurityDescriptor, &head, sizeof head);
    memcpy(static_cast<BYTE *>(pSecurityDescriptor) + at, body.data(), body.size());
    return TRUE;
}

BOOL GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID *pOwner, LPBOOL lpbOwnerDefaulted) {
    if (fault("GetSecurityDescriptorOwner")) return FALSE;
    SdParts parts;
    if (!pOwner || !lpbOwnerDefaulted || !sd_parts(pSecurityDescriptor, &parts)) {
        set_error(pOwner && lpbOwnerDefaulted && pSecurityDescriptor ? ERROR_UNKNOWN_REVISION : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *pOwner = const_cast<SidBytes *>(parts.owner);
    *lpbOwnerDefaulted = (parts.control & SE_OWNER_DEFAULTED) ? TRUE : FALSE;
    return TRUE;
}

BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, LPBOOL lpbDaclPresent, PACL *pDacl,
                               LPBOOL lpbDaclDefaulted) {
    if (fault("GetSecurityDescriptorDacl")) return FALSE;
    SdParts parts;
    if (!lpbDaclPresent || !pDacl || !lpbDaclDefaulted || !sd_parts(pSecurityDescriptor, &parts)) {
        set_error(lpbDaclPresent && pDacl && lpbDaclDefaulted && pSecurityDescriptor ? ERROR_UNKNOWN_REVISION
                                                                                      : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpbDaclPresent = (parts.control & SE_DACL_PRESENT) ? TRUE : FALSE;
    // Without a list the other two are left as they are, as on Windows.
    if (*lpbDaclPresent) {
        *pDacl = const_cast<ACL *>(parts.dacl);
        *lpbDaclDefaulted = (parts.control & SE_DACL_DEFAULTED) ? TRUE : FALSE;
    }
    return TRUE;
}

BOOL GetSecurityDescriptorControl(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSECURITY_DESCRIPTOR_CONTROL pControl,
                                  LPDWORD lpdwRevision) {
    if (fault("GetSecurityDescriptorControl")) return FALSE;
    if (!pSecurityDescriptor || !pControl || !lpdwRevision) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const BYTE *b = static_cast<const BYTE *>(pSecurityDescriptor);
    *lpdwRevision = b[0];
    memcpy(pControl, b + 2, sizeof *pControl);
    if (b[0] != SECURITY_DESCRIPTOR_REVISION) {
        set_error(ERROR_UNKNOWN_REVISION);
        return FALSE;
    }
    return TRUE;
}

BOOL GetAce(PACL pAcl, DWORD dwAceIndex, LPVOID *pAce) {
    if (fault("GetAce")) return FALSE;
    if (!pAcl || !pAce || dwAceIndex >= pAcl->AceCount) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    BYTE *p = reinterpret_cast<BYTE *>(pAcl) + sizeof(ACL);
    for (DWORD i = 0; i < dwAceIndex; i++) p += reinterpret_cast<const ACE_HEADER *>(p)->AceSize;
    *pAce = p;
    return TRUE;
}
