// Free disk space and the look-up of GetDiskFreeSpaceExA in kernel32.dll.
#include <stdlib.h>
#include <sys/statvfs.h>

#include "support/machine.h"

namespace {
const DWORD kNotReady = 21;  // ERROR_NOT_READY
}

class Disk : public MachineTest {
protected:
    void TearDown() override {
        unsetenv("QOREX_TEST_FREE_BYTES");
        MachineTest::TearDown();
    }
    // Free bytes through the older call: the product of its three numbers.
    static unsigned long long OldStyleFree(const char *root, DWORD *spc, DWORD *bps, DWORD *clusters) {
        DWORD total = 0;
        EXPECT_TRUE(GetDiskFreeSpaceA(root, spc, bps, clusters, &total));
        return (unsigned long long)*spc * *bps * *clusters;
    }
};

TEST_F(Disk, FixedFreeBytesAreReportedByBothCalls) {
    struct Case {
        long long fixed;
        unsigned long long old_style;  // what the 32-bit cluster count can carry
    } cases[] = {
        {52428800, 52428800},
        {52428799, 52428799},
        {0, 0},
        {4096 * 3, 4096 * 3},
        {512 * 7, 512 * 7},
        {5368709120LL, 5368709120ULL},
        // 16 TiB and more: the cluster count stops at 0xFFFFFFFF.
        {17592186044416LL * 2, 0xFFFFFFFFULL * 4096},
    };
    for (const Case &c : cases) {
        qx_test_set_free_bytes(c.fixed);
        ULARGE_INTEGER avail = {}, total = {}, free = {};
        ASSERT_TRUE(GetDiskFreeSpaceExA("C:", &avail, &total, &free)) << c.fixed;
        EXPECT_EQ(avail.QuadPart, (ULONGLONG)c.fixed);
        EXPECT_EQ(free.QuadPart, (ULONGLONG)c.fixed);
        EXPECT_GE(total.QuadPart, avail.QuadPart);
        DWORD spc = 0, bps = 0, clusters = 0;
        EXPECT_EQ(OldStyleFree("C:\\", &spc, &bps, &clusters), c.old_style) << c.fixed;
        EXPECT_GE(spc, 1u);
        EXPECT_GE(bps, 1u);
    }
}

TEST_F(Disk, EnvironmentFixesTheFreeBytes) {
    setenv("QOREX_TEST_FREE_BYTES", "52428799", 1);
    ULARGE_INTEGER avail = {};
    ASSERT_TRUE(GetDiskFreeSpaceExA("C:", &avail, NULL, NULL));
    EXPECT_EQ(avail.QuadPart, 52428799u);
    // A value set by the test interface wins; a value that is no number is ignored.
    qx_test_set_free_bytes(1000);
    ASSERT_TRUE(GetDiskFreeSpaceExA("C:", &avail, NULL, NULL));
    EXPECT_EQ(avail.QuadPart, 1000u);
    qx_test_set_free_bytes(-1);
    setenv("QOREX_TEST_FREE_BYTES", "lots", 1);
    struct statvfs vfs;
    ASSERT_EQ(statvfs(Host("C:\\").c_str(), &vfs), 0);
    ULARGE_INTEGER total = {};
    ASSERT_TRUE(GetDiskFreeSpaceExA("C:", &avail, &total, NULL));
    EXPECT_EQ(total.QuadPart, (ULONGLONG)vfs.f_blocks * vfs.f_frsize);
}

