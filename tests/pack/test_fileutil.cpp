// File and folder helpers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "pack/fileutil.h"
#include "support/machine.h"

class FileUtilTest : public MachineTest {};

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

TEST_F(FileUtilTest, CreateTmpDirMakesAndReusesQorexSetup0) {
    char buf[MAX_PATH] = "untouched";
    ASSERT_TRUE(utl_CreateTmpDir(buf, sizeof buf, "QorexSetup", FALSE));
    EXPECT_STREQ(buf, "C:\\tmp\\QorexSetup0");
    WriteFile("C:\\tmp\\QorexSetup0\\old.exe", "old");
    WriteFile("C:\\tmp\\QorexSetup0\\ZRP\\inner.txt", "i");
    memset(buf, 0, sizeof buf);
    ASSERT_TRUE(utl_CreateTmpDir(buf, sizeof buf, "QorexSetup", FALSE));
    EXPECT_STREQ(buf, "C:\\tmp\\QorexSetup0");
    EXPECT_FALSE(Exists("C:\\tmp\\QorexSetup0\\old.exe"));
    EXPECT_TRUE(Exists("C:\\tmp\\QorexSetup0\\ZRP\\inner.txt"));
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

TEST_F(FileUtilTest, CreateTmpDirFailures) {
    char buf[MAX_PATH] = "untouched";
    qx_test_fail("CreateDirectoryA", 1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(utl_CreateTmpDir(buf, sizeof buf, "QorexSetup", FALSE));  // C:\tmp
    MakeDir("C:\\tmp");
    qx_test_fail("CreateDirectoryA", 1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(utl_CreateTmpDir(buf, sizeof buf, "QorexSetup", FALSE));  // the working folder
    EXPECT_STREQ(buf, "untouched");
}

// C:\tmp or the working folder as a link: the link goes, a real folder takes its
// place, and the files behind the link survive.
TEST_F(FileUtilTest, CreateTmpDirReplacesLinksWithRealFolders) {
    for (const char *link : {"C:\\tmp", "C:\\tmp\\QorexSetup0"}) {
        SCOPED_TRACE(link);
        std::filesystem::remove_all(Host("C:\\tmp"));
        WriteFile("D:\\victim\\keep.dll", "keep");
        if (std::string(link) != "C:\\tmp") MakeDir("C:\\tmp");
        ASSERT_EQ(symlink(Host("D:\\victim").c_str(), Host(link).c_str()), 0);
        char buf[MAX_PATH];
        ASSERT_TRUE(utl_CreateTmpDir(buf, sizeof buf, "QorexSetup", FALSE));
        EXPECT_EQ(ReadFile("D:\\victim\\keep.dll"), "keep");
        struct stat st;
        ASSERT_EQ(lstat(Host(link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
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
