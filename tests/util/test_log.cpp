// The diagnostic log writers: file names, line layout, weekly clean-up, sharing.
#include <regex>

#include "support/machine.h"
#include "util/log.h"

class LogTest : public MachineTest {
protected:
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

TEST_F(LogTest, LogFolderThatIsAFileDropsTheLine) {
    WriteFile("c:\\QorexLog", "not a folder");
    WriteSetupLog("lost");
    EXPECT_EQ(ReadFile("c:\\QorexLog"), "not a folder");
}

TEST_F(LogTest, UnwritableDayFileLosesLineAndStaysUnchanged) {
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

TEST_F(LogTest, FailedWritesLoseOnlyTheirPieces) {
    qx_test_fail("WriteFile", 1, ERROR_DISK_FULL, 2);  // the text piece: time stamp and thread go first
    WriteSetupLog("text");
    auto lines = LogLines(std::string("setup") + kStamp + ".log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("text"), std::string::npos);
}
