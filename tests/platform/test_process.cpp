// Process snapshots of the host's real processes.
#include <sys/prctl.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "support/machine.h"
#include "support/processes.h"

class ProcessSnapshot : public MachineTest {};

TEST_F(ProcessSnapshot, ListsThisProcessWithItsNameAndParent) {
    std::string comm;
    // The kernel's name for this process, to compare with the snapshot entry.
    std::getline(std::ifstream("/proc/self/comm"), comm);
    std::vector<PROCESSENTRY32> list = SnapshotList();
    ASSERT_FALSE(list.empty());
    const PROCESSENTRY32 *me = FindPid(list, getpid());
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(std::string(me->szExeFile), comm);
    EXPECT_EQ(me->th32ParentProcessID, (DWORD)getppid());
    EXPECT_GE(me->cntThreads, 1u);
    // The snapshot keeps dwSize at the full record size.
    EXPECT_EQ(me->dwSize, sizeof(PROCESSENTRY32));
}

// The kernel keeps 15 characters of a name; the snapshot gives the whole name
// of the file a process runs, a program's or a script's.
TEST_F(ProcessSnapshot, SeesProgramsUnderTheirFullNames) {
    // The copied program's name is longer than the 15 characters the kernel keeps.
    std::string program = CopyProgram("/bin/sleep", root_ + "/bin", "KorvalUpdater.exe");
    std::string script = root_ + "/scripts/QorexSetupLongName.exe";
    std::filesystem::create_directories(root_ + "/scripts");
    std::ofstream(script) << "#!/bin/sh\nexec sleep 600\n";
    chmod(script.c_str(), 0755);
    // The script runs sleep without exec, so the shell keeps running the script as the process's
    // program.
    std::string script2 = root_ + "/scripts/ShortName.exe";
    std::ofstream(script2) << "#!/bin/sh\nsleep 600\n";
    chmod(script2.c_str(), 0755);
    struct Case {
        std::string path;
        std::string shown;
    } cases[] = {{program, "KorvalUpdater.exe"}, {script2, "ShortName.exe"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        Child child;
        ASSERT_TRUE(StartChild(child, c.path, {"600"}, false));
        const PROCESSENTRY32 *pe = nullptr;
        std::vector<PROCESSENTRY32> list;
        // Polled, because the name shown changes only once the child has exec'd.
        ASSERT_TRUE(WaitUntil([&] {
            list = SnapshotList();
            pe = FindPid(list, child.pid);
            return pe && std::string(pe->szExeFile) == c.shown;
        })) << (pe ? pe->szExeFile : "not listed");
        // The parent is this process even for the script, since the shell itself is the direct
        // child.
        EXPECT_EQ(pe->th32ParentProcessID, (DWORD)getpid());
    }
}

// Each machine root is a machine of its own: a program that runs on another
// (its QOREX_WINROOT names another root) is not listed, and neither is one of
// the default machine that this process did not start.
TEST_F(ProcessSnapshot, ListsTheProcessesOfItsOwnMachineOnly) {
    std::string exe = CopyProgram("/bin/sleep", root_ + "/bin", "qxsandbox.exe");
    Child here, elsewhere, outside;
    ASSERT_TRUE(StartChild(here, exe, {"600"}, false));
    ASSERT_TRUE(StartChild(elsewhere, exe, {"600"}, false, {"QOREX_WINROOT=" + root_ + "/other"}));
    // A shell of ours with no machine root, which starts the program: that one
    // is the default machine's.
    ASSERT_TRUE(StartChild(outside, "/bin/sh", {"-c", exe + " 600 & wait"}, false, {"QOREX_WINROOT="}));
    // Until it runs the program, a child is a copy of this process, on this machine.
    auto runs_program = [&](pid_t pid) {
        char buf[4096];
        // One byte is kept spare, and the string is built from n, so readlink needing no
        // terminator does no harm.
        ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
        return n > 0 && std::string(buf, (size_t)n) == exe;
    };
    // Until each of them runs the program, they are still copies of this process and would be
    // listed no matter where they belong.
    ASSERT_TRUE(WaitUntil([&] {
        std::vector<pid_t> grandchildren = ChildrenOf(outside.pid);
        return runs_program(here.pid) && runs_program(elsewhere.pid) && !grandchildren.empty() &&
               runs_program(grandchildren[0]);
    }));
    std::vector<PROCESSENTRY32> list = SnapshotList();
    EXPECT_NE(FindPid(list, here.pid), nullptr);
    EXPECT_NE(FindPid(list, outside.pid), nullptr);
    EXPECT_EQ(FindPid(list, elsewhere.pid), nullptr);
    for (pid_t grandchild : ChildrenOf(outside.pid)) EXPECT_EQ(FindPid(list, grandchild), nullptr);
    // The other machine sees its own.
    qx_test_set_winroot((root_ + "/other").c_str());
    list = SnapshotList();
    qx_test_set_winroot(root_.c_str());
    EXPECT_NE(FindPid(list, elsewhere.pid), nullptr);
    EXPECT_EQ(FindPid(list, here.pid), nullptr);
    EXPECT_NE(FindPid(list, getpid()), nullptr);  // the caller, always
}

TEST_F(ProcessSnapshot, NameWithBlanksAndParenthesesIsReadWhole) {
    // The child writes to ready once it has its new name. It then blocks reading hold until the
    // parent closes the write end.
    int ready[2], hold[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hold), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child closes the ends it does not use, so that closing hold[1] in the parent gives
        // the child end-of-file.
        close(hold[1]);
        close(ready[0]);
        // /proc/<pid>/stat puts the name in parentheses, so a name that contains ") " must be read
        // up to the last ')' and not the first.
        prctl(PR_SET_NAME, "a (b) c) d", 0, 0, 0);
        char c = 1;
        if (write(ready[1], &c, 1) != 1) _exit(1);
        while (read(hold[0], &c, 1) > 0) {
        }
        _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    std::vector<PROCESSENTRY32> list = SnapshotList();
    close(hold[1]);
    close(ready[0]);
    waitpid(pid, nullptr, 0);
    const PROCESSENTRY32 *pe = FindPid(list, pid);
    ASSERT_NE(pe, nullptr);
    EXPECT_STREQ(pe->szExeFile, "a (b) c) d");
    EXPECT_EQ(pe->th32ParentProcessID, (DWORD)getpid());
}

TEST_F(ProcessSnapshot, EndedButUnreapedChildIsNotListed) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(0);
    // Wait for the end without reaping: the child stays a zombie meanwhile.
    siginfo_t info = {};
    // WNOWAIT waits for the end but leaves the child unreaped, so it remains a zombie.
    ASSERT_EQ(waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT), 0);
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
    EXPECT_NE(stat.find(") Z "), std::string::npos) << stat;
    std::vector<PROCESSENTRY32> list = SnapshotList();
    // The child is reaped only after the snapshot is taken.
    waitpid(pid, nullptr, 0);
    // A non-empty list shows that the child's absence is not caused by an empty snapshot.
    EXPECT_FALSE(list.empty());
    EXPECT_EQ(FindPid(list, pid), nullptr);
}

