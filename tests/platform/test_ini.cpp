// Ini files: GetPrivateProfileStringA / GetPrivateProfileIntA with the Windows
// rules, and files of any content.
#include <string.h>

#include <string>

#include "support/machine.h"
#include "support/scoped_env.h"

namespace {

class Ini : public MachineTest {
protected:
    std::string Get(const char *section, const char *key, const char *def = "dflt", DWORD size = 256,
                    DWORD *pResult = nullptr, const char *file = "C:\\store\\QorexCustom.ini") {
        std::string buf(size + 8, '#');
        DWORD n = GetPrivateProfileStringA(section, key, def, &buf[0], size, file);
        if (pResult) *pResult = n;
        EXPECT_EQ(buf.find_first_not_of('#', size), std::string::npos) << "written past nSize";
        return std::string(buf.data(), n);
    }
};

const char kIni[] =
    "; a comment\r\n"
    "orphan=before any section\r\n"
    "[Functions]\r\n"
    "Uninstall=1\r\n"
    "  Install  =   C:\\Program Files\\Qorex   \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Unmatched=\"abc\r\n"
    "Empty=\r\n"
    "NoEquals\r\n"
    "Eq=a=b\r\n"
    "Hex=0x1F\r\n"
    "Neg=-5\r\n"
    "Partial=55zz\r\n"
    "Letters=abc\r\n"
    "Huge=4294967297\r\n"
    "Dup=first\r\n"
    "Dup=second\r\n"
    "[ Other ]\r\n"
    "Uninstall=2\n"
    "[functions]\r\n"
    "Late=hidden by the first section of that name\r\n";

TEST_F(Ini, StringLookupTable) {
    WriteFile("C:\\store\\QorexCustom.ini", kIni);
    struct Case {
        const char *section, *key, *expected;
    } cases[] = {
        {"Functions", "Uninstall", "1"},
        {"FUNCTIONS", "uninstall", "1"},
        {"Functions", "Install", "C:\\Program Files\\Qorex"},
        {"Functions", "Quoted", "  spaced  "},
        {"Functions", "Single", "x"},
        {"Functions", "Unmatched", "\"abc"},
        {"Functions", "Empty", ""},
        {"Functions", "NoEquals", "dflt"},
        {"Functions", "Eq", "a=b"},
        {"Functions", "Dup", "first"},
        {"Functions", "Late", "dflt"},
        {"Functions", "orphan", "dflt"},
        {"Other", "Uninstall", "2"},
        {"Functions", "Missing", "dflt"},
        {"Missing", "Uninstall", "dflt"},
    };
    for (const Case &c : cases) EXPECT_EQ(Get(c.section, c.key), c.expected) << c.section << "/" << c.key;
}

TEST_F(Ini, BufferLimits) {
    WriteFile("C:\\store\\QorexCustom.ini", "[s]\nk=123456789\n");
    struct Case {
        DWORD size;
        DWORD result;
        const char *text;
    } cases[] = {
        {100, 9, "123456789"},
        {10, 9, "123456789"},
        {9, 8, "12345678"},  // cut: nSize - 1 characters, result nSize - 1
        {2, 1, "1"},
        {1, 0, ""},
        {0, 0, ""},
    };
    for (const Case &c : cases) {
        DWORD n = 99;
        EXPECT_EQ(Get("s", "k", "", c.size, &n), c.text) << c.size;
        EXPECT_EQ(n, c.result) << c.size;
    }
    // The default obeys the same limit and loses its trailing blanks.
    DWORD n = 0;
    EXPECT_EQ(Get("s", "missing", "abcdef  ", 4, &n), "abc");
    EXPECT_EQ(Get("s", "missing", "abc  "), "abc");
    EXPECT_EQ(Get("s", "missing", nullptr), "");
}

TEST_F(Ini, MissingFileGivesTheDefault) {
    DWORD n = 0;
    SetLastError(0);
    EXPECT_EQ(Get("Functions", "Uninstall", "none", 256, &n, "C:\\store\\Missing.ini"), "none");
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetPrivateProfileIntA("Functions", "Uninstall", 7, "C:\\store\\Missing.ini"), 7u);
    MakeDir("C:\\store\\Folder.ini");
    EXPECT_EQ(Get("Functions", "Uninstall", "none", 256, nullptr, "C:\\store\\Folder.ini"), "none");
}

