// The reader of qorexkit logs: lines, prefixes, and the runs found in a day's files.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "tools/logscan.h"

namespace {

// A stream over a string, handed out in pieces of at most nChunk bytes.
struct MemStream {
    std::string data;
    size_t nPos = 0;
    size_t nChunk = 1 << 20;
};

size_t ReadMem(void *pCtx, char *pBuf, size_t cbBuf) {
    MemStream *m = (MemStream *)pCtx;
    size_t n = std::min({cbBuf, m->data.size() - m->nPos, m->nChunk});
    memcpy(pBuf, m->data.data() + m->nPos, n);
    m->nPos += n;
    return n;
}

// The lines of one day: a text per stream (an absent stream has no file).
struct Day {
    long lDay;
    std::string file;
    std::vector<std::pair<int, std::string>> streams;
};

void Collect(const LogRun &run, void *pCtx) { ((std::vector<LogRun> *)pCtx)->push_back(run); }

std::vector<LogRun> Scan(const std::vector<Day> &days, size_t nChunk = 1 << 20, int64_t llSince = INT64_MIN,
                         LogScanner *pScan = nullptr) {
    std::vector<LogRun> runs;
    LogScanner own;
    LogScanner &scan = pScan ? *pScan : own;
    scan.llSince = llSince;
    logscan_begin(&scan, Collect, &runs);
    for (const Day &d : days) {
        MemStream streams[kLogStreams];
        LogReadFn fn[kLogStreams] = {};
        void *ctx[kLogStreams] = {};
        for (const auto &s : d.streams) {
            streams[s.first].data = s.second;
            streams[s.first].nChunk = nChunk;
            fn[s.first] = ReadMem;
            ctx[s.first] = &streams[s.first];
        }
        logscan_day(&scan, d.lDay, d.file, fn, ctx);
    }
    logscan_end(&scan);
    return runs;
}

const long kDay = 20795;  // 2026-12-08
const char kFile[] = "setup2026120802.log";

// Lines with the launcher's prefixes: S for the setup log, M for a module log.
std::string S(const char *pszTime, const char *pszThread, const std::string &text, const char *pszEnd = "\r\n") {
    return std::string("[2026-12-08 ") + pszTime + "] [" + pszThread + "] " + text + pszEnd;
}
std::string M(const char *pszTime, const char *pszThread, const std::string &text, const char *pszEnd = "\r\n") {
    return std::string("[2026-12-08 ") + pszTime + "] [0x" + pszThread + "] " + text + pszEnd;
}

// The reader's lines for a payload of Ostrevan.exe (1000 bytes), QorexSetup.exe
// (2000 bytes) and the end entry, as the launcher writes them.
std::string Unpack(const char *t, const char *th) {
    return M(t, th, "utl_FileUnpack: pszSrcPath = C:\\dl pszSrcFile = Setup.exe pszDstPath = C:\\tmp\\QorexSetup0") +
           M(t, th, "utl_FileUnpack: szSrcAbsFile = C:\\dl\\Setup.exe") +
           M(t, th, "utl_FileUnpack: dwSizeHigh = 0 dwSizeLow = 310285") +
           M(t, th, "utl_FileUnpack: dwSizeLow = dwSizeLow - dwOffset= 3085") +
           M(t, th, "utl_FileUnpack: dwCurTotalLen = 17") + M(t, th, "utl_FileUnpack: unpack time = 1") +
           M(t, th, "utl_FileUnpack: dwBufDataLen = 4 dwCurFileNameLen = 12 sizeof(DWORD) = 4") +
           M(t, th, "utl_FileUnpack: dwCurTotalLen = 1037") +
           M(t, th, "utl_FileUnpack: szDstAbsFile = C:\\tmp\\QorexSetup0\\Ostrevan.exe") +
           M(t, th, "utl_FileUnpack: unpack time = 2") +
           M(t, th, "utl_FileUnpack: dwBufDataLen = 4 dwCurFileNameLen = 14 sizeof(DWORD) = 4") +
           M(t, th, "utl_FileUnpack: dwCurTotalLen = 3059") +
           M(t, th, "utl_FileUnpack: szDstAbsFile = C:\\tmp\\QorexSetup0\\QorexSetup.exe") +
           M(t, th, "utl_FileUnpack: unpack time = 3") +
           M(t, th, "utl_FileUnpack: dwBufDataLen = 4 dwCurFileNameLen = 11 sizeof(DWORD) = 4") +
           M(t, th, "utl_FileUnpack: dwCurTotalLen = 3078") +
           M(t, th, "utl_FileUnpack: szDstAbsFile = C:\\tmp\\QorexSetup0\\^Qorex_end^") +
           M(t, th, "utl_FileUnpack: The file is end.");
}

std::string Upgrade(const char *t, const char *th) {
    return M(t, th, "IsUninstallPrompt:Get Uninstall from reg succ") +
           M(t, th, "IsUninstallPrompt:Get UninstallPwd from reg Succ.") +
           M(t, th, "IsUninstallPrompt:Get Version from reg succ. 5.01.0123") +
           M(t, th, "IsUninstallPrompt:utl_GetFileVersion succ. 5.02.0456") +
           M(t, th, "IsUninstallPrompt:It is update ...,return ture. ");
}

std::string NoPrompt(const char *t, const char *th) {
    return M(t, th, "IsUninstallPrompt:Get Uninstall from reg failed") +
           M(t, th, "IsUninstallPrompt:Get Uninstall from old reg failed") +
           M(t, th, "IsUninstallPrompt:Get UninstallPwd from reg fail,Return true.") +
           M(t, th, "IsUninstallPrompt:!dwResult, return false.");
}

struct OutcomeCase {
    const char *pszName;
    std::string setup, stpSetup, utlFile;
    LogOutcome outcome;
    long lCode;
    const char *pszReason;  // a part of the reasons, "" for none
    LogPassword password;
    uint64_t ullFiles, ullBytes;
};

class LogOutcomes : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(LogOutcomes, OneRun) {
    const OutcomeCase &c = GetParam();
    std::vector<Day> day = {{kDay, kFile, {{kLogSetup, c.setup}, {kLogStpSetup, c.stpSetup}, {kLogStpUtlFile, c.utlFile}}}};
    std::vector<LogRun> runs = Scan(day);
    ASSERT_EQ(runs.size(), 1u);
    const LogRun &r = runs[0];
    EXPECT_EQ(r.outcome, c.outcome) << log_outcome_name(r.outcome);
    EXPECT_EQ(r.lCode, c.lCode);
    EXPECT_EQ(r.password, c.password) << log_password_name(r.password);
    EXPECT_EQ(r.ullFiles, c.ullFiles);
    EXPECT_EQ(r.ullBytes, c.ullBytes);
    EXPECT_EQ(r.file, kFile);
    EXPECT_FALSE(r.bPartial);
    std::string reasons;
    for (const std::string &s : r.reasons) reasons += s + "\n";
    if (*c.pszReason) EXPECT_NE(reasons.find(c.pszReason), std::string::npos) << reasons;
    else EXPECT_EQ(reasons, "");
    // Every piece of the same log with LF line ends, and read a byte at a time.
    std::vector<Day> lf = day;
    for (auto &s : lf[0].streams) {
        std::string t;
        for (char ch : s.second)
            if (ch != '\r') t += ch;
        s.second = t;
    }
    std::vector<LogRun> again = Scan(lf, 1);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].outcome, c.outcome);
    EXPECT_EQ(again[0].ullBytes, c.ullBytes);
    EXPECT_EQ(again[0].reasons, r.reasons);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogOutcomes,
    ::testing::Values(
        OutcomeCase{"installed_upgrade",
                    S("03:24:42", "d13", "The C free space is 78854M.") + S("03:24:47", "d13", "g_bExit = TRUE;") +
                        S("03:24:47", "d13", "Begin UnpackAndSetup") + S("03:25:20", "d13", "is-stp started at 4") +
                        S("03:27:20", "d13", "is-stp ended at 240.") + S("03:27:20", "d13", "Exit main"),
                    Upgrade("03:24:42", "d13"), Unpack("03:24:48", "d13"), kOutInstalled, -1, "", kPwdGiven, 2, 3000},
        // Objects of someone else's under the launcher's names: logged before
        // the run's first line, and the run goes on.
        OutcomeCase{"installed_past_someone_elses_objects",
                    S("03:24:42", "d13", "Global\\QorexSetupLauncherGuard cannot be opened, Err 6; going on without it.") +
                        S("03:24:42", "d13", "evnt_Qorex_stpDamon was made by someone else; going on.") +
                        S("03:24:42", "d13", "The C free space is 900M.") + S("03:24:43", "d13", "is-stp started at 0") +
                        S("03:24:44", "d13", "is-stp ended at 1.") + S("03:24:44", "d13", "Exit main"),
                    NoPrompt("03:24:42", "d13"), Unpack("03:24:42", "d13"), kOutInstalled, -1, "", kPwdNotAsked, 2,
                    3000},
        OutcomeCase{"installed_no_prompt",
                    S("03:24:42", "d13", "The C free space is 900M.") + S("03:24:43", "d13", "is-stp started at 0") +
                        S("03:24:44", "d13", "is-stp ended at 1.") + S("03:24:44", "d13", "Exit main"),
                    NoPrompt("03:24:42", "d13"), Unpack("03:24:42", "d13"), kOutInstalled, -1, "", kPwdNotAsked, 2,
                    3000},
        OutcomeCase{"failed_351",
                    S("03:24:42", "1a2c", "The C free space is 900M.") +
                        S("03:24:42", "1a2c", "install failed with Err 351.") + S("03:24:42", "1a2c", "Exit main"),
                    NoPrompt("03:24:42", "1a2c"),
                    M("03:24:42", "1a2c",
                      "utl_CreateTmpDir: C:\\tmp\\QorexSetup0\\QorexSetup.exe cannot be removed, err 32."),
                    kOutFailed, 351, "utl_CreateTmpDir: C:\\tmp\\QorexSetup0\\QorexSetup.exe cannot be removed, err 32.",
                    kPwdNotAsked, 0, 0},
        OutcomeCase{"failed_352_own_path",
                    S("03:24:42", "1a2c", "The C free space is 900M.") + S("03:24:42", "1a2c", "C:\\dl\\Setu") +
                        S("03:24:42", "1a2c", "install failed with Err 352.") + S("03:24:42", "1a2c", "Exit main"),
                    "", "", kOutFailed, 352, "C:\\dl\\Setu", kPwdNotAsked, 0, 0},
        OutcomeCase{"failed_355_held",
                    S("03:24:42", "7", "The C free space is 900M.") +
                        S("03:24:43", "7", "C:\\tmp\\QorexSetup0\\Ostrevan.exe cannot be held as unpacked, Err 5.") +
                        S("03:24:43", "7", "install failed with Err 355.") + S("03:24:43", "7", "Exit main") +
                        S("03:24:43", "7", "a line after the failure"),
                    "", Unpack("03:24:43", "7"), kOutFailed, 355, "cannot be held as unpacked, Err 5.", kPwdNotAsked,
                    2, 3000},
        OutcomeCase{"failed_163_reader",
                    S("03:24:42", "7", "The C free space is 900M.") +
                        S("03:24:43", "7", "install failed with Err 163.") + S("03:24:43", "7", "Exit main"),
                    "",
                    M("03:24:43", "7", "utl_FileUnpack: dwCurTotalLen = 17") +
                        M("03:24:43", "7", "utl_FileUnpack: unpack time = 1") +
                        M("03:24:43", "7", "utl_FileUnpack: dwBufDataLen = 4 dwCurFileNameLen = 12 sizeof(DWORD) = 4") +
                        M("03:24:43", "7", "utl_FileUnpack: dwCurTotalLen = 99999") +
                        M("03:24:43", "7", "utl_FileUnpack:Err: 163."),
                    kOutFailed, 163, "utl_FileUnpack: dwCurTotalLen = 99999", kPwdNotAsked, 0, 0},
        OutcomeCase{"no_password",
                    S("03:24:42", "d13", "The C free space is 900M.") + S("03:25:42", "d13", "Exit main"),
                    Upgrade("03:24:42", "d13"), "", kOutNoPassword, -1, "the log does not tell them apart",
                    kPwdNotGiven, 0, 0},
        OutcomeCase{"no_space", S("03:24:42", "d13", "The C free space is 49M."), "", "", kOutNoSpace, -1,
                    "49 MB free", kPwdNotAsked, 0, 0},
        OutcomeCase{"no_space_failed_query", S("03:24:42", "d13", "The C free space is 0M."), "", "", kOutNoSpace, -1,
                    "0 MB free on C:, or the free-space query failed", kPwdNotAsked, 0, 0},
        OutcomeCase{"failed_163_cut_file",
                    S("03:24:42", "7", "The C free space is 900M.") +
                        S("03:24:43", "7", "install failed with Err 163.") + S("03:24:43", "7", "Exit main"),
                    "",
                    M("03:24:43", "7", "utl_FileUnpack: dwSizeLow = dwSizeLow - dwOffset= 3085") +
                        M("03:24:43", "7", "utl_FileUnpack: dwCurTotalLen = 17") +
                        M("03:24:43", "7", "utl_FileUnpack: unpack time = 1") +
                        M("03:24:43", "7", "utl_FileUnpack: dwBufDataLen = 4 dwCurFileNameLen = 12 sizeof(DWORD) = 4") +
                        M("03:24:43", "7", "utl_FileUnpack: dwCurTotalLen = 24829") +
                        M("03:24:43", "7", "utl_FileUnpack:Err: 163."),
                    kOutFailed, 163,
                    "entry 1 ends at byte 24829 of the container, past the container's length of 3085 bytes",
                    kPwdNotAsked, 0, 0},
        OutcomeCase{"failed_357_setup_not_started",
                    S("03:24:42", "7", "The C free space is 900M.") +
                        S("03:24:44", "7", "C:\\tmp\\QorexSetup0\\QorexSetup.exe cannot be started, Err 5.") +
                        S("03:24:44", "7", "install failed with Err 357.") + S("03:24:44", "7", "Exit main"),
                    "", Unpack("03:24:43", "7"), kOutFailed, 357, "QorexSetup.exe cannot be started, Err 5.",
                    kPwdNotAsked, 2, 3000},
        OutcomeCase{"failed_358_helper_not_started",
                    S("03:24:42", "7", "The C free space is 900M.") +
                        S("03:24:43", "7", "C:\\tmp\\QorexSetup0\\Ostrevan.exe cannot be started, Err 193.") +
                        S("03:24:43", "7", "install failed with Err 358.") + S("03:24:43", "7", "Exit main"),
                    "", Unpack("03:24:43", "7"), kOutFailed, 358, "Ostrevan.exe cannot be started, Err 193.",
                    kPwdNotAsked, 2, 3000},
        OutcomeCase{"setup_not_seen",
                    S("01:00:00", "a", "The C free space is 900M.") + S("01:00:31", "a", "is-stp started at 600") +
                        S("01:00:31", "a", "is-stp ended at 0.") + S("01:00:31", "a", "Exit main"),
                    "", Unpack("01:00:00", "a"), kOutSetupNotSeen, -1, "never seen running (is-stp started at 600)",
                    kPwdNotAsked, 2, 3000},
        OutcomeCase{"no_password_nobody_to_ask",
                    S("03:24:42", "d13", "The C free space is 900M.") +
                        S("03:24:42", "d13", "Nobody can see the password dialog: the password cannot be asked.") +
                        S("03:24:42", "d13", "Exit main"),
                    Upgrade("03:24:42", "d13"), "", kOutNoPassword, -1,
                    "nobody could be asked: no user can see the launcher's windows", kPwdNotGiven, 0, 0},
        OutcomeCase{"refused_updating_nobody_saw",
                    S("03:24:42", "d13", "The C free space is 900M.") +
                        S("03:24:42", "d13",
                          "Nobody can see the message: The client is updating its customization information. Please "
                          "try again later."),
                    "", "", kOutRefused, -1, "refused: a customization update (KorvalUpdater.exe) was running",
                    kPwdNotAsked, 0, 0},
        OutcomeCase{"refused_updating_gbk",
                    S("03:24:42", "d13", "The C free space is 900M.") +
                        S("03:24:42", "d13",
                          "Nobody can see the message: \xbf\xcd\xbb\xa7\xb6\xcb\xd5\xfd\xd4\xda\xc9\xfd\xbc\xb6"
                          "\xb6\xa8\xd6\xc6\xd0\xc5\xcf\xa2\xa3\xac\xc7\xeb\xc9\xd4\xba\xf3\xd4\xd9\xca\xd4\xa1\xa3"),
                    "", "", kOutRefused, -1, "nobody could see the message", kPwdNotAsked, 0, 0},
        OutcomeCase{"refused_not_admin_nobody_saw",
                    S("03:24:42", "d13", "GetTokenInformation error") +
                        S("03:24:42", "d13",
                          "Nobody can see the message: You do not have administrative privileges on this computer, "
                          "the program can not be installed!"),
                    "", "", kOutRefused, -1, "refused: the user is not an administrator", kPwdNotAsked, 0, 0},
        OutcomeCase{"refused_running_gbk_cut_at_line_feed",
                    S("03:24:42", "e1",
                      "Nobody can see the message: \xd3\xd0\xd5\xfd\xd4\xda\xd4\xcb\xd0\xd0\xb5\xc4\xbf\xcd\xbb\xa7"
                      "\xb6\xcb\xb0\xb2\xd7\xb0\xb3\xcc\xd0\xf2\xa3\xac") +
                        "Please try it later.\r\n",
                    "", "", kOutRefused, -1, "refused: another launcher was running", kPwdNotAsked, 0, 0},
        OutcomeCase{"no_space_nobody_saw",
                    S("03:24:42", "d13", "The C free space is 12M.") +
                        S("03:24:42", "d13",
                          "Nobody can see the message: The disk C must have at least 50M free space to finish the "
                          "setup."),
                    "", "", kOutNoSpace, -1, "nobody could see the refusal's message", kPwdNotAsked, 0, 0},
        OutcomeCase{"unfinished_after_unpack_ended", S("03:24:42", "d13", "The C free space is 900M."),
                    NoPrompt("03:24:42", "d13"), Unpack("03:24:42", "d13"), kOutUnfinished, -1,
                    "after the payload was unpacked", kPwdNotAsked, 2, 3000},
        OutcomeCase{"unfinished_update_running", S("03:24:42", "d13", "The C free space is 900M."), "", "",
                    kOutUnfinished, -1, "after the free space check", kPwdNotAsked, 0, 0},
        OutcomeCase{"unfinished_cut_last_line",
                    S("03:24:42", "d13", "The C free space is 900M.") + S("03:24:43", "d13", "is-stp started at 0") +
                        S("03:24:44", "d13", "Exit ma", ""),
                    NoPrompt("03:24:42", "d13"), Unpack("03:24:42", "d13"), kOutUnfinished, -1,
                    "while waiting for the inner setup", kPwdNotAsked, 2, 3000},
        OutcomeCase{"unfinished_at_prompt", S("03:24:42", "d13", "The C free space is 900M."),
                    Upgrade("03:24:42", "d13"), "", kOutUnfinished, -1, "at the password prompt", kPwdNotGiven, 0,
                    0}),
    [](const ::testing::TestParamInfo<OutcomeCase> &info) { return std::string(info.param.pszName); });

