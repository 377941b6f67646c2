// The stand-in's file services: dispositions, sharing, attributes, errors,
// path mapping and searches as Windows gives them.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/internal.h"
#include "support/machine.h"

class StandInFiles : public MachineTest {};

TEST_F(StandInFiles, DrivePathsMapUnderTheMachineRoot) {
    EXPECT_EQ(Host("C:\\tmp\\x.txt"), root_ + "/c/tmp/x.txt");
    EXPECT_EQ(Host("d:/A/b"), root_ + "/d/A/b");
    EXPECT_EQ(Host("\\etc\\hostname"), "/etc/hostname");
    WriteFile("C:\\Program Files\\Common Files\\x.ini", "x");
    EXPECT_EQ(Host("c:\\PROGRAM FILES\\common files\\X.INI"), root_ + "/c/Program Files/Common Files/x.ini");
}

TEST_F(StandInFiles, Dispositions) {
    struct Case {
        DWORD disposition;
        bool exists;
        bool ok;
        DWORD err;
        const char *content_after;
    } cases[] = {
        {CREATE_NEW, false, true, 0, ""},          {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_ALWAYS, true, true, 183, ""},      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, true, 0, "old"},     {OPEN_ALWAYS, true, true, 183, "old"},
        {OPEN_ALWAYS, false, true, 0, ""},         {TRUNCATE_EXISTING, true, true, 0, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.disposition * 10 + c.exists);
        unlink(Host("C:\\f.txt").c_str());
        if (c.exists) WriteFile("C:\\f.txt", "old");
        HANDLE h = CreateFileA("C:\\f.txt", GENERIC_READ | GENERIC_WRITE, 0, NULL, c.disposition, 0, NULL);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.ok);
        EXPECT_EQ(GetLastError(), c.err);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (c.content_after) EXPECT_EQ(ReadFile("C:\\f.txt"), c.content_after);
        else EXPECT_FALSE(Exists("C:\\f.txt"));
    }
}

TEST_F(StandInFiles, OpenErrors) {
    MakeDir("C:\\dir");
    WriteFile("C:\\ro.txt", "r");
    chmod(Host("C:\\ro.txt").c_str(), 0444);
    struct Case {
        const char *path;
        DWORD access, disposition, err;
    } cases[] = {
        {"C:\\nosuch\\f.txt", GENERIC_WRITE, CREATE_NEW, ERROR_PATH_NOT_FOUND},
        {"C:\\dir", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"C:\\dir\\", GENERIC_WRITE, OPEN_ALWAYS, ERROR_ACCESS_DENIED},
        {"C:\\ro.txt", GENERIC_WRITE, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CreateFileA(c.path, c.access, 0, NULL, c.disposition, 0, NULL), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.err);
    }
}

