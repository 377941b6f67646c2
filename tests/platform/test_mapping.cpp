// File mappings, and the native calls that tell whether a view shows the
// running image's own file.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/machine.h"
#include "support/scoped_env.h"

namespace {

typedef NTSTATUS(NTAPI *AreSameFn)(PVOID, PVOID);
typedef ULONG(NTAPI *ToDosErrorFn)(NTSTATUS);

template <class F>
F Ntdll(const char *name) {
    // void (*)(void) converts to and from any function pointer type.
    return reinterpret_cast<F>(reinterpret_cast<void (*)(void)>(GetProcAddress(GetModuleHandleA("ntdll.dll"), name)));
}

class Mapping : public MachineTest {
protected:
    void TearDown() override {
        for (void *v : views_) UnmapViewOfFile(v);
        EXPECT_EQ(qx_test_mapped_views(), 0) << "a view was left mapped";
        MachineTest::TearDown();
    }
    // A view of the whole file (a Windows path); its handles are closed at once,
    // as the view keeps the mapping. Null when a step failed.
    void *View(const char *path) {
        HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        if (h == INVALID_HANDLE_VALUE) return nullptr;
        HANDLE map = CreateFileMappingA(h, NULL, PAGE_READONLY, 0, 0, NULL);
        CloseHandle(h);
        if (!map) return nullptr;
        void *v = MapViewOfFile(map, FILE_MAP_READ, 0, 0, 0);
        CloseHandle(map);
        if (v) views_.push_back(v);
        return v;
    }
    void Unmap(void *v) {
        for (size_t i = 0; i < views_.size(); i++)
            if (views_[i] == v) {
                views_.erase(views_.begin() + i);
                break;
            }
        EXPECT_TRUE(UnmapViewOfFile(v));
    }
    std::vector<void *> views_;
};

TEST_F(Mapping, NtdllAndItsFunctions) {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    ASSERT_NE(ntdll, nullptr);
    for (const char *name : {"NTDLL.DLL", "ntdll", "NtDll"}) EXPECT_EQ(GetModuleHandleA(name), ntdll) << name;
    EXPECT_NE(ntdll, GetModuleHandleA("kernel32.dll"));
    EXPECT_NE(ntdll, GetModuleHandleA(NULL));
    for (const char *name : {"NtAreMappedFilesTheSame", "RtlNtStatusToDosError"})
        EXPECT_NE(GetProcAddress(ntdll, name), nullptr) << name;
    for (const char *name : {"ntaremappedfilesthesame", "NtOpenFile", "GetDiskFreeSpaceExA"}) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(ntdll, name), nullptr) << name;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND) << name;
    }
    // kernel32 does not lend its functions the other way.
    EXPECT_EQ(GetProcAddress(GetModuleHandleA("kernel32.dll"), "NtAreMappedFilesTheSame"), nullptr);
}

TEST_F(Mapping, ViewsShowTheFileAndOutliveTheirHandles) {
    const std::string content = "hello, mapped world";
    WriteFile("C:\\data.bin", content);
    int before = qx_test_open_handles();
    HANDLE h = CreateFileA("C:\\data.bin", GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HANDLE map = CreateFileMappingA(h, NULL, PAGE_READONLY, 0, 0, NULL);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(qx_test_open_handles(), before + 2);
    void *whole = MapViewOfFile(map, FILE_MAP_READ, 0, 0, 0);
    void *part = MapViewOfFile(map, FILE_MAP_READ, 0, 0, 5);
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(qx_test_mapped_views(), 2);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_TRUE(CloseHandle(map));
    EXPECT_EQ(qx_test_open_handles(), before);
    EXPECT_FALSE(CloseHandle(map));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(std::string((const char *)whole, content.size()), content);
    EXPECT_EQ(std::string((const char *)part, 5), "hello");
    EXPECT_TRUE(UnmapViewOfFile(whole));
    EXPECT_TRUE(UnmapViewOfFile(part));
    EXPECT_EQ(qx_test_mapped_views(), 0);
    // Only the base address of a live view unmaps.
    EXPECT_FALSE(UnmapViewOfFile(whole));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_ADDRESS);
}