TEST(LogScan, EmptyAndMissingFilesGiveNoRuns) {
    EXPECT_TRUE(Scan({{kDay, kFile, {{kLogSetup, ""}, {kLogStpSetup, ""}, {kLogStpUtlFile, ""}}}}).empty());
    EXPECT_TRUE(Scan({{kDay, "", {}}}).empty());
    // Module lines alone (qorexkit unpack on that machine) are no run.
    EXPECT_TRUE(Scan({{kDay, "", {{kLogStpUtlFile, Unpack("03:00:00", "5")}}}}).empty());
}

TEST(LogScan, ModuleLinesJoinByThreadAndTime) {
    // Two runs one after the other; a foreign writer's reader lines in between.
    std::string setup = S("01:00:00", "a", "The C free space is 900M.") + S("01:00:05", "a", "is-stp started at 0") +
                        S("01:00:09", "a", "is-stp ended at 8.") + S("01:00:09", "a", "Exit main") +
                        S("02:00:00", "b", "The C free space is 900M.") +
                        S("02:00:00", "b", "install failed with Err 356.") + S("02:00:00", "b", "Exit main");
    std::string utl = Unpack("01:00:01", "a") + Unpack("01:30:00", "c") + Unpack("02:00:00", "b");
    std::vector<LogRun> runs = Scan({{kDay, kFile, {{kLogSetup, setup}, {kLogStpUtlFile, utl}}}});
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].outcome, kOutInstalled);
    EXPECT_EQ(runs[0].ullFiles, 2u);
    EXPECT_EQ(runs[0].lHelperSeconds, 4);  // 01:00:01 unpacked, 01:00:05 inner setup seen
    EXPECT_EQ(runs[0].lSetupSeconds, 4);
    EXPECT_EQ(log_format_time(runs[0].llStart), "2026-12-08 01:00:00");
    EXPECT_EQ(log_format_time(runs[0].llEnd), "2026-12-08 01:00:09");
    EXPECT_EQ(runs[1].outcome, kOutFailed);
    EXPECT_EQ(runs[1].lCode, 356);
    EXPECT_EQ(runs[1].ullFiles, 2u);  // only its own reader lines
}

