// System queries: registry readers, the Common Files folder, file versions.
#include <string.h>

#include <fstream>
#include <string>

#include "qx_version.h"
#include "support/machine.h"
#include "support/scoped_env.h"
#include "support/tinype.h"
#include "util/sysquery.h"
#include "support/sysquery_reset.h"

namespace {

class SysQuery : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        ResetSysQuery();
    }
    void TearDown() override {
        ResetSysQuery();
        MachineTest::TearDown();
    }
    void WriteRegistry(const std::string &body) {
        std::ofstream(root_ + "/registry.reg", std::ios::binary) << "Windows Registry Editor Version 5.00\r\n\r\n"
                                                                 << body;
    }
};

// ---- utl_ReadRegDword -------------------------------------------------------

TEST_F(SysQuery, ReadRegDwordTable) {
    WriteRegistry(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorex]\r\n"
        "\"Uninstall\"=dword:0000000a\r\n"
        "\"Two\"=hex:01,02\r\n"
        "\"Four\"=hex:01,02,03,04\r\n"
        "\"Five\"=hex:01,02,03,04,05\r\n"
        "\"Text\"=\"ab\"\r\n"
        "\"Long\"=\"abcd\"\r\n"
        "\"Empty\"=hex:\r\n");
    struct Case {
        const char *key, *value;
        BOOL ok;
        DWORD after;  // receiver starts as 0xAAAAAAAA
    } cases[] = {
        {"SOFTWARE\\Qorex", "Uninstall", TRUE, 10},
        {"software\\QOREX", "uninstall", TRUE, 10},       // names without regard to case
        {"SOFTWARE\\Qorex", "Two", TRUE, 0xAAAA0201u},    // shorter data: the rest stays
        {"SOFTWARE\\Qorex", "Four", TRUE, 0x04030201u},
        {"SOFTWARE\\Qorex", "Five", FALSE, 0xAAAAAAAAu},  // longer data: untouched
        {"SOFTWARE\\Qorex", "Text", TRUE, 0xAA006261u},   // any type: "ab" and its zero
        {"SOFTWARE\\Qorex", "Long", FALSE, 0xAAAAAAAAu},  // 5 bytes with the zero
        {"SOFTWARE\\Qorex", "Empty", TRUE, 0xAAAAAAAAu},
        {"SOFTWARE\\Qorex", "Missing", FALSE, 0xAAAAAAAAu},
        {"SOFTWARE\\Missing", "Uninstall", FALSE, 0xAAAAAAAAu},
    };
    for (const Case &c : cases) {
        DWORD dw = 0xAAAAAAAAu;
        EXPECT_EQ(utl_ReadRegDword(HKEY_LOCAL_MACHINE, c.key, c.value, &dw), c.ok) << c.key << " " << c.value;
        EXPECT_EQ(dw, c.after) << c.key << " " << c.value;
    }
}

TEST_F(SysQuery, ReadRegDwordAsksForQueryValueOnly) {
    WriteRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorex]\r\n\"Uninstall\"=dword:00000001\r\n");
    DWORD dw = 0;
    ASSERT_TRUE(utl_ReadRegDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qorex", "Uninstall", &dw));
    EXPECT_EQ(qx_test_reg_last_access(), (DWORD)(KEY_QUERY_VALUE | KEY_WOW64_32KEY));  // the 32-bit view, named
    EXPECT_EQ(qx_test_calls("RegCloseKey"), 1);
}