TEST_F(Mapping, MappingErrors) {
    WriteFile("C:\\data.bin", "some bytes");
    WriteFile("C:\\empty.bin", "");
    MakeDir("C:\\dir");
    struct Case {
        const char *path;
        DWORD access, flags, protect, sizeLow;
        DWORD err;
    } cases[] = {
        {"C:\\data.bin", FILE_READ_ATTRIBUTES, 0, PAGE_READONLY, 0, ERROR_ACCESS_DENIED},  // no read access
        {"C:\\data.bin", GENERIC_WRITE, 0, PAGE_READONLY, 0, ERROR_ACCESS_DENIED},
        {"C:\\empty.bin", GENERIC_READ, 0, PAGE_READONLY, 0, ERROR_FILE_INVALID},       // nothing to map
        {"C:\\data.bin", GENERIC_READ, 0, 0x04 /* PAGE_READWRITE */, 0, ERROR_INVALID_PARAMETER},
        {"C:\\data.bin", GENERIC_READ, 0, PAGE_READONLY, 4, ERROR_INVALID_PARAMETER},  // sizes: not supported
        {"C:\\dir", GENERIC_READ, FILE_FLAG_BACKUP_SEMANTICS, PAGE_READONLY, 0, ERROR_ACCESS_DENIED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.access));
        HANDLE h = CreateFileA(c.path, c.access, FILE_SHARE_READ, NULL, OPEN_EXISTING, c.flags, NULL);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        SetLastError(0);
        EXPECT_EQ(CreateFileMappingA(h, NULL, c.protect, 0, c.sizeLow, NULL), nullptr);
        EXPECT_EQ(GetLastError(), c.err);
        CloseHandle(h);
    }
    EXPECT_EQ(CreateFileMappingA((HANDLE)(intptr_t)0x1234, NULL, PAGE_READONLY, 0, 0, NULL), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

    HANDLE h = CreateFileA("C:\\data.bin", GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    qx_test_fail("CreateFileMappingA", 1, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(CreateFileMappingA(h, NULL, PAGE_READONLY, 0, 0, NULL), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
    HANDLE map = CreateFileMappingA(h, NULL, PAGE_READONLY, 0, 0, NULL);
    ASSERT_NE(map, nullptr);
    struct ViewCase {
        DWORD access, offset;
        SIZE_T bytes;
        DWORD err;
    } viewCases[] = {
        {0x0002 /* FILE_MAP_WRITE */, 0, 0, ERROR_ACCESS_DENIED},  // the mapping is read-only
        {FILE_MAP_READ, 1, 0, ERROR_MAPPED_ALIGNMENT},
        {FILE_MAP_READ, 65536, 0, ERROR_ACCESS_DENIED},  // past the end
        {FILE_MAP_READ, 0, 11, ERROR_ACCESS_DENIED},     // one byte more than the file
    };
    for (const ViewCase &c : viewCases) {
        SCOPED_TRACE(std::to_string(c.access) + " " + std::to_string(c.offset) + " " + std::to_string(c.bytes));
        SetLastError(0);
        EXPECT_EQ(MapViewOfFile(map, c.access, 0, c.offset, c.bytes), nullptr);
        EXPECT_EQ(GetLastError(), c.err);
    }
    EXPECT_EQ(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0), nullptr);  // a file is not a mapping
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    qx_test_fail("MapViewOfFile", 1, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(MapViewOfFile(map, FILE_MAP_READ, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(qx_test_mapped_views(), 0);
    CloseHandle(map);
    CloseHandle(h);
}

TEST_F(Mapping, SameFileAsTheRunningImageAndAsOtherViews) {
    ScopedEnv module("QOREX_TEST_MODULE", nullptr);
    AreSameFn same = Ntdll<AreSameFn>("NtAreMappedFilesTheSame");
    ASSERT_NE(same, nullptr);
    char self[4096];
    ASSERT_GT(GetModuleFileNameA(NULL, self, sizeof self), 0u);
    WriteFile("C:\\a.bin", "first file");
    WriteFile("C:\\b.bin", "other file");
    WriteFile("C:\\copy", ReadFile(self));
    void *image = GetModuleHandleA(NULL);
    void *own = View(self);
    void *copy = View("C:\\copy");
    void *a1 = View("C:\\a.bin");
    void *a2 = View("C:\\a.bin");  // a mapping of its own of the same file
    void *b = View("C:\\b.bin");
    for (void *v : {own, copy, a1, a2, b}) ASSERT_NE(v, nullptr);
    int local = 0;
    struct Case {
        const char *what;
        void *first, *second;
        NTSTATUS status;
    } cases[] = {
        {"image, its own file", image, own, STATUS_SUCCESS},
        {"image, a copy of its file", image, copy, STATUS_NOT_SAME_DEVICE},
        {"image, another file", image, a1, STATUS_NOT_SAME_DEVICE},
        {"two mappings of one file", a1, a2, STATUS_SUCCESS},
        {"inside a view", (char *)a1 + 5, (char *)a2 + 9, STATUS_SUCCESS},
        {"two files", a1, b, STATUS_NOT_SAME_DEVICE},
        {"past the view's end", image, (char *)a1 + 10, STATUS_INVALID_ADDRESS},
        {"no mapping, second", image, &local, STATUS_INVALID_ADDRESS},
        {"no mapping, first", &local, own, STATUS_INVALID_ADDRESS},
        {"null", image, nullptr, STATUS_INVALID_ADDRESS},
    };
    for (const Case &c : cases) EXPECT_EQ(same(c.first, c.second), c.status) << c.what;
    // An unmapped view is no mapping any more.
    Unmap(b);
    EXPECT_EQ(same(image, b), STATUS_INVALID_ADDRESS);
    qx_test_fail("NtAreMappedFilesTheSame", 1, (DWORD)STATUS_ACCESS_DENIED);
    EXPECT_EQ(same(image, own), STATUS_ACCESS_DENIED);
    EXPECT_EQ(same(image, own), STATUS_SUCCESS);
}

TEST_F(Mapping, TheTestModuleIsTheFileItNamedWhenFirstSeen) {
    AreSameFn same = Ntdll<AreSameFn>("NtAreMappedFilesTheSame");
    WriteFile("C:\\app\\Setup.exe", "the launcher");
    WriteFile("C:\\app\\Other.exe", "another launcher");
    ScopedEnv module("QOREX_TEST_MODULE", "C:\\app\\Setup.exe");
    void *image = GetModuleHandleA(NULL);
    void *before = View("C:\\app\\Setup.exe");
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(same(image, before), STATUS_SUCCESS);
    // Someone puts another file in its place: the path now names a stranger.
    WriteFile("C:\\app\\planted", "not the launcher");
    ASSERT_EQ(rename(Host("C:\\app\\planted").c_str(), Host("C:\\app\\Setup.exe").c_str()), 0);
    void *after = View("C:\\app\\Setup.exe");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(same(image, after), STATUS_NOT_SAME_DEVICE);
    EXPECT_EQ(same(image, before), STATUS_SUCCESS);
    // Another value is another program, seen for the first time now.
    ScopedEnv other("QOREX_TEST_MODULE", "C:\\app\\Other.exe");
    void *otherView = View("C:\\app\\Other.exe");
    EXPECT_EQ(same(image, otherView), STATUS_SUCCESS);
    EXPECT_EQ(same(image, before), STATUS_NOT_SAME_DEVICE);
    // A value naming no file gives the image no file: nothing is the same.
    ScopedEnv missing("QOREX_TEST_MODULE", "C:\\app\\Gone.exe");
    EXPECT_EQ(same(image, before), STATUS_NOT_SAME_DEVICE);
}

TEST_F(Mapping, StatusesAsWindowsErrors) {
    ToDosErrorFn toDos = Ntdll<ToDosErrorFn>("RtlNtStatusToDosError");
    ASSERT_NE(toDos, nullptr);
    struct Case {
        NTSTATUS status;
        ULONG err;
    } cases[] = {
        {STATUS_SUCCESS, ERROR_SUCCESS},
        {STATUS_OBJECT_NAME_COLLISION, ERROR_ALREADY_EXISTS},
        {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {STATUS_NOT_SAME_DEVICE, ERROR_NOT_SAME_DEVICE},
        {STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
        {STATUS_OBJECT_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
        {STATUS_SHARING_VIOLATION, ERROR_SHARING_VIOLATION},
        {STATUS_INVALID_OWNER, ERROR_INVALID_OWNER},
        {STATUS_INVALID_ADDRESS, ERROR_INVALID_ADDRESS},
        {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
        {(NTSTATUS)0xC0000999L, 317},  // no Windows error for it
    };
    for (const Case &c : cases) EXPECT_EQ(toDos(c.status), c.err) << std::hex << c.status;
}

}  // namespace
