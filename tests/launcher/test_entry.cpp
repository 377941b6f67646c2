// The launcher's entry in-process (so that the sanitizer build runs it too):
// the gate's order, its log lines, and the hand-over to the sequence.
#include "gate/chkpwd_dlg.h"
#include "gate/pwdcipher.h"
#include "gate/upgrade.h"
#include "launcher/entry.h"
#include "launcher/unpack_setup.h"
#include "pack/container.h"
#include "support/dialog_term.h"
#include "support/machine.h"
#include "support/scoped_env.h"
#include "support/sysquery_reset.h"

class EntryTest : public MachineTest {
protected:
    // Builds a launcher file whose payload holds only data.bin, so any run that reaches the
    // sequence ends with Err 355; the globals the entry changes are reset so each test starts from
    // the same state.
    void SetUp() override {
        MachineTest::SetUp();
        ResetSysQuery();
        // QOREX_TEST_MODULE names the launcher's own path; module_ keeps it set until TearDown.
        module_.reset(new ScopedEnv("QOREX_TEST_MODULE", "C:\\dl\\Setup.exe"));
        // A launcher file whose payload lacks the helper: the sequence stops at 355.
        WriteFile("C:\\src\\data.bin", "d");
        MakeDir("C:\\pk");
        DWORD dwErr = 0;
        ASSERT_TRUE(utl_FilePack("C:\\src", "data.bin", "C:\\pk", "payload", &dwErr, FALSE));
        // The container must begin exactly at QX_PAYLOAD_OFFSET, so the stub is that many zero
        // bytes.
        WriteFile("C:\\dl\\Setup.exe", std::string(QX_PAYLOAD_OFFSET, '\0') + ReadFile("C:\\pk\\payload"));
        g_bExit = 0;
        g_nPwdErrCount = 0;
        memset(g_szUninstallPwd, 0, sizeof g_szUninstallPwd);
    }
    void TearDown() override {
        module_.reset();
        ResetSysQuery();
        MachineTest::TearDown();
    }
    // Protected; only the older product code is installed, so no version is compared.
    void ProtectedClient(const char *pwd) {
        char szText[64];
        // The encrypted text, not the plain password, is what goes under UninstallPwd below.
        ASSERT_EQ(PwdEncrypt(szText, sizeof szText, (const BYTE *)pwd, (DWORD)strlen(pwd)), 0);
        // Uninstall set to 1 with a stored password is what makes the entry show the password
        // prompt.
        std::string reg = std::string("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorex]\r\n"
                                      "\"Uninstall\"=dword:00000001\r\n\"UninstallPwd\"=\"") +
                          szText + "\"\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
                                   "Uninstall\\{5B3D6A10-7C2E-4F81-9D04-A1E2C3B4D5F6}]\r\n\"DisplayVersion\"=\"5.01\"\r\n";
        FILE *f = fopen((root_ + "/registry.reg").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(reg.data(), 1, reg.size(), f);
        fclose(f);
    }
    // Each call reads the whole setup log again, so the result holds every line written so far.
    std::vector<std::string> SetupLog() { return LogTexts(std::string("setup") + kStamp + ".log"); }
    std::unique_ptr<ScopedEnv> module_;
};

TEST_F(EntryTest, GoesThroughToTheSequence) {
    EXPECT_EQ(LauncherMain(), 0);
    auto log = SetupLog();
    // Exactly three lines: free space, the sequence's 355, and the exit.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].rfind("The C free space is ", 0), 0u);
    EXPECT_EQ(log[1], "install failed with Err 355.");
    EXPECT_EQ(log[2], "Exit main");
    // The sequence closes and clears the event on its way out.
    EXPECT_EQ(g_hSetupEvent, (HANDLE)NULL);
}

TEST_F(EntryTest, RefusalsStopBeforeTheSequence) {
    struct Case {
        const char *what;
        int admin;
        long long free_bytes;
        std::vector<std::string> log;
    } cases[] = {
        {"not an administrator", 0, -1, {}},
        // It passes the gate, but its token cannot make the working folder the administrators' own.
        {"deny-only administrator goes on", 2, 52428800, {"The C free space is 50M.", "install failed with Err 351.", "Exit main"}},
        {"49 MB free", 1, 52428799, {"The C free space is 49M."}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The log is removed so each case compares only its own lines.
        unlink(Host(std::string("c:\\QorexLog\\setup") + kStamp + ".log").c_str());
        qx_test_set_admin(c.admin);
        qx_test_set_free_bytes(c.free_bytes);
        EXPECT_EQ(LauncherMain(), 0);
        EXPECT_EQ(SetupLog(), c.log);
        // Closing it here lets the next case's LauncherMain create the event as a first instance.
        if (g_hSetupEvent) {  // a refusal leaves the event to the end of the process
            CloseHandle(g_hSetupEvent);
            g_hSetupEvent = NULL;
        }
    }
}

TEST_F(EntryTest, SecondInstanceRefusesWithoutALogLine) {
    // Holding this event name beforehand makes LauncherMain behave as a second instance.
    HANDLE hFirst = CreateEventA(NULL, FALSE, FALSE, "evnt_Qorex_stpDamon");
    EXPECT_EQ(LauncherMain(), 0);
    EXPECT_EQ(g_hSetupEvent, (HANDLE)NULL);
    EXPECT_TRUE(SetupLog().empty());
    CloseHandle(hFirst);
}

// What the password prompt is given, and the setup log after the free-space line.
struct PromptCase {
    const char *what;
    const char *input;
    std::vector<std::string> log;
    bool unpacks;
};

const PromptCase kPromptCases[] = {
    {"RightPasswordAfterAWrongOne", "wrong\npw\n",
     {"g_bExit = TRUE;", "Begin UnpackAndSetup", "install failed with Err 355.", "Exit main"}, true},
    {"CancelledPromptEndsWithoutUnpacking", "", {"Exit main"}, false},
};

class EntryPassword : public EntryTest, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(EntryPassword, Gate) {
    const PromptCase &c = GetParam();
    ProtectedClient("pw");
    {
        // The terminal feeds the prompt: "wrong\npw\n" is one wrong try then the right one; empty
        // input cancels it.
        DialogTerminal term(c.input);
        EXPECT_EQ(LauncherMain(), 0);
    }
    auto log = SetupLog();
    // One extra line, the free-space line, is skipped in the comparison.
    ASSERT_EQ(log.size(), c.log.size() + 1);
    EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.end()), c.log);
    if (!c.unpacks) {
        EXPECT_FALSE(Exists("C:\\tmp\\QorexSetup0"));
    }
    EXPECT_EQ(g_hSetupEvent, (HANDLE)NULL);
    // No prompt window may stay open after the entry returns.
    EXPECT_EQ(qx_test_open_windows(), 0);
}

INSTANTIATE_TEST_SUITE_P(Prompt, EntryPassword, ::testing::ValuesIn(kPromptCases),
                         [](const ::testing::TestParamInfo<PromptCase> &i) { return std::string(i.param.what); });

TEST_F(EntryTest, DiskFreeFallsBackToTheOlderCall) {
    // 5 GiB plus 10 MiB is 5379194880 bytes, above 2^32, so a 32-bit truncation would give a
    // different value.
    qx_test_set_free_bytes((5LL << 30) + 10 * 1048576);  // more than 4 GiB: no 32-bit wrap
    LONGLONG llEx = GetDiskFreeBytes("C:");
    // With GetProcAddress failing, only the older call is left, and it must report the same byte
    // count.
    qx_test_fail("GetProcAddress", -1, ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetDiskFreeBytes("C:"), llEx);
    qx_test_fail("GetDiskFreeSpaceA", -1, ERROR_ACCESS_DENIED);
    // With the older call failing too, the result is -1.
    EXPECT_EQ(GetDiskFreeBytes("C:"), -1);
}
