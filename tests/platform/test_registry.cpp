// The stand-in registry: the export-format file, the Windows return rules of
// RegOpenKeyExA / RegQueryValueExA / RegCloseKey, and handle accounting.
#include <algorithm>
#include <fstream>
#include <string>

#include "support/machine.h"

namespace {

class Registry : public MachineTest {
protected:
    void Write(const std::string &text) { std::ofstream(root_ + "/registry.reg", std::ios::binary) << text; }
    // Opens a key of HKEY_LOCAL_MACHINE; null when the open fails (its result in *pl).
    HKEY Open(const char *sub, LSTATUS *pl = nullptr, REGSAM sam = KEY_QUERY_VALUE) {
        HKEY h = nullptr;
        LSTATUS l = RegOpenKeyExA(HKEY_LOCAL_MACHINE, sub, 0, sam, &h);
        if (pl) *pl = l;
        return l == ERROR_SUCCESS ? h : nullptr;
    }
};

const char kSample[] =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; the installed client\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorex]\r\n"
    "\"Uninstall\"=dword:00000001\r\n"
    "\"UninstallPwd\"=\"Zm9v\\\\YmFy\\\"\"\r\n"
    "@=\"default text\"\r\n"
    "\"Blob\"=hex:de,ad,\\\r\n"
    "  be,ef\r\n"
    "\"Expand\"=hex(2):25,00\r\n"
    "\r\n"
    "[HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{ABC}]\r\n"
    "\"DisplayVersion\"=\"5.1.100.2\"\r\n";

TEST_F(Registry, ReadsEveryKindOfValue) {
    Write(kSample);
    HKEY h = Open("SOFTWARE\\Qorex");
    ASSERT_NE(h, nullptr);
    struct Case {
        const char *name;
        DWORD type;
        std::string data;
    } cases[] = {
        {"Uninstall", REG_DWORD, std::string("\x01\x00\x00\x00", 4)},
        {"uninstallpwd", REG_SZ, std::string("Zm9v\\YmFy\"\0", 11)},
        {"", REG_SZ, std::string("default text\0", 13)},
        {nullptr, REG_SZ, std::string("default text\0", 13)},
        {"BLOB", REG_BINARY, std::string("\xde\xad\xbe\xef", 4)},
        {"Expand", REG_EXPAND_SZ, std::string("%\0", 2)},
    };
    for (const Case &c : cases) {
        char buf[64];
        DWORD type = 99, cb = sizeof buf;
        EXPECT_EQ(RegQueryValueExA(h, c.name, nullptr, &type, (LPBYTE)buf, &cb), ERROR_SUCCESS) << c.name;
        EXPECT_EQ(type, c.type) << (c.name ? c.name : "(null)");
        EXPECT_EQ(std::string(buf, cb), c.data) << (c.name ? c.name : "(null)");
    }
    EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);

    // Short root names and keys written in any case.
    h = Open("software\\microsoft\\WINDOWS\\CurrentVersion\\Uninstall\\{abc}");
    ASSERT_NE(h, nullptr);
    char ver[32];
    DWORD cb = sizeof ver;
    EXPECT_EQ(RegQueryValueExA(h, "displayversion", nullptr, nullptr, (LPBYTE)ver, &cb), ERROR_SUCCESS);
    EXPECT_STREQ(ver, "5.1.100.2");
    EXPECT_EQ(cb, 10u);  // the terminating zero counts
    RegCloseKey(h);
}

