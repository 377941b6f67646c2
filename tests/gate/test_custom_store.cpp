// Customization store: digest files, verification, migration.
#include <sys/stat.h>
#include <unistd.h>

#include "gate/store_fixture.h"
#include "pack/errcodes.h"

// Adds nothing to StoreTest, whose kStore, kOldStore, GenuinePair, Ini and log helpers these tests
// use.
class CustomStoreTest : public StoreTest {};

// Accepted inputs run from 6 to 20 bytes at five output bytes each, so 6 bytes need a capacity of
// 30 and 20 bytes need 100; *cap is left as passed both on refusal (29 stays 29) and on success
// (100 stays 100).
TEST_F(CustomStoreTest, ExpandSaltBytesBounds) {
    BYTE in[21] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
    BYTE out[128];
    DWORD cap = 100;
    EXPECT_FALSE(ExpandSaltBytes(in, 5, out, &cap));
    EXPECT_FALSE(ExpandSaltBytes(in, 21, out, &cap));
    cap = 29;
    EXPECT_FALSE(ExpandSaltBytes(in, 6, out, &cap));
    EXPECT_EQ(cap, 29u);
    EXPECT_FALSE(ExpandSaltBytes(NULL, 6, out, &cap));
    EXPECT_FALSE(ExpandSaltBytes(in, 6, out, NULL));
    cap = 30;
    EXPECT_TRUE(ExpandSaltBytes(in, 6, out, &cap));
    EXPECT_EQ(cap, 30u);
    cap = 100;
    EXPECT_TRUE(ExpandSaltBytes(in, 20, out, &cap));
    EXPECT_EQ(cap, 100u);
}

// Byte i of the input picks table entries (b + (k + 1) * i) mod 128: inputs
// that agree on a byte's value and position agree on its five output bytes.
TEST_F(CustomStoreTest, ExpandSaltBytesIsPositional) {
    // The inputs differ only at byte 3, so only output bytes 15 to 19, from 3 × 5 on, differ.
    BYTE a[6] = {0, 1, 2, 3, 4, 5}, b[6] = {0, 1, 2, 99, 4, 5};
    BYTE oa[30], ob[30];
    DWORD ca = 30, cb = 30;
    ASSERT_TRUE(ExpandSaltBytes(a, 6, oa, &ca));
    ASSERT_TRUE(ExpandSaltBytes(b, 6, ob, &cb));
    EXPECT_EQ(memcmp(oa, ob, 15), 0);
    EXPECT_NE(memcmp(oa + 15, ob + 15, 5), 0);
    EXPECT_EQ(memcmp(oa + 20, ob + 20, 10), 0);
    // Input byte 0 at position 0 gives the same table entry five times.
    EXPECT_EQ(oa[0], oa[4]);
    // b + 128 wraps to the same entries.
    BYTE c[6] = {128, 1, 2, 3, 4, 5};
    BYTE oc[30];
    DWORD cc = 30;
    ASSERT_TRUE(ExpandSaltBytes(c, 6, oc, &cc));
    // 128 and 0 pick the same entries, since the index is taken mod 128.
    EXPECT_EQ(memcmp(oa, oc, 30), 0);
}

// For both kinds a genuine pair writes a digest file of exactly 256 bytes, which the matching
// verifier accepts.
TEST_F(CustomStoreTest, DigestFileRoundTrip) {
    for (VrfKind kind : {VRF_CUSTOM, VRF_UNINSTALL}) {
        GenuinePair(kStore, kind, Ini("1", "abc"));
        EXPECT_EQ(ReadFile(std::string(kStore) + "\\" + VrfName(kind)).size(), 256u);
        EXPECT_TRUE(kind == VRF_CUSTOM ? CusIniVerify(kStore) : UninstallInfoVerify(kStore));
    }
}

// None of the first 240 bytes of the digest file may be 255.
TEST_F(CustomStoreTest, SaltBytesStayBelow255) {
    GenuinePair(kStore, VRF_CUSTOM, "x");
    std::string vrf = ReadFile(std::string(kStore) + "\\QorexCustom.vrf");
    for (int i = 0; i < 240; i++) EXPECT_NE((unsigned char)vrf[i], 255u) << i;
}

// An empty ini verifies, and 3724 bytes is the largest that does.
TEST_F(CustomStoreTest, EmptyAndLargestIni) {
    GenuinePair(kStore, VRF_CUSTOM, "");
    EXPECT_TRUE(CusIniVerify(kStore));
    GenuinePair(kStore, VRF_CUSTOM, std::string(3724, 'i'));
    EXPECT_TRUE(CusIniVerify(kStore));
    // One byte more: never verifies, and no digest file can be written for it.
    WriteFile(std::string(kStore) + "\\QorexCustom.ini", std::string(3725, 'i'));
    EXPECT_FALSE(CusIniVerify(kStore));
    DWORD dwErr = 0;
    EXPECT_FALSE(MakeVrfFile(VRF_CUSTOM, kStore, &dwErr));
    EXPECT_EQ(dwErr, (DWORD)QX_ERR_VRF_INISIZE);
}

