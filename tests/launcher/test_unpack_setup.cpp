// The unpack-and-launch sequence with real launcher files and real children.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "launcher/unpack_setup.h"
#include "pack/container.h"
#include "support/machine.h"
#include "support/scoped_env.h"
#include "util/log.h"

class UnpackSetupTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        root_env_.reset(new ScopedEnv("QOREX_WINROOT", root_.c_str()));
        module_env_.reset(new ScopedEnv("QOREX_TEST_MODULE", "C:\\dl\\Setup.exe"));
        child_ms_.reset(new ScopedEnv("QX_CHILD_MS", "200"));
        g_hSetupEvent = NULL;
    }
    void TearDown() override {
        child_ms_.reset();
        module_env_.reset();
        root_env_.reset();
        MachineTest::TearDown();
    }
    // A payload file in C:\src under each name: a copy of the child program,
    // or the given content.
    void PayloadFile(const std::string &name, const std::string &content = "") {
        if (content.empty()) {
            MakeDir("C:\\src");
            std::filesystem::copy_file(QX_CHILD_PATH, Host("C:\\src\\" + name),
                                       std::filesystem::copy_options::overwrite_existing);
        } else {
            WriteFile("C:\\src\\" + name, content);
        }
        names_.push_back(name);
    }
    // C:\dl\Setup.exe: a stub of zeros up to the payload offset, then the
    // container of the payload files (stubBytes changes the stub's length).
    void BuildLauncher(size_t stubBytes = QX_PAYLOAD_OFFSET) {
        MakeDir("C:\\pk");
        BOOL bAdd = FALSE;
        for (const std::string &name : names_) {
            DWORD dwErr = 0;
            ASSERT_TRUE(utl_FilePack("C:\\src", name.c_str(), "C:\\pk", "payload", &dwErr, bAdd)) << dwErr;
            bAdd = TRUE;
        }
        WriteFile("C:\\dl\\Setup.exe", std::string(stubBytes, '\0') + (names_.empty() ? "" : ReadFile("C:\\pk\\payload")));
    }
    BOOL Run(DWORD *pdwErr) {
        *pdwErr = 0;
        return UnpackAndSetup(pdwErr);
    }
    std::vector<std::string> SetupLog() { return LogTexts(std::string("setup") + kStamp + ".log"); }
    std::vector<std::string> Children() {
        std::vector<std::string> lines;
        std::string all = ReadFile("C:\\children.log");
        for (size_t pos = 0, end; (end = all.find("\r\n", pos)) != std::string::npos; pos = end + 2)
            lines.push_back(all.substr(pos, end - pos));
        return lines;
    }

    std::vector<std::string> names_;
    std::unique_ptr<ScopedEnv> root_env_, module_env_, child_ms_;
};

TEST_F(UnpackSetupTest, CleanPathStartsHelperThenInnerSetup) {
    PayloadFile("Ostrevan.exe");
    PayloadFile("QorexSetup.exe");
    PayloadFile("data.bin", "payload data");
    BuildLauncher();
    g_hSetupEvent = CreateEventA(NULL, FALSE, FALSE, "evnt_Qorex_stpDamon");
    DWORD dwErr;
    ASSERT_TRUE(Run(&dwErr));
    EXPECT_EQ(dwErr, 0u);
    EXPECT_EQ(g_hSetupEvent, (HANDLE)NULL);  // closed and cleared
    EXPECT_STREQ(g_szTmpDir, "C:\\tmp\\QorexSetup0");
    EXPECT_EQ(ReadFile("C:\\tmp\\QorexSetup0\\data.bin"), "payload data");
    // The helper ended before the inner setup started.
    EXPECT_EQ(Children(), (std::vector<std::string>{"start Ostrevan.exe -setUpdInfo", "end Ostrevan.exe",
                                                    "start QorexSetup.exe", "end QorexSetup.exe"}));
    auto log = SetupLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].rfind("is-stp started at ", 0), 0u);
    EXPECT_LT(std::stoul(log[0].substr(18)), 600u);  // it was seen
    EXPECT_EQ(log[1].rfind("is-stp ended at ", 0), 0u);
    EXPECT_EQ(log[1].back(), '.');
}