TEST_F(Ini, NameWithoutFolderIsInTheWindowsFolder) {
    ScopedEnv root("SystemRoot", nullptr);
    ScopedEnv unset("QOREX_TEST_UNSET", nullptr);
    WriteFile("C:\\WINDOWS\\qorex.ini", "[a]\nb=c\n");
    EXPECT_EQ(Get("a", "b", "", 256, nullptr, "qorex.ini"), "c");
}

TEST_F(Ini, SectionAndKeyLists) {
    WriteFile("C:\\store\\QorexCustom.ini", "[One]\na=1\nbb=2\n[Two]\n");
    DWORD n = 0;
    EXPECT_EQ(Get(nullptr, nullptr, "", 256, &n), std::string("One\0Two\0", 8));
    EXPECT_EQ(Get("one", nullptr, "", 256, &n), std::string("a\0bb\0", 5));
    // Cut lists end in two zeros and report nSize - 2.
    std::string buf(16, '#');
    n = GetPrivateProfileStringA("One", nullptr, "", &buf[0], 4, "C:\\store\\QorexCustom.ini");
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(buf.substr(0, 5), std::string("a\0\0\0#", 5));
}

TEST_F(Ini, IntegerTable) {
    WriteFile("C:\\store\\QorexCustom.ini", kIni);
    struct Case {
        const char *key;
        INT def;
        UINT expected;
    } cases[] = {
        {"Uninstall", 9, 1},
        {"Hex", 9, 31},
        {"Neg", 9, (UINT)-5},
        {"Partial", 9, 55},
        {"Letters", 9, 0},
        {"Empty", 9, 9},  // an empty value counts as missing
        {"Quoted", 9, 0},
        {"Huge", 9, 1},   // wraps like a 32-bit number
        {"Missing", -3, (UINT)-3},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GetPrivateProfileIntA("functions", c.key, c.def, "C:\\store\\QorexCustom.ini"), c.expected) << c.key;
    EXPECT_EQ(GetPrivateProfileIntA("Functions", nullptr, 4, "C:\\store\\QorexCustom.ini"), 4u);
}

TEST_F(Ini, AnyContentIsReadSafely) {
    // Binary junk, no newline at the end, NUL bytes, lone brackets, huge lines.
    std::string junk;
    uint32_t seed = 99;
    for (int i = 0; i < 20000; i++) {
        seed = seed * 1103515245u + 12345u;
        const char alphabet[] = "[]=;\"' \t\r\n\0abcK";
        junk.push_back(alphabet[(seed >> 16) % (sizeof alphabet - 1)]);
    }
    junk += "\n[Tail]\nLast=" + std::string(100000, 'v');
    WriteFile("C:\\store\\junk.ini", junk);
    DWORD n = 0;
    std::string v = Get("Tail", "Last", "", 256, &n, "C:\\store\\junk.ini");
    EXPECT_EQ(n, 255u);
    EXPECT_EQ(v, std::string(255, 'v'));
    WriteFile("C:\\store\\junk2.ini", "[");
    EXPECT_EQ(Get("", "x", "d", 256, nullptr, "C:\\store\\junk2.ini"), "d");
    WriteFile("C:\\store\\junk3.ini", "[s]\nk=\"");
    EXPECT_EQ(Get("s", "k", "d", 256, nullptr, "C:\\store\\junk3.ini"), "\"");
}

TEST_F(Ini, FailuresOnDemand) {
    WriteFile("C:\\store\\QorexCustom.ini", kIni);
    qx_test_fail("GetPrivateProfileIntA", 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetPrivateProfileIntA("Functions", "Uninstall", 42, "C:\\store\\QorexCustom.ini"), 42u);
    qx_test_fail("GetPrivateProfileStringA", 1, ERROR_ACCESS_DENIED);
    DWORD n = 99;
    Get("Functions", "Uninstall", "d", 256, &n);
    EXPECT_EQ(n, 0u);
}

}  // namespace
