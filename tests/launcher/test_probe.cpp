// The process presence probe against real processes.
#include "launcher/probe.h"
#include "support/machine.h"
#include "util/log.h"
#include "support/processes.h"

class Probe : public MachineTest {
protected:
    // Starts a copy of sleep under `name` and waits until the snapshot shows it.
    void StartNamed(Child &child, const std::string &name) {
        std::string exe = root_ + "/bin/" + name;
        if (!HostExists(exe)) exe = CopyProgram("/bin/sleep", root_ + "/bin", name);
        ASSERT_TRUE(StartChild(child, exe, {"600"}, false));
        ASSERT_TRUE(WaitUntil([&] {
            std::vector<PROCESSENTRY32> list = SnapshotList();
            const PROCESSENTRY32 *pe = FindPid(list, child.pid);
            return pe && name == pe->szExeFile;
        }));
    }
    bool LogExists(const std::string &tag) const {
        return Exists("c:\\QorexLog\\stp_" + tag + kStamp + ".log");
    }
};

// Both look-ups of the customization update tool: its full name, and the
// name cut to 15 characters, each matching only a process of that whole name.
TEST_F(Probe, UpdaterIsFoundUnderEachOfItsNames) {
    for (const std::string &name : {std::string("KorvalUpdater.exe"), std::string("KorvalUpdater.e")}) {
        SCOPED_TRACE(name);
        Child updater;
        StartNamed(updater, name);
        EXPECT_EQ(chkProcExist("waitSetup", "KorvalUpdater.exe"), name == "KorvalUpdater.exe" ? 0 : 1);
        EXPECT_EQ(chkProcExist("waitSetup", "korvalupdater.EXE"), name == "KorvalUpdater.exe" ? 0 : 1);
        EXPECT_EQ(chkProcExist("waitSetup", "KorvalUpdater.e"), name == "KorvalUpdater.e" ? 0 : 1);
    }
    EXPECT_FALSE(LogExists("waitSetup"));
}

// A process of another machine root is not found.
TEST_F(Probe, ProcessOfAnotherMachineIsNotFound) {
    std::string exe = CopyProgram("/bin/sleep", root_ + "/bin", "KorvalUpdater.exe");
    Child other;
    ASSERT_TRUE(StartChild(other, exe, {"600"}, false, {"QOREX_WINROOT=" + root_ + "/elsewhere"}));
    qx_test_set_winroot((root_ + "/elsewhere").c_str());
    bool seen_there = WaitUntil([] { return chkProcExist("waitSetup", "KorvalUpdater.exe") == 0; });
    qx_test_set_winroot(root_.c_str());
    ASSERT_TRUE(seen_there);
    EXPECT_EQ(chkProcExist("waitSetup", "KorvalUpdater.exe"), 1);
}

// Watched from its fork on, through its exec: a process of another machine
// root is never taken for this machine's, not even while Linux shows its new
// name before its new environment.
TEST_F(Probe, ProcessOfAnotherMachineIsNotFoundWhileItStarts) {
    std::string exe = CopyProgram("/bin/sleep", root_ + "/bin", "KorvalUpdater.exe");
    std::string env = "QOREX_WINROOT=" + root_ + "/elsewhere";
    for (int i = 0; i < 100; i++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            char *argv[] = {&exe[0], const_cast<char *>("600"), nullptr};
            char *envp[] = {&env[0], nullptr};
            execve(exe.c_str(), argv, envp);
            _exit(127);
        }
        Child other;
        other.pid = pid;
        bool seen_here = false;
        std::string elsewhere = root_ + "/elsewhere";
        bool seen_there = WaitUntil([&] {
            seen_here = seen_here || chkProcExist("waitSetup", "KorvalUpdater.exe") == 0;
            qx_test_set_winroot(elsewhere.c_str());
            bool there = chkProcExist("waitSetup", "KorvalUpdater.exe") == 0;
            qx_test_set_winroot(root_.c_str());
            return there;
        });
        EXPECT_TRUE(seen_there);
        EXPECT_FALSE(seen_here) << "start " << i;
    }
}

