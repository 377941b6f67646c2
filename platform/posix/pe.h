// Version resources of PE images, read from a byte buffer. Pure functions with
// no I/O, so that any input can be thrown at them (fuzzing, corrupt files).
#pragma once

#include <stddef.h>

#include "platform/winapi.h"

namespace qx {

// Finds the version resource of the PE image data[0..size): resource type
// RT_VERSION (16), its first name, its first language. On success stores the
// file offset and length of the resource data (the VS_VERSIONINFO block) and
// returns 0. Otherwise returns the Windows error number:
//   ERROR_BAD_EXE_FORMAT          not a PE image, or a header, table or offset
//                                 that lies outside the data;
//   ERROR_RESOURCE_TYPE_NOT_FOUND no resource section or no RT_VERSION entry;
//   ERROR_RESOURCE_DATA_NOT_FOUND an RT_VERSION entry without a name, language
//                                 or data.
// The resource tree is walked exactly three levels deep; no offset is trusted
// before it is checked against the data.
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

}  // namespace qx
