// The container reader on a host file of any content at any offset: it must
// fail cleanly or unpack, and never write outside the destination folder.
#include <stdlib.h>

#include <filesystem>

#include "fuzz_support.h"
#include "pack/container.h"
#include "util/log.h"

// Every path under the machine root that the reader may have made: the host
// file, the destination folder and its contents, and the log.
static void CheckNothingOutside() {
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator(FuzzRoot()); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = it->path().string().substr(FuzzRoot().size());
        if (rel == "/c" || rel == "/c/in" || rel == "/c/in/host.bin" || rel == "/c/QorexLog" ||
            rel.rfind("/c/QorexLog/", 0) == 0 || rel == "/c/out" || rel.rfind("/c/out/", 0) == 0 ||
            rel == "/c/out/sub")
            continue;
        fprintf(stderr, "file outside the destination: %s\n", rel.c_str());
        abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The first two bytes choose the offset within the rest.
    DWORD dwOffset = 0;
    if (size >= 2) {
        dwOffset = (DWORD)(data[0] | (data[1] << 8));
        data += 2;
        size -= 2;
        if (size) dwOffset %= (DWORD)size + 1;
    }
    FuzzRemove("C:\\out");
    utl_CloseLog();  // the log folder is held from the first line on
    FuzzRemove("C:\\QorexLog");
    std::filesystem::create_directories(FuzzRoot() + "/c/out/sub");
    FuzzWrite("C:\\in\\host.bin", data, size);
    DWORD dwErr = 0;
    BOOL bOk = utl_FileUnpack("C:\\in", "host.bin", "C:\\out", &dwErr, dwOffset);
    if (bOk ? dwErr != 0 : (dwErr < 150 || dwErr > 166)) abort();
    CheckNothingOutside();
    utl_CloseLog();
    if (qx_test_open_handles() != 0) abort();
    return 0;
}