TEST(LogScan, InnerSetupNeverSeenIsNotInstalled) {
    std::string setup = S("01:00:00", "a", "The C free space is 900M.") + S("01:00:31", "a", "is-stp started at 600") +
                        S("01:00:31", "a", "is-stp ended at 0.") + S("01:00:31", "a", "Exit main");
    std::vector<LogRun> runs = Scan({{kDay, kFile, {{kLogSetup, setup}, {kLogStpUtlFile, Unpack("01:00:00", "a")}}}});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].outcome, kOutSetupNotSeen);
    EXPECT_STREQ(log_outcome_name(runs[0].outcome), "setup-not-seen");
    EXPECT_EQ(runs[0].lHelperSeconds, 1);  // 31 s less 600 polls of 50 ms
    EXPECT_EQ(runs[0].lSetupSeconds, -1);  // it was never seen: no run time
    EXPECT_TRUE(runs[0].warnings.empty());
}

// A working folder that could not be had: the run went on in another, which
// an installed run names with why; the log's own lines of a log folder that
// could not be had are not steps of the run.
TEST(LogScan, WorkingFolderElsewhereIsNamed) {
    std::string setup = S("01:00:00", "a", "The C free space is 900M.") + S("01:00:05", "a", "is-stp started at 0") +
                        S("01:00:09", "a", "is-stp ended at 8.") + S("01:00:09", "a", "Exit main");
    std::string utl = M("01:00:00", "a", "utl_WriteLog: c:\\QorexLog is someone else's and cannot be moved aside, err 5.") +
                      M("01:00:00", "a", "utl_CreateTmpDir: C:\\tmp\\QorexSetup0 is someone else's and cannot be moved "
                                         "aside, err 5.") +
                      M("01:00:00", "a", "utl_CreateTmpDir: goes on in C:\\tmp\\QorexSetup2791.") + Unpack("01:00:01", "a");
    std::vector<LogRun> runs = Scan({{kDay, kFile, {{kLogSetup, setup}, {kLogStpUtlFile, utl}}}});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].outcome, kOutInstalled);
    ASSERT_EQ(runs[0].warnings.size(), 1u);
    EXPECT_EQ(runs[0].warnings[0], "the working folder was C:\\tmp\\QorexSetup2791, not C:\\tmp\\QorexSetup0: "
                                   "utl_CreateTmpDir: C:\\tmp\\QorexSetup0 is someone else's and cannot be moved aside, "
                                   "err 5.");
}

