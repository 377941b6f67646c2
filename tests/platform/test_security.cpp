// The process token's groups and SIDs.
#include <grp.h>
#include <stdlib.h>
#include <sys/wait.h>

#include "support/machine.h"

namespace {

const DWORD kNotListed = 0xFFFFFFFF;

// The attributes of the Administrators group in this process's token, through
// the Windows calls; kNotListed when the group is not in the list.
DWORD AdministratorsAttributes() {
    HANDLE hToken = NULL;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken));
    DWORD need = 0;
    EXPECT_FALSE(GetTokenInformation(hToken, TokenGroups, NULL, 0, &need));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_GT(need, (DWORD)sizeof(TOKEN_GROUPS));
    std::vector<uint64_t> block((need + 7) / 8);
    DWORD got = 0;
    EXPECT_TRUE(GetTokenInformation(hToken, TokenGroups, block.data(), need, &got));
    EXPECT_EQ(got, need);
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = NULL;
    EXPECT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                         0, &admins));
    SID_IDENTIFIER_AUTHORITY world = {{0, 0, 0, 0, 0, 1}};
    PSID everyone = NULL;
    EXPECT_TRUE(AllocateAndInitializeSid(&world, 1, 0, 0, 0, 0, 0, 0, 0, 0, &everyone));
    const TOKEN_GROUPS *tg = (const TOKEN_GROUPS *)block.data();
    DWORD attributes = kNotListed;
    bool has_everyone = false;
    for (DWORD i = 0; i < tg->GroupCount; i++) {
        if (EqualSid(tg->Groups[i].Sid, admins)) attributes = tg->Groups[i].Attributes;
        if (EqualSid(tg->Groups[i].Sid, everyone)) has_everyone = true;
    }
    EXPECT_TRUE(has_everyone);
    EXPECT_EQ(FreeSid(admins), nullptr);
    EXPECT_EQ(FreeSid(everyone), nullptr);
    EXPECT_TRUE(CloseHandle(hToken));
    return attributes;
}

// Runs AdministratorsAttributes() in a child process that has become the user
// nobody with the given supplementary groups; the child's verdict: 1 listed, 0 not.
int ListedForNobodyWithGroups(const std::vector<gid_t> &groups) {
    pid_t pid = fork();
    if (pid == 0) {
        unsetenv("QOREX_TEST_ADMIN");
        if (setgroups(groups.size(), groups.data()) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        _exit(AdministratorsAttributes() != kNotListed ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

class Token : public MachineTest {
protected:
    void TearDown() override {
        unsetenv("QOREX_TEST_ADMIN");
        MachineTest::TearDown();
    }
};

TEST_F(Token, TestSettingsChooseTheAdministratorsEntry) {
    struct Case {
        int fact;
        DWORD attributes;
    } cases[] = {
        {0, kNotListed},
        {1, 0xF},  // mandatory, enabled by default, enabled, owner
        {2, SE_GROUP_USE_FOR_DENY_ONLY},
    };
    for (const Case &c : cases) {
        qx_test_set_admin(c.fact);
        EXPECT_EQ(AdministratorsAttributes(), c.attributes) << c.fact;
    }
}

TEST_F(Token, EnvironmentChoosesTheAdministratorsEntry) {
    struct Case {
        const char *value;
        DWORD attributes;
    } cases[] = {
        {"0", kNotListed},
        {"1", 0xF},
        {"denyonly", SE_GROUP_USE_FOR_DENY_ONLY},
        {"DenyOnly", SE_GROUP_USE_FOR_DENY_ONLY},
    };
    for (const Case &c : cases) {
        setenv("QOREX_TEST_ADMIN", c.value, 1);
        EXPECT_EQ(AdministratorsAttributes(), c.attributes) << c.value;
    }
    // A value set by the test interface wins over the environment.
    setenv("QOREX_TEST_ADMIN", "1", 1);
    qx_test_set_admin(0);
    EXPECT_EQ(AdministratorsAttributes(), kNotListed);
}

TEST_F(Token, RootIsAnAdministrator) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    EXPECT_EQ(AdministratorsAttributes(), 0xFu);
}

TEST_F(Token, AnotherUserIsAnAdministratorOnlyInAnAdminGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    EXPECT_EQ(ListedForNobodyWithGroups({}), 0);
    bool tried = false;
    for (const char *name : {"sudo", "wheel", "admin"}) {
        struct group *g = getgrnam(name);
        if (!g) continue;
        tried = true;
        EXPECT_EQ(ListedForNobodyWithGroups({g->gr_gid}), 1) << name;
    }
    if (!tried) GTEST_SKIP() << "no sudo, wheel or admin group on this host";
}

TEST_F(Token, GroupListFollowsTheSizeProtocol) {
    qx_test_set_admin(1);
    HANDLE hToken = NULL;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken));
    DWORD need = 0;
    EXPECT_FALSE(GetTokenInformation(hToken, TokenGroups, NULL, 0, &need));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> block(need + 64, 0xEE);
    DWORD got = 0;
    EXPECT_FALSE(GetTokenInformation(hToken, TokenGroups, block.data(), need - 1, &got));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(got, need);
    EXPECT_TRUE(GetTokenInformation(hToken, TokenGroups, block.data(), need, &got));
    // Nothing is written past the size given.
    for (size_t i = need; i < block.size(); i++) EXPECT_EQ(block[i], 0xEE) << i;
    EXPECT_FALSE(GetTokenInformation(hToken, TokenUser, block.data(), need, &got));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    CloseHandle(hToken);

    // A token opened without query access cannot be read.
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), 0, &hToken));
    EXPECT_FALSE(GetTokenInformation(hToken, TokenGroups, block.data(), need, &got));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    CloseHandle(hToken);
}

