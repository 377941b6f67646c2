// The stand-in's machine: what a test sets comes before the QOREX_TEST_
// variable, which comes before the host; qx_test_reset forgets what tests set
// in every part of the stand-in.
#include <string>
#include <vector>

#include "support/machine.h"
#include "support/scoped_env.h"

namespace {

class Machine : public MachineTest {};

TEST_F(Machine, TestValueThenVariableThenHost) {
    ScopedEnv lc("LC_ALL", "C");  // the host says 1033
    ScopedEnv lang("QOREX_TEST_LANG", nullptr);
    ScopedEnv freeBytes("QOREX_TEST_FREE_BYTES", nullptr);
    ULARGE_INTEGER avail;
    EXPECT_EQ(GetSystemDefaultLangID(), 1033);
    {
        ScopedEnv v("QOREX_TEST_LANG", "0x804");
        EXPECT_EQ(GetSystemDefaultLangID(), 2052);
        qx_test_set_lang(1028);
        EXPECT_EQ(GetSystemDefaultLangID(), 1028);
        qx_test_set_lang(-1);  // back to the variable
        EXPECT_EQ(GetSystemDefaultLangID(), 2052);
    }
    {
        ScopedEnv v("QOREX_TEST_FREE_BYTES", "4096");
        ASSERT_TRUE(GetDiskFreeSpaceExA("C:\\", &avail, NULL, NULL));
        EXPECT_EQ(avail.QuadPart, 4096u);
        qx_test_set_free_bytes(8192);
        ASSERT_TRUE(GetDiskFreeSpaceExA("C:\\", &avail, NULL, NULL));
        EXPECT_EQ(avail.QuadPart, 8192u);
    }
}

TEST_F(Machine, ResetForgetsWhatEveryPartWasGiven) {
    ScopedEnv lc("LC_ALL", "C");
    ScopedEnv lang("QOREX_TEST_LANG", nullptr);
    qx_test_set_lang(2052);
    SYSTEMTIME fixed = {};
    fixed.wYear = 1999;
    fixed.wMonth = 1;
    fixed.wDay = 1;
    qx_test_set_clock(&fixed);
    static int s_calls;
    s_calls = 0;
    qx_test_after_mkdir([](const char *) { s_calls++; });
    qx_test_fail("GetSystemDirectoryA", -1, ERROR_ACCESS_DENIED);
    HWND hDlg = CreateDialogParamA(NULL, MAKEINTRESOURCEA(134), NULL, [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
    ASSERT_NE(hDlg, nullptr);
    ASSERT_GT(qx_test_open_windows(), 0);

    qx_test_reset();

    EXPECT_EQ(GetSystemDefaultLangID(), 1033);
    SYSTEMTIME now;
    GetLocalTime(&now);
    EXPECT_NE(now.wYear, 1999);
    char szDir[MAX_PATH];
    EXPECT_GT(GetSystemDirectoryA(szDir, sizeof szDir), 0u);
    EXPECT_EQ(qx_test_open_windows(), 0);
    // NtCreateFile no longer calls the hook.
    typedef NTSTATUS(NTAPI * NtCreateFileFn)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                             PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
    NtCreateFileFn create = reinterpret_cast<NtCreateFileFn>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtCreateFile")));
    ASSERT_NE(create, nullptr);
    MakeDir("C:\\tmp");
    const std::string name = "\\??\\C:\\tmp\\made";
    std::vector<WCHAR> wide(name.begin(), name.end());
    wide.push_back(0);
    UNICODE_STRING us = {(USHORT)(name.size() * 2), (USHORT)(name.size() * 2 + 2), wide.data()};
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, NULL, NULL);
    IO_STATUS_BLOCK iosb = {};
    HANDLE h = INVALID_HANDLE_VALUE;
    ASSERT_EQ(create(&h, READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &oa, &iosb, NULL, 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_CREATE,
                     FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, NULL, 0),
              STATUS_SUCCESS);
    CloseHandle(h);
    EXPECT_EQ(s_calls, 0);
}

}  // namespace
