// File and folder helpers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <functional>
#include <map>

#include "pack/fileutil.h"
#include "support/machine.h"

class FileUtilTest : public MachineTest {
protected:
    void TearDown() override {
        utl_ReleaseTmpDir();
        MachineTest::TearDown();
    }
    // Content and mode of every file under a host folder, by relative path.
    std::map<std::string, std::string> Snapshot(const std::string &winDir) {
        std::map<std::string, std::string> files;
        for (auto &e : std::filesystem::recursive_directory_iterator(Host(winDir))) {
            struct stat st;
            lstat(e.path().c_str(), &st);
            std::string rel = e.path().string().substr(Host(winDir).size());
            files[rel] = std::to_string(st.st_mode) + ":" + (S_ISREG(st.st_mode) ? ReadFile(winDir + rel) : "");
        }
        return files;
    }
    std::vector<std::string> UtlFileLines() { return LogTexts(std::string("stp_UtlFile") + kStamp + ".log"); }
    // The names in C:\tmp, sorted; none when it is not there.
    std::vector<std::string> TmpNames() {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto &e : std::filesystem::directory_iterator(Host("C:\\tmp"), ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // A real folder of the administrators (root), closed to other users.
    bool IsAdminsFolder(const std::string &dir) {
        struct stat st;
        return lstat(Host(dir).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0775 &&
               (geteuid() != 0 || st.st_uid == 0);
    }
    std::string UtlFileLog() {
        auto texts = LogTexts(std::string("stp_UtlFile") + kStamp + ".log");
        return texts.empty() ? "" : texts.back();
    }
};

TEST_F(FileUtilTest, ExistenceTestsTellFilesFromFolders) {
    WriteFile("C:\\d\\file.txt", "x");
    MakeDir("C:\\d\\sub.txt");
    MakeDir("C:\\d\\folder");
    struct Case {
        const char *path;
        BOOL file, dir;
    } cases[] = {
        {"C:\\d\\file.txt", TRUE, FALSE},   {"C:\\d\\folder", FALSE, TRUE},  {"C:\\d\\*.txt", TRUE, TRUE},
        {"C:\\d\\missing", FALSE, FALSE},   {"C:\\nope\\x", FALSE, FALSE},   {"C:\\D\\FILE.TXT", TRUE, FALSE},
        {"C:\\d\\f?le.txt", TRUE, FALSE},   {"C:\\d\\*.zip", FALSE, FALSE},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(utl_IsFileExist(c.path), c.file) << c.path;
        EXPECT_EQ(utl_IsDirExist(c.path), c.dir) << c.path;
    }
}

TEST_F(FileUtilTest, DeleteFileMissingOrReadOnly) {
    EXPECT_TRUE(utl_DeleteFile("C:\\missing.txt"));
    WriteFile("C:\\ro.txt", "x");
    chmod(Host("C:\\ro.txt").c_str(), 0444);
    EXPECT_TRUE(utl_DeleteFile("C:\\ro.txt"));
    EXPECT_FALSE(Exists("C:\\ro.txt"));
}

TEST_F(FileUtilTest, DeleteFileReportsAFileThatStays) {
    WriteFile("C:\\busy.txt", "x");
    HANDLE h = CreateFileA("C:\\busy.txt", GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(utl_DeleteFile("C:\\busy.txt"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    CloseHandle(h);
    EXPECT_TRUE(Exists("C:\\busy.txt"));
}

// Someone holding a file open, sharing deletion, keeps its name taken after a
// plain deletion. The launcher's deletion leaves the name free at once, so that
// a new file can take it: with POSIX semantics, else (before Windows 10 1709,
// a file system without them) by a move to a random name beside it first,
// which stays taken until the holder lets go.
TEST_F(FileUtilTest, DeletedFileHeldBySomeoneElseLeavesItsNameFree) {
    for (bool bPosixKnown : {true, false}) {
        SCOPED_TRACE(bPosixKnown ? "POSIX semantics" : "plain deletion only");
        WriteFile("C:\\d\\held.exe", "old");
        int holder = open(Host("C:\\d\\held.exe").c_str(), O_RDONLY);
        ASSERT_GE(holder, 0);
        if (!bPosixKnown) qx_test_fail("SetFileInformationByHandle", 1, ERROR_INVALID_PARAMETER);
        EXPECT_TRUE(utl_DeleteEntry("C:\\d\\held.exe"));
        HANDLE h = utl_OpenFileNew("C:\\d\\held.exe");
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        EXPECT_EQ(utl_IsFileExist("C:\\d\\held.exe.*"), !bPosixKnown);
        close(holder);
        EXPECT_FALSE(utl_IsFileExist("C:\\d\\held.exe.*"));
        EXPECT_TRUE(utl_DeleteEntry("C:\\d\\held.exe"));
    }
}

TEST_F(FileUtilTest, DeleteDirFilesTakesEveryFileAndNoFolder) {
    WriteFile("C:\\d\\a.txt", "a");
    WriteFile("C:\\d\\.hidden", "h");
    WriteFile("C:\\d\\noext", "n");
    WriteFile("C:\\d\\ro.bin", "r");
    chmod(Host("C:\\d\\ro.bin").c_str(), 0444);
    WriteFile("C:\\d\\sub\\inner.txt", "i");
    utl_DeleteDirFiles("C:\\d", "*.*");
    for (const char *gone : {"C:\\d\\a.txt", "C:\\d\\.hidden", "C:\\d\\noext", "C:\\d\\ro.bin"})
        EXPECT_FALSE(Exists(gone)) << gone;
    EXPECT_TRUE(Exists("C:\\d\\sub\\inner.txt"));
}

TEST_F(FileUtilTest, DeleteDirFilesByPattern) {
    WriteFile("C:\\d\\setup2026120102.log", "");
    WriteFile("C:\\d\\setup2026120701.log", "");
    utl_DeleteDirFiles("C:\\d", "setup*02.log");
    EXPECT_FALSE(Exists("C:\\d\\setup2026120102.log"));
    EXPECT_TRUE(Exists("C:\\d\\setup2026120701.log"));
}

TEST_F(FileUtilTest, RemoveDirLeavesAFolderWithASubFolder) {
    WriteFile("C:\\d\\a.txt", "a");
    WriteFile("C:\\d\\sub\\inner.txt", "i");
    utl_RemoveDir("C:\\d");
    EXPECT_FALSE(Exists("C:\\d\\a.txt"));
    EXPECT_TRUE(Exists("C:\\d\\sub\\inner.txt"));
    WriteFile("C:\\e\\a.txt", "a");
    utl_RemoveDir("C:\\e");
    EXPECT_FALSE(Exists("C:\\e"));
    utl_RemoveDir("C:\\missing");
}

TEST_F(FileUtilTest, RemoveDirTreeRemovesThreeLevels) {
    WriteFile("C:\\t\\a.txt", "a");
    WriteFile("C:\\t\\b\\b.txt", "b");
    WriteFile("C:\\t\\b\\c\\c.txt", "c");
    chmod(Host("C:\\t\\b\\c\\c.txt").c_str(), 0444);
    EXPECT_TRUE(utl_RemoveDirTree("C:\\t"));
    EXPECT_FALSE(Exists("C:\\t"));
    EXPECT_TRUE(utl_RemoveDirTree("C:\\t"));
}

TEST_F(FileUtilTest, RemoveDirTreeReportsWhatStays) {
    WriteFile("C:\\t\\b\\busy.txt", "b");
    HANDLE h = CreateFileA("C:\\t\\b\\busy.txt", GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    EXPECT_FALSE(utl_RemoveDirTree("C:\\t"));
    CloseHandle(h);
    EXPECT_TRUE(Exists("C:\\t\\b\\busy.txt"));
}

// A link inside the tree, or the tree itself being a link, goes as the link:
// the files it points to are not the launcher's to delete.
TEST_F(FileUtilTest, RemoveDirTreeNeverFollowsLinks) {
    WriteFile("D:\\precious\\keep.txt", "keep");
    MakeDir("C:\\t");
    ASSERT_EQ(symlink(Host("D:\\precious").c_str(), Host("C:\\t\\link").c_str()), 0);
    EXPECT_TRUE(utl_RemoveDirTree("C:\\t"));
    EXPECT_FALSE(Exists("C:\\t"));
    EXPECT_EQ(ReadFile("D:\\precious\\keep.txt"), "keep");

    ASSERT_EQ(symlink(Host("D:\\precious").c_str(), Host("C:\\top").c_str()), 0);
    EXPECT_TRUE(utl_RemoveDirTree("C:\\top"));
    EXPECT_FALSE(Exists("C:\\top"));
    EXPECT_EQ(ReadFile("D:\\precious\\keep.txt"), "keep");
}

// The folder an earlier run made is the administrators' own: it is reused,
// its loose files go, its sub-folders stay (the inner setup's state).
TEST_F(FileUtilTest, CreateTmpDirMakesAndReusesQorexSetup0) {
    char buf[MAX_PATH] = "untouched";
    ASSERT_TRUE(utl_CreateTmpDir(buf, sizeof buf, "QorexSetup", FALSE));
    EXPECT_STREQ(buf, "C:\\tmp\\QorexSetup0");
    utl_ReleaseTmpDir();
    struct stat made;
    ASSERT_EQ(stat(Host("C:\\tmp\\QorexSetup0").c_str(), &made), 0);
    WriteFile("C:\\tmp\\QorexSetup0\\old.exe", "old");
    WriteFile("C:\\tmp\\QorexSetup0\\ZRP\\inner.txt", "i");
    memset(buf, 0, sizeof buf);
    ASSERT_TRUE(utl_CreateTmpDir(buf, sizeof buf, "QorexSetup", FALSE));
    EXPECT_STREQ(buf, "C:\\tmp\\QorexSetup0");
    struct stat reused;
    ASSERT_EQ(stat(Host("C:\\tmp\\QorexSetup0").c_str(), &reused), 0);
    EXPECT_EQ(reused.st_ino, made.st_ino);
    EXPECT_FALSE(Exists("C:\\tmp\\QorexSetup0\\old.exe"));
    EXPECT_EQ(ReadFile("C:\\tmp\\QorexSetup0\\ZRP\\inner.txt"), "i");
}

// A loose file of an earlier run that cannot go: the run names the file and
// the error of its deletion, and goes on in a numbered working folder of the
// administrators' own, which goes when it is released.
TEST_F(FileUtilTest, CreateTmpDirGoesOnBesideAFileOfAnEarlierRunThatStays) {
    char buf[MAX_PATH];
    ASSERT_TRUE(utl_CreateTmpDir(buf, sizeof buf, "QorexSetup", FALSE));
    utl_ReleaseTmpDir();
    WriteFile("C:\\tmp\\QorexSetup0\\QorexSetup.exe", "still running");
    HANDLE hHeld = CreateFileA("C:\\tmp\\QorexSetup0\\QorexSetup.exe", GENERIC_READ, FILE_SHARE_READ, NULL,
                               OPEN_EXISTING, 0, NULL);
    ASSERT_NE(hHeld, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(utl_CreateTmpDir(buf, sizeof buf, "QorexSetup", FALSE));
    CloseHandle(hHeld);
    EXPECT_TRUE(std::regex_match(buf, std::regex(R"(C:\\tmp\\QorexSetup[1-9][0-9]*)"))) << buf;
    EXPECT_TRUE(IsAdminsFolder(buf));
    EXPECT_EQ(UtlFileLines(), (std::vector<std::string>{
                                  "utl_CreateTmpDir: C:\\tmp\\QorexSetup0\\QorexSetup.exe cannot be removed, err 32.",
                                  std::string("utl_CreateTmpDir: goes on in ") + buf + ".",
                              }));
    utl_ReleaseTmpDir();
    EXPECT_EQ(TmpNames(), (std::vector<std::string>{"QorexSetup0"}));
}

TEST_F(FileUtilTest, CreateTmpDirSizeLimit) {
    char buf[MAX_PATH] = "untouched";
    EXPECT_FALSE(utl_CreateTmpDir(buf, 18, "QorexSetup", FALSE));
    EXPECT_STREQ(buf, "untouched");
    EXPECT_TRUE(utl_CreateTmpDir(buf, 19, "QorexSetup", FALSE));
    EXPECT_STREQ(buf, "C:\\tmp\\QorexSetup0");
}

TEST_F(FileUtilTest, CreateTmpDirWithTickNumber) {
    char buf[MAX_PATH];
    ASSERT_TRUE(utl_CreateTmpDir(buf, sizeof buf, "x", TRUE));
    EXPECT_EQ(std::string(buf).rfind("C:\\tmp\\x", 0), 0u);
    EXPECT_GT(strlen(buf), strlen("C:\\tmp\\x"));
}

// Where the working folder cannot be made, a numbered one is; where C:\tmp
// cannot be had either, a C:\tmp of the administrators' own for the run,
// removed after it. Each step says why in the log. Only when nothing can be
// made at all does it fail, with the output buffer untouched.
TEST_F(FileUtilTest, CreateTmpDirFailures) {
    struct Case {
        const char *what;
        const char *op;
        int count;
        const char *path;
        bool made;
        std::vector<std::string> lines;  // "~" begins a pattern
        std::vector<std::string> tmpAfter;
    } cases[] = {
        {"C:\\tmp cannot be made", "CreateDirectoryA", 1, "", true,
         {"utl_CreateTmpDir: C:\\tmp cannot be created, err 5.",
          R"(~utl_CreateTmpDir: goes on in C:\\tmp\.[0-9a-f]{16}\\QorexSetup0\.)"},
         {}},
        {"the working folder cannot be made", "NtCreateFile", 1, "QorexSetup0", true,
         {"utl_CreateTmpDir: C:\\tmp\\QorexSetup0 cannot be created, err 5.",
          R"(~utl_CreateTmpDir: goes on in C:\\tmp\\QorexSetup[1-9][0-9]*\.)"},
         {"tmp"}},
        {"no folder of the administrators' own can be made", "NtCreateFile", -1, "", false,
         {"utl_CreateTmpDir: C:\\tmp\\QorexSetup0 cannot be created, err 5.",
          "utl_CreateTmpDir: C:\\tmp takes no folder of the administrators' own, err 5.",
          "utl_CreateTmpDir: C:\\tmp has no replacement of the administrators' own, err 5."},
         {"tmp"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(Host("C:\\tmp"));
        std::filesystem::remove(Host(std::string("C:\\QorexLog\\stp_UtlFile") + kStamp + ".log"));
        char buf[MAX_PATH] = "untouched";
        qx_test_fail(c.op, c.count, ERROR_ACCESS_DENIED, 0, c.path);
        EXPECT_EQ(utl_CreateTmpDir(buf, sizeof buf, "QorexSetup", FALSE), c.made ? TRUE : FALSE);
        qx_test_fail(c.op, 0, 0);
        auto lines = UtlFileLines();
        ASSERT_EQ(lines.size(), c.lines.size());
        for (size_t i = 0; i < lines.size(); i++) {
            if (c.lines[i][0] == '~')
                EXPECT_TRUE(std::regex_match(lines[i], std::regex(c.lines[i].substr(1)))) << lines[i];
            else
                EXPECT_EQ(lines[i], c.lines[i]);
        }
        if (c.made) EXPECT_TRUE(IsAdminsFolder(buf));
        else EXPECT_STREQ(buf, "untouched");
        utl_ReleaseTmpDir();
        EXPECT_EQ(qx_test_open_handles(), handles_at_start_ + 1);  // the log folder only
        // What was made for the run is gone.
        std::vector<std::string> names;
        for (auto &e : std::filesystem::directory_iterator(Host("C:")))
            if (e.path().filename().string().rfind("tmp", 0) == 0) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, c.tmpAfter);
        EXPECT_EQ(TmpNames(), std::vector<std::string>{});
    }
}

// A token whose Administrators group is enabled but may not be made an owner
// (no SE_GROUP_OWNER): the working folder cannot be the administrators' own,
// and the log says so instead of a bare failure to create it.
TEST_F(FileUtilTest, CreateTmpDirWhereTheTokenMayNotMakeAdministratorsTheOwner) {
    char buf[MAX_PATH] = "untouched";
    qx_test_set_admin(3);
    EXPECT_FALSE(utl_CreateTmpDir(buf, sizeof buf, "QorexSetup", FALSE));
    // No fallback can be the administrators' own either: the first line says why.
    auto texts = LogTexts(std::string("stp_UtlFile") + kStamp + ".log");
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(),
              "utl_CreateTmpDir: C:\\tmp\\QorexSetup0 cannot be made the administrators' own: the token may not make "
              "Administrators the owner, err 1307.");
    EXPECT_EQ(texts.back(), "utl_CreateTmpDir: C:\\tmp has no replacement of the administrators' own, err 1307.");
    EXPECT_FALSE(Exists("C:\\tmp\\QorexSetup0"));
}

// What a user who is not an administrator can leave in C:\tmp before a run.
// Nothing found under the working folder's name is used: it is moved aside
// as itself, whole (a link as the link), and removed without following any
// link; a new folder of the administrators' own is made. A folder with a
// handle open inside cannot be moved (as on Windows): the run goes on in a
// numbered folder of the administrators' own and leaves the other as it is.
// What lies outside (D:\victim) keeps its content and mode.
TEST_F(FileUtilTest, CreateTmpDirWithHostileLeftovers) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to plant as another user";
    const std::string dir = "C:\\tmp\\QorexSetup0";
    HANDLE hHeld = INVALID_HANDLE_VALUE;
    struct Case {
        const char *what;
        std::function<void()> plant;
        bool stays = false;        // cannot be moved: a numbered folder instead
        bool nameStays = false;    // a name that cannot go stays moved aside
    } cases[] = {
        {"the working folder is a link",
         [&] {
             std::filesystem::remove(Host(dir));
             ASSERT_EQ(symlink(Host("D:\\victim").c_str(), Host(dir).c_str()), 0);
         }},
        {"a link to a read-only file inside",
         [&] { ASSERT_EQ(symlink(Host("D:\\victim\\ro.dll").c_str(), Host(dir + "\\Ostrevan.exe").c_str()), 0); }},
        {"a link to a folder inside",
         [&] { ASSERT_EQ(symlink(Host("D:\\victim").c_str(), Host(dir + "\\ZRP").c_str()), 0); }},
        {"a hard link inside",
         [&] { ASSERT_EQ(link(Host("D:\\victim\\rw.dll").c_str(), Host(dir + "\\QorexSetup.exe").c_str()), 0); }},
        // Its name cannot be deleted without making the victim writable,
        // which it shares with it: it stays where it was moved to.
        {"a read-only hard link inside",
         [&] { ASSERT_EQ(link(Host("D:\\victim\\ro.dll").c_str(), Host(dir + "\\QorexSetup.exe").c_str()), 0); },
         false, true},
        {"a file held open without delete sharing",
         [&] {
             WriteFile(dir + "\\QorexSetup.exe", "someone else's");
             hHeld = CreateFileA((dir + "\\QorexSetup.exe").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 NULL, OPEN_EXISTING, 0, NULL);
             ASSERT_NE(hHeld, INVALID_HANDLE_VALUE);
         },
         true},
        // Windows lets the administrators move it all the same: the move needs DELETE only.
        {"a folder whose list denies reading it", [&] { chmod(Host(dir).c_str(), 0); }},
        {"the working folder is a file",
         [&] {
             std::filesystem::remove(Host(dir));
             WriteFile(dir, "not a folder");
         }},
        {"the folder of an administrator, not made as the launcher makes it",
         [&] { chmod(Host(dir).c_str(), 0777); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(Host("C:\\tmp"));
        std::filesystem::remove_all(Host("D:\\victim"));
        WriteFile("D:\\victim\\rw.dll", "outside");
        WriteFile("D:\\victim\\ro.dll", "read-only outside");
        chmod(Host("D:\\victim\\ro.dll").c_str(), 0444);
        MakeDir(dir);
        c.plant();
        if (std::string(c.what).find("administrator") == std::string::npos)
            lchown(Host(dir).c_str(), 65534, 65534);
        auto victim = Snapshot("D:\\victim");
        struct stat planted;
        ASSERT_EQ(lstat(Host(dir).c_str(), &planted), 0);
        char buf[MAX_PATH] = "";
        BOOL bOk = utl_CreateTmpDir(buf, sizeof buf, "QorexSetup", FALSE);
        if (hHeld != INVALID_HANDLE_VALUE) {
            CloseHandle(hHeld);
            hHeld = INVALID_HANDLE_VALUE;
        }
        utl_ReleaseTmpDir();
        EXPECT_EQ(Snapshot("D:\\victim"), victim);
        ASSERT_TRUE(bOk);
        if (c.stays) {
            struct stat st;
            ASSERT_EQ(lstat(Host(dir).c_str(), &st), 0);
            EXPECT_EQ(st.st_ino, planted.st_ino);
            EXPECT_TRUE(std::regex_match(buf, std::regex(R"(C:\\tmp\\QorexSetup[1-9][0-9]*)"))) << buf;
            EXPECT_EQ(TmpNames(), std::vector<std::string>{"QorexSetup0"});
            continue;
        }
        EXPECT_STREQ(buf, dir.c_str());
        EXPECT_TRUE(IsAdminsFolder(dir));
        EXPECT_TRUE(std::filesystem::is_empty(Host(dir)));
        auto names = TmpNames();
        if (c.nameStays) {
            ASSERT_EQ(names.size(), 2u);
            EXPECT_TRUE(std::regex_match(names[1], std::regex(R"(QorexSetup0\.[0-9a-f]{16})"))) << names[1];
            EXPECT_EQ(UtlFileLog(), "utl_CreateTmpDir: C:\\tmp\\" + names[1] + " stays for a later run, err 145.");
            continue;
        }
        // Nothing is left beside it.
        EXPECT_EQ(names, std::vector<std::string>{"QorexSetup0"});
    }
}

// C:\tmp is everybody's: a real folder of anyone's is used as it is; an
// administrator's link there is followed; anyone else's is left alone, and
// the run goes on in a C:\tmp of the administrators' own; it is never deleted.
TEST_F(FileUtilTest, CreateTmpDirAndTheLinkAtCTmp) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to plant as another user";
    MakeDir("D:\\tmp");
    ASSERT_EQ(symlink(Host("D:\\tmp").c_str(), Host("C:\\tmp").c_str()), 0);
    char buf[MAX_PATH];
    ASSERT_TRUE(utl_CreateTmpDir(buf, sizeof buf, "QorexSetup", FALSE));
    utl_ReleaseTmpDir();
    EXPECT_TRUE(std::filesystem::is_directory(Host("D:\\tmp\\QorexSetup0")));

    std::filesystem::remove(Host("C:\\tmp"));
    std::filesystem::remove_all(Host("D:\\tmp"));
    MakeDir("D:\\tmp");
    ASSERT_EQ(symlink(Host("D:\\tmp").c_str(), Host("C:\\tmp").c_str()), 0);
    ASSERT_EQ(lchown(Host("C:\\tmp").c_str(), 65534, 65534), 0);
    ASSERT_TRUE(utl_CreateTmpDir(buf, sizeof buf, "QorexSetup", FALSE));
    EXPECT_TRUE(std::regex_match(buf, std::regex(R"(C:\\tmp\.[0-9a-f]{16}\\QorexSetup0)"))) << buf;
    EXPECT_TRUE(IsAdminsFolder(buf));
    EXPECT_EQ(UtlFileLines(), (std::vector<std::string>{"utl_CreateTmpDir: C:\\tmp is a link of someone else's, err 5.",
                                                        std::string("utl_CreateTmpDir: goes on in ") + buf + "."}));
    utl_ReleaseTmpDir();
    EXPECT_FALSE(std::filesystem::exists(Host(std::string(buf).substr(0, std::string(buf).rfind('\\')))));
    EXPECT_TRUE(std::filesystem::is_symlink(Host("C:\\tmp")));
    EXPECT_TRUE(std::filesystem::is_empty(Host("D:\\tmp")));

    std::filesystem::remove(Host("C:\\tmp"));
    MakeDir("C:\\tmp");
    ASSERT_EQ(chown(Host("C:\\tmp").c_str(), 65534, 65534), 0);
    ASSERT_TRUE(utl_CreateTmpDir(buf, sizeof buf, "QorexSetup", FALSE));
    struct stat st;
    ASSERT_EQ(stat(Host("C:\\tmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);  // never taken over
}

TEST_F(FileUtilTest, GetFileSizeOfMissingFileLogsNothing) {
    DWORD hi = 7, lo = 7;
    EXPECT_FALSE(utl_GetFileSize("C:\\missing", &hi, &lo));
    EXPECT_EQ(hi, 7u);
    EXPECT_EQ(lo, 7u);
    EXPECT_FALSE(Exists("c:\\QorexLog"));
}

TEST_F(FileUtilTest, GetFileSizeOfFiveGiB) {
    WriteFile("C:\\big.bin", "");
    ASSERT_EQ(truncate(Host("C:\\big.bin").c_str(), 5LL << 30), 0);  // sparse
    DWORD hi = 0, lo = 0;
    ASSERT_TRUE(utl_GetFileSize("C:\\big.bin", &hi, &lo));
    EXPECT_EQ(hi, 1u);
    EXPECT_EQ(lo, 1u << 30);
}

TEST_F(FileUtilTest, GetFileSizeLogsAFailedQuery) {
    WriteFile("C:\\a.bin", "abc");
    qx_test_fail("GetFileAttributesExA", 1, ERROR_ACCESS_DENIED);
    DWORD hi = 7, lo = 7;
    EXPECT_FALSE(utl_GetFileSize("C:\\a.bin", &hi, &lo));
    EXPECT_EQ(lo, 7u);
    EXPECT_EQ(LogTexts(std::string("stp_UtlFile") + kStamp + ".log"),
              std::vector<std::string>{"utl_GetFileSize: GetFileAttributesEx failed with err.5."});
}

TEST_F(FileUtilTest, JoinPathFitsOrSaysSo) {
    char buf[8];
    EXPECT_TRUE(utl_JoinPath(buf, sizeof buf, "C:", "abcd"));  // 7 characters and the terminator
    EXPECT_STREQ(buf, "C:\\abcd");
    EXPECT_FALSE(utl_JoinPath(buf, sizeof buf, "C:", "abcde"));
    EXPECT_EQ(strlen(buf), 7u);  // cut, still terminated
}

// Names of moved-aside folders cannot be foreseen: someone who made the
// working folder and every name the system's tick would give for the next
// seconds does not stop the run.
TEST_F(FileUtilTest, CreateTmpDirMovesAsideUnderNamesNobodyForesees) {
    const std::string dir = "C:\\tmp\\QorexSetup0";
    MakeDir(dir);
    chmod(Host(dir).c_str(), 0777);
    DWORD dwTick = GetTickCount();
    for (DWORD i = 0; i < 3000; i++) {
        char name[64];
        snprintf(name, sizeof name, "%s.%08x", Host(dir).c_str(), (unsigned)(dwTick + i));
        ASSERT_EQ(mkdir(name, 0777), 0);
    }
    char buf[MAX_PATH] = "";
    ASSERT_TRUE(utl_CreateTmpDir(buf, sizeof buf, "QorexSetup", FALSE));
    EXPECT_STREQ(buf, dir.c_str());
    EXPECT_TRUE(IsAdminsFolder(dir));
    EXPECT_EQ(TmpNames().size(), 3001u);  // the planted names, untouched
}

// What earlier runs left because it could not be removed then goes in a
// later run: folders of the administrators' own named "QorexSetup0.<16 hex
// digits>" (moved aside), "QorexSetup<number>" (a numbered working folder)
// in C:\tmp, and "tmp.<16 hex digits>" (a C:\tmp for one run) at the drive's
// root, with what is inside; a link inside goes as the link. A folder of such
// a name of anyone else's stays, as does a link (to a folder that would pass
// for the administrators' own) and every other name.
TEST_F(FileUtilTest, CreateTmpDirRemovesWhatEarlierRunsLeft) {
    WriteFile("D:\\victim\\precious.dat", "keep me");
    chmod(Host("D:\\victim").c_str(), 0775);
    const char *ours[] = {"C:\\tmp\\QorexSetup0.0123456789abcdef", "C:\\tmp\\QorexSetup2381051863",
                          "C:\\tmp\\QOREXSETUP17", "C:\\tmp.0123456789abcdef"};
    for (const char *dir : ours) {
        MakeDir(std::string(dir) + "\\QorexSetup0\\sub");
        chmod(Host(dir).c_str(), 0775);
        WriteFile(std::string(dir) + "\\QorexSetup0\\old.exe", "old");
        ASSERT_EQ(symlink(Host("D:\\victim").c_str(), Host(std::string(dir) + "\\QorexSetup0\\sub\\link").c_str()), 0);
    }
    // Anyone may write to these: not the administrators' own.
    for (const char *dir :
         {"C:\\tmp\\QorexSetup0.fedcba9876543210", "C:\\tmp\\QorexSetup77", "C:\\tmp.fedcba9876543210"}) {
        WriteFile(std::string(dir) + "\\his.txt", "his");
        chmod(Host(dir).c_str(), 0777);
    }
    for (const char *link :
         {"C:\\tmp\\QorexSetup0.00000000000000aa", "C:\\tmp\\QorexSetup5", "C:\\tmp.00000000000000aa"})
        ASSERT_EQ(symlink(Host("D:\\victim").c_str(), Host(link).c_str()), 0);
    // Other names of the administrators' own.
    for (const char *dir : {"C:\\tmp\\QorexSetup0.old", "C:\\tmp\\QorexSetup12x", "C:\\tmp\\QorexSetup", "C:\\tmp.old",
                            "C:\\tmp.ABCDEF0123456789", "C:\\tmp.0123456789abcdef0"}) {
        MakeDir(dir);
        chmod(Host(dir).c_str(), 0775);
    }
    char buf[MAX_PATH];
    ASSERT_TRUE(utl_CreateTmpDir(buf, sizeof buf, "QorexSetup", FALSE));
    EXPECT_STREQ(buf, "C:\\tmp\\QorexSetup0");
    EXPECT_EQ(TmpNames(), (std::vector<std::string>{"QorexSetup", "QorexSetup0", "QorexSetup0.00000000000000aa",
                                                     "QorexSetup0.fedcba9876543210", "QorexSetup0.old",
                                                     "QorexSetup12x", "QorexSetup5", "QorexSetup77"}));
    std::vector<std::string> root;
    for (auto &e : std::filesystem::directory_iterator(Host("C:")))
        if (e.path().filename().string().rfind("tmp", 0) == 0) root.push_back(e.path().filename().string());
    std::sort(root.begin(), root.end());
    EXPECT_EQ(root, (std::vector<std::string>{"tmp", "tmp.00000000000000aa", "tmp.0123456789abcdef0",
                                              "tmp.ABCDEF0123456789", "tmp.fedcba9876543210", "tmp.old"}));
    EXPECT_EQ(ReadFile("C:\\tmp\\QorexSetup77\\his.txt"), "his");
    EXPECT_EQ(ReadFile("C:\\tmp.fedcba9876543210\\his.txt"), "his");
    EXPECT_EQ(ReadFile("D:\\victim\\precious.dat"), "keep me");
    EXPECT_EQ(UtlFileLines(), std::vector<std::string>{});
}

// A leftover that cannot go now stays for the next run, and the log says so.
TEST_F(FileUtilTest, CreateTmpDirLeavesALeftoverThatCannotGoForALaterRun) {
    for (const char *dir : {"C:\\tmp\\QorexSetup2381051863", "C:\\tmp.0123456789abcdef"}) {
        MakeDir(dir);
        chmod(Host(dir).c_str(), 0775);
    }
    qx_test_fail("SetFileInformationByHandle", -1, ERROR_SHARING_VIOLATION);
    char buf[MAX_PATH];
    ASSERT_TRUE(utl_CreateTmpDir(buf, sizeof buf, "QorexSetup", FALSE));
    EXPECT_STREQ(buf, "C:\\tmp\\QorexSetup0");
    EXPECT_EQ(UtlFileLines(), (std::vector<std::string>{
                                  "utl_CreateTmpDir: C:\\tmp.0123456789abcdef stays for a later run, err 32.",
                                  "utl_CreateTmpDir: C:\\tmp\\QorexSetup2381051863 stays for a later run, err 32.",
                              }));
    EXPECT_TRUE(IsAdminsFolder("C:\\tmp\\QorexSetup2381051863"));
    EXPECT_TRUE(IsAdminsFolder("C:\\tmp.0123456789abcdef"));
}