TEST_F(UnpackSetupTest, OwnFileSizeLimits) {
    struct Case {
        size_t size;
        DWORD err;
    } cases[] = {{QX_PAYLOAD_OFFSET, 352}, {QX_PAYLOAD_OFFSET - 1, 352}, {QX_PAYLOAD_OFFSET + 1, 159}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.size);
        WriteFile("C:\\dl\\Setup.exe", std::string(c.size, '\0'));
        DWORD dwErr;
        EXPECT_FALSE(Run(&dwErr));
        EXPECT_EQ(dwErr, c.err);
    }
    WriteFile("C:\\dl\\Setup.exe", "");
    ASSERT_EQ(truncate(Host("C:\\dl\\Setup.exe").c_str(), (4LL << 30) + QX_PAYLOAD_OFFSET + 100), 0);
    DWORD dwErr;
    EXPECT_FALSE(Run(&dwErr));
    EXPECT_EQ(dwErr, 352u);
}

TEST_F(UnpackSetupTest, MissingPrograms) {
    PayloadFile("data.bin", "d");
    BuildLauncher();
    DWORD dwErr;
    EXPECT_FALSE(Run(&dwErr));
    EXPECT_EQ(dwErr, 355u);
    EXPECT_FALSE(Exists("C:\\children.log"));  // nothing was started

    names_.clear();
    PayloadFile("Ostrevan.exe");
    BuildLauncher();
    EXPECT_FALSE(Run(&dwErr));
    EXPECT_EQ(dwErr, 356u);
    EXPECT_EQ(Children().front(), "start Ostrevan.exe -setUpdInfo");
}

