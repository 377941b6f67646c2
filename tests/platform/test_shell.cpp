// Starting programs through ShellExecuteA and CreateProcessA.
#include <dirent.h>
#include <errno.h>

#include <algorithm>

#include "support/machine.h"
#include "support/processes.h"
#include "support/scoped_env.h"

class Shell : public MachineTest {
protected:
    // The helper program unpacked as a Windows payload file would be: no execute bit.
    std::string Unpack(const std::string &name, mode_t mode = 0644) {
        return CopyProgram(QX_STAND_IN_HELPER, Host("C:\\tmp\\QorexSetup0"), name, mode);
    }
    // Runs the helper's "argv" command with `params` after the output path and
    // returns what it wrote: pid, parent pid, working folder, then the arguments.
    std::vector<std::string> RunArgv(const char *params, const char *dir = nullptr) {
        std::string out = root_ + "/argv" + std::to_string(runs_++) + ".txt";
        std::string all = "argv " + out + (params ? std::string(" ") + params : std::string());
        HINSTANCE r = ShellExecuteA(NULL, NULL, "C:\\tmp\\QorexSetup0\\QorexSetup.exe", all.c_str(), dir, SW_HIDE);
        EXPECT_GT((intptr_t)r, 32);
        if ((intptr_t)r <= 32) return {};
        EXPECT_TRUE(WaitUntil([&] { return HostExists(out); }));
        return FileLines(out);
    }
    int runs_ = 0;
};

TEST_F(Shell, StartsAnUnpackedFileWithItsArgumentsAndMakesItExecutable) {
    std::string exe = Unpack("QorexSetup.exe");
    std::vector<std::string> lines = RunArgv("-setUpdInfo");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "-setUpdInfo");
    struct stat st;
    ASSERT_EQ(stat(exe.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // The parent reaps it: once ended, it leaves the process table at the next snapshot.
    pid_t pid = (pid_t)std::stol(lines[0]);
    EXPECT_EQ(lines[1], std::to_string(getpid()));
    EXPECT_TRUE(WaitUntil([&] {
        CloseHandle(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        return !HostExists("/proc/" + std::to_string(pid));
    }));
}

TEST_F(Shell, ParametersAreSplitAsWindowsDoes) {
    Unpack("QorexSetup.exe");
    struct Case {
        const char *params;
        std::vector<std::string> args;
    } cases[] = {
        {nullptr, {}},
        {"", {}},
        {"a b", {"a", "b"}},
        {"  a \t b  ", {"a", "b"}},
        {"\"two words\" x", {"two words", "x"}},
        {"\"\" x", {"", "x"}},
        {"pre\"fix mid\"post", {"prefix midpost"}},
        {"C:\\tmp\\QorexSetup0 \\\\server\\share", {"C:\\tmp\\QorexSetup0", "\\\\server\\share"}},
        {"a\\\"b", {"a\"b"}},
        {"\"a\\\\\" b", {"a\\", "b"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> lines = RunArgv(c.params);
        ASSERT_GE(lines.size(), 3u) << (c.params ? c.params : "(null)");
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()), c.args)
            << (c.params ? c.params : "(null)");
    }
}

TEST_F(Shell, StartsInTheGivenFolderOrInOurs) {
    Unpack("QorexSetup.exe");
    MakeDir("C:\\Work Dir");
    std::vector<std::string> lines = RunArgv(nullptr, "C:\\work dir");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], std::filesystem::canonical(Host("C:\\Work Dir")).string());
    lines = RunArgv(nullptr, nullptr);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], std::filesystem::current_path().string());
}