TEST_F(Registry, QueryFollowsTheWindowsSizeRules) {
    Write(kSample);
    HKEY h = Open("SOFTWARE\\Qorex");
    ASSERT_NE(h, nullptr);
    char buf[32];
    memset(buf, '#', sizeof buf);
    DWORD type = 0, cb = 4;
    // Too small: nothing copied, the size needed reported, the type still given.
    EXPECT_EQ(RegQueryValueExA(h, "UninstallPwd", nullptr, &type, (LPBYTE)buf, &cb), ERROR_MORE_DATA);
    EXPECT_EQ(cb, 11u);
    EXPECT_EQ(type, (DWORD)REG_SZ);
    EXPECT_EQ(std::string(buf, 4), "####");
    // Exactly the size: copied.
    cb = 11;
    EXPECT_EQ(RegQueryValueExA(h, "UninstallPwd", nullptr, nullptr, (LPBYTE)buf, &cb), ERROR_SUCCESS);
    EXPECT_EQ(cb, 11u);
    // Size only.
    cb = 0;
    EXPECT_EQ(RegQueryValueExA(h, "Uninstall", nullptr, nullptr, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(cb, 4u);
    // Missing value, reserved argument, data without size.
    cb = sizeof buf;
    EXPECT_EQ(RegQueryValueExA(h, "Nothing", nullptr, nullptr, (LPBYTE)buf, &cb), ERROR_FILE_NOT_FOUND);
    DWORD reserved = 0;
    EXPECT_EQ(RegQueryValueExA(h, "Uninstall", &reserved, nullptr, (LPBYTE)buf, &cb), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExA(h, "Uninstall", nullptr, nullptr, (LPBYTE)buf, nullptr), ERROR_INVALID_PARAMETER);
    RegCloseKey(h);
}

TEST_F(Registry, OpenRulesAndHandles) {
    Write(kSample);
    int before = qx_test_open_handles();
    LSTATUS l = 0;
    HKEY h = Open("SOFTWARE\\Qorex", &l);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(qx_test_open_handles(), before + 1);
    // A sub-key of an opened key, a parent of a key named in the file, the root.
    HKEY parent = nullptr, sub = nullptr, root = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft", 0, KEY_QUERY_VALUE, &parent), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExA(parent, "Windows\\CurrentVersion", 0, KEY_QUERY_VALUE, &sub), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "", 0, KEY_QUERY_VALUE, &root), ERROR_SUCCESS);
    EXPECT_EQ(qx_test_open_handles(), before + 4);
    for (HKEY k : {h, parent, sub, root}) EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    EXPECT_EQ(qx_test_open_handles(), before);
    EXPECT_EQ(RegCloseKey(h), ERROR_INVALID_HANDLE);  // already closed
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);

    struct Case {
        const char *sub;
        REGSAM sam;
        LSTATUS expected;
    } cases[] = {
        {"SOFTWARE\\Missing", KEY_QUERY_VALUE, ERROR_FILE_NOT_FOUND},
        {"SOFTWARE\\Qor", KEY_QUERY_VALUE, ERROR_FILE_NOT_FOUND},  // a prefix is not a parent
        {"\\SOFTWARE\\Qorex", KEY_QUERY_VALUE, ERROR_BAD_PATHNAME},
        {"SOFTWARE\\\\Qorex", KEY_QUERY_VALUE, ERROR_FILE_NOT_FOUND},
        {"SOFTWARE\\Qorex\\", KEY_QUERY_VALUE, ERROR_SUCCESS},
        {"SOFTWARE\\Qorex", 0x0002 /* KEY_SET_VALUE */, ERROR_ACCESS_DENIED},
        {"SOFTWARE\\Qorex", 0x20019 /* KEY_READ */ | KEY_WOW64_32KEY, ERROR_SUCCESS},
    };
    for (const Case &c : cases) {
        HKEY k = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, c.sub, 0, c.sam, &k), c.expected) << c.sub;
        if (c.expected == ERROR_SUCCESS) RegCloseKey(k);
    }
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qorex", 0, KEY_QUERY_VALUE, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyExA((HKEY)(uintptr_t)0x1234, "SOFTWARE", 0, KEY_QUERY_VALUE, &k), ERROR_INVALID_HANDLE);
    EXPECT_EQ(qx_test_open_handles(), before);
}

TEST_F(Registry, QueryNeedsTheQueryRight) {
    Write(kSample);
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qorex", 0, 0x0008 /* KEY_ENUMERATE_SUB_KEYS */, &h),
              ERROR_SUCCESS);
    DWORD dw = 0, cb = 4;
    EXPECT_EQ(RegQueryValueExA(h, "Uninstall", nullptr, nullptr, (LPBYTE)&dw, &cb), ERROR_ACCESS_DENIED);
    RegCloseKey(h);
}

