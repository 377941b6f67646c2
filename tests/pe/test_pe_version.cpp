// The PE version-resource parser and the VS_VERSIONINFO reader, on laid-out
// and damaged images.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "pe/pe.h"
#include "support/tinype.h"

namespace {

DWORD Find(const std::vector<unsigned char> &bytes, size_t *off, size_t *len) {
    // An exact-size copy, so that a read past the end is a read past the allocation.
    std::vector<unsigned char> copy(bytes);
    return qx::pe_find_version(copy.empty() ? nullptr : copy.data(), copy.size(), off, len);
}

TEST(PeFindVersion, FindsTheVersionBlock) {
    for (bool plus : {false, true}) {
        TinyPeOptions o;
        o.pe32plus = plus;
        TinyPe pe = MakeTinyPe(o);
        size_t off = 0, len = 0;
        EXPECT_EQ(Find(pe.bytes, &off, &len), 0u) << "pe32plus " << plus;
        EXPECT_EQ(off, pe.block);
        EXPECT_EQ(len, pe.blockLength);
    }
}

struct Damage {
    const char *what;
    std::function<void(TinyPe &)> apply;
    DWORD expected;
};

TEST(PeFindVersion, DamagedImagesFailWithTheirError) {
    const DWORD kBad = ERROR_BAD_EXE_FORMAT, kNoType = ERROR_RESOURCE_TYPE_NOT_FOUND,
                kNoData = ERROR_RESOURCE_DATA_NOT_FOUND;
    const Damage cases[] = {
        {"no MZ", [](TinyPe &p) { p.bytes[0] = 'Z'; }, kBad},
        {"PE header offset past the end", [](TinyPe &p) { p.put32(0x3C, 0xFFFFFFF0u); }, kBad},
        {"PE header cut by the end", [](TinyPe &p) { p.put32(0x3C, (uint32_t)p.bytes.size() - 10); }, kBad},
        {"PE signature", [](TinyPe &p) { p.bytes[p.peHeader + 1] = 'X'; }, kBad},
        {"optional header past the end", [](TinyPe &p) { p.put16(p.peHeader + 20, 0xFFFF); }, kBad},
        {"optional header too small", [](TinyPe &p) { p.put16(p.peHeader + 20, 1); }, kBad},
        {"unknown optional header", [](TinyPe &p) { p.put16(p.optHeader, 0x107); }, kBad},
        {"no room for the directory count", [](TinyPe &p) { p.put16(p.peHeader + 20, 90); }, kBad},
        {"no room for the resource directory", [](TinyPe &p) { p.put16(p.peHeader + 20, 100); }, kBad},
        {"fewer than three data directories", [](TinyPe &p) { p.put32(p.resourceDir - 20, 2); }, kNoType},
        {"no resource directory", [](TinyPe &p) { p.put32(p.resourceDir, 0); }, kNoType},
        {"resource directory of size 0", [](TinyPe &p) { p.put32(p.resourceDir + 4, 0); }, kNoType},
        {"section table past the end", [](TinyPe &p) { p.put16(p.peHeader + 6, 0xFFFF); }, kBad},
        {"resources outside every section", [](TinyPe &p) { p.put32(p.resourceDir, 0x5000); }, kBad},
        {"section data past the end", [](TinyPe &p) { p.put32(p.sectionTable + 20, 0x7FFFFFF0u); }, kBad},
        {"root entry count past the area", [](TinyPe &p) { p.put16(p.resources + 14, 0xFFFF); }, kBad},
        {"no RT_VERSION entry", [](TinyPe &p) { p.put32(p.typeEntry, 3); }, kNoType},
        {"RT_VERSION as a named entry", [](TinyPe &p) { p.put32(p.typeEntry, 0x80000010u); }, kNoType},
        {"RT_VERSION entry is data", [](TinyPe &p) { p.put32(p.typeEntry + 4, 0x18); }, kBad},
        {"name level past the area", [](TinyPe &p) { p.put32(p.typeEntry + 4, 0xFFFFFFF0u); }, kBad},
        {"name level empty", [](TinyPe &p) { p.put16(p.nameDir + 14, 0); }, kNoData},
        {"name entry is data", [](TinyPe &p) { p.put32(p.nameDir + 20, 0x48); }, kBad},
        {"language level empty", [](TinyPe &p) { p.put16(p.langDir + 14, 0); }, kNoData},
        {"language entry is a directory (loop to the root)",
         [](TinyPe &p) { p.put32(p.langDir + 20, 0x80000000u); }, kBad},
        {"name entry loops to the root", [](TinyPe &p) { p.put32(p.nameDir + 20, 0x80000000u); }, kBad},
        {"data entry past the area", [](TinyPe &p) { p.put32(p.langDir + 20, 0x1FC); }, kBad},
        {"data of size 0", [](TinyPe &p) { p.put32(p.dataEntry + 4, 0); }, kNoData},
        {"data longer than the section", [](TinyPe &p) { p.put32(p.dataEntry + 4, 0x1000); }, kBad},
        {"data size near 4 GiB", [](TinyPe &p) { p.put32(p.dataEntry + 4, 0xFFFFFFFFu); }, kBad},
        {"data outside every section", [](TinyPe &p) { p.put32(p.dataEntry, 0x9000); }, kBad},
        {"data past the section's virtual size", [](TinyPe &p) { p.put32(p.sectionTable + 8, 0x60); }, kBad},
    };
    for (const Damage &c : cases) {
        TinyPe pe = MakeTinyPe();
        c.apply(pe);
        size_t off = 0xAB, len = 0xCD;
        EXPECT_EQ(Find(pe.bytes, &off, &len), c.expected) << c.what;
        EXPECT_EQ(off, 0xABu) << c.what << ": outputs written on failure";
        EXPECT_EQ(len, 0xCDu) << c.what;
    }
}

TEST(PeFindVersion, ImagesWithoutVersionResource) {
    TinyPeOptions none;
    none.withResources = false;
    TinyPeOptions icon;
    icon.withVersion = false;
    size_t off, len;
    EXPECT_EQ(Find(MakeTinyPe(none).bytes, &off, &len), (DWORD)ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_EQ(Find(MakeTinyPe(icon).bytes, &off, &len), (DWORD)ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_EQ(qx::pe_find_version(nullptr, 0, &off, &len), (DWORD)ERROR_BAD_EXE_FORMAT);
    const unsigned char text[] = "just some text, long enough to be looked at as a DOS header........";
    EXPECT_EQ(qx::pe_find_version(text, sizeof text, &off, &len), (DWORD)ERROR_BAD_EXE_FORMAT);
}

TEST(PeFindVersion, VirtualSizeZeroMeansTheRawSize) {
    TinyPe pe = MakeTinyPe();
    pe.put32(pe.sectionTable + 8, 0);
    size_t off = 0, len = 0;
    EXPECT_EQ(Find(pe.bytes, &off, &len), 0u);
    EXPECT_EQ(off, pe.block);
}

TEST(PeFindVersion, EveryTruncationFailsUntilTheBlockIsWhole) {
    TinyPe pe = MakeTinyPe();
    for (size_t cut = 0; cut < pe.bytes.size(); cut++) {
        std::vector<unsigned char> part(pe.bytes.begin(), pe.bytes.begin() + cut);
        size_t off = 0, len = 0;
        DWORD err = Find(part, &off, &len);
        if (cut < pe.block + pe.blockLength) {
            EXPECT_NE(err, 0u) << "cut at " << cut;
        } else {
            ASSERT_EQ(err, 0u) << "cut at " << cut;
            EXPECT_EQ(off, pe.block);
        }
    }
}

TEST(PeFindVersion, RandomDamageStaysInsideTheImage) {
    TinyPe base = MakeTinyPe();
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    int found = 0;
    for (int i = 0; i < 3000; i++) {
        std::vector<unsigned char> bytes = base.bytes;
        int flips = 1 + next() % 4;
        for (int f = 0; f < flips; f++) {
            // Mostly the headers and the resource tree, where the offsets are.
            size_t at = next() % 2 ? next() % 0x180 : base.resources + next() % 0x60;
            bytes[at] = (unsigned char)next();
        }
        size_t off = 0, len = 0;
        if (Find(bytes, &off, &len) == 0) {
            found++;
            ASSERT_LE(off, bytes.size());
            ASSERT_LE(len, bytes.size() - off);
            const unsigned char *fixed = nullptr;
            size_t cb = 0;
            qx::ver_fixed_info(bytes.data() + off, len, &fixed, &cb);
            if (fixed) {
                ASSERT_LE(fixed + cb, bytes.data() + bytes.size());
            }
        }
    }
    EXPECT_GT(found, 0) << "no damaged image kept its version: the damage is too coarse to tell anything";
}

// ---- VS_VERSIONINFO ---------------------------------------------------------

std::vector<unsigned char> Block(const TinyPe &pe) {
    return std::vector<unsigned char>(pe.bytes.begin() + pe.block, pe.bytes.begin() + pe.block + pe.blockLength);
}

TEST(VerFixedInfo, FindsTheFixedFileInformation) {
    TinyPe pe = MakeTinyPe();
    std::vector<unsigned char> b = Block(pe);
    const unsigned char *fixed = nullptr;
    size_t cb = 0;
    ASSERT_EQ(qx::ver_fixed_info(b.data(), b.size(), &fixed, &cb), 0u);
    EXPECT_EQ(fixed, b.data() + (pe.fixedInfo - pe.block));
    EXPECT_EQ(cb, 52u);
    VS_FIXEDFILEINFO ffi;
    memcpy(&ffi, fixed, sizeof ffi);
    EXPECT_EQ(ffi.dwFileVersionMS, 0x00050002u);
    EXPECT_EQ(ffi.dwFileVersionLS, (456u << 16) | 7u);
}

TEST(VerFixedInfo, BlockWithoutValueHasNoData) {
    TinyPeOptions o;
    o.withFixedInfo = false;
    std::vector<unsigned char> b = Block(MakeTinyPe(o));
    const unsigned char *fixed = b.data();
    size_t cb = 99;
    ASSERT_EQ(qx::ver_fixed_info(b.data(), b.size(), &fixed, &cb), 0u);
    EXPECT_EQ(fixed, nullptr);
    EXPECT_EQ(cb, 0u);
}

TEST(VerFixedInfo, BadBlocksAreInvalidData) {
    struct Case {
        const char *what;
        std::function<void(std::vector<unsigned char> &, size_t *)> apply;
    };
    auto put16 = [](std::vector<unsigned char> &b, size_t at, unsigned v) {
        b[at] = (unsigned char)v;
        b[at + 1] = (unsigned char)(v >> 8);
    };
    const Case cases[] = {
        {"shorter than its header", [](std::vector<unsigned char> &, size_t *cb) { *cb = 5; }},
        {"length above the buffer", [&](std::vector<unsigned char> &b, size_t *) { put16(b, 0, 200); }},
        {"length below the header", [&](std::vector<unsigned char> &b, size_t *) { put16(b, 0, 4); }},
        {"key without terminator",
         [&](std::vector<unsigned char> &b, size_t *) {
             put16(b, 0, 36);
             put16(b, 2, 0);
         }},
        {"value shorter than VS_FIXEDFILEINFO", [&](std::vector<unsigned char> &b, size_t *) { put16(b, 2, 20); }},
        {"value past the block", [&](std::vector<unsigned char> &b, size_t *) { put16(b, 2, 60); }},
        {"wrong signature", [](std::vector<unsigned char> &b, size_t *) { b[40] ^= 1; }},
    };
    for (const Case &c : cases) {
        std::vector<unsigned char> b = Block(MakeTinyPe());
        size_t cb = b.size();
        c.apply(b, &cb);
        std::vector<unsigned char> exact(b.begin(), b.begin() + cb);
        const unsigned char *fixed = nullptr;
        size_t cbFixed = 0;
        EXPECT_EQ(qx::ver_fixed_info(exact.data(), exact.size(), &fixed, &cbFixed), (DWORD)ERROR_INVALID_DATA)
            << c.what;
    }
    const unsigned char *fixed;
    size_t cbFixed;
    EXPECT_EQ(qx::ver_fixed_info(nullptr, 0, &fixed, &cbFixed), (DWORD)ERROR_INVALID_DATA);
}

TEST(VerMakeBlock, RoundTripsAndRefusesASmallBuffer) {
    unsigned char buf[128];
    size_t n = qx::ver_make_block(1, 2, 3, 4, buf, sizeof buf);
    ASSERT_EQ(n, 92u);
    const unsigned char *fixed = nullptr;
    size_t cb = 0;
    ASSERT_EQ(qx::ver_fixed_info(buf, n, &fixed, &cb), 0u);
    VS_FIXEDFILEINFO ffi;
    memcpy(&ffi, fixed, sizeof ffi);
    EXPECT_EQ(ffi.dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(ffi.dwFileVersionLS, 0x00030004u);

    unsigned char small[91];
    memset(small, 0x5A, sizeof small);
    EXPECT_EQ(qx::ver_make_block(1, 2, 3, 4, small, sizeof small), 92u);
    for (unsigned char c : small) ASSERT_EQ(c, 0x5A);
}

}  // namespace

// The headers as the launcher check reads them, and a resource by type and name.
TEST(PeHeaders, MachineSubsystemAndImageEnd) {
    TinyPe pe = MakeTinyPe();
    pe.put16(pe.optHeader + 68, 2);     // Windows GUI
    pe.put32(pe.optHeader + 60, 0x200);  // SizeOfHeaders
    qx::PeHeaders h;
    ASSERT_EQ(qx::pe_read_headers(pe.bytes.data(), pe.bytes.size(), &h), 0u);
    EXPECT_EQ(h.machine, 0x14C);
    EXPECT_EQ(h.magic, 0x10B);
    EXPECT_EQ(h.subsystem, 2);
    EXPECT_EQ(h.image_end, 0x400u);  // the one section's raw data ends there
    DWORD va = 1, len = 1;
    EXPECT_EQ(qx::pe_data_dir(pe.bytes.data(), pe.bytes.size(), h, 4, &va, &len), 1);
    EXPECT_EQ(va, 0u);
    EXPECT_EQ(len, 0u);
    pe.put32(pe.resourceDir - 20, 3);  // NumberOfRvaAndSizes: the certificate table left out
    ASSERT_EQ(qx::pe_read_headers(pe.bytes.data(), pe.bytes.size(), &h), 0u);
    EXPECT_EQ(qx::pe_data_dir(pe.bytes.data(), pe.bytes.size(), h, 4, &va, &len), 0);
    pe.put32(pe.resourceDir - 20, 40);  // more entries than the optional header holds
    ASSERT_EQ(qx::pe_read_headers(pe.bytes.data(), pe.bytes.size(), &h), 0u);
    EXPECT_EQ(qx::pe_data_dir(pe.bytes.data(), pe.bytes.size(), h, 20, &va, &len), -1);
}

TEST(PeFindResource, ByName) {
    TinyPe pe = MakeTinyPe();
    size_t off = 0, len = 0;
    EXPECT_EQ(qx::pe_find_resource(pe.bytes.data(), pe.bytes.size(), 16, 1, &off, &len), 0u);
    EXPECT_EQ(off, pe.block);
    EXPECT_EQ(qx::pe_find_resource(pe.bytes.data(), pe.bytes.size(), 16, 2, &off, &len),
              (DWORD)ERROR_RESOURCE_DATA_NOT_FOUND);
    EXPECT_EQ(qx::pe_find_resource(pe.bytes.data(), pe.bytes.size(), 24, 1, &off, &len),
              (DWORD)ERROR_RESOURCE_TYPE_NOT_FOUND);
}