TEST_F(Probe, NamesAreComparedWholeIgnoringAsciiCase) {
    Child setup;
    StartNamed(setup, "qorexsetup.exe");
    EXPECT_EQ(chkProcExist("waitSetup", "QOREXSETUP.EXE"), 0);
    EXPECT_EQ(chkProcExist("waitSetup", "QorexSetup.exe"), 0);

    // A name of this test alone, so that no other process can match the misses.
    std::string name = "qx" + std::to_string(getpid() % 100000) + "p.exe";
    Child own;
    StartNamed(own, name);
    std::string upper = name;
    for (char &c : upper) c = (char)toupper((unsigned char)c);
    struct Case {
        std::string asked;
        int expected;
    } cases[] = {
        {name, 0},
        {upper, 0},
        {name.substr(0, name.size() - 1), 1},  // a prefix of the running name
        {name + "x", 1},                       // longer than the running name
        {name.substr(1), 1},                   // a suffix
        {"*" + name.substr(1), 1},             // no wildcards
        {"bin/" + name, 1},                    // no folder part is removed
    };
    for (const Case &c : cases) EXPECT_EQ(chkProcExist("waitSetup", c.asked.c_str()), c.expected) << c.asked;
    EXPECT_FALSE(LogExists("waitSetup"));
}

TEST_F(Probe, SeveralProcessesOfTheNameCountAsRunning) {
    std::string name = "qx" + std::to_string(getpid() % 100000) + "m.exe";
    Child a, b;
    StartNamed(a, name);
    StartNamed(b, name);
    EXPECT_EQ(chkProcExist("waitCpd", name.c_str()), 0);
    a.Stop();
    EXPECT_EQ(chkProcExist("waitCpd", name.c_str()), 0);
    b.Stop();
    EXPECT_EQ(chkProcExist("waitCpd", name.c_str()), 1);
}

TEST_F(Probe, EmptyNameMatchesNothing) {
    EXPECT_EQ(chkProcExist("waitSetup", ""), 1);
    EXPECT_EQ(chkProcExist("waitSetup", nullptr), 1);
    EXPECT_FALSE(LogExists("waitSetup"));
}

TEST_F(Probe, ThisProcessIsFound) {
    std::string comm;
    std::getline(std::ifstream("/proc/self/comm"), comm);
    EXPECT_EQ(chkProcExist("waitSetup", comm.c_str()), 0);
}

TEST_F(Probe, SnapshotFailureIsLoggedUnderTheCallersTag) {
    struct Case {
        const char *tag;
        DWORD err;
        const char *line;
    } cases[] = {
        {"waitSetup", 5, "chkProcExist: createToolSnap failed with err: 5"},
        {"waitCpd", 8, "chkProcExist: createToolSnap failed with err: 8"},
        {"setup", 0x80000002u, "chkProcExist: createToolSnap failed with err: -2147483646"},
    };
    for (const Case &c : cases) {
        qx_test_fail("CreateToolhelp32Snapshot", 1, c.err);
        EXPECT_EQ(chkProcExist(c.tag, "QorexSetup.exe"), 2) << c.tag;
        EXPECT_EQ(LogTexts(std::string("stp_") + c.tag + kStamp + ".log"), std::vector<std::string>{c.line});
    }
    // The failure is a normal line, not a detail line.
    std::vector<std::string> raw = LogLines(std::string("stp_waitSetup") + kStamp + ".log");
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0].find("[DTL]"), std::string::npos);
}

TEST_F(Probe, FirstEntryFailureIsLoggedAndReleasesTheSnapshot) {
    qx_test_fail("Process32First", 1, 18);
    EXPECT_EQ(chkProcExist("waitSetup", "QorexSetup.exe"), 2);
    EXPECT_EQ(LogTexts(std::string("stp_waitSetup") + kStamp + ".log"),
              std::vector<std::string>{"chkProcExist: process32First failed with err: 18"});
    utl_CloseLog();  // the log folder, held since the first line, aside
    EXPECT_EQ(qx_test_open_handles(), handles_at_start_);
    // The next call reads the list again.
    EXPECT_EQ(chkProcExist("waitSetup", ""), 1);
    EXPECT_EQ(LogTexts(std::string("stp_waitSetup") + kStamp + ".log").size(), 1u);
}

TEST_F(Probe, LaterFetchFailureEndsTheListSilently) {
    Child later;
    StartNamed(later, "qxlater.exe");
    std::vector<PROCESSENTRY32> list = SnapshotList();
    ASSERT_GT(list.size(), 1u);
    ASSERT_NE(std::string(list[0].szExeFile), "qxlater.exe");  // reached only by Process32Next
    qx_test_fail("Process32Next", -1, ERROR_NOT_ENOUGH_MEMORY);
    int calls = qx_test_calls("Process32Next");
    EXPECT_EQ(chkProcExist("waitSetup", "qxlater.exe"), 1);
    EXPECT_EQ(qx_test_calls("Process32Next"), calls + 1);
    EXPECT_FALSE(LogExists("waitSetup"));
}