TEST_F(SysQuery, ReadRegDwordNullReceiverTouchesNothing) {
    EXPECT_FALSE(utl_ReadRegDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qorex", "Uninstall", nullptr));
    EXPECT_EQ(qx_test_calls("RegOpenKeyExA"), 0);
}

TEST_F(SysQuery, ReadRegDwordFailuresOfTheRegistry) {
    WriteRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorex]\r\n\"Uninstall\"=dword:00000001\r\n");
    DWORD dw = 7;
    qx_test_fail("RegOpenKeyExA", 1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(utl_ReadRegDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qorex", "Uninstall", &dw));
    EXPECT_EQ(qx_test_calls("RegCloseKey"), 0);
    qx_test_fail("RegQueryValueExA", 1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(utl_ReadRegDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qorex", "Uninstall", &dw));
    EXPECT_EQ(qx_test_calls("RegCloseKey"), 1);  // the key is closed after a failed query
    EXPECT_EQ(dw, 7u);
}

// ---- utl_ReadRegString ------------------------------------------------------

TEST_F(SysQuery, ReadRegStringLengthsAgainstTheBuffer) {
    std::string s259(259, 'x'), s260(260, 'y'), s300(300, 'z');
    WriteRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorex]\r\n"
                  "\"Nine\"=\"123456789\"\r\n"
                  "\"S259\"=\"" + s259 + "\"\r\n"
                  "\"S260\"=\"" + s260 + "\"\r\n"
                  "\"S300\"=\"" + s300 + "\"\r\n"
                  "\"Empty\"=\"\"\r\n");
    struct Case {
        const char *value;
        DWORD cbOut;
        BOOL ok;
        std::string text;
    } cases[] = {
        {"Nine", 10, TRUE, "123456789"},  // one character less than the buffer: copied
        {"Nine", 9, FALSE, ""},           // as long as the buffer: refused
        {"Nine", 1000, TRUE, "123456789"},
        {"S259", 260, TRUE, s259},        // 260 bytes of data with its zero
        {"S260", 1000, FALSE, ""},        // 261 bytes of data: refused even with room
        {"S300", 1000, FALSE, ""},
        {"Empty", 1, TRUE, ""},
        {"Empty", 0, FALSE, ""},
        {"Missing", 1000, FALSE, ""},
    };
    for (const Case &c : cases) {
        std::string buf(1001, '#');
        EXPECT_EQ(utl_ReadRegString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qorex", c.value, &buf[0], c.cbOut), c.ok)
            << c.value << " into " << c.cbOut;
        if (c.ok) {
            EXPECT_EQ(std::string(buf.c_str()), c.text) << c.value;
            // Nothing past the terminator is written.
            EXPECT_EQ(buf.find_first_not_of('#', c.text.size() + 1), std::string::npos) << c.value;
        } else {
            EXPECT_EQ(buf, std::string(1001, '#')) << c.value << ": output touched on failure";
        }
    }
}

TEST_F(SysQuery, ReadRegStringOfDataWithoutTerminator) {
    // 260 bytes of binary data and no zero among them: the text is all 260 bytes.
    std::string hex;
    for (int i = 0; i < 260; i++) hex += (i ? ",41" : "41");
    WriteRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorex]\r\n\"Raw\"=hex:" + hex + "\r\n\"AB\"=hex:41,42\r\n");
    std::string buf(400, '#');
    EXPECT_FALSE(utl_ReadRegString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qorex", "Raw", &buf[0], 260));
    EXPECT_EQ(buf, std::string(400, '#'));
    ASSERT_TRUE(utl_ReadRegString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qorex", "Raw", &buf[0], 261));
    EXPECT_EQ(std::string(buf.c_str()), std::string(260, 'A'));
    ASSERT_TRUE(utl_ReadRegString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qorex", "AB", &buf[0], 3));
    EXPECT_STREQ(buf.c_str(), "AB");
}

TEST_F(SysQuery, ReadRegStringFailuresLeaveTheOutput) {
    WriteRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\K7V\\Qorex]\r\n\"UninstallPwd\"=\"secret\"\r\n");
    char buf[16] = "untouched";
    EXPECT_FALSE(utl_ReadRegString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qorex", "UninstallPwd", buf, sizeof buf));
    EXPECT_FALSE(utl_ReadRegString(HKEY_LOCAL_MACHINE, "SOFTWARE\\K7V\\Qorex", "UninstallPwd", nullptr, 16));
    qx_test_fail("RegQueryValueExA", 1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(utl_ReadRegString(HKEY_LOCAL_MACHINE, "SOFTWARE\\K7V\\Qorex", "UninstallPwd", buf, sizeof buf));
    EXPECT_STREQ(buf, "untouched");
    ASSERT_TRUE(utl_ReadRegString(HKEY_LOCAL_MACHINE, "SOFTWARE\\K7V\\Qorex", "UninstallPwd", buf, sizeof buf));
    EXPECT_STREQ(buf, "secret");
    EXPECT_EQ(qx_test_reg_last_access(), (DWORD)(KEY_QUERY_VALUE | KEY_WOW64_32KEY));  // the 32-bit view, named
}

TEST_F(SysQuery, BrokenRegistryFileIsNamedWithItsLineAndReadsAsEmpty) {
    WriteRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorex]\r\n"
                  "\"Uninstall\"=dword:00000001\r\n"
                  "\"Bad\"=dword:xyz\r\n");
    testing::internal::CaptureStderr();
    DWORD dw = 5;
    EXPECT_FALSE(utl_ReadRegDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qorex", "Uninstall", &dw));
    EXPECT_FALSE(utl_ReadRegDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qorex", "Uninstall", &dw));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(root_ + "/registry.reg:5:"), std::string::npos) << err;
    EXPECT_EQ(err.find("registry.reg", err.find('\n')), std::string::npos) << "reported twice: " << err;
    EXPECT_EQ(dw, 5u);
}

// ---- utl_GetCommonProgramFiles ------------------------------------------------

// The folder as the system names it; a user's environment has no say.
TEST_F(SysQuery, CommonFilesFromTheRegistryNeverTheEnvironment) {
    WriteRegistry(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion]\r\n"
        "\"CommonFilesDir\"=\"E:\\\\Program Files (x86)\\\\Common Files\"\r\n");
    ScopedEnv env("CommonProgramFiles", "Z:\\users\\mallory\\common");
    const char *psz = utl_GetCommonProgramFiles();
    ASSERT_NE(psz, nullptr);
    EXPECT_STREQ(psz, "E:\\Program Files (x86)\\Common Files");
    EXPECT_EQ(qx_test_calls("GetEnvironmentVariableA"), 0);
    EXPECT_EQ(qx_test_calls("GetSystemDirectoryA"), 0);
}

TEST_F(SysQuery, CommonFilesFromTheSystemFolderWithoutAUsableRegistryValue) {
    ScopedEnv sysdir("QOREX_TEST_SYSTEMDIR", "D:\\WINDOWS\\system32");
    ScopedEnv env("CommonProgramFiles", "Z:\\users\\mallory\\common");
    // No value, an empty one, one to expand (from the environment again), one too long.
    for (const std::string &value : {std::string(), std::string("\"\""), std::string("hex(2):25,00"),
                                     std::string("\"%CommonProgramFiles%\""), "\"" + std::string(300, 'x') + "\""}) {
        ResetSysQuery();
        WriteRegistry(value.empty() ? std::string()
                                    : "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion]\r\n"
                                      "\"CommonFilesDir\"=" + value + "\r\n");
        const char *psz = utl_GetCommonProgramFiles();
        ASSERT_NE(psz, nullptr) << value;
        EXPECT_STREQ(psz, "D:\\Program Files\\Common Files") << value;
    }
}

// A 32-bit program on 64-bit Windows without the registry value: the folder
// of the 32-bit view, as the registry would have named it.
TEST_F(SysQuery, CommonFilesOfA32BitProgramOn64BitWindows) {
    ScopedEnv sysdir("QOREX_TEST_SYSTEMDIR", "D:\\WINDOWS\\system32");
    for (const char *wow64 : {"1", "0"}) {
        ResetSysQuery();
        ScopedEnv env("QOREX_TEST_WOW64", wow64);
        const char *psz = utl_GetCommonProgramFiles();
        ASSERT_NE(psz, nullptr);
        EXPECT_STREQ(psz, strcmp(wow64, "1") == 0 ? "D:\\Program Files (x86)\\Common Files"
                                                  : "D:\\Program Files\\Common Files");
    }
}

TEST_F(SysQuery, CommonFilesDefaultOfTheStandIn) {
    const char *psz = utl_GetCommonProgramFiles();
    ASSERT_NE(psz, nullptr);
    EXPECT_STREQ(psz, "C:\\Program Files\\Common Files");
}

TEST_F(SysQuery, CommonFilesNeverRefreshed) {
    ScopedEnv sysdir("QOREX_TEST_SYSTEMDIR", "D:\\WINDOWS\\system32");
    const char *first = utl_GetCommonProgramFiles();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "D:\\Program Files\\Common Files");

    // The registry value appears meanwhile: the second call neither asks nor changes.
    WriteRegistry(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion]\r\n"
        "\"CommonFilesDir\"=\"E:\\\\Elsewhere\"\r\n");
    int regCalls = qx_test_calls("RegOpenKeyExA");
    int sysCalls = qx_test_calls("GetSystemDirectoryA");
    const char *second = utl_GetCommonProgramFiles();
    EXPECT_EQ(second, first);
    EXPECT_STREQ(second, "D:\\Program Files\\Common Files");
    EXPECT_EQ(qx_test_calls("RegOpenKeyExA"), regCalls);
    EXPECT_EQ(qx_test_calls("GetSystemDirectoryA"), sysCalls);
}