// What the versions in the upgrade detection's lines mean.
TEST(LogScan, Versions) {
    struct Case {
        const char *pszName;
        std::string stpSetup;
        const char *pszFrom, *pszTo, *pszNote;  // "" for none
        LogPassword password;
    } cases[] = {
        {"upgrade", Upgrade("03:24:42", "d13"), "5.01.0123", "5.02.0456", "", kPwdGiven},
        {"old_product_key_only",
         M("03:24:42", "d13", "IsUninstallPrompt:Get Uninstall from reg succ") +
             M("03:24:42", "d13", "IsUninstallPrompt:Get UninstallPwd from reg Succ.") +
             M("03:24:42", "d13", "IsUninstallPrompt:Get Version from new reg failed, try old.") +
             M("03:24:42", "d13", "IsUninstallPrompt:Get Version from old reg succ, return true."),
         "", "", "an older client, found under the old product key, whose version is not logged", kPwdGiven},
        {"newer_client_installed",
         M("03:24:42", "d13", "IsUninstallPrompt:Get Uninstall from reg succ") +
             M("03:24:42", "d13", "IsUninstallPrompt:Get UninstallPwd from reg Succ.") +
             M("03:24:42", "d13", "IsUninstallPrompt:Get Version from reg succ. 5.03.0001") +
             M("03:24:42", "d13", "IsUninstallPrompt:utl_GetFileVersion succ. 5.02.0456"),
         "5.03.0001", "5.02.0456", "not an upgrade: the installed client is as new as the launcher or newer",
         kPwdNotAsked},
    };
    for (const Case &c : cases) {
        // A prompt and its password given, where one is asked; then the sequence.
        bool bPrompt = c.password == kPwdGiven;
        std::string setup = S("03:24:42", "d13", "The C free space is 900M.") +
                            (bPrompt ? S("03:24:45", "d13", "g_bExit = TRUE;") +
                                           S("03:24:45", "d13", "Begin UnpackAndSetup")
                                     : std::string()) +
                            S("03:24:49", "d13", "is-stp started at 0") + S("03:24:50", "d13", "is-stp ended at 2.") +
                            S("03:24:50", "d13", "Exit main");
        std::vector<LogRun> runs = Scan({{kDay, kFile, {{kLogSetup, setup}, {kLogStpSetup, c.stpSetup}}}});
        ASSERT_EQ(runs.size(), 1u) << c.pszName;
        EXPECT_EQ(runs[0].fromVersion, c.pszFrom) << c.pszName;
        EXPECT_EQ(runs[0].toVersion, c.pszTo) << c.pszName;
        if (*c.pszNote) EXPECT_NE(runs[0].versionNote.find(c.pszNote), std::string::npos) << runs[0].versionNote;
        else EXPECT_EQ(runs[0].versionNote, "") << c.pszName;
        EXPECT_EQ(runs[0].password, c.password) << c.pszName;
    }
}

