// Upgrade detection: machine states of an installed client and the decision,
// the password text and the log lines they give.
#include "gate/store_fixture.h"
#include "gate/upgrade.h"
#include "support/tinype.h"

namespace {
const char kProduct[] =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "{8E7F1C22-3A45-4B96-8C10-F0E1D2C3B4A5}]\r\n";
const char kOldProduct[] =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "{5B3D6A10-7C2E-4F81-9D04-A1E2C3B4D5F6}]\r\n";

std::string Installed(const char *version) {
    return std::string(kProduct) + "\"DisplayVersion\"=\"" + version + "\"\r\n\r\n";
}
std::string OldInstalled() { return std::string(kOldProduct) + "\"DisplayVersion\"=\"4.0\"\r\n\r\n"; }
std::string RegFlag(const char *key, const char *flag, const char *pwd) {
    std::string s = std::string("[HKEY_LOCAL_MACHINE\\") + key + "]\r\n";
    if (flag) s += std::string("\"Uninstall\"=dword:") + flag + "\r\n";
    if (pwd) s += std::string("\"UninstallPwd\"=\"") + pwd + "\"\r\n";
    return s + "\r\n";
}

const char kNoCustom[] = "IsUninstallPrompt:verifying QorexCustom info FAILED with Err  ,So copy bak files!"
                         "CopyFile QorexCustom.ini return false!";
const char kNoUninstall[] = "IsUninstallPrompt:verifying uninstall info FAILED with Err  ,So copy bak files!"
                            "CopyFile QorexUninstallInfo.ini return false!";
const char kLoadNew[] = "utl_LoadCusIniFile:CusIniVerify new failed,try for old.";
const char kLoadOld[] = "utl_LoadCusIniFile:CusIniVerify old failed,return false.";
}  // namespace

class UpgradeTest : public StoreTest {
protected:
    // Runs the detection with a buffer that starts as `initial`.
    BOOL Run(const char *initial = "") {
        memset(buf_, 0, sizeof buf_);
        strcpy(buf_, initial);
        return IsUninstallPrompt("setup", buf_);
    }
    std::vector<std::string> Log() { return SetupModuleLog(); }
    char buf_[128];
};

TEST_F(UpgradeTest, NullBuffer) {
    EXPECT_FALSE(IsUninstallPrompt("setup", NULL));
    EXPECT_EQ(Log(), std::vector<std::string>{"IsUninstallPrompt:parameter err."});
    EXPECT_FALSE(Exists(kStore));
}

TEST_F(UpgradeTest, NothingInstalled) {
    EXPECT_FALSE(Run("kept"));
    EXPECT_STREQ(buf_, "kept");
    EXPECT_EQ(Log(), (std::vector<std::string>{kLoadNew, kLoadOld, kNoCustom, kNoUninstall,
                                               "IsUninstallPrompt:Get Uninstall from reg failed",
                                               "IsUninstallPrompt:Get Uninstall from old reg failed",
                                               "IsUninstallPrompt:Get UninstallPwd from reg fail,Return true.",
                                               "IsUninstallPrompt:!dwResult, return false."}));
}

TEST_F(UpgradeTest, ProtectedCustomizationFileAndOlderInstalledVersion) {
    GenuinePair(kStore, VRF_CUSTOM, Ini("1", "T2xkUGFzc3dvcmQ="));
    Registry(Installed("5.01.0123"));
    EXPECT_TRUE(Run());
    EXPECT_STREQ(buf_, "T2xkUGFzc3dvcmQ=");
    EXPECT_EQ(Log(), (std::vector<std::string>{"IsUninstallPrompt:Get UninstallPwd from QorexCustom.ini succ.",
                                               "IsUninstallPrompt:Get Version from reg succ. 5.01.0123",
                                               "IsUninstallPrompt:utl_GetFileVersion succ. 5.02.0456",
                                               "IsUninstallPrompt:It is update ...,return ture. "}));
}

// The versions compare as text: 5.2.0456 is "greater" than 5.02.0456.
TEST_F(UpgradeTest, VersionComparison) {
    struct Case {
        const char *installed;
        BOOL prompt;
    } cases[] = {{"5.01.0123", TRUE}, {"5.02.0456", FALSE}, {"5.02.0457", FALSE},
                 {"5.2.0456", FALSE}, {"5.02.0455", TRUE},  {"4.99.9999", TRUE}};
    GenuinePair(kStore, VRF_CUSTOM, Ini("1", "x"));
    for (auto &c : cases) {
        SCOPED_TRACE(c.installed);
        Registry(Installed(c.installed));
        EXPECT_EQ(Run(), c.prompt);
    }
}

TEST_F(UpgradeTest, UnprotectedCustomizationFileWinsOverRegistry) {
    GenuinePair(kStore, VRF_CUSTOM, Ini("0", "x"));
    Registry(RegFlag("SOFTWARE\\Qorex", "00000001", "reg") + Installed("5.01.0123"));
    EXPECT_FALSE(Run());
    EXPECT_EQ(Log().back(), "IsUninstallPrompt:!dwResult, return false.");
}