TEST_F(SysQuery, CommonFilesFailureLeavesTheCacheEmptyForALaterTry) {
    ScopedEnv sysdir("QOREX_TEST_SYSTEMDIR", "D:\\WINDOWS\\system32");
    qx_test_fail("GetSystemDirectoryA", 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(utl_GetCommonProgramFiles(), nullptr);
    const char *psz = utl_GetCommonProgramFiles();
    ASSERT_NE(psz, nullptr);
    EXPECT_STREQ(psz, "D:\\Program Files\\Common Files");
}

TEST_F(SysQuery, CommonFilesSystemFolderTooLong) {
    std::string longDir = "D:\\" + std::string(258, 'w');  // 261 characters
    ScopedEnv sysdir("QOREX_TEST_SYSTEMDIR", longDir.c_str());
    EXPECT_EQ(utl_GetCommonProgramFiles(), nullptr);
    std::string fits = "G:\\" + std::string(257, 'w');  // 260 characters
    ScopedEnv sysdir2("QOREX_TEST_SYSTEMDIR", fits.c_str());
    const char *psz = utl_GetCommonProgramFiles();
    ASSERT_NE(psz, nullptr);
    EXPECT_STREQ(psz, "G:\\Program Files\\Common Files");
}

// ---- utl_GetFileVersion -----------------------------------------------------

class FileVersion : public SysQuery {
protected:
    // A record whose eight bytes are 0x11 0x22 ... 0x88.
    static FileVersionRec Marked() {
        FileVersionRec rec;
        const unsigned char bytes[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
        memcpy(&rec, bytes, 8);
        return rec;
    }
    static void ExpectFailure(const FileVersionRec &rec, DWORD dwErr, WORD wStage, const char *what) {
        unsigned char b[8];
        memcpy(b, &rec, 8);
        DWORD err;
        WORD stage;
        memcpy(&err, b, 4);
        memcpy(&stage, b + 4, 2);
        EXPECT_EQ(err, dwErr) << what;
        EXPECT_EQ(stage, wStage) << what;
        EXPECT_EQ(b[6], 0x77) << what << ": bytes 6 and 7 must stay";
        EXPECT_EQ(b[7], 0x88) << what;
        EXPECT_EQ(rec.dwErr, dwErr) << what;
        EXPECT_EQ(rec.wStage, wStage) << what;
    }
};

TEST_F(FileVersion, ReadsTheFourParts) {
    WriteFile("C:\\Program Files\\Qorex\\client.exe", MakeTinyPe().str());
    FileVersionRec rec = Marked();
    ASSERT_TRUE(utl_GetFileVersion("C:\\Program Files\\Qorex\\client.exe", &rec));
    EXPECT_EQ(rec.major, 5);
    EXPECT_EQ(rec.minor, 2);
    EXPECT_EQ(rec.build, 456);
    EXPECT_EQ(rec.revision, 7);
    // In this order, two bytes each, little-endian as on Windows.
    const unsigned char expected[8] = {5, 0, 2, 0, 0xC8, 0x01, 7, 0};
    EXPECT_EQ(memcmp(&rec, expected, 8), 0);
}

TEST_F(FileVersion, LargestParts) {
    TinyPeOptions o;
    o.major = 65535;
    o.minor = 1;
    o.build = 0;
    o.revision = 65534;
    o.pe32plus = true;
    WriteFile("C:\\big.exe", MakeTinyPe(o).str());
    FileVersionRec rec = Marked();
    ASSERT_TRUE(utl_GetFileVersion("C:\\big.exe", &rec));
    EXPECT_EQ(rec.major, 65535);
    EXPECT_EQ(rec.minor, 1);
    EXPECT_EQ(rec.build, 0);
    EXPECT_EQ(rec.revision, 65534);
}

TEST_F(FileVersion, FailuresAtStageOne) {
    TinyPeOptions noVersion;
    noVersion.withVersion = false;
    WriteFile("C:\\app\\noversion.exe", MakeTinyPe(noVersion).str());
    WriteFile("C:\\app\\readme.txt", "not a program at all, just text that is long enough to have a header");
    std::string truncated = MakeTinyPe().str().substr(0, 0x230);
    WriteFile("C:\\app\\truncated.exe", truncated);
    MakeDir("C:\\app\\folder.exe");
    struct Case {
        const char *path;
        DWORD err;
    } cases[] = {
        {"C:\\app\\noversion.exe", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"C:\\app\\readme.txt", ERROR_BAD_EXE_FORMAT},
        {"C:\\app\\truncated.exe", ERROR_BAD_EXE_FORMAT},
        {"C:\\app\\missing.exe", ERROR_FILE_NOT_FOUND},
        {"C:\\nowhere\\missing.exe", ERROR_PATH_NOT_FOUND},
        {"C:\\app\\folder.exe", ERROR_ACCESS_DENIED},
        {"", ERROR_FILE_NOT_FOUND},
    };
    for (const Case &c : cases) {
        FileVersionRec rec = Marked();
        EXPECT_FALSE(utl_GetFileVersion(c.path, &rec)) << c.path;
        ExpectFailure(rec, c.err, 1, c.path);
    }
}

TEST_F(FileVersion, FailuresAtLaterStages) {
    WriteFile("C:\\client.exe", MakeTinyPe().str());
    struct Case {
        const char *call;  // failed once
        DWORD injected;
        DWORD err;         // what the record says
        WORD stage;
    } cases[] = {
        {"HeapAlloc", ERROR_NOT_ENOUGH_MEMORY, 0, 2},  // an allocation failure has no system code
        {"GetFileVersionInfoA", ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION, 3},
        {"VerQueryValueA", ERROR_RESOURCE_TYPE_NOT_FOUND, ERROR_RESOURCE_TYPE_NOT_FOUND, 4},
    };
    for (const Case &c : cases) {
        FileVersionRec rec = Marked();
        qx_test_fail(c.call, 1, c.injected);
        SetLastError(ERROR_ACCESS_DENIED);  // not what any stage reports
        EXPECT_FALSE(utl_GetFileVersion("C:\\client.exe", &rec)) << c.call;
        ExpectFailure(rec, c.err, c.stage, c.call);
    }

    FileVersionRec rec = Marked();
    ASSERT_TRUE(utl_GetFileVersion("C:\\client.exe", &rec));
    EXPECT_EQ(rec.revision, 7);
}

TEST_F(FileVersion, OwnVersionAndItsAllocationFailure) {
    FileVersionRec rec = Marked();
    qx_test_fail("HeapAlloc", 1, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_FALSE(utl_GetOwnFileVersion(&rec));
    ExpectFailure(rec, 0, 2, "allocation");

    rec = Marked();
    ASSERT_TRUE(utl_GetOwnFileVersion(&rec));
    EXPECT_EQ(rec.major, QX_VERSION_MAJOR);
    EXPECT_EQ(rec.minor, QX_VERSION_MINOR);
    EXPECT_EQ(rec.build, QX_VERSION_BUILD);
    EXPECT_EQ(rec.revision, QX_VERSION_REVISION);
}

TEST_F(FileVersion, BlockWithoutUsableFixedInformationFailsAtStageFour) {
    TinyPeOptions noValue;
    noValue.withFixedInfo = false;
    WriteFile("C:\\novalue.exe", MakeTinyPe(noValue).str());
    TinyPe badSig = MakeTinyPe();
    badSig.put32(badSig.fixedInfo, 0xFEEF04BCu);
    WriteFile("C:\\badsig.exe", badSig.str());
    for (const char *path : {"C:\\novalue.exe", "C:\\badsig.exe"}) {
        FileVersionRec rec = Marked();
        EXPECT_FALSE(utl_GetFileVersion(path, &rec)) << path;
        ExpectFailure(rec, ERROR_INVALID_DATA, 4, path);
    }
}

TEST_F(FileVersion, NullRecordIsRefused) {
    WriteFile("C:\\client.exe", MakeTinyPe().str());
    EXPECT_FALSE(utl_GetFileVersion("C:\\client.exe", nullptr));
    EXPECT_EQ(qx_test_calls("GetFileVersionInfoSizeA"), 0);
}

TEST_F(FileVersion, TheRunningProgramReportsItsBuiltVersion) {
    char path[4096];
    DWORD n = GetModuleFileNameA(NULL, path, sizeof path);
    ASSERT_GT(n, 0u);
    ASSERT_LT(n, sizeof path);
    FileVersionRec rec = Marked();
    ASSERT_TRUE(utl_GetFileVersion(path, &rec)) << path;
    EXPECT_EQ(rec.major, QX_VERSION_MAJOR);
    EXPECT_EQ(rec.minor, QX_VERSION_MINOR);
    EXPECT_EQ(rec.build, QX_VERSION_BUILD);
    EXPECT_EQ(rec.revision, QX_VERSION_REVISION);
}

}  // namespace
