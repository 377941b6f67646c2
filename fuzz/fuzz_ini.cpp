// The stand-in's ini reader on any file, with the lookups the launcher makes
// and the section and key lists.
#include <string.h>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzWrite("C:\\ini\\f.ini", data, size);
    static const char *const kSections[] = {"Functions", "functions", "", "a"};
    static const char *const kKeys[] = {"Uninstall", "Install", "", "a"};
    char buf[128];
    for (const char *section : kSections) {
        for (const char *key : kKeys) {
            GetPrivateProfileIntA(section, key, 7, "C:\\ini\\f.ini");
            GetPrivateProfileStringA(section, key, "", buf, sizeof buf, "C:\\ini\\f.ini");
            GetPrivateProfileStringA(section, key, "def", buf, 1, "C:\\ini\\f.ini");
            GetPrivateProfileStringA(section, key, "def", buf, 2, "C:\\ini\\f.ini");
        }
        GetPrivateProfileStringA(section, NULL, "", buf, sizeof buf, "C:\\ini\\f.ini");
    }
    GetPrivateProfileStringA(NULL, NULL, "", buf, sizeof buf, "C:\\ini\\f.ini");
    GetPrivateProfileStringA(NULL, NULL, "", buf, 3, "C:\\ini\\f.ini");
    return 0;
}