TEST_F(UpgradeTest, ProtectedWithoutPasswordKey) {
    GenuinePair(kStore, VRF_CUSTOM, Ini("1", ""));
    Registry(Installed("5.01.0123"));
    EXPECT_TRUE(Run("stale"));
    EXPECT_STREQ(buf_, "");
    EXPECT_EQ(Log().front(), "IsUninstallPrompt:Get Version from reg succ. 5.01.0123");
}

TEST_F(UpgradeTest, MigratedFromTheOldStore) {
    GenuinePair(kOldStore, VRF_CUSTOM, Ini("1", "migrated"));
    GenuinePair(kOldStore, VRF_UNINSTALL, Ini("1", "u"));
    Registry(Installed("5.01.0123"));
    EXPECT_TRUE(Run());
    EXPECT_STREQ(buf_, "migrated");
    EXPECT_FALSE(Exists("C:\\Program Files\\Common Files\\Tamsor-9Nel"));
}

TEST_F(UpgradeTest, RestoredFromBackup) {
    WriteFile(std::string(kStore) + "\\QorexCustom.ini", "broken");
    GenuinePair(kBackup, VRF_CUSTOM, Ini("1", "backup"));
    Registry(Installed("5.01.0123"));
    EXPECT_TRUE(Run());
    EXPECT_STREQ(buf_, "backup");
    auto log = Log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[2], "IsUninstallPrompt:verifying QorexCustom info FAILED with Err  ,So copy bak files!");
    EXPECT_EQ(log[3], "IsUninstallPrompt:Get UninstallPwd from QorexCustom.ini succ.");
}

TEST_F(UpgradeTest, BackupThatDoesNotVerify) {
    GenuinePair(kBackup, VRF_CUSTOM, Ini("1", "backup"));
    WriteFile(std::string(kBackup) + "\\QorexCustom.ini", Ini("1", "tampered"));
    GenuinePair(kStore, VRF_UNINSTALL, Ini("1", "uninstall"));
    Registry(Installed("5.01.0123"));
    EXPECT_TRUE(Run());
    EXPECT_STREQ(buf_, "uninstall");
    auto log = Log();
    EXPECT_EQ(log[2], "IsUninstallPrompt:verifying QorexCustom info FAILED with Err  ,So copy bak files!"
                      "verifying QorexCustom info FAILED again!");
    EXPECT_EQ(log[3], "IsUninstallPrompt:Get UninstallPwd from QorexUninstallInfo.ini succ.");
    // Nothing that does not verify is copied into the store.
    EXPECT_FALSE(Exists(std::string(kStore) + "\\QorexCustom.ini"));
    EXPECT_FALSE(Exists(std::string(kStore) + "\\QorexCustom.vrf"));
}

TEST_F(UpgradeTest, MissingBackupFallsToUninstallInformation) {
    GenuinePair(kStore, VRF_UNINSTALL, Ini("1", "uninstall"));
    Registry(Installed("5.01.0123"));
    EXPECT_TRUE(Run());
    EXPECT_STREQ(buf_, "uninstall");
    EXPECT_EQ(Log()[2], kNoCustom);
}

TEST_F(UpgradeTest, UninstallInformationRestoredFromBackup) {
    GenuinePair(kBackup, VRF_UNINSTALL, Ini("1", "u-backup"));
    Registry(Installed("5.01.0123"));
    EXPECT_TRUE(Run());
    EXPECT_STREQ(buf_, "u-backup");
    EXPECT_EQ(Log()[3], "IsUninstallPrompt:verifying uninstall info FAILED with Err  ,So copy bak files!");
}

