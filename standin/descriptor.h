// Security descriptors as the stand-in reads them: the parts of one, and what
// its owner and allowed entries make of a host file (descriptor.cpp). Below
// both the files (CreateDirectoryA, NtCreateFile) and the security calls
// (acl.cpp), which apply and read descriptors.
#pragma once

#include "platform/winapi.h"

namespace qx {

struct SidBytes {
    BYTE Revision;
    BYTE SubAuthorityCount;
    BYTE Authority[6];
    DWORD SubAuthority[1];
};

// The parts of a security descriptor, absolute or self-relative; false for
// one of an unknown revision.
struct SdParts {
    SECURITY_DESCRIPTOR_CONTROL control;
    const SidBytes *owner;
    const SidBytes *group;
    const ACL *dacl;  // null when there is none (or SE_DACL_PRESENT is clear)
};

bool sd_parts(const void *pSd, SdParts *out);

}  // namespace qx
