// The diagnostic log writers: file names, line layout, weekly clean-up, sharing.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>

#include "support/machine.h"
#include "util/log.h"

class LogTest : public MachineTest {
protected:
    // c:\QorexLog as an earlier run left it: the administrators' own, as the
    // log makes it (here owner root, writing for owner and group only).
    void EarlierRunsLogFolder() {
        MakeDir("c:\\QorexLog");
        chmod(Host("c:\\QorexLog").c_str(), 0775);
    }
    void TearDown() override {
        g_bLogDetail = 0;
        MachineTest::TearDown();
    }
};

static std::string ThreadHex(const char *fmt) {
    char buf[32];
    snprintf(buf, sizeof buf, fmt, (unsigned)GetCurrentThreadId());
    return buf;
}

TEST_F(LogTest, SetupLineLayout) {
    WriteSetupLog("Begin UnpackAndSetup");
    auto lines = LogLines(std::string("setup") + kStamp + ".log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[2026-12-08 03:24:42] " + ThreadHex("[%x] ") + "Begin UnpackAndSetup");
    EXPECT_EQ(ReadFile(std::string("c:\\QorexLog\\setup") + kStamp + ".log").back(), '\n');
}

TEST_F(LogTest, ModuleLineLayoutAndDetail) {
    utl_WriteLog("UtlFile", "plain", 0);
    g_bLogDetail = 1;
    utl_WriteLog("UtlFile", "detailed", 1);
    auto lines = LogLines(std::string("stp_UtlFile") + kStamp + ".log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[2026-12-08 03:24:42] " + ThreadHex("[0x%x] ") + "plain");
    EXPECT_EQ(lines[1], "[2026-12-08 03:24:42] [DTL] " + ThreadHex("[0x%x] ") + "detailed");
}

TEST_F(LogTest, DetailLineWithSwitchOffTouchesNothing) {
    utl_WriteLog("UtlFile", "hidden", 1);
    EXPECT_FALSE(Exists("c:\\QorexLog"));
    MakeDir("c:\\QorexLog");
    utl_WriteLog("UtlFile", "hidden", 1);
    EXPECT_FALSE(Exists(std::string("c:\\QorexLog\\stp_UtlFile") + kStamp + ".log"));
}

TEST_F(LogTest, EmptyTextGivesPrefixOnly) {
    WriteSetupLog("");
    auto lines = LogLines(std::string("setup") + kStamp + ".log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[2026-12-08 03:24:42\] \[[0-9a-f]+\] )")));
}

TEST_F(LogTest, LongTextIsWrittenWhole) {
    std::string text(10000, 'x');
    utl_WriteLogF("UtlFile", "%s", text.c_str());
    EXPECT_EQ(LogTexts(std::string("stp_UtlFile") + kStamp + ".log"), std::vector<std::string>{text});
}

TEST_F(LogTest, FirstLineOfDayDeletesSameWeekdayFilesOnly) {
    EarlierRunsLogFolder();
    WriteFile("c:\\QorexLog\\setup2026120102.log", "last Tuesday\r\n");
    WriteFile("c:\\QorexLog\\setup2026112402.log", "read-only Tuesday\r\n");
    chmod(Host("c:\\QorexLog\\setup2026112402.log").c_str(), 0444);
    WriteFile("c:\\QorexLog\\setup2026120701.log", "Monday\r\n");
    WriteFile("c:\\QorexLog\\stp_waitSetup2026120102.log", "other prefix\r\n");
    WriteSetupLog("first");
    EXPECT_FALSE(Exists("c:\\QorexLog\\setup2026120102.log"));
    EXPECT_FALSE(Exists("c:\\QorexLog\\setup2026112402.log"));
    EXPECT_TRUE(Exists("c:\\QorexLog\\setup2026120701.log"));
    EXPECT_TRUE(Exists("c:\\QorexLog\\stp_waitSetup2026120102.log"));

    // Later lines of the day append and delete nothing.
    WriteFile("c:\\QorexLog\\setup2026120102.log", "back again\r\n");
    WriteSetupLog("second");
    EXPECT_TRUE(Exists("c:\\QorexLog\\setup2026120102.log"));
    EXPECT_EQ(LogTexts(std::string("setup") + kStamp + ".log"), (std::vector<std::string>{"first", "second"}));
}

