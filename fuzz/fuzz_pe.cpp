// The PE version reader on any bytes: the resource walk, then the fixed file
// information of whatever block it finds.
#include <stdlib.h>

#include "platform/posix/pe.h"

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
    return 0;
}