TEST_F(UpgradeTest, RegistrySources) {
    struct Case {
        const char *what;
        std::string reg;
        BOOL prompt;
        const char *pwd;
        std::vector<std::string> tail;  // the lines after the store's
    } cases[] = {
        {"current key",
         RegFlag("SOFTWARE\\Qorex", "00000001", "cur") + Installed("5.01.0123"),
         TRUE,
         "cur",
         {"IsUninstallPrompt:Get Uninstall from reg succ", "IsUninstallPrompt:Get UninstallPwd from reg Succ.",
          "IsUninstallPrompt:Get Version from reg succ. 5.01.0123",
          "IsUninstallPrompt:utl_GetFileVersion succ. 5.02.0456", "IsUninstallPrompt:It is update ...,return ture. "}},
        {"old key, its own password",
         RegFlag("SOFTWARE\\K7V\\Qorex", "00000002", "old") + RegFlag("SOFTWARE\\Qorex", nullptr, "cur") +
             OldInstalled(),
         TRUE,
         "old",
         {"IsUninstallPrompt:Get Uninstall from reg failed", "IsUninstallPrompt:Get UninstallPwd from reg Succ.",
          "IsUninstallPrompt:Get Version from new reg failed, try old.",
          "IsUninstallPrompt:Get Version from old reg succ, return true."}},
        {"no product key at all",
         RegFlag("SOFTWARE\\Qorex", "00000001", "cur"),
         FALSE,
         "cur",
         {"IsUninstallPrompt:Get Uninstall from reg succ", "IsUninstallPrompt:Get UninstallPwd from reg Succ.",
          "IsUninstallPrompt:Get Version from new reg failed, try old.",
          "IsUninstallPrompt:Get Version from old reg failed, return false."}},
        {"password of 128 characters",
         RegFlag("SOFTWARE\\Qorex", "00000001", std::string(128, 'p').c_str()) + Installed("5.01.0123"),
         TRUE,
         "kept",
         {"IsUninstallPrompt:Get Uninstall from reg succ", "IsUninstallPrompt:Get UninstallPwd from reg fail,Return true.",
          "IsUninstallPrompt:Get Version from reg succ. 5.01.0123",
          "IsUninstallPrompt:utl_GetFileVersion succ. 5.02.0456", "IsUninstallPrompt:It is update ...,return ture. "}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(Host(std::string("c:\\QorexLog\\stp_setup") + kStamp + ".log").c_str());
        Registry(c.reg);
        EXPECT_EQ(Run("kept"), c.prompt);
        EXPECT_STREQ(buf_, c.pwd);
        auto log = Log();
        ASSERT_GE(log.size(), c.tail.size());
        EXPECT_EQ(std::vector<std::string>(log.end() - c.tail.size(), log.end()), c.tail);
    }
}

TEST_F(UpgradeTest, CommonFilesUnavailable) {
    qx_test_fail("GetSystemDirectoryA", -1, ERROR_ACCESS_DENIED);
    Registry(RegFlag("SOFTWARE\\Qorex", "00000001", "cur") + Installed("5.01.0123"));
    EXPECT_TRUE(Run());
    auto log = Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "IsUninstallPrompt: utl_GetCommonProgramFiles failed!");
    EXPECT_EQ(log[1], "IsUninstallPrompt:Get Uninstall from reg succ");
    EXPECT_FALSE(Exists("C:\\Program Files\\Common Files"));
}

TEST_F(UpgradeTest, OwnVersionUnavailable) {
    GenuinePair(kStore, VRF_CUSTOM, Ini("1", "x"));
    Registry(Installed("5.01.0123"));
    qx_test_fail("FindResourceA", 1, ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_FALSE(Run());
    EXPECT_EQ(Log().back(), "IsUninstallPrompt:can not judge the ver of upd");
}

// Without a system folder there is no backup folder: the repair copies fail
// and are logged as failed copies.
TEST_F(UpgradeTest, NoSystemFolderMeansNoBackup) {
    GenuinePair(kBackup, VRF_CUSTOM, Ini("1", "backup"));
    Registry(std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion]\r\n"
                         "\"CommonFilesDir\"=\"C:\\\\Program Files\\\\Common Files\"\r\n\r\n"));
    qx_test_fail("GetSystemDirectoryA", -1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(Run());
    EXPECT_EQ(Log()[2], kNoCustom);
    EXPECT_EQ(Log()[3], kNoUninstall);
}

// The version compared is that of the running image, read from its own
// resource: no file on disk, whatever its path names now, is read for it.
TEST_F(UpgradeTest, OwnVersionFromTheRunningImage) {
    GenuinePair(kStore, VRF_CUSTOM, Ini("1", "pwd"));
    Registry(Installed("5.01.0123"));
    for (size_t length : {259u, 260u}) {
        SCOPED_TRACE(length);
        std::string path = "C:\\" + std::string(length - 3 - 10, 'd') + "\\Setup.exe";
        ASSERT_EQ(path.size(), length);
        TinyPeOptions options;
        options.major = 9;  // a file of version 9.2.456.7 under the own name
        WriteFile(path, MakeTinyPe(options).str());
        setenv("QOREX_TEST_MODULE", path.c_str(), 1);
        BOOL bPrompt = Run();
        unsetenv("QOREX_TEST_MODULE");
        EXPECT_TRUE(bPrompt);
        EXPECT_EQ(Log().back(), "IsUninstallPrompt:It is update ...,return ture. ");
        EXPECT_EQ(qx_test_calls("GetFileVersionInfoSizeA"), 0);
    }
}

// The environment of the user who started the launcher names no folder of
// its: a forged store (an unprotected customization file) and forged backup
// copies there are not looked at.
TEST_F(UpgradeTest, TheEnvironmentNamesNoStore) {
    const char *kForged = "C:\\Users\\mallory\\cf";
    GenuinePair(std::string(kForged) + "\\Qorex\\Velmarsh\\reginfo", VRF_CUSTOM, Ini("0", "forged"));
    GenuinePair("C:\\Users\\mallory\\win\\system32", VRF_CUSTOM, Ini("0", "forged-backup"));
    setenv("CommonProgramFiles", kForged, 1);
    setenv("SystemRoot", "C:\\Users\\mallory\\win", 1);
    Registry(RegFlag("SOFTWARE\\Qorex", "00000001", "reg") + Installed("5.01.0123"));
    BOOL bPrompt = Run();
    unsetenv("CommonProgramFiles");
    unsetenv("SystemRoot");
    EXPECT_TRUE(bPrompt);
    EXPECT_STREQ(buf_, "reg");
    EXPECT_FALSE(Exists(std::string(kStore) + "\\QorexCustom.ini"));
}
