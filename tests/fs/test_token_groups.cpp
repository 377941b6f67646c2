// The process token's groups, read and walked in one place for the
// administrator check and for making folders the administrators' own.
#include <stdlib.h>

#include "fs/safefs.h"
#include "support/machine.h"

namespace {

class TokenGroups : public MachineTest {
protected:
    PSID pAdmins = nullptr;
    void SetUp() override {
        MachineTest::SetUp();
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                             0, 0, &pAdmins));
    }
    void TearDown() override {
        if (pAdmins) FreeSid(pAdmins);
        MachineTest::TearDown();
    }
};

// A member counts whatever the group's state; only an enabled group that may
// own what is made counts for making folders.
TEST_F(TokenGroups, MembershipAndEnabledOwnerByAdminState) {
    const DWORD kEnabledOwner = SE_GROUP_ENABLED | SE_GROUP_OWNER;
    const struct {
        int nAdmin;  // 0 a user, 1 an administrator, 2 Administrators deny-only
        BOOL bMember, bEnabledOwner;
    } cases[] = {{0, FALSE, FALSE}, {1, TRUE, TRUE}, {2, TRUE, FALSE}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nAdmin);
        qx_test_set_admin(c.nAdmin);
        int nHandles = qx_test_open_handles();
        int nFailure = 0;
        TOKEN_GROUPS *pGroups = utl_ReadTokenGroups(&nFailure);
        ASSERT_NE(pGroups, nullptr);
        EXPECT_EQ(utl_HasGroup(pGroups, pAdmins, 0), c.bMember);
        EXPECT_EQ(utl_HasGroup(pGroups, pAdmins, kEnabledOwner), c.bEnabledOwner);
        free(pGroups);
        EXPECT_EQ(qx_test_open_handles(), nHandles);
    }
}

// Each step that fails is told apart, with its error, and nothing stays open.
TEST_F(TokenGroups, FailedStepIsNamed) {
    const struct {
        const char *op;
        int nFailure;
    } cases[] = {{"OpenProcessToken", kTokenNotOpened}, {"GetTokenInformation", kTokenNotQueried}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.op);
        qx_test_fail(c.op, -1, ERROR_ACCESS_DENIED);
        int nHandles = qx_test_open_handles();
        int nFailure = 0;
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(utl_ReadTokenGroups(&nFailure), nullptr);
        EXPECT_EQ(nFailure, c.nFailure);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
        EXPECT_EQ(qx_test_open_handles(), nHandles);
        qx_test_fail(c.op, 0, 0);
    }
}

}  // namespace