TEST_F(Disk, HostFreeSpaceIsTheDriveFoldersFileSystem) {
    struct statvfs vfs;
    ASSERT_EQ(statvfs(Host("C:\\").c_str(), &vfs), 0);
    ULARGE_INTEGER avail = {}, total = {}, free = {};
    ASSERT_TRUE(GetDiskFreeSpaceExA("C:", &avail, &total, &free));
    // The total does not move; the free space may, as other programs write.
    EXPECT_EQ(total.QuadPart, (ULONGLONG)vfs.f_blocks * vfs.f_frsize);
    unsigned long long host_avail = (unsigned long long)vfs.f_bavail * vfs.f_frsize;
    unsigned long long slack = 256ull << 20;
    EXPECT_LE(avail.QuadPart, host_avail + slack);
    EXPECT_GE(avail.QuadPart + slack, host_avail);
    EXPECT_LE(avail.QuadPart, free.QuadPart + slack);
    EXPECT_EQ(avail.QuadPart % vfs.f_frsize, 0u);
    DWORD spc = 0, bps = 0, clusters = 0;
    unsigned long long old_style = OldStyleFree("C:", &spc, &bps, &clusters);
    EXPECT_EQ((unsigned long long)spc * bps, (unsigned long long)vfs.f_frsize);
    if (avail.QuadPart / vfs.f_frsize < 0xFFFFFFFFull) {
        EXPECT_LE(old_style, host_avail + slack);
        EXPECT_GE(old_style + slack, host_avail);
    }
}

TEST_F(Disk, QueriesOfMissingOrNonFolderPathsFail) {
    WriteFile("C:\\file.txt", "x");
    struct Case {
        const char *root;
        DWORD err;
    } cases[] = {
        {"C:\\NoSuchFolder\\", ERROR_PATH_NOT_FOUND},
        {"C:\\file.txt", ERROR_DIRECTORY},
    };
    for (const Case &c : cases) {
        ULARGE_INTEGER avail = {};
        EXPECT_FALSE(GetDiskFreeSpaceExA(c.root, &avail, NULL, NULL)) << c.root;
        EXPECT_EQ(GetLastError(), c.err) << c.root;
        DWORD a, b, d, e;
        EXPECT_FALSE(GetDiskFreeSpaceA(c.root, &a, &b, &d, &e)) << c.root;
        EXPECT_EQ(GetLastError(), c.err) << c.root;
    }
    qx_test_fail("GetDiskFreeSpaceExA", 1, kNotReady);
    EXPECT_FALSE(GetDiskFreeSpaceExA("C:", NULL, NULL, NULL));
    EXPECT_EQ(GetLastError(), kNotReady);
}

TEST_F(Disk, Kernel32LookUpAndItsFailure) {
    typedef BOOL (*FreeSpaceEx)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
    HMODULE hKernel = GetModuleHandleA("kernel32.dll");
    ASSERT_NE(hKernel, (HMODULE)NULL);
    EXPECT_EQ(GetModuleHandleA("KERNEL32.DLL"), hKernel);
    EXPECT_EQ(GetModuleHandleA("kernel32"), hKernel);
    EXPECT_NE(GetModuleHandleA(NULL), (HMODULE)NULL);
    EXPECT_EQ(GetModuleHandleA("user32.dll"), (HMODULE)NULL);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);

    FARPROC p = GetProcAddress(hKernel, "GetDiskFreeSpaceExA");
    ASSERT_NE(p, (FARPROC)NULL);
    FreeSpaceEx fn = reinterpret_cast<FreeSpaceEx>(reinterpret_cast<void (*)(void)>(p));
    EXPECT_EQ(fn, &GetDiskFreeSpaceExA);
    qx_test_set_free_bytes(123456789);
    ULARGE_INTEGER avail = {};
    ASSERT_TRUE(fn("C:", &avail, NULL, NULL));
    EXPECT_EQ(avail.QuadPart, 123456789u);

    // Armed to fail, the look-up finds nothing and the older call takes over.
    qx_test_fail("GetProcAddress", 1, ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(hKernel, "GetDiskFreeSpaceExA"), (FARPROC)NULL);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);
    DWORD spc = 0, bps = 0, clusters = 0;
    EXPECT_EQ(OldStyleFree("C:", &spc, &bps, &clusters), 123456789u);
    EXPECT_NE(GetProcAddress(hKernel, "GetDiskFreeSpaceExA"), (FARPROC)NULL);

    for (const char *name : {"GetDiskFreeSpaceExW", "getdiskfreespaceexa", "", "NoSuchFunction"}) {
        EXPECT_EQ(GetProcAddress(hKernel, name), (FARPROC)NULL) << name;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND) << name;
    }
}