// Both programs run in a clean room: the working folder as their current
// folder, the system's own search paths and a temporary folder of the
// administrators' own in the working folder, whatever the user's environment
// says; every other variable as it was.
TEST_F(UnpackSetupTest, ChildrenRunInACleanRoom) {
    std::ofstream(root_ + "/registry.reg") << (
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion]\n"
              "\"ProgramFilesDir\"=\"C:\\\\Program Files\"\n"
              "\"CommonFilesDir\"=\"C:\\\\Program Files\\\\Common Files\"\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList]\n"
              "\"ProgramData\"=\"%SystemDrive%\\\\ProgramData\"\n");
    // The user's word for every place where programs, libraries and
    // temporary files are looked for, one of them twice in two spellings.
    const char *kUsers[][2] = {
        {"PATH", "C:\\Users\\evil\\bin"}, {"Path", "C:\\Users\\evil\\bin2"}, {"PATHEXT", ".EVIL"},
        {"TEMP", "C:\\Users\\evil\\Temp"}, {"tmp", "C:\\Users\\evil\\Temp"}, {"SystemRoot", "C:\\evil"},
        {"windir", "C:\\evil"}, {"ComSpec", "C:\\evil\\cmd.exe"}, {"SystemDrive", "D:"},
        {"CommonProgramFiles", "C:\\evil"}, {"ProgramFiles", "C:\\evil"}, {"ProgramFiles(x86)", "C:\\evil"},
        {"CommonProgramFiles(x86)", "C:\\evil"}, {"ProgramW6432", "C:\\evil"}, {"CommonProgramW6432", "C:\\evil"},
        {"ProgramData", "C:\\evil"}, {"ALLUSERSPROFILE", "C:\\evil"}, {"COR_ENABLE_PROFILING", "1"},
        {"COR_PROFILER_PATH", "C:\\evil\\p.dll"}, {"DOTNET_STARTUP_HOOKS", "C:\\evil\\h.dll"},
        {"QX_USERS_OWN", "kept as it was"}};
    std::vector<std::unique_ptr<ScopedEnv>> users;
    for (auto &v : kUsers) users.emplace_back(new ScopedEnv(v[0], v[1]));
    std::string cwd = std::filesystem::current_path();
    const std::string kExpected[] = {
        "PATH=C:\\WINDOWS\\system32;C:\\WINDOWS;C:\\WINDOWS\\System32\\Wbem;"
        "C:\\WINDOWS\\System32\\WindowsPowerShell\\v1.0\\",
        "PATHEXT=.COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC",
        "TEMP=C:\\tmp\\QorexSetup0\\Temp", "TMP=C:\\tmp\\QorexSetup0\\Temp", "SystemRoot=C:\\WINDOWS",
        "windir=C:\\WINDOWS", "SystemDrive=C:", "ComSpec=C:\\WINDOWS\\system32\\cmd.exe",
        "CommonProgramFiles=C:\\Program Files\\Common Files", "ProgramFiles=C:\\Program Files",
        "ProgramData=C:\\ProgramData", "ALLUSERSPROFILE=C:\\ProgramData", "QX_USERS_OWN=kept as it was"};
    const char *kGone[] = {"ProgramFiles(x86)", "CommonProgramFiles(x86)", "ProgramW6432", "CommonProgramW6432",
                           "COR_ENABLE_PROFILING", "COR_PROFILER_PATH", "DOTNET_STARTUP_HOOKS"};
    for (const char *name : {"Ostrevan.exe", "QorexSetup.exe"}) {
        SCOPED_TRACE(name);
        std::string report = root_ + "/env-" + name;
        ScopedEnv reportEnv("QX_CHILD_ENV", (std::string(name) + "=" + report).c_str());
        names_.clear();
        PayloadFile("Ostrevan.exe");
        PayloadFile("QorexSetup.exe");
        BuildLauncher();
        DWORD dwErr;
        ASSERT_TRUE(Run(&dwErr)) << dwErr;
        std::vector<std::string> lines;
        std::string all = ReadFile(report), line;
        for (char c : all) {
            if (c != '\n') line += c;
            else lines.push_back(line), line.clear();
        }
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "cwd " + std::filesystem::canonical(Host("C:\\tmp\\QorexSetup0")).string());
        for (const std::string &want : kExpected)
            EXPECT_EQ(std::count(lines.begin(), lines.end(), want), 1) << want;
        for (const std::string &got : lines) {
            EXPECT_EQ(got.find("evil"), std::string::npos) << got;
            for (const char *gone : kGone) EXPECT_NE(got.rfind(std::string(gone) + "=", 0), 0u) << got;
        }
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string &l) { return strncasecmp(l.c_str(), "PATH=", 5) == 0; }),
                  1);
        struct stat st;
        ASSERT_EQ(stat(Host("C:\\tmp\\QorexSetup0\\Temp").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 002, 0u);  // only SYSTEM and the administrators may write there
        qx_test_reset();  // the launcher's own environment back to the host's
        qx_test_set_admin(1);
    }
    EXPECT_EQ(std::filesystem::current_path(), cwd);  // the launcher's own folder stays
}