TEST_F(Token, FailuresOfEachCall) {
    HANDLE hToken = NULL;
    EXPECT_FALSE(OpenProcessToken((HANDLE)(intptr_t)1234, TOKEN_QUERY, &hToken));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    qx_test_fail("OpenProcessToken", 1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);

    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken));
    qx_test_fail("GetTokenInformation", 1, ERROR_NOT_ENOUGH_MEMORY);
    DWORD need = 0;
    EXPECT_FALSE(GetTokenInformation(hToken, TokenGroups, NULL, 0, &need));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
    CloseHandle(hToken);
    EXPECT_FALSE(GetTokenInformation(hToken, TokenGroups, NULL, 0, &need));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID sid = NULL;
    qx_test_fail("AllocateAndInitializeSid", 1, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_FALSE(AllocateAndInitializeSid(&nt, 2, 32, 544, 0, 0, 0, 0, 0, 0, &sid));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_FALSE(AllocateAndInitializeSid(&nt, 0, 0, 0, 0, 0, 0, 0, 0, 0, &sid));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(AllocateAndInitializeSid(&nt, 9, 0, 0, 0, 0, 0, 0, 0, 0, &sid));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST_F(Token, SidsCompareWholeAndCountAsOpenHandles) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    SID_IDENTIFIER_AUTHORITY world = {{0, 0, 0, 0, 0, 1}};
    PSID admins = NULL, admins2 = NULL, users = NULL, builtin = NULL, other = NULL;
    int before = qx_test_open_handles();
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, 32, 544, 0, 0, 0, 0, 0, 0, &admins));
    EXPECT_EQ(qx_test_open_handles(), before + 1);
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, 32, 544, 7, 7, 7, 7, 7, 7, &admins2));
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, 32, 545, 0, 0, 0, 0, 0, 0, &users));
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 1, 32, 0, 0, 0, 0, 0, 0, 0, &builtin));
    ASSERT_TRUE(AllocateAndInitializeSid(&world, 2, 32, 544, 0, 0, 0, 0, 0, 0, &other));
    EXPECT_TRUE(EqualSid(admins, admins2));  // unused sub-authorities do not count
    EXPECT_FALSE(EqualSid(admins, users));
    EXPECT_FALSE(EqualSid(admins, builtin));
    EXPECT_FALSE(EqualSid(admins, other));
    EXPECT_FALSE(EqualSid(admins, NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_SID);
    for (PSID sid : {admins, admins2, users, builtin, other}) EXPECT_EQ(FreeSid(sid), nullptr);
    EXPECT_EQ(qx_test_open_handles(), before);
    // A SID freed twice is handed back and not counted again.
    EXPECT_EQ(FreeSid(admins), admins);
    EXPECT_EQ(qx_test_open_handles(), before);
}
