// GetFileVersionInfoSizeA / GetFileVersionInfoA / VerQueryValueA of the stand-in.
#include <string.h>

#include <string>
#include <vector>

#include "qx_version.h"
#include "support/machine.h"
#include "support/tinype.h"

namespace {

class VersionApi : public MachineTest {};

TEST_F(VersionApi, ReadsTheBlockAndItsFixedInformation) {
    TinyPe pe = MakeTinyPe();
    WriteFile("C:\\app\\client.exe", pe.str());
    // Preset to 77, so the check below proves the call writes 0 into it.
    DWORD handle = 77;
    DWORD size = GetFileVersionInfoSizeA("C:\\app\\client.exe", &handle);
    ASSERT_EQ(size, pe.blockLength);
    EXPECT_EQ(handle, 0u);
    std::vector<unsigned char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA("C:\\app\\client.exe", 0, size, block.data()));
    // The block is the file's version resource copied byte for byte.
    EXPECT_EQ(memcmp(block.data(), &pe.bytes[pe.block], size), 0);
    VS_FIXEDFILEINFO *ffi = nullptr;
    UINT cb = 0;
    // The root query points into the caller's block at the fixed-information offset, rather than
    // at a separate copy.
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", (LPVOID *)&ffi, &cb));
    EXPECT_EQ(cb, (UINT)sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ((const unsigned char *)ffi, block.data() + (pe.fixedInfo - pe.block));
    EXPECT_EQ(ffi->dwSignature, 0xFEEF04BDu);
    // The most significant DWORD packs major and minor as major << 16 | minor, so 0x00050002 is
    // 5.2. The least significant packs build and revision, here 456 and 7.
    EXPECT_EQ(ffi->dwFileVersionMS, 0x00050002u);
    EXPECT_EQ(ffi->dwFileVersionLS, (456u << 16) | 7u);
}

TEST_F(VersionApi, SizeErrors) {
    TinyPeOptions noVersion;
    noVersion.withVersion = false;
    WriteFile("C:\\app\\plain.exe", MakeTinyPe(noVersion).str());
    WriteFile("C:\\app\\notes.txt", "hello");
    WriteFile("C:\\app\\empty.exe", "");
    MakeDir("C:\\app\\dir");
    struct Case {
        const char *path;
        DWORD err;
    } cases[] = {
        {"C:\\app\\plain.exe", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"C:\\app\\notes.txt", ERROR_BAD_EXE_FORMAT},
        {"C:\\app\\empty.exe", ERROR_BAD_EXE_FORMAT},
        {"C:\\app\\missing.exe", ERROR_FILE_NOT_FOUND},
        {"C:\\gone\\missing.exe", ERROR_PATH_NOT_FOUND},
        {"C:\\app\\dir", ERROR_ACCESS_DENIED},
        {"", ERROR_FILE_NOT_FOUND},
        {nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const Case &c : cases) {
        // Cleared first, so each expected code must come from the version calls themselves.
        SetLastError(0);
        // The size call and the data call fail the same way for each path. A PE without a version
        // resource gives a type error; text and empty files are not executables; a missing file
        // and a missing folder give different codes.
        EXPECT_EQ(GetFileVersionInfoSizeA(c.path, nullptr), 0u) << (c.path ? c.path : "(null)");
        EXPECT_EQ(GetLastError(), c.err) << (c.path ? c.path : "(null)");
        char buf[256];
        EXPECT_FALSE(GetFileVersionInfoA(c.path, 0, sizeof buf, buf));
        EXPECT_EQ(GetLastError(), c.err) << (c.path ? c.path : "(null)");
    }
}

TEST_F(VersionApi, ShortBufferStaysInsideItself) {
    TinyPe pe = MakeTinyPe();
    WriteFile("C:\\client.exe", pe.str());
    std::vector<unsigned char> small(50, 0xEE);
    // A buffer shorter than the block still succeeds; only 50 bytes are written.
    ASSERT_TRUE(GetFileVersionInfoA("C:\\client.exe", 0, 50, small.data()));
    // The first little-endian WORD of the copy holds the block's length, here cut to 50.
    EXPECT_EQ(small[0] | (small[1] << 8), 50);  // the block's length is cut to the buffer
    VS_FIXEDFILEINFO *ffi = nullptr;
    UINT cb = 0;
    // The cut block is refused with ERROR_INVALID_DATA, and nothing is read past the 50 bytes.
    EXPECT_FALSE(VerQueryValueA(small.data(), "\\", (LPVOID *)&ffi, &cb));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_DATA);
    char buf[8];
    // A zero length fails with ERROR_INVALID_PARAMETER, and a NULL buffer fails too.
    EXPECT_FALSE(GetFileVersionInfoA("C:\\client.exe", 0, 0, buf));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(GetFileVersionInfoA("C:\\client.exe", 0, 8, nullptr));
}

TEST_F(VersionApi, QueryArgumentsAndSubBlocks) {
    TinyPe pe = MakeTinyPe();
    // The block is taken straight from the image bytes, so no file is involved.
    std::vector<unsigned char> block(pe.bytes.begin() + pe.block, pe.bytes.begin() + pe.block + pe.blockLength);
    LPVOID p = nullptr;
    UINT cb = 0;
    // Only the root query is supported; string sub-blocks fail with ERROR_NOT_SUPPORTED.
    EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\FileVersion", &p, &cb));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(VerQueryValueA(nullptr, "\\", &p, &cb));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(VerQueryValueA(block.data(), "\\", nullptr, &cb));
    EXPECT_FALSE(VerQueryValueA(block.data(), "\\", &p, nullptr));

    // A block without a value: success and no data, as on Windows.
    TinyPeOptions o;
    o.withFixedInfo = false;
    TinyPe bare = MakeTinyPe(o);
    std::vector<unsigned char> b2(bare.bytes.begin() + bare.block, bare.bytes.begin() + bare.block + bare.blockLength);
    // Preset to 99, so the check proves the length is set to 0.
    cb = 99;
    EXPECT_TRUE(VerQueryValueA(b2.data(), "\\", &p, &cb));
    EXPECT_EQ(cb, 0u);
}

TEST_F(VersionApi, TheRunningProgramHasTheBuiltVersion) {
    char path[4096];
    ASSERT_GT(GetModuleFileNameA(NULL, path, sizeof path), 0u);
    DWORD size = GetFileVersionInfoSizeA(path, nullptr);
    ASSERT_GT(size, 0u);
    std::vector<unsigned char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, block.data()));
    VS_FIXEDFILEINFO *ffi = nullptr;
    UINT cb = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", (LPVOID *)&ffi, &cb));
    // The built version macros are packed the same way as the fixed information: high word then
    // low word.
    EXPECT_EQ(ffi->dwFileVersionMS, ((DWORD)QX_VERSION_MAJOR << 16) | QX_VERSION_MINOR);
    EXPECT_EQ(ffi->dwFileVersionLS, ((DWORD)QX_VERSION_BUILD << 16) | QX_VERSION_REVISION);
    // A copy of the program is just a file: not a PE image.
    WriteFile("C:\\copy", ReadFile(path));
    EXPECT_EQ(GetFileVersionInfoSizeA("C:\\copy", nullptr), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_EXE_FORMAT);
}

