// The PE reader on any bytes: the resource walk, then the fixed file
// information of whatever block it finds; the headers and the signature's
// digest algorithm.
#include <stdlib.h>
#include <string.h>

#include "pe/pe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t offset = 0, length = 0;
    if (qx::pe_find_version(data, size, &offset, &length) == 0) {
        if (offset > size || length > size - offset) abort();
        const unsigned char *fixed = nullptr;
        size_t cbFixed = 0;
        if (qx::ver_fixed_info(data + offset, length, &fixed, &cbFixed) == 0 && fixed &&
            (fixed < data + offset || fixed + cbFixed > data + offset + length))
            abort();
    }
    // The block reader on its own, on the raw bytes.
    const unsigned char *fixed = nullptr;
    size_t cbFixed = 0;
    if (qx::ver_fixed_info(data, size, &fixed, &cbFixed) == 0 && fixed && (fixed < data || fixed + cbFixed > data + size))
        abort();
    // The headers and the certificate table: a signature digest read from
    // wherever the certificate directory points, and from the raw bytes.
    qx::PeHeaders h;
    char oid[128];
    if (qx::pe_read_headers(data, size, &h) == 0) {
        if (h.sections > size || h.dirs > size) abort();
        DWORD at = 0, len = 0;
        if (qx::pe_data_dir(data, size, h, 4, &at, &len) == 1 && at < size)
            qx::pe_signature_digest(data + at, len < size - at ? len : size - at, oid, sizeof oid);
    }
    if (!qx::pe_signature_digest(data, size, oid, sizeof oid) && !memchr(oid, 0, sizeof oid)) abort();
    return 0;
}