TEST_F(LogTest, ModuleCleanupKeepsOtherTagsAndSetupLog) {
    EarlierRunsLogFolder();
    WriteFile("c:\\QorexLog\\stp_waitSetup2026120102.log", "old\r\n");
    WriteFile("c:\\QorexLog\\stp_waitCpd2026120102.log", "other tag\r\n");
    WriteFile("c:\\QorexLog\\setup2026120102.log", "setup\r\n");
    utl_WriteLog("waitSetup", "chkProcExist: createToolSnap failed with err: 5", 0);
    EXPECT_FALSE(Exists("c:\\QorexLog\\stp_waitSetup2026120102.log"));
    EXPECT_TRUE(Exists("c:\\QorexLog\\stp_waitCpd2026120102.log"));
    EXPECT_TRUE(Exists("c:\\QorexLog\\setup2026120102.log"));
    EXPECT_EQ(LogTexts(std::string("stp_waitSetup") + kStamp + ".log"),
              std::vector<std::string>{"chkProcExist: createToolSnap failed with err: 5"});
}

// A file under the log folder's name is someone else's: it is moved aside,
// as it is, and the line goes into a log folder of the administrators' own.
TEST_F(LogTest, LogFolderThatIsAFileIsMovedAside) {
    WriteFile("c:\\QorexLog", "not a folder");
    WriteSetupLog("line");
    EXPECT_EQ(LogTexts(std::string("setup") + kStamp + ".log"), std::vector<std::string>{"line"});
    int nAside = 0;
    for (auto &e : std::filesystem::directory_iterator(Host("c:\\")))
        if (e.path().filename().string().rfind("QorexLog.", 0) == 0) {
            EXPECT_EQ(ReadFile("c:\\" + e.path().filename().string()), "not a folder");
            nAside++;
        }
    EXPECT_EQ(nAside, 1);
}

