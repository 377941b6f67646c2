// Digest verification of any ini and digest file pair.
#include "fuzz_support.h"
#include "gate/custom_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The first two bytes split the rest into the digest file and the ini file.
    size_t cut = 0;
    if (size >= 2) {
        cut = (size_t)(data[0] | (data[1] << 8));
        data += 2;
        size -= 2;
        cut = size ? cut % (size + 1) : 0;
    }
    FuzzWrite("C:\\store\\QorexCustom.vrf", data, cut);
    FuzzWrite("C:\\store\\QorexCustom.ini", data + cut, size - cut);
    CusIniVerify("C:\\store");
    // The same bytes as an uninstall information pair, through its own buffer.
    FuzzWrite("C:\\store\\QorexUninstallInfo.vrf", data, cut);
    FuzzWrite("C:\\store\\QorexUninstallInfo.ini", data + cut, size - cut);
    UninstallInfoVerify("C:\\store");
    return 0;
}