// A program that cannot be started (not a program, blocked by a policy,
// denied) ends the run with its own code and a line that says why; after a
// helper that cannot be started, the inner setup is not started either.
TEST_F(UnpackSetupTest, StartsThatFail) {
    struct Case {
        const char *pszBroken;  // a text file under this name, or null
        int nSkip;              // the failure armed on this start (-1: none)
        DWORD dwArmed;
        const char *pszPath;
        unsigned uErr;
        DWORD dwCode;
        std::vector<std::string> children;
    } cases[] = {
        {"Ostrevan.exe", -1, 0, "Ostrevan.exe", 193, 358, {}},
        {"QorexSetup.exe", -1, 0, "QorexSetup.exe", 193, 357, {"start Ostrevan.exe -setUpdInfo", "end Ostrevan.exe"}},
        {nullptr, 0, ERROR_ACCESS_DISABLED_BY_POLICY, "Ostrevan.exe", 1260, 358, {}},
        {nullptr, 1, ERROR_ACCESS_DISABLED_BY_POLICY, "QorexSetup.exe", 1260, 357,
         {"start Ostrevan.exe -setUpdInfo", "end Ostrevan.exe"}},
        {nullptr, 1, ERROR_ACCESS_DENIED, "QorexSetup.exe", 5, 357,
         {"start Ostrevan.exe -setUpdInfo", "end Ostrevan.exe"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pszPath + std::string(" ") + std::to_string(c.uErr));
        utl_CloseLog();
        std::filesystem::remove_all(Host("C:\\QorexLog"));
        std::filesystem::remove(Host("C:\\children.log"));
        names_.clear();
        for (const char *name : {"Ostrevan.exe", "QorexSetup.exe"}) {
            if (c.pszBroken && strcmp(c.pszBroken, name) == 0) PayloadFile(name, "MZ, but not a program\r\n");
            else PayloadFile(name);
        }
        BuildLauncher();
        if (c.nSkip >= 0) qx_test_fail("CreateProcessA", 1, c.dwArmed, c.nSkip);
        DWORD dwErr;
        EXPECT_FALSE(Run(&dwErr));
        EXPECT_EQ(dwErr, c.dwCode);
        EXPECT_EQ(SetupLog(), (std::vector<std::string>{std::string("C:\\tmp\\QorexSetup0\\") + c.pszPath +
                                                        " cannot be started, Err " + std::to_string(c.uErr) + "."}));
        EXPECT_EQ(Exists("C:\\children.log") ? Children() : std::vector<std::string>{}, c.children);
        EXPECT_EQ(g_hSetupEvent, (HANDLE)NULL);
    }
}

// A helper that hands over to another process of its name and ends at once:
// after its own process has ended, the other one is waited for by name
// before the inner setup starts.
TEST_F(UnpackSetupTest, HelperThatHandsOverIsWaitedForByName) {
    PayloadFile("Ostrevan.exe",
                "#!/bin/sh\n"
                "if [ \"$1\" = -setUpdInfo ]; then \"$0\" second & exit 0; fi\n"
                "/bin/sleep 1\n"
                "printf 'end handed over\\r\\n' >> \"$QOREX_WINROOT/c/children.log\"\n");
    PayloadFile("QorexSetup.exe");
    BuildLauncher();
    DWORD dwErr;
    ASSERT_TRUE(Run(&dwErr)) << dwErr;
    EXPECT_EQ(Children(), (std::vector<std::string>{"end handed over", "start QorexSetup.exe", "end QorexSetup.exe"}));
}

TEST_F(UnpackSetupTest, WorkingFolderCannotBeMade) {
    qx_test_fail("NtCreateFile", -1, ERROR_ACCESS_DENIED);
    MakeDir("C:\\tmp");
    DWORD dwErr;
    EXPECT_FALSE(Run(&dwErr));
    EXPECT_EQ(dwErr, 351u);
}

TEST_F(UnpackSetupTest, ReaderFailureKeepsItsCode) {
    WriteFile("C:\\dl\\Setup.exe", std::string(QX_PAYLOAD_OFFSET, '\0') + std::string(40, 'x'));
    g_hSetupEvent = CreateEventA(NULL, FALSE, FALSE, "evnt_Qorex_stpDamon");
    DWORD dwErr;
    EXPECT_FALSE(Run(&dwErr));
    EXPECT_EQ(dwErr, 160u);
    EXPECT_EQ(g_hSetupEvent, (HANDLE)NULL);
}

// An earlier run's working folder is reused: its files go, and so does its
// ZRP folder when nothing but files was in it; other sub-folders stay (the
// inner setup may keep its state there).
TEST_F(UnpackSetupTest, EarlierRunsFilesGoItsSubFoldersStay) {
    PayloadFile("data.bin", "d");
    BuildLauncher();
    DWORD dwErr;
    EXPECT_FALSE(Run(&dwErr));  // 355: no helper in this payload
    WriteFile("C:\\tmp\\QorexSetup0\\stale.dll", "old");
    WriteFile("C:\\tmp\\QorexSetup0\\ZRP\\zrp.txt", "z");
    WriteFile("C:\\tmp\\QorexSetup0\\keep\\deeper\\inner.txt", "kept");
    EXPECT_FALSE(Run(&dwErr));
    std::vector<std::string> left;
    for (auto &e : std::filesystem::directory_iterator(Host("C:\\tmp\\QorexSetup0")))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"data.bin", "keep"}));
    EXPECT_EQ(ReadFile("C:\\tmp\\QorexSetup0\\keep\\deeper\\inner.txt"), "kept");

    // A ZRP folder with a sub-folder of its own loses its files only.
    WriteFile("C:\\tmp\\QorexSetup0\\ZRP\\zrp.txt", "z");
    WriteFile("C:\\tmp\\QorexSetup0\\ZRP\\state\\s.txt", "s");
    EXPECT_FALSE(Run(&dwErr));
    EXPECT_FALSE(Exists("C:\\tmp\\QorexSetup0\\ZRP\\zrp.txt"));
    EXPECT_EQ(ReadFile("C:\\tmp\\QorexSetup0\\ZRP\\state\\s.txt"), "s");
}