TEST_F(VersionApi, TheRunningProgramsOwnVersionResource) {
    // NULL and GetModuleHandleA(NULL) name the same module and yield the same resource handle.
    HRSRC res = FindResourceA(NULL, MAKEINTRESOURCEA(1), RT_VERSION);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(FindResourceA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(VS_VERSION_INFO), RT_VERSION), res);
    HGLOBAL loaded = LoadResource(NULL, res);
    ASSERT_NE(loaded, nullptr);
    const unsigned char *data = (const unsigned char *)LockResource(loaded);
    ASSERT_NE(data, nullptr);
    DWORD size = SizeofResource(GetModuleHandleA(NULL), res);
    // The same block that the version calls give for the program's file.
    char path[4096];
    ASSERT_GT(GetModuleFileNameA(NULL, path, sizeof path), 0u);
    // The resource size equals the size the version calls report for the program's file, and the
    // bytes match too.
    ASSERT_EQ(size, GetFileVersionInfoSizeA(path, nullptr));
    std::vector<unsigned char> fromFile(size);
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, fromFile.data()));
    EXPECT_EQ(memcmp(data, fromFile.data(), size), 0);
    std::vector<unsigned char> copy(data, data + size);
    VS_FIXEDFILEINFO *ffi = nullptr;
    UINT cb = 0;
    // The loaded data is copied into a buffer before it is queried.
    ASSERT_TRUE(VerQueryValueA(copy.data(), "\\", (LPVOID *)&ffi, &cb));
    EXPECT_EQ(cb, (UINT)sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(ffi->dwFileVersionMS, ((DWORD)QX_VERSION_MAJOR << 16) | QX_VERSION_MINOR);
    EXPECT_EQ(ffi->dwFileVersionLS, ((DWORD)QX_VERSION_BUILD << 16) | QX_VERSION_REVISION);
}

TEST_F(VersionApi, OtherResourcesAreNotFound) {
    struct Case {
        HMODULE module;
        LPCSTR name, type;
        DWORD err;
    } cases[] = {
        {GetModuleHandleA("kernel32.dll"), MAKEINTRESOURCEA(1), RT_VERSION, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {GetModuleHandleA("ntdll.dll"), MAKEINTRESOURCEA(1), RT_VERSION, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {NULL, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(3) /* RT_ICON */, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {NULL, MAKEINTRESOURCEA(1), "VERSION", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {NULL, MAKEINTRESOURCEA(2), RT_VERSION, ERROR_RESOURCE_NAME_NOT_FOUND},
        {NULL, "VS_VERSION_INFO", RT_VERSION, ERROR_RESOURCE_NAME_NOT_FOUND},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        SetLastError(0);
        EXPECT_EQ(FindResourceA(cases[i].module, cases[i].name, cases[i].type), nullptr) << i;
        EXPECT_EQ(GetLastError(), cases[i].err) << i;
    }
    int local = 0;
    // A pointer to a local int is not a resource handle, so both calls fail with
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(LoadResource(NULL, (HRSRC)&local), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(SizeofResource(NULL, (HRSRC)&local), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    // Each armed failure hits only the next call of that name; the lookup just after it succeeds.
    qx_test_fail("FindResourceA", 1, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(FindResourceA(NULL, MAKEINTRESOURCEA(1), RT_VERSION), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
    HRSRC res = FindResourceA(NULL, MAKEINTRESOURCEA(1), RT_VERSION);
    ASSERT_NE(res, nullptr);
    qx_test_fail("LoadResource", 1, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(LoadResource(NULL, res), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
    // A resource handle from the program cannot be loaded through another module's handle.
    EXPECT_EQ(LoadResource(GetModuleHandleA("kernel32.dll"), res), nullptr);  // not that module's
}

TEST_F(VersionApi, FailuresOnDemand) {
    WriteFile("C:\\client.exe", MakeTinyPe().str());
    // Only this one call fails; the next size query works again.
    qx_test_fail("GetFileVersionInfoSizeA", 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetFileVersionInfoSizeA("C:\\client.exe", nullptr), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_GT(GetFileVersionInfoSizeA("C:\\client.exe", nullptr), 0u);
}

}  // namespace