// A log folder of someone else's that cannot be moved aside keeps no line
// from being written: the log goes on in a new folder of the administrators'
// own beside it, c:\QorexLog.<16 hex digits>, and says there where and why.
TEST_F(LogTest, LogFolderThatCannotBeMovedAsideGoesOnBesideIt) {
    WriteFile("c:\\QorexLog", "not a folder");
    qx_test_fail("MoveFileExA", -1, ERROR_SHARING_VIOLATION);
    WriteSetupLog("kept");
    qx_test_fail("MoveFileExA", 0, 0);
    EXPECT_EQ(ReadFile("c:\\QorexLog"), "not a folder");
    std::vector<std::string> dirs;
    for (auto &e : std::filesystem::directory_iterator(Host("c:\\")))
        if (e.path().filename().string().rfind("QorexLog.", 0) == 0) dirs.push_back(e.path().filename().string());
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_TRUE(std::regex_match(dirs[0], std::regex("QorexLog\\.[0-9a-f]{16}"))) << dirs[0];
    struct stat st;
    ASSERT_EQ(stat(Host("c:\\" + dirs[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0775u);
    EXPECT_EQ(LogTexts(std::string("setup") + kStamp + ".log", "c:\\" + dirs[0]), std::vector<std::string>{"kept"});
    EXPECT_EQ(LogTexts(std::string("stp_UtlFile") + kStamp + ".log", "c:\\" + dirs[0]),
              (std::vector<std::string>{"utl_WriteLog: c:\\QorexLog is someone else's and cannot be moved aside, err 32.",
                                        "utl_WriteLog: goes on in c:\\" + dirs[0] + "."}));
}

// The weekly clean-up covers the log folders moved aside, or made beside
// c:\QorexLog, by earlier runs: files of the same prefix and weekday of
// earlier weeks go, today's stay; a folder left empty goes. A link of that
// name is left alone, and so is what it points to.
TEST_F(LogTest, WeeklyCleanUpCoversFoldersBesideTheLog) {
    EarlierRunsLogFolder();
    WriteFile("c:\\QorexLog.aaaa\\setup2026120102.log", "last Tuesday\r\n");
    WriteFile(std::string("c:\\QorexLog.aaaa\\setup") + kStamp + ".log", "earlier today\r\n");
    WriteFile("c:\\QorexLog.bbbb\\setup2026112402.log", "two Tuesdays ago\r\n");
    WriteFile("c:\\QorexLog.cccc\\setup2026120701.log", "Monday\r\n");
    WriteFile("c:\\QorexLog.cccc\\stp_UtlFile2026120102.log", "other prefix\r\n");
    WriteFile("D:\\victim\\setup2026120102.log", "victim\r\n");
    ASSERT_EQ(symlink(Host("D:\\victim").c_str(), Host("c:\\QorexLog.dddd").c_str()), 0);
    WriteSetupLog("first");
    EXPECT_FALSE(Exists("c:\\QorexLog.aaaa\\setup2026120102.log"));
    EXPECT_EQ(ReadFile(std::string("c:\\QorexLog.aaaa\\setup") + kStamp + ".log"), "earlier today\r\n");
    EXPECT_FALSE(std::filesystem::exists(Host("c:\\QorexLog.bbbb")));
    EXPECT_TRUE(Exists("c:\\QorexLog.cccc\\setup2026120701.log"));
    EXPECT_TRUE(Exists("c:\\QorexLog.cccc\\stp_UtlFile2026120102.log"));
    EXPECT_TRUE(std::filesystem::is_symlink(Host("c:\\QorexLog.dddd")));
    EXPECT_EQ(ReadFile("D:\\victim\\setup2026120102.log"), "victim\r\n");
}

TEST_F(LogTest, UnwritableDayFileLosesLineAndStaysUnchanged) {
    EarlierRunsLogFolder();
    std::string name = std::string("c:\\QorexLog\\setup") + kStamp + ".log";
    WriteFile(name, "kept\r\n");
    chmod(Host(name).c_str(), 0444);
    WriteSetupLog("lost");
    EXPECT_EQ(ReadFile(name), "kept\r\n");
}

TEST_F(LogTest, FileHeldWithoutWriteSharingDropsTheLine) {
    std::string name = std::string("c:\\QorexLog\\setup") + kStamp + ".log";
    WriteSetupLog("first");
    HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    WriteSetupLog("dropped");
    CloseHandle(h);
    WriteSetupLog("third");
    EXPECT_EQ(LogTexts(std::string("setup") + kStamp + ".log"), (std::vector<std::string>{"first", "third"}));
}

// A line is one write: a failed write loses that line whole, and the next one arrives.
TEST_F(LogTest, FailedWriteLosesItsLineWhole) {
    WriteSetupLog("first");
    int writes = qx_test_calls("WriteFile");
    qx_test_fail("WriteFile", 1, ERROR_DISK_FULL);
    WriteSetupLog("lost");
    WriteSetupLog("third");
    EXPECT_EQ(qx_test_calls("WriteFile"), writes + 2);
    EXPECT_EQ(LogTexts(std::string("setup") + kStamp + ".log"), (std::vector<std::string>{"first", "third"}));
}

// What a user who is not an administrator can put in or in place of the log
// folder. The log writes, appends and deletes only its own files: what lies
// outside (D:\victim) keeps its content and mode, and the line lands in a file
// of the log's own.
TEST_F(LogTest, LinksInTheLogFolderAreNeverFollowed) {
    const std::string today = std::string("c:\\QorexLog\\setup") + kStamp + ".log";
    struct Case {
        const char *what;
        const char *link;    // a name in or of the log folder
        const char *target;  // what it points to
        bool hard;
        bool lineWritten;
    } cases[] = {
        {"today's file is a link", "c:\\QorexLog\\setup2026120802.log", "D:\\victim\\rw.txt", false, true},
        {"today's file is a hard link", "c:\\QorexLog\\setup2026120802.log", "D:\\victim\\rw.txt", true, true},
        {"a file of the clean-up is a link", "c:\\QorexLog\\setup2026120102.log", "D:\\victim\\rw.txt", false, true},
        {"a file of the clean-up is a read-only hard link", "c:\\QorexLog\\setup2026120102.log", "D:\\victim\\ro.txt",
         true, true},
        {"a file of the clean-up links to a folder", "c:\\QorexLog\\setup2026120102.log", "D:\\victim", false, true},
        {"the log folder is a link", "c:\\QorexLog", "D:\\victim", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        utl_CloseLog();
        std::filesystem::remove_all(Host("c:\\QorexLog"));
        std::filesystem::remove_all(Host("D:\\victim"));
        WriteFile("D:\\victim\\rw.txt", "outside\r\n");
        WriteFile("D:\\victim\\ro.txt", "read-only outside\r\n");
        chmod(Host("D:\\victim\\ro.txt").c_str(), 0444);
        if (std::string(c.link) != "c:\\QorexLog") MakeDir("c:\\QorexLog");
        if (c.hard) ASSERT_EQ(link(Host(c.target).c_str(), Host(c.link).c_str()), 0);
        else ASSERT_EQ(symlink(Host(c.target).c_str(), Host(c.link).c_str()), 0);
        std::map<std::string, std::string> before;
        for (auto &e : std::filesystem::directory_iterator(Host("D:\\victim"))) {
            struct stat st;
            stat(e.path().c_str(), &st);
            before[e.path().filename()] = std::to_string(st.st_mode) + ReadFile("D:\\victim\\" + e.path().filename().string());
        }
        WriteSetupLog("line");
        std::map<std::string, std::string> after;
        for (auto &e : std::filesystem::directory_iterator(Host("D:\\victim"))) {
            struct stat st;
            stat(e.path().c_str(), &st);
            after[e.path().filename()] = std::to_string(st.st_mode) + ReadFile("D:\\victim\\" + e.path().filename().string());
        }
        EXPECT_EQ(after, before);
        struct stat st;
        ASSERT_EQ(lstat(Host("c:\\QorexLog").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        ASSERT_EQ(lstat(Host(today).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(LogTexts(std::string("setup") + kStamp + ".log"), std::vector<std::string>{"line"});
    }
}

// A log folder someone else made, open to everybody, is not written in: it
// is moved aside whole, with the file he made under the day's name, and a
// folder of the administrators' own is made before the first line goes in.
TEST_F(LogTest, ForeignLogFolderIsMovedAside) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
    const std::string today = std::string("c:\\QorexLog\\setup") + kStamp + ".log";
    WriteFile(today, "his\r\n");
    ASSERT_EQ(chown(Host("c:\\QorexLog").c_str(), 65534, 65534), 0);
    chmod(Host("c:\\QorexLog").c_str(), 0777);
    WriteSetupLog("line");
    struct stat st;
    ASSERT_EQ(stat(Host("c:\\QorexLog").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0775u);
    EXPECT_EQ(LogTexts(std::string("setup") + kStamp + ".log"), std::vector<std::string>{"line"});
    int nAside = 0;
    for (auto &e : std::filesystem::directory_iterator(Host("c:\\"))) {
        if (e.path().filename().string().rfind("QorexLog.", 0) != 0) continue;
        EXPECT_EQ(ReadFile("c:\\" + e.path().filename().string() + "\\setup" + kStamp + ".log"), "his\r\n");
        nAside++;
    }
    EXPECT_EQ(nAside, 1);
}

// An earlier run's log folder is the administrators' own: it is reused, and
// the day's file in it appended to.
TEST_F(LogTest, OwnLogFolderIsReused) {
    WriteSetupLog("first");
    utl_CloseLog();
    WriteSetupLog("second");
    EXPECT_EQ(LogTexts(std::string("setup") + kStamp + ".log"), (std::vector<std::string>{"first", "second"}));
    for (auto &e : std::filesystem::directory_iterator(Host("c:\\")))
        EXPECT_NE(e.path().filename().string().rfind("QorexLog.", 0), 0u) << e.path();
}

// A FIFO (or any file that is not plain) under the day's name never blocks
// the writer: it is taken away and a file of the log's own made.
TEST_F(LogTest, FifoUnderTheDaysNameDoesNotBlock) {
    const std::string today = std::string("c:\\QorexLog\\setup") + kStamp + ".log";
    WriteSetupLog("first");
    ASSERT_EQ(unlink(Host(today).c_str()), 0);
    ASSERT_EQ(mkfifo(Host(today).c_str(), 0666), 0);
    WriteSetupLog("line");
    struct stat st;
    ASSERT_EQ(lstat(Host(today).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(LogTexts(std::string("setup") + kStamp + ".log"), std::vector<std::string>{"line"});
}

// The log folder gets its owner and access list when it is made (the
// security descriptor handed to its creation), not afterwards.
TEST_F(LogTest, NewLogFolderIsTheAdministratorsOwnFromItsCreation) {
    mode_t old = umask(0);
    WriteSetupLog("line");
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(Host("c:\\QorexLog").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0775u);
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 0u);
    }
    EXPECT_EQ(qx_test_calls("SetKernelObjectSecurity"), 0);
    EXPECT_EQ(LogTexts(std::string("setup") + kStamp + ".log"), std::vector<std::string>{"line"});
}

// The day's file is opened first; only when it is missing come the clean-up
// and the creation. A file another writer makes between the two is appended
// to, not replaced, and the clean-up spares it.
TEST_F(LogTest, FileMadeByAnotherWriterMeanwhileIsAppendedTo) {
    EarlierRunsLogFolder();
    const std::string today = std::string("c:\\QorexLog\\setup") + kStamp + ".log";
    WriteFile("c:\\QorexLog\\setup2026120102.log", "last Tuesday\r\n");
    WriteFile(today, "[2026-12-08 03:24:41] [1] theirs\r\n");
    // The first open finds no file: as if the other writer had not made it yet.
    qx_test_fail("CreateFileA", 1, ERROR_FILE_NOT_FOUND, 0, "setup2026120802");
    WriteSetupLog("ours");
    EXPECT_EQ(LogTexts(std::string("setup") + kStamp + ".log"), (std::vector<std::string>{"theirs", "ours"}));
    EXPECT_FALSE(Exists("c:\\QorexLog\\setup2026120102.log"));
}
