// The process token and SIDs. The token's groups are a few well-known SIDs,
// and the Administrators group (S-1-5-32-544) when the effective user is root
// or a member of the host group sudo, wheel or admin.
#include <errno.h>
#include <grp.h>
#include <sys/random.h>
#include <stddef.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "standin/internal.h"
#include "standin/machine.h"

namespace qx {
namespace {

const HANDLE kCurrentProcess = (HANDLE)(intptr_t)-1;

enum AdminMode { kNotAdmin = 0, kAdmin = 1, kDenyOnly = 2, kNoOwner = 3 };

struct TokenObject : Object {
    DWORD access = 0;
    int admin = kNotAdmin;  // fixed when the token is opened
};

// Binary SID as Windows lays it out: revision, count, authority, sub-authorities.
struct SidHeader {
    BYTE Revision;
    BYTE SubAuthorityCount;
    BYTE Authority[6];
};
const BYTE kMaxSubAuthorities = 15;

size_t sid_size(BYTE count) { return sizeof(SidHeader) + 4u * count; }

// A well-known group of the token: authority 0-0-0-0-0-N and up to two sub-authorities.
struct Group {
    BYTE authority;
    BYTE count;
    DWORD subs[2];
    DWORD attributes;
};

void write_sid(BYTE *out, const Group &g) {
    SidHeader h = {1, g.count, {0, 0, 0, 0, 0, g.authority}};
    memcpy(out, &h, sizeof h);
    memcpy(out + sizeof h, g.subs, 4u * g.count);
}

// SIDs handed out by AllocateAndInitializeSid and not yet freed.
std::mutex g_sids_mu;
std::set<void *> g_sids;

bool in_group_list(const char *group, gid_t egid, const std::vector<gid_t> &gids, const char *user) {
    struct group gr, *found = nullptr;
    std::vector<char> buf(16384);
    if (getgrnam_r(group, &gr, buf.data(), buf.size(), &found) != 0 || !found) return false;
    if (found->gr_gid == egid) return true;
    for (gid_t g : gids)
        if (g == found->gr_gid) return true;
    for (char **m = found->gr_mem; user && m && *m; m++)
        if (strcmp(*m, user) == 0) return true;
    return false;
}

bool host_is_admin() {
    uid_t euid = geteuid();
    if (euid == 0) return true;
    std::vector<gid_t> gids;
    int n = getgroups(0, nullptr);
    if (n > 0) {
        gids.resize((size_t)n);
        n = getgroups(n, gids.data());
        gids.resize(n > 0 ? (size_t)n : 0);
    }
    struct passwd pw, *me = nullptr;
    std::vector<char> buf(16384);
    const char *user = nullptr;
    if (getpwuid_r(euid, &pw, buf.data(), buf.size(), &me) == 0 && me) user = me->pw_name;
    static const char *const kGroups[] = {"sudo", "wheel", "admin"};
    for (const char *g : kGroups)
        if (in_group_list(g, getegid(), gids, user)) return true;
    return false;
}

// Fixed by a test (qx_test_set_admin, QOREX_TEST_ADMIN), else the host.
int admin_mode() {
    long long fixed = fixed_fact(kFactAdmin);
    if (fixed >= 0) return (int)fixed;
    return host_is_admin() ? kAdmin : kNotAdmin;
}

}  // namespace

bool process_is_admin() { return admin_mode() == kAdmin || admin_mode() == kNoOwner; }
bool process_may_own_as_admins() { return admin_mode() != kNoOwner; }

}  // namespace qx

using namespace qx;

HANDLE GetCurrentProcess(void) { return kCurrentProcess; }

BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
    if (fault("OpenProcessToken")) return FALSE;
    if (!TokenHandle) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (ProcessHandle != kCurrentProcess) {
        set_error(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    TokenObject *tok = new TokenObject;
    tok->kind = K_TOKEN;
    tok->access = DesiredAccess;
    tok->admin = admin_mode();
    *TokenHandle = add_handle(tok);
    return TRUE;
}

BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass, LPVOID TokenInformation,
                         DWORD TokenInformationLength, PDWORD ReturnLength) {
    if (fault("GetTokenInformation")) return FALSE;
    TokenObject *tok = static_cast<TokenObject *>(get_handle(TokenHandle, K_TOKEN));
    if (!tok) return FALSE;
    if (!(tok->access & TOKEN_QUERY)) {
        set_error(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (TokenInformationClass == TokenOwner && ReturnLength) {
        // The default owner of what the process makes: Administrators where
        // the group may be an owner, else the user (as acl.cpp names a host user).
        bool admins = tok->admin == kAdmin;
        BYTE count = admins ? 2 : 5;
        DWORD subs[5] = {32, 544, 0, 0, 0};
        if (!admins) {
            DWORD user[5] = {21, 0, 0, 0, (DWORD)geteuid()};
            memcpy(subs, user, sizeof subs);
        }
        size_t need = sizeof(TOKEN_OWNER) + sid_size(count);
        *ReturnLength = (DWORD)need;
        if (!TokenInformation || TokenInformationLength < need) {
            set_error(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        BYTE *sid = (BYTE *)TokenInformation + sizeof(TOKEN_OWNER);
        SidHeader h = {1, count, {0, 0, 0, 0, 0, 5}};
        memcpy(sid, &h, sizeof h);
        memcpy(sid + sizeof h, subs, 4u * count);
        ((TOKEN_OWNER *)TokenInformation)->Owner = sid;
        return TRUE;
    }
    if (TokenInformationClass != TokenGroups || !ReturnLength) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }

    const DWORD kOn = 0x7;  // mandatory, enabled by default, enabled
    std::vector<Group> groups = {{1, 1, {0, 0}, kOn},   // Everyone
                                 {2, 1, {0, 0}, kOn}};  // Local
    if (tok->admin == kAdmin) groups.push_back({5, 2, {32, 544}, kOn | 0x8});  // Administrators, owner
    if (tok->admin == kDenyOnly) groups.push_back({5, 2, {32, 544}, SE_GROUP_USE_FOR_DENY_ONLY});
    if (tok->admin == kNoOwner) groups.push_back({5, 2, {32, 544}, kOn});  // enabled, not usable as owner
    groups.push_back({5, 2, {32, 545}, kOn});  // Users
    groups.push_back({5, 1, {4, 0}, kOn});     // Interactive
    groups.push_back({5, 1, {11, 0}, kOn});    // Authenticated Users

    // One block, as Windows returns it: the header, the array, then the SIDs
    // that the array points to.
    size_t head = offsetof(TOKEN_GROUPS, Groups) + groups.size() * sizeof(SID_AND_ATTRIBUTES);
    head = (head + 7) & ~(size_t)7;
    size_t need = head;
    for (const Group &g : groups) need += sid_size(g.count);
    *ReturnLength = (DWORD)need;
    if (!TokenInformation || TokenInformationLength < need) {
        set_error(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    BYTE *base = (BYTE *)TokenInformation;
    TOKEN_GROUPS *tg = (TOKEN_GROUPS *)base;
    tg->GroupCount = (DWORD)groups.size();
    BYTE *sid = base + head;
    for (size_t i = 0; i < groups.size(); i++) {
        write_sid(sid, groups[i]);
        tg->Groups[i].Sid = sid;
        tg->Groups[i].Attributes = groups[i].attributes;
        sid += sid_size(groups[i].count);
    }
    return TRUE;
}

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount,
                              DWORD nSubAuthority0, DWORD nSubAuthority1, DWORD nSubAuthority2, DWORD nSubAuthority3,
                              DWORD nSubAuthority4, DWORD nSubAuthority5, DWORD nSubAuthority6, DWORD nSubAuthority7,
                              PSID *pSid) {
    if (fault("AllocateAndInitializeSid")) return FALSE;
    if (!pIdentifierAuthority || !pSid || nSubAuthorityCount < 1 || nSubAuthorityCount > 8) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    BYTE *sid = (BYTE *)malloc(sid_size(nSubAuthorityCount));
    if (!sid) {
        set_error(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    SidHeader h;
    h.Revision = 1;
    h.SubAuthorityCount = nSubAuthorityCount;
    memcpy(h.Authority, pIdentifierAuthority->Value, 6);
    memcpy(sid, &h, sizeof h);
    const DWORD subs[8] = {nSubAuthority0, nSubAuthority1, nSubAuthority2, nSubAuthority3,
                           nSubAuthority4, nSubAuthority5, nSubAuthority6, nSubAuthority7};
    memcpy(sid + sizeof h, subs, 4u * nSubAuthorityCount);
    {
        std::lock_guard<std::mutex> lock(g_sids_mu);
        g_sids.insert(sid);
    }
    count_open(1);
    *pSid = sid;
    return TRUE;
}

BOOL EqualSid(PSID pSid1, PSID pSid2) {
    if (fault("EqualSid")) return FALSE;
    const SidHeader *a = (const SidHeader *)pSid1, *b = (const SidHeader *)pSid2;
    if (!a || !b || a->Revision != 1 || b->Revision != 1 || a->SubAuthorityCount > kMaxSubAuthorities ||
        b->SubAuthorityCount > kMaxSubAuthorities) {
        set_error(ERROR_INVALID_SID);
        return FALSE;
    }
    set_error(ERROR_SUCCESS);
    if (a->SubAuthorityCount != b->SubAuthorityCount) return FALSE;
    return memcmp(a, b, sid_size(a->SubAuthorityCount)) == 0 ? TRUE : FALSE;
}

void *FreeSid(PSID pSid) {
    {
        std::lock_guard<std::mutex> lock(g_sids_mu);
        // A pointer we did not hand out is given back, as Windows does on failure.
        if (!g_sids.erase(pSid)) return pSid;
    }
    free(pSid);
    count_open(-1);
    return NULL;
}

// RtlGenRandom: the kernel's random bytes, as the system's generator gives them on Windows.
BOOLEAN SystemFunction036(PVOID RandomBuffer, ULONG RandomBufferLength) {
    if (qx::fault("SystemFunction036")) return FALSE;
    BYTE *p = static_cast<BYTE *>(RandomBuffer);
    ULONG done = 0;
    while (done < RandomBufferLength) {
        ssize_t n = getrandom(p + done, RandomBufferLength - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return FALSE;
        done += (ULONG)n;
    }
    return TRUE;
}
