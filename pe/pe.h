// PE images read from a byte buffer: headers, resources, version resources and
// the certificate table. Pure functions with no I/O, so that any input can be
// thrown at them (fuzzing, corrupt files). The stand-in's file versions use
// them, and so does qorexkit on both systems.
#pragma once

#include <stddef.h>

#include "platform/winapi.h"

namespace qx {

// What the headers of a PE image say about it.
struct PeHeaders {
    WORD machine = 0;               // IMAGE_FILE_HEADER.Machine: 0x14C i386, 0x8664 x64
    WORD magic = 0;                 // 0x10B PE32, 0x20B PE32+
    WORD subsystem = 0;             // 2 Windows GUI, 3 Windows console
    size_t opt = 0;                 // file offset of the optional header
    WORD opt_size = 0;
    size_t sections = 0;            // file offset of the section table
    WORD nsections = 0;
    DWORD ndirs = 0;                // NumberOfRvaAndSizes
    size_t dirs = 0;                // file offset of the data directories
    unsigned long long image_end = 0;  // end of the headers and of the furthest section data in the file
};

// Reads the headers of the image data[0..size). 0 with *h filled, or
// ERROR_BAD_EXE_FORMAT: no MZ or PE signature, an optional header of unknown
// kind or too short for its directory count, a section table past the data.
DWORD pe_read_headers(const unsigned char *data, size_t size, PeHeaders *h);

// Data directory `index` of the image (its RVA, or for the certificate table,
// index 4, its file offset; and its size): 1 when the image has it, 0 when
// NumberOfRvaAndSizes leaves it out, -1 when the optional header is too short
// for an entry it counts.
int pe_data_dir(const unsigned char *data, size_t size, const PeHeaders &h, unsigned index, DWORD *va, DWORD *len);

// Finds a resource of type `type` and name `name` (the first name when 0), in
// its first language. On success stores the file offset and length of the
// resource data and returns 0. Otherwise returns the Windows error number:
//   ERROR_BAD_EXE_FORMAT          not a PE image, or a header, table or offset
//                                 that lies outside the data;
//   ERROR_RESOURCE_TYPE_NOT_FOUND no resource section or no entry of the type;
//   ERROR_RESOURCE_DATA_NOT_FOUND an entry of the type without that name, a
//                                 language or data.
// The resource tree is walked exactly three levels deep; no offset is trusted
// before it is checked against the data.
DWORD pe_find_resource(const unsigned char *data, size_t size, DWORD type, DWORD name, size_t *offset,
                       size_t *length);

// Finds the version resource of the PE image data[0..size): resource type
// RT_VERSION (16), its first name, its first language; the VS_VERSIONINFO
// block. Results as pe_find_resource's.
DWORD pe_find_version(const unsigned char *data, size_t size, size_t *offset, size_t *length);

// The fixed file information inside a VS_VERSIONINFO block of cbBlock bytes.
// 0 with *fixed (null when the block has no value) and *cbFixed set; otherwise
// ERROR_INVALID_DATA for a block that is too short, whose lengths disagree, whose
// key is not terminated, or whose value is not a VS_FIXEDFILEINFO.
DWORD ver_fixed_info(const unsigned char *block, size_t cbBlock, const unsigned char **fixed, size_t *cbFixed);

// Writes a VS_VERSIONINFO block (key, fixed file information, no children)
// carrying the version a.b.c.d into out[0..cbOut); returns its length, or the
// length needed when cbOut is too small (nothing written then).
size_t ver_make_block(WORD a, WORD b, WORD c, WORD d, unsigned char *out, size_t cbOut);

// The Authenticode signature in a certificate table (the bytes data directory 4
// points at): the first WIN_CERTIFICATE of type WIN_CERT_TYPE_PKCS_SIGNED_DATA,
// its PKCS#7 ContentInfo read as far as SignedData.digestAlgorithms, whose
// first algorithm's OID is written in dotted form into oid[0..cbOid) (at most
// 127 characters). Returns null on success, else what is wrong, in words.
const char *pe_signature_digest(const unsigned char *table, size_t size, char *oid, size_t cbOid);

// The usual name of a digest algorithm OID ("sha256"), or null when unknown.
const char *pe_digest_name(const char *oid);

}  // namespace qx
