// PE images read from a byte buffer: headers, resources, version resources (see pe.h).
#include "pe/pe.h"

#include <string.h>

namespace qx {
namespace {

const DWORD kRtVersion = 16;
const DWORD kFfiSignature = 0xFEEF04BDu;
const size_t kFixedInfoSize = 52;  // VS_FIXEDFILEINFO
const size_t kSectionSize = 40;    // IMAGE_SECTION_HEADER
const size_t kDirSize = 16;        // IMAGE_RESOURCE_DIRECTORY
const size_t kDirEntrySize = 8;    // IMAGE_RESOURCE_DIRECTORY_ENTRY
const size_t kDataEntrySize = 16;  // IMAGE_RESOURCE_DATA_ENTRY
const DWORD kHighBit = 0x80000000u;

// Little-endian reads that fail instead of reading past the end.
bool rd16(const unsigned char *d, size_t size, unsigned long long off, WORD *v) {
    // off is checked against size before size - off is formed, so the subtraction cannot wrap;
    // taking off as 64-bit lets callers pass sums such as base + index * 40 without them wrapping
    // first.
    if (off > size || size - off < 2) return false;
    *v = (WORD)(d[off] | (d[off + 1] << 8));
    return true;
}

bool rd32(const unsigned char *d, size_t size, unsigned long long off, DWORD *v) {
    if (off > size || size - off < 4) return false;
    *v = (DWORD)d[off] | ((DWORD)d[off + 1] << 8) | ((DWORD)d[off + 2] << 16) | ((DWORD)d[off + 3] << 24);
    return true;
}

struct Image {
    const unsigned char *d;
    size_t size;
    size_t sections;  // file offset of the section table
    WORD nsections;
};

// File offset of an RVA inside some section's raw data, and how many bytes of
// that section follow it in the file.
bool rva_to_offset(const Image &im, DWORD rva, size_t *off, size_t *avail) {
    // The first section whose span holds the RVA decides the result: once it matches, a bad file
    // pointer fails the lookup rather than letting a later section be tried.
    for (WORD i = 0; i < im.nsections; i++) {
        unsigned long long sec = im.sections + (unsigned long long)i * kSectionSize;
        DWORD vsize = 0, va = 0, raw = 0, ptr = 0;
        if (!rd32(im.d, im.size, sec + 8, &vsize) || !rd32(im.d, im.size, sec + 12, &va) ||
            !rd32(im.d, im.size, sec + 16, &raw) || !rd32(im.d, im.size, sec + 20, &ptr))
            return false;
        // Bytes past the virtual size are not part of the loaded section.
        DWORD span = (vsize != 0 && vsize < raw) ? vsize : raw;
        // A span of 0 matches no RVA; rva - va is only formed once rva >= va.
        if (rva < va || rva - va >= span) continue;
        unsigned long long at = (unsigned long long)ptr + (rva - va);
        if (at >= im.size) return false;
        unsigned long long left = (unsigned long long)span - (rva - va);
        // The count is cut to what the file really holds, e.g. span 0x1000, RVA 0x200 into it, but
        // only 0x300 bytes of file after that point: avail is 0x300.
        if (left > im.size - at) left = im.size - at;
        *off = (size_t)at;
        *avail = (size_t)left;
        return true;
    }
    return false;
}

// The entries of the resource directory at `dir` (relative to the resource
// area area[0..cbArea)): first entry offset and count.
bool dir_entries(const unsigned char *area, size_t cbArea, DWORD dir, size_t *first, size_t *count) {
    // NumberOfNamedEntries and NumberOfIdEntries sit at offsets 12 and 14 of the 16-byte directory
    // header; the entries follow it, named ones first.
    WORD named = 0, ids = 0;
    if (!rd16(area, cbArea, (unsigned long long)dir + 12, &named) ||
        !rd16(area, cbArea, (unsigned long long)dir + 14, &ids))
        return false;
    unsigned long long start = (unsigned long long)dir + kDirSize;
    unsigned long long n = (unsigned long long)named + ids;
    // Dividing the room left by 8 instead of multiplying the count avoids overflow, e.g. 100 bytes
    // after the header hold 12 entries, so a count of 13 fails.
    if (start > cbArea || (cbArea - start) / kDirEntrySize < n) return false;
    *first = (size_t)start;
    *count = (size_t)n;
    return true;
}

}  // namespace

DWORD pe_read_headers(const unsigned char *data, size_t size, PeHeaders *h) {
    // At least 64 bytes means the e_lfanew read at 0x3C always succeeds, so its result is not
    // checked.
    if (!data || size < 64 || data[0] != 'M' || data[1] != 'Z') return ERROR_BAD_EXE_FORMAT;
    DWORD lfanew = 0;
    rd32(data, size, 0x3C, &lfanew);
    unsigned long long pe = lfanew;
    // 24 bytes cover the 4-byte signature and the 20-byte COFF header, so the unchecked machine,
    // section count and optional header size reads below are in range.
    if (pe + 24 > size || memcmp(data + pe, "PE\0\0", 4) != 0) return ERROR_BAD_EXE_FORMAT;

    PeHeaders r;
    unsigned long long coff = pe + 4;
    rd16(data, size, coff, &r.machine);
    rd16(data, size, coff + 2, &r.nsections);
    rd16(data, size, coff + 16, &r.opt_size);
    unsigned long long opt = coff + 20;
    // The whole declared optional header must lie in the data; every later read inside it then
    // succeeds as long as it stays under opt_size.
    if (opt + r.opt_size > size || !rd16(data, size, opt, &r.magic) || r.opt_size < 2) return ERROR_BAD_EXE_FORMAT;

    // Offsets of NumberOfRvaAndSizes and of the data directories.
    unsigned count_at, dirs_at;
    if (r.magic == 0x10b) {
        count_at = 92;
        dirs_at = 96;
    } else if (r.magic == 0x20b) {
        count_at = 108;
        dirs_at = 112;
    } else {
        return ERROR_BAD_EXE_FORMAT;
    }
    // The optional header must reach NumberOfRvaAndSizes; that also covers Subsystem at 68 and
    // SizeOfHeaders at 60, which share their offsets in both kinds.
    if (r.opt_size < count_at + 4) return ERROR_BAD_EXE_FORMAT;
    rd32(data, size, opt + count_at, &r.ndirs);
    rd16(data, size, opt + 68, &r.subsystem);
    r.opt = (size_t)opt;
    r.dirs = (size_t)(opt + dirs_at);
    r.sections = (size_t)(opt + r.opt_size);
    // The full section table must be inside the data, which is what lets rva_to_offset and the
    // loop below read section fields freely.
    if (r.sections + (unsigned long long)r.nsections * kSectionSize > size) return ERROR_BAD_EXE_FORMAT;

    DWORD headers_size = 0;
    rd32(data, size, opt + 60, &headers_size);
    r.image_end = headers_size;
    for (WORD i = 0; i < r.nsections; i++) {
        DWORD raw = 0, ptr = 0;
        rd32(data, size, r.sections + (unsigned long long)i * kSectionSize + 16, &raw);
        rd32(data, size, r.sections + (unsigned long long)i * kSectionSize + 20, &ptr);
        // Sections without raw data add nothing; the sum is 64-bit, so a large pointer plus size
        // cannot wrap.
        if (raw != 0 && (unsigned long long)ptr + raw > r.image_end) r.image_end = (unsigned long long)ptr + raw;
    }
    *h = r;
    return 0;
}

int pe_data_dir(const unsigned char *data, size_t size, const PeHeaders &h, unsigned index, DWORD *va, DWORD *len) {
    // An index beyond NumberOfRvaAndSizes is absent, not an error.
    if (index >= h.ndirs) return 0;
    // The entry must also fit inside the declared optional header, not merely inside the data.
    if (h.dirs + (index + 1ull) * 8 > h.opt + h.opt_size) return -1;
    if (!rd32(data, size, h.dirs + index * 8ull, va) || !rd32(data, size, h.dirs + index * 8ull + 4, len)) return -1;
    return 1;
}

DWORD pe_find_resource(const unsigned char *data, size_t size, DWORD type, DWORD name, size_t *offset,
                       size_t *length) {
    PeHeaders h;
    if (DWORD err = pe_read_headers(data, size, &h)) return err;
    DWORD res_rva = 0, res_size = 0;
    // Directory 2 is the resource table.
    int dir = pe_data_dir(data, size, h, 2, &res_rva, &res_size);
    if (dir == 0) return ERROR_RESOURCE_TYPE_NOT_FOUND;  // no resource directory at all
    if (dir < 0) return ERROR_BAD_EXE_FORMAT;
    if (res_rva == 0 || res_size == 0) return ERROR_RESOURCE_TYPE_NOT_FOUND;

    Image im = {data, size, h.sections, h.nsections};
    size_t res_off, res_avail;
    // The resource area is the rest of the section holding it, clamped to the file; all tree
    // offsets below are relative to that area and bounded by cb_area.
    if (!rva_to_offset(im, res_rva, &res_off, &res_avail)) return ERROR_BAD_EXE_FORMAT;
    const unsigned char *area = data + res_off;
    size_t cb_area = res_avail;

    // Level 1: the type.
    size_t first, count;
    if (!dir_entries(area, cb_area, 0, &first, &count)) return ERROR_BAD_EXE_FORMAT;
    DWORD target = 0;
    bool found = false;
    for (size_t i = 0; i < count && !found; i++) {
        DWORD id = 0, to = 0;
        // These reads cannot fail: dir_entries already checked that count entries fit in the area.
        rd32(area, cb_area, first + i * kDirEntrySize, &id);
        rd32(area, cb_area, first + i * kDirEntrySize + 4, &to);
        // Types given by name (high bit set) are skipped; only a numeric ID equal to type matches.
        if (id & kHighBit || id != type) continue;
        // A type entry must point to a subdirectory (high bit set); pointing straight at data is
        // malformed.
        if (!(to & kHighBit)) return ERROR_BAD_EXE_FORMAT;
        target = to & ~kHighBit;
        found = true;
    }
    if (!found) return ERROR_RESOURCE_TYPE_NOT_FOUND;

    // Level 2: the name asked for (or the first); level 3: its first language,
    // which must be data.
    for (int level = 2; level <= 3; level++) {
        if (!dir_entries(area, cb_area, target, &first, &count)) return ERROR_BAD_EXE_FORMAT;
        if (count == 0) return ERROR_RESOURCE_DATA_NOT_FOUND;
        size_t pick = 0;
        // With name 0 the first entry, pick 0, is taken, whatever its ID.
        if (level == 2 && name != 0) {
            for (pick = 0; pick < count; pick++) {
                DWORD id = 0;
                rd32(area, cb_area, first + pick * kDirEntrySize, &id);
                if (id == name) break;
            }
            if (pick == count) return ERROR_RESOURCE_DATA_NOT_FOUND;
        }
        DWORD to = 0;
        rd32(area, cb_area, first + pick * kDirEntrySize + 4, &to);
        bool is_dir = (to & kHighBit) != 0;
        // The name level must lead to a directory and the language level to a data entry; either
        // the other way round is malformed.
        if (is_dir != (level == 2)) return ERROR_BAD_EXE_FORMAT;
        target = to & ~kHighBit;
    }

    DWORD data_rva = 0, data_size = 0;
    // The 16-byte data entry must fit in the area; its first two fields are the data's RVA and
    // size.
    if ((unsigned long long)target + kDataEntrySize > cb_area) return ERROR_BAD_EXE_FORMAT;
    rd32(area, cb_area, target, &data_rva);
    rd32(area, cb_area, (unsigned long long)target + 4, &data_size);
    if (data_size == 0) return ERROR_RESOURCE_DATA_NOT_FOUND;
    size_t data_off, data_avail;
    // The data RVA is mapped through the sections again, so it may lie outside the resource area,
    // but all data_size bytes must be in that section's file bytes.
    if (!rva_to_offset(im, data_rva, &data_off, &data_avail) || data_size > data_avail) return ERROR_BAD_EXE_FORMAT;
    *offset = data_off;
    *length = data_size;
    return 0;
}

DWORD pe_find_version(const unsigned char *data, size_t size, size_t *offset, size_t *length) {
    return pe_find_resource(data, size, kRtVersion, 0, offset, length);
}

DWORD ver_fixed_info(const unsigned char *block, size_t cbBlock, const unsigned char **fixed, size_t *cbFixed) {
    WORD total = 0, value_len = 0;
    // The block header is wLength, wValueLength, wType, six bytes in all.
    if (!block || !rd16(block, cbBlock, 0, &total) || !rd16(block, cbBlock, 2, &value_len)) return ERROR_INVALID_DATA;
    // From here every read is bounded by total, not cbBlock, so the key scan and value stay inside
    // the block's own length.
    if (total < 6 || total > cbBlock) return ERROR_INVALID_DATA;
    // The key "VS_VERSION_INFO" in UTF-16, then padding to a 32-bit boundary.
    size_t pos = 6;
    for (;;) {
        WORD ch = 0;
        if (!rd16(block, total, pos, &ch)) return ERROR_INVALID_DATA;
        pos += 2;
        if (ch == 0) break;
    }
    // The value starts at the next 4-byte boundary after the key's terminator, e.g. pos 38 after
    // "VS_VERSION_INFO" rounds up to 40.
    size_t value = (pos + 3) & ~(size_t)3;
    if (value_len == 0) {
        *fixed = nullptr;
        *cbFixed = 0;
        return 0;
    }
    // The value must fit in the block and be at least a full 52-byte VS_FIXEDFILEINFO, whose first
    // field is the signature.
    if (value > total || total - value < value_len || value_len < kFixedInfoSize) return ERROR_INVALID_DATA;
    DWORD sig = 0;
    rd32(block, total, value, &sig);
    if (sig != kFfiSignature) return ERROR_INVALID_DATA;
    *fixed = block + value;
    *cbFixed = value_len;
    return 0;
}

size_t ver_make_block(WORD a, WORD b, WORD c, WORD d, unsigned char *out, size_t cbOut) {
    static const char kKey[] = "VS_VERSION_INFO";
    const size_t value = 40;  // 6-byte header + 16 UTF-16 characters + 2 bytes of padding
    const size_t total = value + kFixedInfoSize;
    // When out is null or too small, the needed 92 bytes are returned and nothing is written.
    if (!out || cbOut < total) return total;
    // Zeroing first supplies the key's terminator, the padding and every field not set below.
    memset(out, 0, total);
    auto put16 = [&](size_t at, WORD v) {
        out[at] = (unsigned char)v;
        out[at + 1] = (unsigned char)(v >> 8);
    };
    auto put32 = [&](size_t at, DWORD v) {
        put16(at, (WORD)v);
        put16(at + 2, (WORD)(v >> 16));
    };
    put16(0, (WORD)total);
    put16(2, (WORD)kFixedInfoSize);
    put16(4, 0);  // binary value
    for (size_t i = 0; kKey[i]; i++) put16(6 + 2 * i, (WORD)kKey[i]);
    put32(value + 0, kFfiSignature);
    put32(value + 4, 0x00010000u);                      // structure version 1.0
    put32(value + 8, ((DWORD)a << 16) | b);             // file version
    put32(value + 12, ((DWORD)c << 16) | d);
    put32(value + 16, ((DWORD)a << 16) | b);            // product version
    put32(value + 20, ((DWORD)c << 16) | d);
    put32(value + 24, 0x3Fu);                           // flags mask
    put32(value + 36, 0x00040004u);                     // VOS_NT_WINDOWS32
    put32(value + 40, 1);                               // VFT_APP
    return total;
}

}  // namespace qx