// One machine's logs spread over several log folders (the launcher moved one
// aside, or wrote into a fallback folder): a day's lines in several setup and
// module logs are one history.
TEST(LogScan, SeveralFilesOfOneKindAreMerged) {
    MemStream a, b, m1, m2;
    a.data = S("01:00:00", "a", "The C free space is 900M.") + S("01:00:05", "a", "is-stp started at 0") +
             S("02:00:00", "b", "The C free space is 900M.");
    b.data = S("01:00:09", "a", "is-stp ended at 8.") + S("01:00:09", "a", "Exit main") +
             S("02:00:01", "b", "install failed with Err 163.") + S("02:00:01", "b", "Exit main");
    m1.data = Unpack("01:00:01", "a");
    m2.data = M("02:00:01", "b", "utl_FileUnpack: dwSizeLow = dwSizeLow - dwOffset= 100") +
              M("02:00:01", "b", "utl_FileUnpack: unpack time = 1") +
              M("02:00:01", "b", "utl_FileUnpack: dwCurTotalLen = 500") + M("02:00:01", "b", "utl_FileUnpack:Err: 163.");
    LogSource src[4];
    MemStream *streams[4] = {&a, &b, &m1, &m2};
    const int kinds[4] = {kLogSetup, kLogSetup, kLogStpUtlFile, kLogStpUtlFile};
    const char *names[4] = {"setup2026120802.log", "QorexLog.1a2b/setup2026120802.log", "", ""};
    for (int i = 0; i < 4; i++) {
        src[i].nKind = kinds[i];
        src[i].pfnRead = ReadMem;
        src[i].pCtx = streams[i];
        src[i].name = names[i];
    }
    std::vector<LogRun> runs;
    LogScanner scan;
    logscan_begin(&scan, Collect, &runs);
    logscan_day_sources(&scan, kDay, src, 4);
    logscan_end(&scan);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].outcome, kOutInstalled);
    EXPECT_EQ(runs[0].ullFiles, 2u);
    EXPECT_EQ(runs[0].lSetupSeconds, 4);
    EXPECT_EQ(runs[0].file, "setup2026120802.log");
    EXPECT_EQ(runs[1].outcome, kOutFailed);
    EXPECT_EQ(runs[1].lCode, 163);
    EXPECT_FALSE(runs[1].bPartial);
    ASSERT_FALSE(runs[1].reasons.empty());
    EXPECT_NE(runs[1].reasons[0].find("past the container's length of 100 bytes"), std::string::npos);
}

