// The stand-in's .reg reader on any file, through the registry calls and the
// launcher's readers.
#include <stdlib.h>

#include "fuzz_support.h"
#include "util/sysquery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzRoot();
    FILE *f = fopen((FuzzRoot() + "/registry.reg").c_str(), "wb");
    if (!f) abort();
    if (size) fwrite(data, 1, size, f);
    fclose(f);
    static const char *const kKeys[] = {"SOFTWARE\\Qorex", "SOFTWARE\\K7V\\Qorex", "SOFTWARE\\a", "a", ""};
    static const char *const kValues[] = {"Uninstall", "UninstallPwd", "DisplayVersion", "", "a"};
    for (const char *key : kKeys) {
        for (const char *value : kValues) {
            DWORD dw = 0;
            char sz[128];
            utl_ReadRegDword(HKEY_LOCAL_MACHINE, key, value, &dw);
            utl_ReadRegString(HKEY_LOCAL_MACHINE, key, value, sz, sizeof sz);
            utl_ReadRegString(HKEY_LOCAL_MACHINE, key, value, sz, 1);
        }
    }
    if (qx_test_open_handles() != 0) abort();
    return 0;
}