// Each case changes one thing in a genuine pair: the first ini byte, the first or last digest
// byte, or the digest file's length or presence; restoring the pair at the end and seeing it
// verify shows each failure came from its change.
TEST_F(CustomStoreTest, AnyChangedByteFailsVerification) {
    const std::string ini = Ini("1", "secret"), ini_path = std::string(kStore) + "\\QorexCustom.ini",
                      vrf_path = std::string(kStore) + "\\QorexCustom.vrf";
    GenuinePair(kStore, VRF_CUSTOM, ini);
    const std::string vrf = ReadFile(vrf_path);
    struct Case {
        const char *what;
        std::string ini, vrf;
    } cases[] = {
        {"ini byte", "X" + ini.substr(1), vrf},
        {"salt byte", ini, std::string(1, (char)(vrf[0] ^ 1)) + vrf.substr(1)},
        {"digest byte", ini, vrf.substr(0, 255) + (char)(vrf[255] ^ 0x80)},
        {"digest file of 255 bytes", ini, vrf.substr(0, 255)},
        {"digest file of 257 bytes", ini, vrf + "x"},
        {"no digest file", ini, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(ini_path, c.ini);
        // An empty vrf in a case means the digest file is removed rather than written empty.
        if (c.vrf.empty()) unlink(Host(vrf_path).c_str());
        else WriteFile(vrf_path, c.vrf);
        EXPECT_FALSE(CusIniVerify(kStore));
    }
    WriteFile(ini_path, ini);
    WriteFile(vrf_path, vrf);
    EXPECT_TRUE(CusIniVerify(kStore));
}

// Each injected fault fails one call, so each later call gets one step further: a missing ini,
// reading the ini, creating the digest file, writing it, each with its own error code.
TEST_F(CustomStoreTest, MakeVrfFileErrors) {
    DWORD dwErr = 0;
    EXPECT_FALSE(MakeVrfFile(VRF_CUSTOM, kStore, &dwErr));
    EXPECT_EQ(dwErr, (DWORD)QX_ERR_VRF_NOINI);
    WriteFile(std::string(kStore) + "\\QorexCustom.ini", "x");
    qx_test_fail("fopen", 1, ERROR_ACCESS_DENIED, 0, "QorexCustom.ini");
    EXPECT_FALSE(MakeVrfFile(VRF_CUSTOM, kStore, &dwErr));
    EXPECT_EQ(dwErr, (DWORD)QX_ERR_VRF_INIREAD);
    qx_test_fail("CreateFileA", 1, ERROR_ACCESS_DENIED, 0, "QorexCustom.vrf");
    EXPECT_FALSE(MakeVrfFile(VRF_CUSTOM, kStore, &dwErr));
    EXPECT_EQ(dwErr, (DWORD)QX_ERR_VRF_CREATE);
    qx_test_fail("WriteFile", 1, ERROR_DISK_FULL, 0, "QorexCustom.vrf");
    EXPECT_FALSE(MakeVrfFile(VRF_CUSTOM, kStore, &dwErr));
    EXPECT_EQ(dwErr, (DWORD)QX_ERR_VRF_WRITE);
    // A read-only digest file from before is replaced.
    ASSERT_TRUE(MakeVrfFile(VRF_CUSTOM, kStore, &dwErr));
    // A read-only digest file still gets replaced, and the new pair verifies.
    chmod(Host(std::string(kStore) + "\\QorexCustom.vrf").c_str(), 0444);
    EXPECT_TRUE(MakeVrfFile(VRF_CUSTOM, kStore, &dwErr));
    EXPECT_TRUE(CusIniVerify(kStore));
}

// A verifying current store is used as it is: load succeeds, the old store is left alone and no
// stp_ log is written.
TEST_F(CustomStoreTest, LoadKeepsAGenuineCurrentStore) {
    GenuinePair(kStore, VRF_CUSTOM, Ini("1", "a"));
    GenuinePair(kOldStore, VRF_CUSTOM, Ini("0", "old"));
    EXPECT_TRUE(utl_LoadCusIniFile("setup"));
    EXPECT_TRUE(Exists(kOldStore));
    EXPECT_FALSE(Exists(std::string("c:\\QorexLog\\stp_setup") + kStamp + ".log"));
}

// A hand-edited ini fails verification, so load turns to the old store, copies both pairs across
// and removes the whole old folder, unrelated files included.
TEST_F(CustomStoreTest, LoadMigratesTheOldStore) {
    WriteFile(std::string(kStore) + "\\QorexCustom.ini", "edited by hand");
    GenuinePair(kOldStore, VRF_CUSTOM, Ini("1", "old"));
    GenuinePair(kOldStore, VRF_UNINSTALL, Ini("1", "old2"));
    // An unrelated file in another subfolder, to show the removal takes the whole folder.
    WriteFile("C:\\Program Files\\Common Files\\Tamsor-9Nel\\other\\x.txt", "x");
    EXPECT_TRUE(utl_LoadCusIniFile("setup"));
    EXPECT_TRUE(CusIniVerify(kStore));
    EXPECT_TRUE(UninstallInfoVerify(kStore));
    EXPECT_FALSE(Exists("C:\\Program Files\\Common Files\\Tamsor-9Nel"));
    EXPECT_EQ(SetupModuleLog(), (std::vector<std::string>{"utl_LoadCusIniFile:CusIniVerify new failed,try for old.",
                                                          "utl_LoadCusIniFile:CusIniVerify old true,so copy files."}));
}

// Migration copies are made new in the store: a link standing under a name
// there is replaced, never written through; a link in the old store is not
// copied from.
TEST_F(CustomStoreTest, MigrationNeverGoesThroughALink) {
    GenuinePair(kOldStore, VRF_CUSTOM, Ini("1", "old"));
    GenuinePair(kOldStore, VRF_UNINSTALL, Ini("1", "old2"));
    WriteFile("C:\\victim.txt", "victim");
    WriteFile(std::string(kStore) + "\\keep.txt", "x");
    // A link stands under the customization ini's name in the current store, pointing at the file
    // outside both stores.
    ASSERT_EQ(symlink(Host("C:\\victim.txt").c_str(), Host(std::string(kStore) + "\\QorexCustom.ini").c_str()), 0);
    EXPECT_TRUE(utl_LoadCusIniFile("setup"));
    EXPECT_EQ(ReadFile("C:\\victim.txt"), "victim");
    EXPECT_TRUE(CusIniVerify(kStore));
    struct stat st;
    // lstat looks at the name itself rather than a link's target, so S_ISREG shows a regular file
    // took the link's place.
    ASSERT_EQ(lstat(Host(std::string(kStore) + "\\QorexCustom.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    // The old store's file is a link: nothing is copied from it.
    GenuinePair(kOldStore, VRF_CUSTOM, Ini("1", "old"));
    GenuinePair(kOldStore, VRF_UNINSTALL, Ini("1", "old2"));
    // Breaking the current ini again sends the load back to migration.
    WriteFile(std::string(kStore) + "\\QorexCustom.ini", "edited by hand");
    std::string vrf = Host(std::string(kOldStore) + "\\QorexUninstallInfo.ini");
    ASSERT_EQ(unlink(vrf.c_str()), 0);
    // The old store's uninstall info file becomes a link, which the copy refuses, so load fails at
    // that step.
    ASSERT_EQ(symlink(Host("C:\\victim.txt").c_str(), vrf.c_str()), 0);
    EXPECT_FALSE(utl_LoadCusIniFile("setup"));
    EXPECT_EQ(SetupModuleLog().back(), "utl_LoadCusIniFile:CopyFile QorexUninstallInfo.ini return false!");
}

// Migration copies the customization pair, then fails on the missing uninstall pair and returns
// false.
TEST_F(CustomStoreTest, LoadStopsWhenOldUninstallFilesAreMissing) {
    GenuinePair(kOldStore, VRF_CUSTOM, Ini("1", "old"));
    EXPECT_FALSE(utl_LoadCusIniFile("setup"));
    EXPECT_TRUE(CusIniVerify(kStore));  // the customization pair came over
    EXPECT_TRUE(Exists(kOldStore));     // the old store stays
    EXPECT_EQ(SetupModuleLog().back(), "utl_LoadCusIniFile:CopyFile QorexUninstallInfo.ini return false!");
}

// With neither store verifying, load still creates the current store folder before failing.
TEST_F(CustomStoreTest, LoadWithNothingGenuineCreatesTheStoreFolder) {
    EXPECT_FALSE(utl_LoadCusIniFile("setup"));
    EXPECT_TRUE(Exists(kStore));
    EXPECT_EQ(SetupModuleLog(), (std::vector<std::string>{"utl_LoadCusIniFile:CusIniVerify new failed,try for old.",
                                                          "utl_LoadCusIniFile:CusIniVerify old failed,return false."}));
}

// The log carries the injected error code, 5 for ERROR_ACCESS_DENIED; the second part fails the
// system directory lookup, which load reports as a utl_GetCommonProgramFiles failure.
TEST_F(CustomStoreTest, LoadFailures) {
    qx_test_fail("MakeSureDirectoryPathExists", 1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(utl_LoadCusIniFile("setup"));
    EXPECT_EQ(SetupModuleLog().back(), "utl_LoadCusIniFile:Create directory \"reginfo\" failed with ErrNo: 5.");

    qx_test_fail("GetSystemDirectoryA", 1, ERROR_ACCESS_DENIED);
    ResetSysQuery();
    EXPECT_FALSE(utl_LoadCusIniFile("setup"));
    EXPECT_EQ(SetupModuleLog().back(), "utl_LoadCusIniFile: utl_GetCommonProgramFiles failed!");
}