TEST(LogScan, TwoWritersMixedInOneFile) {
    // A launcher writing its last line while the next one starts: the pieces
    // of two lines land in one file mixed.
    std::string setup = S("05:00:00", "a", "The C free space is 900M.") + S("05:00:01", "a", "is-stp started at 0") +
                        S("05:00:09", "a", "is-stp ended at 16.") +
                        "[2026-12-08 05:00:09] [a] [2026-12-08 05:00:09] [b] The C free space is 800M.\r\n"
                        "Exit main\r\n" +
                        S("05:00:10", "b", "is-stp started at 0") + S("05:00:11", "b", "is-stp ended at 2.") +
                        "[2026-12-08 05:00:11] [2026-12-08 05:00:11] [b] [c] foreign text\r\n"
                        "[b] Exit main\r\n";
    // The reader's lines of b, with a time piece of another writer (qorexkit
    // unpack, thread c) in one of them.
    std::string utl = Unpack("05:00:09", "b");
    const std::string one = M("05:00:09", "b", "utl_FileUnpack: unpack time = 2");
    utl.replace(utl.find(one), one.size(),
                "[2026-12-08 05:00:09] [0xb] [2026-12-08 05:00:09] utl_FileUnpack: unpack time = 2\r\n"
                "[0xc] utl_FileUnpack: szSrcAbsFile = C:\\other.qpk\r\n");
    LogScanner scan;
    std::vector<LogRun> runs =
        Scan({{kDay, kFile, {{kLogSetup, setup}, {kLogStpUtlFile, utl}}}}, 1 << 20, INT64_MIN, &scan);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].outcome, kOutInstalled);
    EXPECT_EQ(log_format_time(runs[0].llEnd), "2026-12-08 05:00:09");
    EXPECT_EQ(runs[1].outcome, kOutInstalled);
    EXPECT_EQ(runs[1].lFreeMb, 800);
    EXPECT_EQ(runs[1].ullFiles, 2u);
    EXPECT_EQ(runs[1].ullBytes, 3000u);
    EXPECT_EQ(log_format_time(runs[1].llEnd), "2026-12-08 05:00:11");
    EXPECT_TRUE(runs[2].bPartial);  // the foreign writer's line
    EXPECT_EQ(scan.ullUnreadable, 0u);
}

TEST(LogScan, UnreadableAndCutLinesAreSkipped) {
    LogScanner scan;
    std::string setup = "ee] [d13] a line's cut tail\r\n" + S("03:24:42", "d13", "The C free space is 900M.") +
                        "[2026-12-08 03:2\r\n" + std::string("\0\0\0\0", 4) + "\r\n" +
                        S("03:24:43", "d13", "Exit main");
    std::vector<LogRun> runs = Scan({{kDay, kFile, {{kLogSetup, setup}}}}, 1 << 20, INT64_MIN, &scan);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].outcome, kOutNoPassword);
    EXPECT_EQ(scan.ullUnreadable, 3u);
}

TEST(LogScan, DayBeginningMidRun) {
    // The run began on a day whose file is not there.
    std::string setup = S("00:00:04", "d13", "is-stp ended at 300.") + S("00:00:04", "d13", "Exit main") +
                        S("00:10:00", "e", "The C free space is 900M.") + S("00:10:00", "e", "Exit main");
    std::vector<LogRun> runs = Scan({{kDay, kFile, {{kLogSetup, setup}}}});
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(runs[0].bPartial);
    EXPECT_EQ(runs[0].outcome, kOutInstalled);
    EXPECT_FALSE(runs[0].warnings.empty());
    EXPECT_FALSE(runs[1].bPartial);
}