// The working folder is never reached through a link: a link in the place of
// the working folder is moved aside as the link, one in the place of its ZRP
// folder goes; what they point to stays. An administrator's link at C:\tmp is
// followed; anyone else's is left alone, and the run goes on in a C:\tmp of
// the administrators' own, made for it and removed after it.
TEST_F(UnpackSetupTest, LinksInTheWorkingPathAreNeverFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to plant as another user";
    PayloadFile("data.bin", "d");
    BuildLauncher();
    for (const char *link : {"C:\\tmp", "C:\\tmp\\QorexSetup0", "C:\\tmp\\QorexSetup0\\ZRP"}) {
        SCOPED_TRACE(link);
        std::filesystem::remove_all(Host("C:\\tmp"));
        std::filesystem::remove_all(Host("D:\\victim"));
        WriteFile("D:\\victim\\precious.dat", "keep me");
        std::string parent = std::string(link).substr(0, std::string(link).rfind('\\'));
        DWORD dwErr;
        if (parent == "C:\\tmp\\QorexSetup0") Run(&dwErr);  // the folder of an earlier run
        else if (parent != "C:") MakeDir(parent);
        ASSERT_EQ(symlink(Host("D:\\victim").c_str(), Host(link).c_str()), 0);
        if (parent != "C:\\tmp\\QorexSetup0") {
            ASSERT_EQ(lchown(Host(link).c_str(), 65534, 65534), 0);
        }
        Run(&dwErr);
        EXPECT_EQ(ReadFile("D:\\victim\\precious.dat"), "keep me");
        EXPECT_FALSE(Exists("D:\\victim\\data.bin"));
        if (parent == "C:") {
            EXPECT_EQ(dwErr, 355u);  // unpacked, then no helper
            EXPECT_TRUE(std::filesystem::is_symlink(Host(link)));  // never deleted
            for (auto &e : std::filesystem::directory_iterator(Host("C:")))
                EXPECT_EQ(e.path().filename().string().rfind("tmp.", 0), std::string::npos) << e.path();
        } else {
            struct stat st;  // a real folder now, or (ZRP) nothing
            if (lstat(Host(link).c_str(), &st) == 0) {
                EXPECT_FALSE(S_ISLNK(st.st_mode));
            }
        }
    }
}

TEST_F(UnpackSetupTest, StartedThroughAPathThatNamesNoFile) {
    PayloadFile("data.bin", "d");
    BuildLauncher();
    // The own name is looked up in the current folder, with "." as the source
    // folder, and is used when it is the running image.
    ScopedEnv module("QOREX_TEST_MODULE", "C:\\nowhere\\Setup.exe");
    ScopedEnv image("QOREX_TEST_IMAGE", "C:\\dl\\Setup.exe");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(Host("C:\\dl").c_str()), 0);
    DWORD dwErr;
    EXPECT_FALSE(Run(&dwErr));
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(dwErr, 355u);  // unpacked, then no helper
    EXPECT_EQ(SetupLog().front(), "C:\\nowhere\\Setup.exe");
    EXPECT_EQ(ReadFile("C:\\tmp\\QorexSetup0\\data.bin"), "d");
}