TEST_F(Shell, TheProgramInheritsNoDescriptor) {
    Unpack("QorexSetup.exe");
    WriteFile("C:\\data.bin", "x");
    HANDLE hFile = CreateFileA("C:\\data.bin", GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(hFile, INVALID_HANDLE_VALUE);
    HANDLE hEvent = CreateEventA(NULL, FALSE, FALSE, "evnt_Qorex_stpDamon");
    ASSERT_NE(hEvent, (HANDLE)NULL);
    int raw = open("/dev/null", O_RDONLY);  // not close-on-exec
    ASSERT_GE(raw, 0);

    std::string out = root_ + "/fds.txt";
    HINSTANCE r = ShellExecuteA(NULL, "open", "C:\\tmp\\QorexSetup0\\QorexSetup.exe", ("fds " + out).c_str(), NULL,
                                SW_SHOW);
    close(raw);
    CloseHandle(hEvent);
    CloseHandle(hFile);
    ASSERT_GT((intptr_t)r, 32);
    ASSERT_TRUE(WaitUntil([&] { return HostExists(out); }));
    std::vector<std::string> lines = FileLines(out);
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), std::vector<std::string>{});
}

TEST_F(Shell, FailuresGiveTheirCodeAndError) {
    Unpack("QorexSetup.exe");
    WriteFile("C:\\tmp\\QorexSetup0\\Ostrevan.exe", std::string("MZ\x90\0\3\0\0\0", 8) + "not for this system");
    MakeDir("C:\\tmp\\QorexSetup0\\ZRP");
    struct Case {
        const char *verb;
        const char *file;
        const char *dir;
        int code;
        DWORD err;
    } cases[] = {
        {NULL, "C:\\tmp\\QorexSetup0\\Missing.exe", NULL, SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
        {NULL, "C:\\tmp\\NoFolder\\QorexSetup.exe", NULL, SE_ERR_PNF, ERROR_PATH_NOT_FOUND},
        {NULL, "", NULL, SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
        {NULL, NULL, NULL, SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
        {NULL, "C:\\tmp\\QorexSetup0\\ZRP", NULL, SE_ERR_ACCESSDENIED, ERROR_ACCESS_DENIED},
        {NULL, "C:\\tmp\\QorexSetup0\\Ostrevan.exe", NULL, ERROR_BAD_FORMAT, ERROR_BAD_EXE_FORMAT},
        {"print", "C:\\tmp\\QorexSetup0\\QorexSetup.exe", NULL, SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
        {NULL, "C:\\tmp\\QorexSetup0\\QorexSetup.exe", "C:\\NoSuchDir", SE_ERR_PNF, ERROR_PATH_NOT_FOUND},
    };
    std::vector<pid_t> before = ChildrenOf(getpid());
    for (const Case &c : cases) {
        SetLastError(0);
        HINSTANCE r = ShellExecuteA(NULL, c.verb, c.file, "argv /dev/null", c.dir, SW_SHOW);
        EXPECT_EQ((intptr_t)r, c.code) << (c.file ? c.file : "(null)");
        EXPECT_EQ(GetLastError(), c.err) << (c.file ? c.file : "(null)");
    }
    // A program that could not be started is reaped at once: no new child of ours is left.
    for (pid_t pid : ChildrenOf(getpid()))
        EXPECT_NE(std::find(before.begin(), before.end(), pid), before.end()) << pid;

    qx_test_fail("ShellExecuteA", 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ((intptr_t)ShellExecuteA(NULL, NULL, "C:\\tmp\\QorexSetup0\\QorexSetup.exe", NULL, NULL, SW_SHOW),
              SE_ERR_ACCESSDENIED);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}

TEST_F(Shell, StartedProgramIsSeenByItsNameUntilItEnds) {
    // A long-running program under the inner setup's name.
    std::string exe = CopyProgram("/bin/sleep", Host("C:\\tmp\\QorexSetup0"), "QorexSetup.exe", 0644);
    // It inherits our standard output and error: make those /dev/null for it,
    // so that it never holds the test runner's pipes.
    fflush(stdout);
    fflush(stderr);
    int saved_out = dup(1), saved_err = dup(2), null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    HINSTANCE r = ShellExecuteA(NULL, NULL, "C:\\tmp\\QorexSetup0\\QorexSetup.exe", "120", NULL, SW_SHOW);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    close(null_fd);
    ASSERT_GT((intptr_t)r, 32);
    pid_t pid = -1;
    ASSERT_TRUE(WaitUntil([&] {
        for (const PROCESSENTRY32 &pe : SnapshotList())
            if (pe.th32ParentProcessID == (DWORD)getpid() && std::string(pe.szExeFile) == "QorexSetup.exe")
                pid = (pid_t)pe.th32ProcessID;
        return pid > 0;
    }));
    kill(pid, SIGKILL);
    // Once ended it is no longer listed, and a later snapshot reaps it.
    EXPECT_TRUE(WaitUntil([&] { return FindPid(SnapshotList(), pid) == nullptr; }));
    EXPECT_TRUE(WaitUntil([&] {
        SnapshotList();
        return !HostExists("/proc/" + std::to_string(pid));
    }));
}

// CreateProcessA: a handle to wait on and an exit code; the folder and the
// environment block given; ShellExecuteA's errors, and the current folder's own.
class CreateProcess : public Shell {
protected:
    // Starts the helper as C:\tmp\QorexSetup0\QorexSetup.exe with the
    // command line's arguments; false with the last error.
    bool Start(const std::string &args, PROCESS_INFORMATION *pi, const char *dir = nullptr,
               const char *env = nullptr) {
        std::string cmd = "\"C:\\tmp\\QorexSetup0\\QorexSetup.exe\" " + args;
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = SW_HIDE;
        *pi = PROCESS_INFORMATION{};
        return CreateProcessA("C:\\tmp\\QorexSetup0\\QorexSetup.exe", &cmd[0], NULL, NULL, FALSE, 0, (LPVOID)env,
                              dir, &si, pi) != 0;
    }
};

TEST_F(CreateProcess, GivesAHandleThatIsSignalledWithTheExitCode) {
    Unpack("QorexSetup.exe");
    int before = qx_test_open_handles();
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(Start("exit 7", &pi)) << GetLastError();
    EXPECT_EQ(qx_test_open_handles(), before + 2);  // the process and its thread
    EXPECT_GT(pi.dwProcessId, 0u);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_OBJECT_0);
    DWORD dwCode = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &dwCode));
    EXPECT_EQ(dwCode, 7u);
    EXPECT_TRUE(CloseHandle(pi.hThread));
    EXPECT_TRUE(CloseHandle(pi.hProcess));
    EXPECT_EQ(qx_test_open_handles(), before);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

    // One still running: a wait that times out, STILL_ACTIVE; ended by a
    // signal, 128 plus its number.
    CopyProgram("/bin/sleep", Host("C:\\tmp\\QorexSetup0"), "QorexSetup.exe", 0644);
    ASSERT_TRUE(Start("120", &pi)) << GetLastError();
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20), WAIT_TIMEOUT);
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &dwCode));
    EXPECT_EQ(dwCode, (DWORD)STILL_ACTIVE);
    kill((pid_t)pi.dwProcessId, SIGKILL);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &dwCode));
    EXPECT_EQ(dwCode, 128u + SIGKILL);
    // Ended and reaped: no longer listed, whatever handle is still open.
    EXPECT_EQ(FindPid(SnapshotList(), (pid_t)pi.dwProcessId), nullptr);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