TEST(LogScan, RunGoesOnIntoTheNextDay) {
    std::string day1 = S("23:59:50", "d13", "The C free space is 900M.") + S("23:59:55", "d13", "is-stp started at 0");
    std::string day2 = "[2026-12-09 00:02:00] [d13] is-stp ended at 250.\r\n[2026-12-09 00:02:00] [d13] Exit main\r\n";
    std::vector<LogRun> runs = Scan({{kDay, kFile, {{kLogSetup, day1}}}, {kDay + 1, "setup2026120903.log", {{kLogSetup, day2}}}});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].outcome, kOutInstalled);
    EXPECT_EQ(runs[0].file, kFile);
    EXPECT_EQ(runs[0].lSetupSeconds, 125);
    // With a day between them, the two are separate runs.
    std::string day3 = "[2026-12-10 00:02:00] [d13] is-stp ended at 250.\r\n[2026-12-10 00:02:00] [d13] Exit main\r\n";
    runs = Scan({{kDay, kFile, {{kLogSetup, day1}}}, {kDay + 2, "setup2026121004.log", {{kLogSetup, day3}}}});
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].outcome, kOutUnfinished);
    EXPECT_TRUE(runs[1].bPartial);
}

TEST(LogScan, SinceDropsEarlierRuns) {
    std::string day1 = S("10:00:00", "a", "The C free space is 900M.") + S("10:00:00", "a", "Exit main");
    std::string day2 = "[2026-12-09 10:00:00] [b] The C free space is 10M.\r\n";
    std::vector<Day> days = {{kDay, kFile, {{kLogSetup, day1}}}, {kDay + 1, "setup2026120903.log", {{kLogSetup, day2}}}};
    EXPECT_EQ(Scan(days).size(), 2u);
    std::vector<LogRun> runs = Scan(days, 1 << 20, (int64_t)log_parse_day("2026-12-09") * 86400);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].outcome, kOutNoSpace);
    EXPECT_EQ(log_parse_day("2026-12-09"), kDay + 1);
    EXPECT_EQ(log_parse_day("20261209"), kDay + 1);
    EXPECT_EQ(log_parse_day("2026-02-29"), -1);
    EXPECT_EQ(log_parse_day("2026-1-09"), -1);
}

TEST(LogScan, GbkBytesInLines) {
    // A Chinese folder name in GBK: kept as bytes, escaped for output.
    std::string path = "C:\\\xd3\xc3\xbb\xa7\\Setup.exe";
    std::string setup = S("03:24:42", "d13", "The C free space is 900M.") + S("03:24:42", "d13", path) +
                        S("03:24:42", "d13", "install failed with Err 352.") + S("03:24:42", "d13", "Exit main");
    std::vector<LogRun> runs = Scan({{kDay, kFile, {{kLogSetup, setup}}}});
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].reasons.size(), 1u);
    EXPECT_EQ(runs[0].reasons[0], path);
    std::string json;
    log_json_escape(&json, path.data(), path.size());
    EXPECT_EQ(json, "C:\\\\\\u00d3\\u00c3\\u00bb\\u00a7\\\\Setup.exe");
    std::string text;
    log_text_escape(&text, path.data(), path.size());
    EXPECT_EQ(text, "C:\\\\xd3\\xc3\\xbb\\xa7\\Setup.exe");
}

TEST(LogScan, LongLinesAreCut) {
    LogScanner scan;
    std::string setup = S("03:24:42", "d13", "The C free space is 900M.") + S("03:24:42", "d13", std::string(300000, 'x')) +
                        S("03:24:42", "d13", "install failed with Err 351.") + S("03:24:42", "d13", "Exit main");
    std::vector<LogRun> runs = Scan({{kDay, kFile, {{kLogSetup, setup}}}}, 1000, INT64_MIN, &scan);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].outcome, kOutFailed);
    ASSERT_EQ(runs[0].reasons.size(), 1u);
    EXPECT_LT(runs[0].reasons[0].size(), 1000u);
    EXPECT_EQ(scan.ullLongLines, 1u);
}

TEST(LogLines, ReaderHandsOutEveryLine) {
    struct Case {
        std::string data;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a\r\nb\nc", {"a", "b", "c"}},
        {"\r\n\n", {"", ""}},
        {"a\r\r\n", {"a\r"}},
        {std::string(70000, 'y') + "\nz\n", {std::string(kLogLineKeep, 'y'), "z"}},
        // A line of the most the reader keeps, then its CR: whole, with a line
        // end or at the stream's end alike.
        {std::string(kLogLineKeep, 'k') + "\r\n", {std::string(kLogLineKeep, 'k')}},
        {std::string(kLogLineKeep, 'k') + "\r", {std::string(kLogLineKeep, 'k')}},
    };
    for (const Case &c : cases)
        for (size_t chunk : {(size_t)1, (size_t)7, (size_t)1 << 20}) {
            MemStream m;
            m.data = c.data;
            m.nChunk = chunk;
            LogReader r;
            logreader_open(&r, ReadMem, &m);
            std::vector<std::string> got;
            const char *p;
            size_t cb;
            while (logreader_next(&r, &p, &cb)) got.emplace_back(p, cb);
            EXPECT_EQ(got, c.lines) << "chunk " << chunk;
            bool bLong = c.data.size() > 70000;
            EXPECT_EQ(r.ullLongLines, bLong ? 1u : 0u) << "chunk " << chunk;
        }
}