TEST_F(ProcessSnapshot, WalkEndsWithNoMoreFilesAndFirstStartsOver) {
    Child second;  // this process and a child: two entries at least
    ASSERT_TRUE(StartChild(second, "/bin/sleep", {"600"}, false));
    // Waits until the child is listed, so the walk below sees at least two entries.
    ASSERT_TRUE(WaitUntil([&] { return FindPid(SnapshotList(), second.pid) != nullptr; }));
    HANDLE h = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    PROCESSENTRY32 pe = {};
    pe.dwSize = sizeof pe;
    ASSERT_TRUE(Process32First(h, &pe));
    DWORD first = pe.th32ProcessID;
    int n = 1;
    while (Process32Next(h, &pe)) n++;
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
    // Once the end is reached, further Next calls keep failing with the same error.
    EXPECT_FALSE(Process32Next(h, &pe));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
    EXPECT_GT(n, 1);
    // First rewinds the walk to the same first entry.
    ASSERT_TRUE(Process32First(h, &pe));
    EXPECT_EQ(pe.th32ProcessID, first);
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(ProcessSnapshot, RecordSizeBelowTheRecordIsRefused) {
    HANDLE h = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    for (DWORD size : {0u, 4u, (DWORD)sizeof(PROCESSENTRY32) - 1}) {
        PROCESSENTRY32 pe = {};
        pe.dwSize = size;
        SetLastError(0);
        EXPECT_FALSE(Process32First(h, &pe)) << size;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_LENGTH) << size;
        // Next checks the record size as First does.
        EXPECT_FALSE(Process32Next(h, &pe)) << size;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_LENGTH) << size;
    }
    PROCESSENTRY32 pe = {};
    pe.dwSize = 296;
    EXPECT_TRUE(Process32First(h, &pe));
    CloseHandle(h);
}

TEST_F(ProcessSnapshot, BadHandlesAndFlagsFail) {
    PROCESSENTRY32 pe = {};
    pe.dwSize = sizeof pe;
    // INVALID_HANDLE_VALUE is rejected outright.
    EXPECT_FALSE(Process32First(INVALID_HANDLE_VALUE, &pe));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    HANDLE h = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(h));
    // A handle that has been closed is rejected by Next.
    EXPECT_FALSE(Process32Next(h, &pe));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    // A snapshot of modules alone must be refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(CreateToolhelp32Snapshot(0x8 /* modules */, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST_F(ProcessSnapshot, ArmedFailuresReportTheirError) {
    qx_test_fail("CreateToolhelp32Snapshot", 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    qx_test_fail("Process32First", 1, ERROR_NOT_ENOUGH_MEMORY);
    HANDLE h = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    PROCESSENTRY32 pe = {};
    pe.dwSize = sizeof pe;
    EXPECT_FALSE(Process32First(h, &pe));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_TRUE(Process32First(h, &pe));
    CloseHandle(h);
}