TEST_F(StandInFiles, ShareModesBetweenHandles) {
    WriteFile("C:\\s.txt", "s");
    struct Case {
        DWORD access1, share1, access2, share2;
        bool second_ok;
    } cases[] = {
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
        {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
        {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ, false},
    };
    for (auto &c : cases) {
        HANDLE h1 = CreateFileA("C:\\s.txt", c.access1, c.share1, NULL, OPEN_EXISTING, 0, NULL);
        ASSERT_NE(h1, INVALID_HANDLE_VALUE);
        HANDLE h2 = CreateFileA("C:\\s.txt", c.access2, c.share2, NULL, OPEN_EXISTING, 0, NULL);
        EXPECT_EQ(h2 != INVALID_HANDLE_VALUE, c.second_ok);
        if (h2 == INVALID_HANDLE_VALUE) EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
        else CloseHandle(h2);
        CloseHandle(h1);
    }
}

// Write sharing holds between processes too: the log's creating writer keeps
// other processes' writers out until it closes.
TEST_F(StandInFiles, WriteSharingAcrossProcesses) {
    WriteFile("C:\\log.txt", "");
    HANDLE h = CreateFileA("C:\\log.txt", GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    auto child_can_write = [] {
        pid_t pid = fork();
        if (pid == 0) {
            HANDLE h2 = CreateFileA("C:\\log.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                    OPEN_EXISTING, 0, NULL);
            _exit(h2 != INVALID_HANDLE_VALUE ? 0 : GetLastError() == ERROR_SHARING_VIOLATION ? 32 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WEXITSTATUS(status);
    };
    EXPECT_EQ(child_can_write(), 32);
    CloseHandle(h);
    EXPECT_EQ(child_can_write(), 0);
}

TEST_F(StandInFiles, ReadWriteSeekTruncate) {
    HANDLE h = CreateFileA("C:\\rw.bin", GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(::WriteFile(h, "hello world", 11, &n, NULL));
    EXPECT_EQ(n, 11u);
    EXPECT_EQ(SetFilePointer(h, 6, NULL, FILE_BEGIN), 6u);
    char buf[16] = {};
    ASSERT_TRUE(::ReadFile(h, buf, sizeof buf, &n, NULL));
    EXPECT_EQ(std::string(buf, n), "world");
    ASSERT_TRUE(::ReadFile(h, buf, sizeof buf, &n, NULL));
    EXPECT_EQ(n, 0u);  // end of file is a successful read of nothing
    EXPECT_EQ(SetFilePointer(h, -20, NULL, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NEGATIVE_SEEK);
    SetFilePointer(h, 5, NULL, FILE_BEGIN);
    ASSERT_TRUE(SetEndOfFile(h));
    CloseHandle(h);
    EXPECT_EQ(ReadFile("C:\\rw.bin"), "hello");
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST_F(StandInFiles, AttributesAndDeletion) {
    WriteFile("C:\\a.txt", "abc");
    MakeDir("C:\\d");
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExA("C:\\a.txt", GetFileExInfoStandard, &data));
    EXPECT_EQ(data.dwFileAttributes, (DWORD)FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(data.nFileSizeLow, 3u);
    EXPECT_TRUE(GetFileAttributesA("C:\\d") & FILE_ATTRIBUTE_DIRECTORY);
    ASSERT_TRUE(SetFileAttributesA("C:\\a.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(GetFileAttributesA("C:\\a.txt") & FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(DeleteFileA("C:\\a.txt"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    ASSERT_TRUE(SetFileAttributesA("C:\\a.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileA("C:\\a.txt"));
    EXPECT_FALSE(DeleteFileA("C:\\a.txt"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(DeleteFileA("C:\\d"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_FALSE(CreateDirectoryA("C:\\d", NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryA("C:\\x\\y", NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
    WriteFile("C:\\d\\in.txt", "");
    EXPECT_FALSE(RemoveDirectoryA("C:\\d"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIR_NOT_EMPTY);
}

TEST_F(StandInFiles, WildcardRules) {
    struct Case {
        const char *pattern, *name;
        bool match;
    } cases[] = {
        {"*.*", "noext", true},        {"*.*", ".", true},           {"*", "a.b", true},
        {"*.log", "A.LOG", true},      {"setup*02.log", "setup2026120802.log", true},
        {"setup*02.log", "setup2026120801.log", false},              {"?.txt", "ab.txt", false},
        {"?.txt", "a.txt", true},      {"name.*", "name", true},     {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false},
    };
    for (auto &c : cases) EXPECT_EQ(qx::wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST_F(StandInFiles, SearchListsDotEntriesAndMatchesWithoutCase) {
    WriteFile("C:\\d\\One.TXT", "");
    WriteFile("C:\\d\\two.txt", "");
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA("C:\\D\\*.*", &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<std::string> names;
    do names.push_back(fd.cFileName);
    while (FindNextFileA(h, &fd));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
    FindClose(h);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "One.TXT", "two.txt"}));
    h = FindFirstFileA("C:\\d\\one.txt", &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(fd.cFileName, "One.TXT");
    FindClose(h);
    EXPECT_EQ(FindFirstFileA("C:\\d\\*.zip", &fd), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFileA("C:\\nosuch\\*.*", &fd), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
}

TEST_F(StandInFiles, ArmedFailuresCountSkipAndPath) {
    WriteFile("C:\\a.txt", "a");
    qx_test_fail("DeleteFileA", 2, ERROR_SHARING_VIOLATION, 1, "b.txt");
    WriteFile("C:\\b.txt", "b");
    EXPECT_TRUE(DeleteFileA("C:\\a.txt"));  // another path: not counted
    WriteFile("C:\\a.txt", "a");
    EXPECT_TRUE(DeleteFileA("C:\\b.txt"));  // skipped
    WriteFile("C:\\b.txt", "b");
    EXPECT_FALSE(DeleteFileA("C:\\b.txt"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(DeleteFileA("C:\\b.txt"));
    EXPECT_TRUE(DeleteFileA("C:\\b.txt"));
    EXPECT_EQ(qx_test_calls("DeleteFileA"), 5);
}

TEST_F(StandInFiles, CopyAndMakeSurePath) {
    WriteFile("C:\\src.ini", "data");
    ASSERT_TRUE(MakeSureDirectoryPathExists("C:\\a\\b\\c\\"));
    EXPECT_TRUE(Exists("C:\\a\\b\\c"));
    ASSERT_TRUE(CopyFileA("C:\\src.ini", "C:\\a\\b\\c\\dst.ini", FALSE));
    EXPECT_EQ(ReadFile("C:\\a\\b\\c\\dst.ini"), "data");
    EXPECT_FALSE(CopyFileA("C:\\src.ini", "C:\\a\\b\\c\\dst.ini", TRUE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_EXISTS);
    EXPECT_FALSE(CopyFileA("C:\\missing.ini", "C:\\x.ini", FALSE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}
