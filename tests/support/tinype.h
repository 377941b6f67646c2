// Small PE files laid out byte by byte for the file-version tests: DOS header,
// PE header, one section holding a resource tree (RT_VERSION, name 1,
// language 0x409) and a VS_VERSIONINFO block. The offsets of each part are
// returned so that tests can damage exactly one of them.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

struct TinyPeOptions {
    bool withResources = true;  // a resource directory at all
    bool withVersion = true;    // an RT_VERSION entry (else only an RT_ICON entry)
    bool pe32plus = false;      // 64-bit optional header
    bool withFixedInfo = true;  // the block carries a VS_FIXEDFILEINFO
    uint16_t major = 5, minor = 2, build = 456, revision = 7;
};

struct TinyPe {
    std::vector<unsigned char> bytes;
    size_t peHeader = 0;      // "PE\0\0"
    size_t optHeader = 0;     // optional header
    size_t resourceDir = 0;   // data directory entry 2 (RVA, size)
    size_t sectionTable = 0;  // the one section header
    size_t resources = 0;     // resource tree, file offset
    size_t typeEntry = 0;     // root entry for RT_VERSION
    size_t nameDir = 0;
    size_t langDir = 0;
    size_t dataEntry = 0;
    size_t block = 0;  // VS_VERSIONINFO
    size_t blockLength = 0;
    size_t fixedInfo = 0;  // VS_FIXEDFILEINFO inside the block

    std::string str() const { return std::string(bytes.begin(), bytes.end()); }
    void put16(size_t at, uint32_t v) {
        bytes[at] = (unsigned char)v;
        bytes[at + 1] = (unsigned char)(v >> 8);
    }
    void put32(size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    }
    uint32_t get32(size_t at) const {
        return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | ((uint32_t)bytes[at + 3] << 24);
    }
};

inline TinyPe MakeTinyPe(const TinyPeOptions &o = TinyPeOptions()) {
    const uint32_t kSectionRva = 0x1000, kRawAt = 0x200, kRawSize = 0x200;
    TinyPe pe;
    pe.bytes.assign(kRawAt + kRawSize, 0);
    pe.bytes[0] = 'M';
    pe.bytes[1] = 'Z';
    pe.peHeader = 0x40;
    pe.put32(0x3C, (uint32_t)pe.peHeader);
    memcpy(&pe.bytes[pe.peHeader], "PE\0\0", 4);
    size_t coff = pe.peHeader + 4;
    uint16_t optSize = o.pe32plus ? 240 : 224;
    pe.put16(coff, o.pe32plus ? 0x8664 : 0x14C);  // machine
    pe.put16(coff + 2, 1);                         // one section
    pe.put16(coff + 16, optSize);
    pe.put16(coff + 18, 0x0102);  // executable, 32-bit machine
    pe.optHeader = coff + 20;
    pe.put16(pe.optHeader, o.pe32plus ? 0x20B : 0x10B);
    size_t countAt = o.pe32plus ? 108 : 92;
    pe.put32(pe.optHeader + countAt, 16);  // NumberOfRvaAndSizes
    pe.resourceDir = pe.optHeader + countAt + 4 + 2 * 8;
    pe.sectionTable = pe.optHeader + optSize;
    memcpy(&pe.bytes[pe.sectionTable], ".rsrc", 5);
    pe.put32(pe.sectionTable + 12, kSectionRva);  // VirtualAddress
    pe.put32(pe.sectionTable + 16, kRawSize);     // SizeOfRawData
    pe.put32(pe.sectionTable + 20, kRawAt);       // PointerToRawData
    pe.put32(pe.sectionTable + 36, 0x40000040);   // initialised data, readable
    pe.resources = kRawAt;
    if (!o.withResources) {
        pe.put32(pe.sectionTable + 8, 0x10);  // VirtualSize
        return pe;
    }

    // Root directory with one ID entry, then the name and language levels.
    size_t r = pe.resources;
    pe.put16(r + 14, 1);
    pe.typeEntry = r + 0x10;
    pe.put32(pe.typeEntry, o.withVersion ? 16 : 3);
    pe.put32(pe.typeEntry + 4, 0x80000000u | 0x18);
    pe.nameDir = r + 0x18;
    pe.put16(pe.nameDir + 14, 1);
    pe.put32(pe.nameDir + 16, 1);
    pe.put32(pe.nameDir + 20, 0x80000000u | 0x30);
    pe.langDir = r + 0x30;
    pe.put16(pe.langDir + 14, 1);
    pe.put32(pe.langDir + 16, 0x409);
    pe.put32(pe.langDir + 20, 0x48);
    pe.dataEntry = r + 0x48;

    // VS_VERSIONINFO: header, key "VS_VERSION_INFO" in UTF-16, padding, value.
    pe.block = r + 0x58;
    const char *key = "VS_VERSION_INFO";
    size_t value = 6 + 2 * (strlen(key) + 1);
    value = (value + 3) & ~(size_t)3;
    uint16_t valueLen = o.withFixedInfo ? 52 : 0;
    pe.blockLength = value + valueLen;
    pe.put16(pe.block, (uint32_t)pe.blockLength);
    pe.put16(pe.block + 2, valueLen);
    for (size_t i = 0; key[i]; i++) pe.put16(pe.block + 6 + 2 * i, (unsigned char)key[i]);
    pe.fixedInfo = pe.block + value;
    if (o.withFixedInfo) {
        pe.put32(pe.fixedInfo, 0xFEEF04BDu);
        pe.put32(pe.fixedInfo + 4, 0x00010000u);
        pe.put32(pe.fixedInfo + 8, ((uint32_t)o.major << 16) | o.minor);
        pe.put32(pe.fixedInfo + 12, ((uint32_t)o.build << 16) | o.revision);
        // A different product version, so that a mix-up shows.
        pe.put32(pe.fixedInfo + 16, 0x00090008u);
        pe.put32(pe.fixedInfo + 20, 0x00070006u);
    }
    pe.put32(pe.dataEntry, kSectionRva + (uint32_t)(pe.block - pe.resources));
    pe.put32(pe.dataEntry + 4, (uint32_t)pe.blockLength);

    uint32_t used = (uint32_t)(pe.block + pe.blockLength - pe.resources);
    pe.put32(pe.sectionTable + 8, used);  // VirtualSize
    pe.put32(pe.resourceDir, kSectionRva);
    pe.put32(pe.resourceDir + 4, used);
    return pe;
}
