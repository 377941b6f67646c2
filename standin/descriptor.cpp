// Security descriptors applied to host files: Administrators and SYSTEM are
// the owner (root) and the group (root), Users and Everyone the others.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "standin/descriptor.h"
#include "standin/internal.h"

using qx::SidBytes;
using qx::SdParts;

namespace {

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

namespace qx {

bool sd_parts(const void *pSd, SdParts *out) {
    const BYTE *b = static_cast<const BYTE *>(pSd);
    if (!b || b[0] != SECURITY_DESCRIPTOR_REVISION) return false;
    memcpy(&out->control, b + 2, sizeof out->control);
    if (out->control & SE_SELF_RELATIVE) {
        SECURITY_DESCRIPTOR_RELATIVE r;
        memcpy(&r, b, sizeof r);
        out->owner = r.Owner ? reinterpret_cast<const SidBytes *>(b + r.Owner) : nullptr;
        out->group = r.Group ? reinterpret_cast<const SidBytes *>(b + r.Group) : nullptr;
        out->dacl = (out->control & SE_DACL_PRESENT) && r.Dacl ? reinterpret_cast<const ACL *>(b + r.Dacl) : nullptr;
    } else {
        const SECURITY_DESCRIPTOR *sd = static_cast<const SECURITY_DESCRIPTOR *>(pSd);
        out->owner = static_cast<const SidBytes *>(sd->Owner);
        out->group = static_cast<const SidBytes *>(sd->Group);
        out->dacl = (out->control & SE_DACL_PRESENT) ? sd->Dacl : nullptr;
    }
    return true;
}


DWORD apply_security(int fd, SECURITY_INFORMATION info, const SECURITY_DESCRIPTOR *sd) {
    SdParts parts;
    if (!sd_parts(sd, &parts)) return ERROR_INVALID_PARAMETER;
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (info & OWNER_SECURITY_INFORMATION) {
        // Administrators stand for root; an administrator who is not root (a
        // member of sudo, wheel or admin) stands for them as himself. Anyone
        // else cannot make Administrators the owner, as on Windows.
        const SidBytes *owner = parts.owner;
        if (!owner || !is_nt_sid(owner, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS)) return ERROR_INVALID_OWNER;
        // Nor can a token whose Administrators group lacks SE_GROUP_OWNER.
        if (!process_may_own_as_admins()) return ERROR_INVALID_OWNER;
        if (geteuid() == 0) {
            if (fchownat(fd, "", 0, 0, AT_EMPTY_PATH) != 0) return win_error(errno);
        } else if (!process_is_admin()) {
            return ERROR_INVALID_OWNER;
        }
    }
    if (info & DACL_SECURITY_INFORMATION) {
        const ACL *dacl = parts.dacl;
        if (!dacl || dacl->AclRevision != ACL_REVISION) return ERROR_INVALID_ACL;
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