TEST_F(Registry, MissingFileIsAnEmptyRegistry) {
    LSTATUS l = 0;
    EXPECT_EQ(Open("SOFTWARE", &l), nullptr);
    EXPECT_EQ(l, ERROR_FILE_NOT_FOUND);
    HKEY root = Open("");
    ASSERT_NE(root, nullptr);
    RegCloseKey(root);
}

TEST_F(Registry, FileChangesAreSeenAtTheNextOpen) {
    Write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorex]\n\"Uninstall\"=dword:00000001\n");
    HKEY before = Open("SOFTWARE\\Qorex");
    ASSERT_NE(before, nullptr);
    // Same length, written at once: only the content tells them apart.
    Write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorex]\n\"Uninstall\"=dword:00000002\n");
    HKEY after = Open("SOFTWARE\\Qorex");
    ASSERT_NE(after, nullptr);
    DWORD a = 0, b = 0, cb = 4;
    EXPECT_EQ(RegQueryValueExA(before, "Uninstall", nullptr, nullptr, (LPBYTE)&a, &cb), ERROR_SUCCESS);
    cb = 4;
    EXPECT_EQ(RegQueryValueExA(after, "Uninstall", nullptr, nullptr, (LPBYTE)&b, &cb), ERROR_SUCCESS);
    EXPECT_EQ(a, 1u);  // an open key keeps what it had
    EXPECT_EQ(b, 2u);
    RegCloseKey(before);
    RegCloseKey(after);
}

TEST_F(Registry, DeletionLinesAndOtherHeaders) {
    Write("REGEDIT4\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorex]\n\"A\"=\"1\"\n\"B\"=\"2\"\n\"B\"=-\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Old\\Sub]\n"
          "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\n");
    EXPECT_EQ(Open("SOFTWARE\\Old\\Sub"), nullptr);
    EXPECT_EQ(Open("SOFTWARE\\Old"), nullptr);
    HKEY h = Open("SOFTWARE\\Qorex");
    ASSERT_NE(h, nullptr);
    DWORD cb = 0;
    EXPECT_EQ(RegQueryValueExA(h, "A", nullptr, nullptr, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(h, "B", nullptr, nullptr, nullptr, &cb), ERROR_FILE_NOT_FOUND);
    RegCloseKey(h);
}

TEST_F(Registry, Utf16FileWithByteOrderMark) {
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorex]\r\n"
                       "\"Name\"=\"Caf\xC3\xA9\"\r\n";
    // UTF-8 to UTF-16LE for this text (ASCII and one two-byte character).
    std::string wide = "\xFF\xFE";
    for (size_t i = 0; i < text.size(); i++) {
        unsigned c = (unsigned char)text[i];
        if (c == 0xC3) c = 0xC0 | ((unsigned char)text[++i] & 0x3F);
        wide.push_back((char)c);
        wide.push_back('\0');
    }
    Write(wide);
    HKEY h = Open("SOFTWARE\\Qorex");
    ASSERT_NE(h, nullptr);
    char buf[16];
    DWORD cb = sizeof buf;
    EXPECT_EQ(RegQueryValueExA(h, "Name", nullptr, nullptr, (LPBYTE)buf, &cb), ERROR_SUCCESS);
    EXPECT_STREQ(buf, "Caf\xC3\xA9");
    RegCloseKey(h);
}

