// Security descriptors of files and folders: InitializeAcl and
// AddAccessAllowedAceEx lay out the access list as Windows does;
// SetKernelObjectSecurity and CreateDirectoryA turn the owner and the allowed
// entries into the host's owner and mode bits: Administrators and SYSTEM are
// the owner (root) and the group (root), Users and Everyone the others.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/posix/internal.h"

namespace {

struct SidBytes {
    BYTE Revision;
    BYTE SubAuthorityCount;
    BYTE Authority[6];
    DWORD SubAuthority[1];
};

bool is_nt_sid(const SidBytes *s, BYTE count, DWORD a, DWORD b) {
    static const BYTE kNt[6] = {0, 0, 0, 0, 0, 5};
    if (s->Revision != 1 || s->SubAuthorityCount != count || memcmp(s->Authority, kNt, 6) != 0) return false;
    return s->SubAuthority[0] == a && (count < 2 || s->SubAuthority[1] == b);
}

bool is_everyone(const SidBytes *s) {
    static const BYTE kWorld[6] = {0, 0, 0, 0, 0, 1};
    return s->Revision == 1 && s->SubAuthorityCount == 1 && memcmp(s->Authority, kWorld, 6) == 0 &&
           s->SubAuthority[0] == 0;
}

// rwx of an access mask, as the three low mode bits.
mode_t mode_of(DWORD mask) {
    mode_t m = 0;
    if (mask & (GENERIC_ALL | GENERIC_READ | FILE_READ_DATA)) m |= 4;
    if (mask & (GENERIC_ALL | GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA)) m |= 2;
    if (mask & (GENERIC_ALL | GENERIC_EXECUTE | FILE_EXECUTE)) m |= 1;
    return m;
}

}  // namespace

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

namespace qx {

DWORD apply_security(int fd, SECURITY_INFORMATION info, const SECURITY_DESCRIPTOR *sd) {
    if (!sd || sd->Revision != SECURITY_DESCRIPTOR_REVISION) return ERROR_INVALID_PARAMETER;
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (info & OWNER_SECURITY_INFORMATION) {
        // Administrators stand for root; an administrator who is not root (a
        // member of sudo, wheel or admin) stands for them as himself. Anyone
        // else cannot make Administrators the owner, as on Windows.
        const SidBytes *owner = static_cast<const SidBytes *>(sd->Owner);
        if (!owner || !is_nt_sid(owner, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS)) return ERROR_INVALID_OWNER;
        if (geteuid() == 0) {
            if (fchownat(fd, "", 0, 0, AT_EMPTY_PATH) != 0) return win_error(errno);
        } else if (!process_is_admin()) {
            return ERROR_INVALID_OWNER;
        }
    }
    if (info & DACL_SECURITY_INFORMATION) {
        const ACL *dacl = sd->Dacl;
        if (!(sd->Control & SE_DACL_PRESENT) || !dacl || dacl->AclRevision != ACL_REVISION) return ERROR_INVALID_ACL;
        mode_t mode = 0;
        const BYTE *p = reinterpret_cast<const BYTE *>(dacl) + sizeof(ACL);
        for (WORD i = 0; i < dacl->AceCount; i++) {
            ACE_HEADER h;
            memcpy(&h, p, sizeof h);
            DWORD mask;
            memcpy(&mask, p + sizeof h, sizeof mask);
            const SidBytes *sid = reinterpret_cast<const SidBytes *>(p + sizeof h + sizeof mask);
            mode_t m = mode_of(mask);
            if (h.AceType == ACCESS_ALLOWED_ACE_TYPE) {
                if (is_nt_sid(sid, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS)) mode |= (m << 6) | (m << 3);
                else if (is_nt_sid(sid, 1, SECURITY_LOCAL_SYSTEM_RID, 0)) mode |= m << 6;
                else if (is_nt_sid(sid, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS) || is_everyone(sid))
                    mode |= m;
            }
            p += h.AceSize;
        }
        if (chmod(self.c_str(), mode) != 0) return win_error(errno);
    }
    return ERROR_SUCCESS;
}

}  // namespace qx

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