// Where the path names no file, the log says why before the current folder
// is tried: a folder that is not there for the program (3: a drive mapped in
// the user's logon, which an elevated program does not see) or no such file
// (2); and that the own name is not in the current folder either.
TEST_F(UnpackSetupTest, OwnPathThatNamesNoFileIsLoggedWithItsCause) {
    PayloadFile("data.bin", "d");
    BuildLauncher();
    WriteFile("C:\\dl\\Other.exe", "x");
    struct Case {
        const char *pszModule;
        const char *pszWhy;
    } cases[] = {
        {"Z:\\share\\Setup.exe",
         "Z:\\share\\Setup.exe cannot be reached, Err 3 (a drive mapped in the user's logon is not seen elevated); "
         "trying the current folder."},
        {"C:\\dl\\Gone.exe", "C:\\dl\\Gone.exe is not there, Err 2; trying the current folder."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pszModule);
        std::filesystem::remove(Host(std::string("C:\\QorexLog\\setup") + kStamp + ".log"));
        ScopedEnv module("QOREX_TEST_MODULE", c.pszModule);
        ScopedEnv image("QOREX_TEST_IMAGE", "C:\\dl\\Setup.exe");
        DWORD dwErr;
        EXPECT_FALSE(Run(&dwErr));
        EXPECT_EQ(dwErr, 352u);
        std::vector<std::string> log = SetupLog();
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[0], c.pszModule);
        EXPECT_EQ(log[1], c.pszWhy);
        std::string name = strrchr(c.pszModule, '\\') + 1;
        EXPECT_EQ(log[2], ".\\" + name + " cannot be held, Err 2.");
    }
}

// The own file in a folder whose name the machine's ANSI code page has no
// letters for is found and held by its Unicode path and unpacks; the log shows
// the path as the ANSI calls give it ('?' for each letter the code page lacks,
// the code page's own bytes otherwise).
TEST_F(UnpackSetupTest, OwnFileInAFolderTheCodePageCannotName) {
    PayloadFile("data.bin", "d");
    BuildLauncher();
    const std::string kFolder = "C:\\dl\\\xe5\xae\x89\xe8\xa3\x85\xe5\x8c\x85";  // 安装包 in UTF-8
    const std::string kPath = kFolder + "\\Setup.exe";
    MakeDir(kFolder);
    WriteFile(kPath, ReadFile("C:\\dl\\Setup.exe"));
    ScopedEnv module("QOREX_TEST_MODULE", kPath.c_str());
    struct Case {
        const char *pszAcp;
        const char *pszLogged;
    } cases[] = {
        {"1252", "C:\\dl\\???\\Setup.exe"},
        {"936", "C:\\dl\\\xb0\xb2\xd7\xb0\xb0\xfc\\Setup.exe"},  // GBK
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pszAcp);
        ScopedEnv acp("QOREX_TEST_ACP", c.pszAcp);
        std::filesystem::remove_all(Host("C:\\tmp\\QorexSetup0\\data.bin"));
        DWORD dwErr;
        EXPECT_FALSE(Run(&dwErr));
        EXPECT_EQ(dwErr, 355u);  // unpacked, then no helper
        EXPECT_EQ(ReadFile("C:\\tmp\\QorexSetup0\\data.bin"), "d");

        // Held open for writing by someone: refused, the log names it in ANSI.
        WCHAR wszPath[MAX_PATH];
        ASSERT_GT(MultiByteToWideChar(CP_UTF8, 0, kPath.c_str(), -1, wszPath, MAX_PATH), 0);
        HANDLE hWriter = CreateFileW(wszPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                     0, NULL);
        ASSERT_NE(hWriter, INVALID_HANDLE_VALUE);
        EXPECT_FALSE(Run(&dwErr));
        CloseHandle(hWriter);
        EXPECT_EQ(dwErr, 352u);
        EXPECT_EQ(SetupLog().back(), std::string(c.pszLogged) + " cannot be held, Err 32.");
    }
    // What the ANSI path gave before: '?' is no letter of a file name.
    ScopedEnv acp("QOREX_TEST_ACP", "1252");
    EXPECT_EQ(CreateFileA("C:\\dl\\???\\Setup.exe", GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_NAME);
}