TEST_F(CreateProcess, HonoursTheFolderAndTheEnvironmentGiven) {
    Unpack("QorexSetup.exe");
    MakeDir("C:\\Work Dir");
    std::string out = root_ + "/argv.txt";
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(Start("argv " + out + " -setUpdInfo", &pi, "C:\\work dir")) << GetLastError();
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    std::vector<std::string> lines = FileLines(out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], std::filesystem::canonical(Host("C:\\Work Dir")).string());
    EXPECT_EQ(lines[3], "-setUpdInfo");

    // A block given is all the program gets, with our machine root.
    out = root_ + "/env-block.txt";
    static const char kBlock[] = "A=1\0Two=2 2\0QOREX_WINROOT=/elsewhere\0";
    ASSERT_TRUE(Start("env " + out, &pi, nullptr, kBlock)) << GetLastError();
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(FileLines(out), (std::vector<std::string>{"A=1", "Two=2 2", "QOREX_WINROOT=" + root_}));

    // Without one, our environment with what SetEnvironmentVariableA changed,
    // names matched without regard to case.
    ScopedEnv host("QX_HOST_VAR", "host");
    ScopedEnv gone("QX_GONE", "host");
    ASSERT_TRUE(SetEnvironmentVariableA("qx_host_var", "ours"));
    ASSERT_TRUE(SetEnvironmentVariableA("QX_gone", NULL));
    char buf[16];
    EXPECT_EQ(GetEnvironmentVariableA("QX_HOST_VAR", buf, sizeof buf), 4u);
    EXPECT_STREQ(buf, "ours");
    EXPECT_EQ(GetEnvironmentVariableA("QX_GONE", buf, sizeof buf), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ENVVAR_NOT_FOUND);
    out = root_ + "/env-own.txt";
    ASSERT_TRUE(Start("env " + out, &pi)) << GetLastError();
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    lines = FileLines(out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "qx_host_var=ours"), 1);
    for (const std::string &l : lines) {
        EXPECT_NE(l, "QX_HOST_VAR=host");
        EXPECT_NE(l.rfind("QX_GONE=", 0), 0u);
    }
    // A reset gives the host's environment back.
    qx_test_reset();
    EXPECT_EQ(GetEnvironmentVariableA("QX_HOST_VAR", buf, sizeof buf), 4u);
    EXPECT_STREQ(buf, "host");
}