TEST(LogLines, Prefixes) {
    struct Case {
        const char *pszLine;
        bool bOk;
        unsigned uThread;
        const char *pszText;
    } cases[] = {
        {"[2026-12-08 03:24:42] [1a2c] Exit main", true, 0x1a2c, "Exit main"},
        {"[2026-12-08 03:24:42] [0x1a2c] utl_FileUnpack: x", true, 0x1a2c, "utl_FileUnpack: x"},
        {"[2026-12-08 03:24:42] [DTL] [0xD13] detail", true, 0xd13, "detail"},
        {"[2026-12-08 03:24:42] [d13] ", true, 0xd13, ""},
        {"[2026-12-08 03:24:42] d13 text", false, 0, ""},
        {"[2026-13-08 03:24:42] [d13] month 13", false, 0, ""},
        {"[2026-12-08 03:24:42] [123456789] too long", false, 0, ""},
        {"[2026-12-08 03:24:42] [xyz] not hex", false, 0, ""},
        {"Exit main", false, 0, ""},
    };
    for (const Case &c : cases) {
        LogLineParser parser;
        LogLine line;
        bool bOk = log_parse_line(&parser, c.pszLine, strlen(c.pszLine), &line);
        EXPECT_EQ(bOk, c.bOk) << c.pszLine;
        if (!bOk || !c.bOk) continue;
        EXPECT_EQ(line.uThread, c.uThread) << c.pszLine;
        EXPECT_EQ(std::string(line.pText, line.cbText), c.pszText);
        EXPECT_EQ(log_format_time(line.llTime), "2026-12-08 03:24:42");
    }
}

TEST(LogLines, MixedPrefixes) {
    // Two time and thread pieces, then a line with no prefix: the text of the
    // first writer. A line with thread pieces only takes the time kept.
    const char *lines[] = {"[2026-12-08 03:24:40] [a] [2026-12-08 03:24:41] [b] text of b", "text of a",
                           "[2026-12-08 03:24:42] [c] [2026-12-08 03:24:43] text of c", "[d] [e] text of d",
                           "[f] no time kept"};
    LogLineParser parser;
    LogLine l;
    ASSERT_TRUE(log_parse_line(&parser, lines[0], strlen(lines[0]), &l));
    EXPECT_EQ(l.uThread, 0xbu);
    EXPECT_EQ(std::string(l.pText, l.cbText), "text of b");
    EXPECT_EQ(log_format_time(l.llTime), "2026-12-08 03:24:41");
    ASSERT_TRUE(log_parse_line(&parser, lines[1], strlen(lines[1]), &l));
    EXPECT_EQ(l.uThread, 0xau);
    EXPECT_EQ(log_format_time(l.llTime), "2026-12-08 03:24:40");
    ASSERT_TRUE(log_parse_line(&parser, lines[2], strlen(lines[2]), &l));
    EXPECT_EQ(l.uThread, 0xcu);
    EXPECT_EQ(log_format_time(l.llTime), "2026-12-08 03:24:42");
    ASSERT_TRUE(log_parse_line(&parser, lines[3], strlen(lines[3]), &l));
    EXPECT_EQ(l.uThread, 0xdu);
    EXPECT_EQ(std::string(l.pText, l.cbText), "[e] text of d");
    EXPECT_EQ(log_format_time(l.llTime), "2026-12-08 03:24:43");
    EXPECT_FALSE(log_parse_line(&parser, lines[4], strlen(lines[4]), &l));
}

TEST(LogLines, EscapesGiveValidText) {
    std::string out;
    const char in[] = "a\"b\\c\r\n\x01 \xe4\xb8\xad";
    log_json_escape(&out, in, sizeof in - 1);
    EXPECT_EQ(out, "a\\\"b\\\\c\\u000d\\u000a\\u0001 \xe4\xb8\xad");
    out.clear();
    log_text_escape(&out, in, sizeof in - 1);
    EXPECT_EQ(out, "a\"b\\c\\x0d\\x0a\\x01 \xe4\xb8\xad");
    // Not UTF-8 (a cut sequence, a surrogate): every high byte escaped.
    const char bad[] = "\xe4\xb8\xad \xff \xed\xa0\x80";
    out.clear();
    log_json_escape(&out, bad, sizeof bad - 1);
    EXPECT_EQ(out, "\\u00e4\\u00b8\\u00ad \\u00ff \\u00ed\\u00a0\\u0080");
}

// What a terminal or a viewer would take as a command: C0 and DEL, the C1
// controls as UTF-8 (U+009B CSI, U+009D OSC), the marks, overrides and
// isolates that turn text around, and the line separators. Raw C1 bytes make a
// text that is not UTF-8, whose high bytes are all escaped.
TEST(LogLines, EscapesEveryControl) {
    struct Case {
        std::string in, text, json;
    } cases[] = {
        {"a\x1b]0;x\x07z", "a\\x1b]0;x\\x07z", "a\\u001b]0;x\\u0007z"},
        {"\x7f", "\\x7f", "\\u007f"},
        {"a\xc2\x9b" "31mb", "a\\u009b31mb", "a\\u009b31mb"},
        {"\xc2\x9d" "0;t\xc2\x9c", "\\u009d0;t\\u009c", "\\u009d0;t\\u009c"},
        {"\xc2\x80\xc2\x9f\xc2\xa0", "\\u0080\\u009f\xc2\xa0", "\\u0080\\u009f\xc2\xa0"},
        {"exe.\xe2\x80\xae" "txt", "exe.\\u202etxt", "exe.\\u202etxt"},
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d", "\\u202a\\u202b\\u202c\\u202d"},
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069", "\\u2066\\u2067\\u2068\\u2069"},
        {"\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xa8\xe2\x80\xa9", "\\u200e\\u200f\\u2028\\u2029", "\\u200e\\u200f\\u2028\\u2029"},
        {"\x9b" "31m", "\\x9b31m", "\\u009b31m"},
        {"\xe4\xb8\xad\xe2\x80\x94", "\xe4\xb8\xad\xe2\x80\x94", "\xe4\xb8\xad\xe2\x80\x94"},
    };
    for (const Case &c : cases) {
        std::string text, json;
        log_text_escape(&text, c.in.data(), c.in.size());
        log_json_escape(&json, c.in.data(), c.in.size());
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(json, c.json);
    }
}

}  // namespace