// A working folder someone made before the run is never used: it is moved
// aside whole and removed, and the launcher makes its own, the
// administrators' own from its creation (here: owner and group root, no
// writing for other users). Nothing is left beside it.
TEST_F(UnpackSetupTest, WorkingFolderOfSomeoneElseIsMovedAside) {
    WriteFile("C:\\tmp\\QorexSetup0\\QorexSetup.exe", "someone else's");
    chmod(Host("C:\\tmp\\QorexSetup0").c_str(), 0777);
    PayloadFile("data.bin", "d");
    BuildLauncher();
    DWORD dwErr;
    Run(&dwErr);
    EXPECT_EQ(dwErr, 355u);
    struct stat st;
    ASSERT_EQ(stat(Host("C:\\tmp\\QorexSetup0").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0775u);
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 0u);
    }
    EXPECT_TRUE(Exists("C:\\tmp\\QorexSetup0\\data.bin"));
    EXPECT_FALSE(Exists("C:\\tmp\\QorexSetup0\\QorexSetup.exe"));
    std::vector<std::string> names;
    for (auto &e : std::filesystem::directory_iterator(Host("C:\\tmp"))) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"QorexSetup0"});
}

// A working folder of someone else's that cannot be moved aside, or a
// working folder that cannot be made, does not stop the run: it goes on in a
// numbered working folder of the administrators' own, says where and why,
// and removes that folder after the run.
TEST_F(UnpackSetupTest, WorkingFolderThatCannotBeMadeSafeIsReplaced) {
    PayloadFile("Ostrevan.exe");
    PayloadFile("QorexSetup.exe");
    BuildLauncher();
    struct Case {
        const char *op;
        bool planted;
        const char *reason;
    } cases[] = {
        {"MoveFileExA", true, "utl_CreateTmpDir: C:\\tmp\\QorexSetup0 is someone else's and cannot be moved aside, err 32."},
        {"NtCreateFile", false, "utl_CreateTmpDir: C:\\tmp\\QorexSetup0 cannot be created, err 32."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        std::filesystem::remove_all(Host("C:\\tmp"));
        std::filesystem::remove(Host("C:\\children.log"));
        MakeDir(c.planted ? "C:\\tmp\\QorexSetup0" : "C:\\tmp");
        if (c.planted) chmod(Host("C:\\tmp\\QorexSetup0").c_str(), 0777);
        std::filesystem::remove(Host(std::string("C:\\QorexLog\\stp_UtlFile") + kStamp + ".log"));
        qx_test_fail(c.op, 1, ERROR_SHARING_VIOLATION, 0, "QorexSetup0");
        DWORD dwErr = 0;
        EXPECT_TRUE(Run(&dwErr));
        qx_test_fail(c.op, 0, 0);
        auto lines = LogTexts(std::string("stp_UtlFile") + kStamp + ".log");
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], c.reason);
        EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(utl_CreateTmpDir: goes on in C:\\tmp\\QorexSetup[1-9][0-9]*\.)")))
            << lines[1];
        EXPECT_EQ(Children().front(), "start Ostrevan.exe -setUpdInfo");
        // The numbered folder went after the run; the one of someone else's is untouched.
        std::vector<std::string> names;
        for (auto &e : std::filesystem::directory_iterator(Host("C:\\tmp"))) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, c.planted ? std::vector<std::string>{"QorexSetup0"} : std::vector<std::string>{});
        EXPECT_FALSE(Exists("C:\\tmp\\QorexSetup0\\Ostrevan.exe"));
    }
}

