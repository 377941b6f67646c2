// The unpack-and-launch sequence with real launcher files and real children.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "launcher/unpack_setup.h"
#include "pack/container.h"
#include "support/machine.h"
#include "support/scoped_env.h"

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