TEST_F(Registry, UnreadableLinesRejectTheWholeFile) {
    struct Case {
        const char *text;
        int line;
    } cases[] = {
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorex]\n\"A\"=dword:123456789\n", 2},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorex]\n\"A\"=dword:\n", 2},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorex]\n\"A\"=\"open\n", 2},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorex]\n\"A\"=\"a\\tb\"\n", 2},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorex]\n\"A\"=\"a\" x\n", 2},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorex]\n\"A\"=hex:zz\n", 2},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorex]\n\"A\"=hex:01 02\n", 2},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorex]\n\"A\"=hex(q):01\n", 2},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorex]\n\"A\"=qword:1\n", 2},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorex]\n\"A\"\n", 2},
        {"\n\n\"A\"=dword:1\n", 3},  // a value before any key
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorex\n", 1},
        {"[HKEY_NOWHERE\\SOFTWARE]\n", 1},
        {"[HKEY_LOCAL_MACHINE\\\\SOFTWARE]\n", 1},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorex]\nrandom words\n", 2},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorex]\n\"A\"=hex:01,\\\n  02,zz\n\"B\"=dword:1\n", 2},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorex]\n\"A\"=hex:01\n\"B\"=hex:01,\\\n  02\nbad\n", 5},
    };
    for (const Case &c : cases) {
        // The first key is good; the bad line spoils the whole file, even the root.
        Write(c.text);
        testing::internal::CaptureStderr();
        LSTATUS l = 0;
        HKEY h = Open("SOFTWARE\\Qorex", &l);
        HKEY again = Open("", nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(h, nullptr) << c.text;
        EXPECT_EQ(again, nullptr) << c.text;
        EXPECT_EQ(l, ERROR_FILE_NOT_FOUND) << c.text;
        std::string where = root_ + "/registry.reg:" + std::to_string(c.line) + ":";
        EXPECT_NE(err.find(where), std::string::npos) << c.text << "\n" << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one message per load: " << err;
        if (h) RegCloseKey(h);
        if (again) RegCloseKey(again);
    }
}

TEST_F(Registry, AnyContentIsReadSafely) {
    // Good lines of every kind, some with one character replaced by another of
    // the format's own, so that damaged files get far into the parser.
    const char *lines[] = {
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorex]", "\"A\"=dword:0000000a", "\"B\"=\"t\\\\x\\\"y\"",
        "@=\"d\"", "\"C\"=hex:01,02,\\", "  03,04", "\"D\"=hex(7):41,00,00,00", "; note", "",
        "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]", "\"E\"=-",
    };
    const char alphabet[] = "[]\\\"=@-:,;() \t\r\n0fx\xFF\xFE";
    uint32_t seed = 7;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    int opened = 0, refused = 0;
    for (int round = 0; round < 400; round++) {
        std::string text = std::string(lines[0]) + "\n";
        for (int i = next() % 12; i > 0; i--) text += std::string(lines[next() % 11]) + "\n";
        if (round % 2 && !text.empty()) text[next() % text.size()] = alphabet[next() % (sizeof alphabet - 1)];
        Write(text);
        testing::internal::CaptureStderr();
        HKEY h = Open("SOFTWARE\\Qorex");
        testing::internal::GetCapturedStderr();
        if (!h) {
            refused++;
            continue;
        }
        opened++;
        for (const char *name : {"A", "B", "", "C", "D"}) {
            char buf[8];
            DWORD cb = sizeof buf;
            LSTATUS l = RegQueryValueExA(h, name, nullptr, nullptr, (LPBYTE)buf, &cb);
            if (l == ERROR_SUCCESS || l == ERROR_MORE_DATA) {
                EXPECT_LE(cb, 64u);
            }
        }
        EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
    }
    EXPECT_GT(opened, 0);
    EXPECT_GT(refused, 0);
}

TEST_F(Registry, FailuresOnDemand) {
    Write(kSample);
    qx_test_fail("RegOpenKeyExA", 1, ERROR_ACCESS_DENIED);
    LSTATUS l = 0;
    EXPECT_EQ(Open("SOFTWARE\\Qorex", &l), nullptr);
    EXPECT_EQ(l, ERROR_ACCESS_DENIED);
    HKEY h = Open("SOFTWARE\\Qorex");
    ASSERT_NE(h, nullptr);
    qx_test_fail("RegQueryValueExA", 1, ERROR_INVALID_HANDLE);
    DWORD cb = 0;
    EXPECT_EQ(RegQueryValueExA(h, "Uninstall", nullptr, nullptr, nullptr, &cb), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
}

}  // namespace
