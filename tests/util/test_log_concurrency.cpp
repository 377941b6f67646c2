// Several processes appending to one day's log: each line is written whole
// in one write, so lines interleave only as lines; none is lost, overwritten
// or mixed with another once the day's file exists.
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <regex>

#include "support/machine.h"
#include "pack/fileutil.h"
#include "util/log.h"

namespace {

const int kProcesses = 4;
const int kLines = 150;

// Forks the writers; they start together when the pipe is closed.
void RunWriters(int lines) {
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcesses; p++) {
        pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            char c;
            while (read(gate[0], &c, 1) > 0) {
            }
            for (int l = 0; l < lines; l++) utl_WriteLogF("race", "proc-%d line-%d end", p, l);
            _exit(0);
        }
        pids.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

// How often each writer's text occurs whole in the file.
std::map<std::string, int> CountTexts(const std::string &all, int lines) {
    std::map<std::string, int> counts;
    for (int p = 0; p < kProcesses; p++)
        for (int l = 0; l < lines; l++) {
            std::string text = "proc-" + std::to_string(p) + " line-" + std::to_string(l) + " end";
            size_t pos = 0;
            int n = 0;
            while ((pos = all.find(text, pos)) != std::string::npos) n++, pos += text.size();
            counts[text] = n;
        }
    return counts;
}

}  // namespace

class LogConcurrency : public MachineTest {};

TEST_F(LogConcurrency, AppendsToAnExistingFileLoseNothing) {
    utl_WriteLog("race", "first", 0);
    RunWriters(kLines);
    std::string all = ReadFile(std::string("c:\\QorexLog\\stp_race") + kStamp + ".log");
    for (auto &kv : CountTexts(all, kLines)) EXPECT_EQ(kv.second, 1) << kv.first;
    size_t lineEnds = 0;
    const std::regex whole(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[0x[0-9a-f]+\] (first|proc-\d line-\d+ end))");
    for (size_t pos = 0, end; (end = all.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
        lineEnds++;
        EXPECT_TRUE(std::regex_match(all.substr(pos, end - pos), whole)) << all.substr(pos, end - pos);
    }
    EXPECT_EQ(lineEnds, (size_t)kProcesses * kLines + 1);
}

// With no file yet, a writer that finds the file held by its creator drops its
// line; nothing else is lost, and the creator's file is never deleted by the
// others' clean-up.
TEST_F(LogConcurrency, FirstLinesOfTheDayMayDropButNeverDuplicate) {
    RunWriters(1);
    std::string all = ReadFile(std::string("c:\\QorexLog\\stp_race") + kStamp + ".log");
    int present = 0;
    for (auto &kv : CountTexts(all, 1)) {
        EXPECT_LE(kv.second, 1) << kv.first;
        present += kv.second;
    }
    EXPECT_GE(present, 1);
    // Now that the file exists, every writer's next line arrives.
    RunWriters(3);
    all = ReadFile(std::string("c:\\QorexLog\\stp_race") + kStamp + ".log");
    for (int p = 0; p < kProcesses; p++)
        for (int l = 1; l < 3; l++)
            EXPECT_NE(all.find("proc-" + std::to_string(p) + " line-" + std::to_string(l) + " end"), std::string::npos);
}

TEST_F(LogConcurrency, CleanUpSparesTheFileItKeeps) {
    WriteFile("c:\\QorexLog\\stp_race2026120802.log", "today\r\n");
    WriteFile("c:\\QorexLog\\stp_race2026120102.log", "last week\r\n");
    utl_DeleteDirFilesExcept("c:\\QorexLog", "stp_race*02.log", "STP_RACE2026120802.LOG");
    EXPECT_TRUE(Exists("c:\\QorexLog\\stp_race2026120802.log"));
    EXPECT_FALSE(Exists("c:\\QorexLog\\stp_race2026120102.log"));
}