// The own file is held from the first step: renamed away and replaced by
// another launcher file meanwhile, it is still what is unpacked.
TEST_F(UnpackSetupTest, OwnFileSwappedAfterTheFirstStepIsNotRead) {
    PayloadFile("data.bin", "genuine");
    BuildLauncher();
    HoldLauncherFile();  // what the entry does first
    ASSERT_EQ(rename(Host("C:\\dl\\Setup.exe").c_str(), Host("C:\\dl\\Setup.old").c_str()), 0);
    WriteFile("C:\\src\\data.bin", "forged");
    MakeDir("C:\\pk2");
    DWORD dwErr = 0;
    ASSERT_TRUE(utl_FilePack("C:\\src", "data.bin", "C:\\pk2", "payload", &dwErr, FALSE));
    WriteFile("C:\\dl\\Setup.exe", std::string(QX_PAYLOAD_OFFSET, '\0') + ReadFile("C:\\pk2\\payload"));
    EXPECT_FALSE(Run(&dwErr));
    EXPECT_EQ(dwErr, 355u);  // unpacked, then no helper
    EXPECT_EQ(ReadFile("C:\\tmp\\QorexSetup0\\data.bin"), "genuine");
}

// A file under the own name that is not the image that was started (swapped
// before the first step) is not read: 352, and the setup log says why.
TEST_F(UnpackSetupTest, OwnFileThatIsNotTheRunningImageIsRefused) {
    PayloadFile("data.bin", "genuine");
    BuildLauncher();
    DWORD dwErr;
    EXPECT_FALSE(Run(&dwErr));  // the image, as the stand-in first saw it
    EXPECT_EQ(dwErr, 355u);
    ASSERT_EQ(rename(Host("C:\\dl\\Setup.exe").c_str(), Host("C:\\dl\\Setup.old").c_str()), 0);
    WriteFile("C:\\dl\\Setup.exe", ReadFile("C:\\dl\\Setup.old"));
    std::filesystem::remove_all(Host("C:\\tmp\\QorexSetup0\\data.bin"));
    EXPECT_FALSE(Run(&dwErr));
    EXPECT_EQ(dwErr, 352u);
    EXPECT_EQ(SetupLog().back(), "C:\\dl\\Setup.exe is not the program that was started.");
    EXPECT_FALSE(Exists("C:\\tmp\\QorexSetup0\\data.bin"));
}

// An own file someone holds open for writing cannot be held: 352, and the
// setup log says why.
TEST_F(UnpackSetupTest, OwnFileHeldOpenForWritingIsRefused) {
    PayloadFile("data.bin", "d");
    BuildLauncher();
    HANDLE hWriter = CreateFileA("C:\\dl\\Setup.exe", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                 OPEN_EXISTING, 0, NULL);
    ASSERT_NE(hWriter, INVALID_HANDLE_VALUE);
    DWORD dwErr;
    EXPECT_FALSE(Run(&dwErr));
    CloseHandle(hWriter);
    EXPECT_EQ(dwErr, 352u);
    EXPECT_EQ(SetupLog().back(), "C:\\dl\\Setup.exe cannot be held, Err 32.");
    EXPECT_FALSE(Exists("C:\\tmp\\QorexSetup0\\data.bin"));
}

// The own path is read whole into a 260-byte buffer: 259 characters unpack;
// a longer path, which the buffer would cut, ends with 352 before anything
// is unpacked (a cut path names some other file).
TEST_F(UnpackSetupTest, OwnPathOfTheLongestLength) {
    PayloadFile("data.bin", "d");
    BuildLauncher();
    for (size_t length : {259u, 260u}) {
        SCOPED_TRACE(length);
        std::string path = "C:\\" + std::string(length - 3 - 10, 'd') + "\\Setup.exe";
        WriteFile(path, ReadFile("C:\\dl\\Setup.exe"));
        ScopedEnv module("QOREX_TEST_MODULE", path.c_str());
        DWORD dwErr;
        EXPECT_FALSE(Run(&dwErr));
        EXPECT_EQ(dwErr, length < MAX_PATH ? 355u : 352u);  // unpacked, then no helper
        EXPECT_EQ(Exists("C:\\tmp\\QorexSetup0\\data.bin"), length < MAX_PATH);
    }
    EXPECT_EQ(SetupLog().back(), "GetModuleFileName failed.");
}
