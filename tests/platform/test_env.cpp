// Environment variables, the system folder and the program's own path: the
// Windows return rules and the test controls.
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "support/machine.h"
#include "support/processes.h"
#include "support/scoped_env.h"

namespace {

class Env : public MachineTest {};

TEST_F(Env, GetEnvironmentVariableReturnRules) {
    ScopedEnv var("QX_SAMPLE_VAR", "abcdef");  // 6 characters
    struct Case {
        DWORD size;
        DWORD result;
        const char *buffer;  // afterwards; the buffer starts as "#########"
    } cases[] = {
        {7, 6, "abcdef"},       // fits with its terminator: length without it
        {100, 6, "abcdef"},
        {6, 7, "#########"},    // one short: size needed with the terminator, untouched
        {1, 7, "#########"},
        {0, 7, "#########"},
    };
    for (const Case &c : cases) {
        char buf[100] = "#########";
        SetLastError(1234);
        EXPECT_EQ(GetEnvironmentVariableA("QX_SAMPLE_VAR", buf, c.size), c.result) << c.size;
        EXPECT_STREQ(buf, c.buffer) << c.size;
    }
    EXPECT_EQ(GetEnvironmentVariableA("QX_SAMPLE_VAR", nullptr, 0), 7u);
    // Names match without regard to case, as on Windows.
    char buf[16];
    EXPECT_EQ(GetEnvironmentVariableA("qx_sample_VAR", buf, sizeof buf), 6u);
}

TEST_F(Env, MissingAndEmptyVariables) {
    ScopedEnv gone("QX_SAMPLE_GONE", nullptr);
    ScopedEnv empty("QX_SAMPLE_EMPTY", "");
    char buf[16] = "keep";
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableA("QX_SAMPLE_GONE", buf, sizeof buf), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ENVVAR_NOT_FOUND);
    EXPECT_STREQ(buf, "keep");
    SetLastError(1234);
    EXPECT_EQ(GetEnvironmentVariableA("QX_SAMPLE_EMPTY", buf, sizeof buf), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(GetEnvironmentVariableA(nullptr, buf, sizeof buf), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST_F(Env, WindowsDefaultsAndHidingThem) {
    ScopedEnv cpf("CommonProgramFiles", nullptr);
    ScopedEnv root("SystemRoot", nullptr);
    ScopedEnv unset("QOREX_TEST_UNSET", nullptr);
    char buf[64];
    EXPECT_EQ(GetEnvironmentVariableA("CommonProgramFiles", buf, sizeof buf), 29u);
    EXPECT_STREQ(buf, "C:\\Program Files\\Common Files");
    EXPECT_EQ(GetEnvironmentVariableA("SystemRoot", buf, sizeof buf), 10u);
    EXPECT_STREQ(buf, "C:\\WINDOWS");

    ScopedEnv hide("QOREX_TEST_UNSET", "commonprogramfiles,SystemRoot");
    ScopedEnv host("SystemRoot", "D:\\WINDOWS");  // hidden even when the host has it
    EXPECT_EQ(GetEnvironmentVariableA("CommonProgramFiles", buf, sizeof buf), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ENVVAR_NOT_FOUND);
    EXPECT_EQ(GetEnvironmentVariableA("SystemRoot", buf, sizeof buf), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ENVVAR_NOT_FOUND);
}

TEST_F(Env, GetSystemDirectoryIsTheMachinesNeverTheEnvironments) {
    ScopedEnv fixed("QOREX_TEST_SYSTEMDIR", nullptr);
    ScopedEnv unset("QOREX_TEST_UNSET", nullptr);
    char buf[64];
    // SystemRoot set, changed or hidden: the system folder stays where it is.
    for (const char *root : {(const char *)nullptr, "C:\\WINDOWS", "E:\\WinNT", "C:\\tmp\\planted"}) {
        ScopedEnv var("SystemRoot", root);
        EXPECT_EQ(GetSystemDirectoryA(buf, sizeof buf), 19u) << (root ? root : "(unset)");
        EXPECT_STREQ(buf, "C:\\WINDOWS\\system32") << (root ? root : "(unset)");
    }
    {
        ScopedEnv hide("QOREX_TEST_UNSET", "SystemRoot");
        EXPECT_EQ(GetSystemDirectoryA(buf, sizeof buf), 19u);
        EXPECT_STREQ(buf, "C:\\WINDOWS\\system32");
    }
    {
        ScopedEnv root("SystemRoot", "C:\\tmp\\planted");
        ScopedEnv dir("QOREX_TEST_SYSTEMDIR", "E:\\WinNT\\system32");
        EXPECT_EQ(GetSystemDirectoryA(buf, sizeof buf), 17u);
        EXPECT_STREQ(buf, "E:\\WinNT\\system32");
        // Too small: the size needed with the terminator, buffer untouched.
        strcpy(buf, "keep");
        EXPECT_EQ(GetSystemDirectoryA(buf, 17), 18u);
        EXPECT_STREQ(buf, "keep");
        EXPECT_EQ(GetSystemDirectoryA(nullptr, 0), 18u);
    }
    qx_test_fail("GetSystemDirectoryA", 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetSystemDirectoryA(buf, sizeof buf), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}

TEST_F(Env, GetModuleFileNameIsTheProgramWithBackslashes) {
    ScopedEnv module("QOREX_TEST_MODULE", nullptr);
    char buf[4096];
    DWORD n = GetModuleFileNameA(NULL, buf, sizeof buf);
    ASSERT_GT(n, 0u);
    ASSERT_EQ(n, strlen(buf));
    EXPECT_EQ(strchr(buf, '/'), nullptr) << buf;
    EXPECT_EQ(buf[0], '\\');
    // The stand-in reads the path back as the program's own file.
    struct stat a, b;
    ASSERT_EQ(stat(Host(buf).c_str(), &a), 0) << Host(buf);
    ASSERT_EQ(stat("/proc/self/exe", &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_dev, b.st_dev);
}

TEST_F(Env, GetModuleFileNameIsThePathTheProgramWasStartedBy) {
    // Windows names the file the process was created from, even after the
    // file has been renamed; the helper renames itself, then asks.
    ScopedEnv module("QOREX_TEST_MODULE", nullptr);
    std::string program = CopyProgram(QX_STAND_IN_HELPER, root_ + "/start", "Setup");
    std::string moved = root_ + "/start/Moved", out = root_ + "/module.txt";
    Child child;
    ASSERT_TRUE(StartChild(child, program, {"renamed", moved, out}, false));
    int status = child.Finish();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(HostExists(moved));
    ASSERT_FALSE(HostExists(program));
    std::string expected = program;
    for (char &c : expected)
        if (c == '/') c = '\\';
    EXPECT_EQ(FileLines(out), std::vector<std::string>{expected});

    // The own module's handle names the same file as NULL.
    char a[4096], b[4096];
    ASSERT_GT(GetModuleFileNameA(NULL, a, sizeof a), 0u);
    ASSERT_GT(GetModuleFileNameA(GetModuleHandleA(NULL), b, sizeof b), 0u);
    EXPECT_STREQ(a, b);
}

TEST_F(Env, GetModuleFileNameTruncationRules) {
    ScopedEnv module("QOREX_TEST_MODULE", "C:\\tmp\\Setup.exe");  // 16 characters
    struct Case {
        DWORD size;
        DWORD result;
        DWORD error;  // last error afterwards (the call starts it at 1234)
        const char *text;
    } cases[] = {
        {17, 16, 1234, "C:\\tmp\\Setup.exe"},
        {100, 16, 1234, "C:\\tmp\\Setup.exe"},
        {16, 16, ERROR_INSUFFICIENT_BUFFER, "C:\\tmp\\Setup.ex"},  // nSize - 1 characters and a zero
        {5, 5, ERROR_INSUFFICIENT_BUFFER, "C:\\t"},
        {1, 1, ERROR_INSUFFICIENT_BUFFER, ""},
    };
    for (const Case &c : cases) {
        char buf[128];
        memset(buf, '#', sizeof buf);
        SetLastError(1234);
        EXPECT_EQ(GetModuleFileNameA(NULL, buf, c.size), c.result) << c.size;
        EXPECT_EQ(GetLastError(), c.error) << c.size;
        EXPECT_STREQ(buf, c.text) << c.size;
        EXPECT_EQ(buf[c.size], '#') << c.size << ": written past nSize";
    }
    char buf[8] = "keep";
    EXPECT_EQ(GetModuleFileNameA(NULL, buf, 0), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(GetModuleFileNameA((HMODULE)(uintptr_t)0x400000, buf, sizeof buf), 0u);
    EXPECT_EQ(GetLastError(), 126u);  // ERROR_MOD_NOT_FOUND
}

}  // namespace