TEST_F(CreateProcess, FailuresGiveTheirError) {
    Unpack("QorexSetup.exe");
    WriteFile("C:\\tmp\\QorexSetup0\\Ostrevan.exe", std::string("MZ\x90\0\3\0\0\0", 8) + "not for this system");
    MakeDir("C:\\tmp\\QorexSetup0\\ZRP");
    struct Case {
        const char *file;
        const char *dir;
        DWORD flags;
        DWORD err;
    } cases[] = {
        {"C:\\tmp\\QorexSetup0\\Missing.exe", NULL, 0, ERROR_FILE_NOT_FOUND},
        {"C:\\tmp\\NoFolder\\QorexSetup.exe", NULL, 0, ERROR_PATH_NOT_FOUND},
        {"C:\\tmp\\QorexSetup0\\ZRP", NULL, 0, ERROR_ACCESS_DENIED},
        {"C:\\tmp\\QorexSetup0\\Ostrevan.exe", NULL, 0, ERROR_BAD_EXE_FORMAT},
        {"C:\\tmp\\QorexSetup0\\QorexSetup.exe", "C:\\NoSuchDir", 0, ERROR_DIRECTORY},
        {"C:\\tmp\\QorexSetup0\\QorexSetup.exe", NULL, 0x4 /* CREATE_SUSPENDED */, ERROR_INVALID_PARAMETER},
    };
    std::vector<pid_t> before = ChildrenOf(getpid());
    int handles = qx_test_open_handles();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        char cmd[] = "\"x\" argv /dev/null";
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        SetLastError(0);
        EXPECT_FALSE(CreateProcessA(c.file, cmd, NULL, NULL, FALSE, c.flags, NULL, c.dir, &si, &pi));
        EXPECT_EQ(GetLastError(), c.err);
        EXPECT_EQ(pi.hProcess, (HANDLE)NULL);
    }
    EXPECT_EQ(qx_test_open_handles(), handles);
    for (pid_t pid : ChildrenOf(getpid()))
        EXPECT_NE(std::find(before.begin(), before.end(), pid), before.end()) << pid;

    // A policy that blocks the program, as a test arms it.
    qx_test_fail("CreateProcessA", 1, ERROR_ACCESS_DISABLED_BY_POLICY);
    PROCESS_INFORMATION pi;
    EXPECT_FALSE(Start("exit 0", &pi));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DISABLED_BY_POLICY);
}
