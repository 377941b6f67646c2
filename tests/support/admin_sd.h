// The launcher's security descriptor for the folders of its own, built as the
// launcher builds it: owner Administrators, a protected list of SYSTEM and
// Administrators with full access and Users with read and execute, each entry
// inherited by files and folders.
#pragma once

#include <string.h>

#include "platform/winapi.h"

struct AdminSd {
    PSID admins = NULL, system = NULL, users = NULL;
    DWORD aclBuf[64];
    SECURITY_DESCRIPTOR sd;
    SECURITY_ATTRIBUTES sa;
    bool ok = false;
    // owner_users: the Users group as the owner instead (a descriptor nobody may apply).
    explicit AdminSd(bool owner_users = false) {
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        PACL acl = (PACL)aclBuf;
        const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
        ok = AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                      &admins) &&
             AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system) &&
             AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 0, 0, 0, 0, 0, 0,
                                      &users) &&
             InitializeAcl(acl, sizeof aclBuf, ACL_REVISION) &&
             AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, system) &&
             AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, admins) &&
             AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, users) &&
             InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
             SetSecurityDescriptorOwner(&sd, owner_users ? users : admins, FALSE) &&
             SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) &&
             SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        sa.nLength = sizeof sa;
        sa.lpSecurityDescriptor = &sd;
        sa.bInheritHandle = FALSE;
    }
    ~AdminSd() {
        for (PSID s : {admins, system, users})
            if (s) FreeSid(s);
    }
    AdminSd(const AdminSd &) = delete;
    AdminSd &operator=(const AdminSd &) = delete;
};
