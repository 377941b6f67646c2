// Base64Decode and PwdDecrypt on any text: refused, or a password of at most
// the capacity that survives encryption and decryption again.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "gate/base64.h"
#include "gate/pwdcipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back(0);
    std::vector<BYTE> out(size + 4);
    DWORD dwLen = 0;
    Base64Decode(text.data(), out.data(), &dwLen);

    // PwdDecrypt with a small capacity: refuses or fills at most that many bytes.
    BYTE abPwd[40];
    memset(abPwd, 0xA5, sizeof abPwd);
    DWORD dwPwdLen = 32;
    int rc = PwdDecrypt(abPwd, &dwPwdLen, text.data());
    if (rc == 0) {
        if (dwPwdLen > 32) abort();
        for (size_t i = 32; i < sizeof abPwd; i++)
            if (abPwd[i] != 0xA5) abort();
        // The text need not be the canonical one (unused low bits of the last
        // base64 character), but what it decrypts to must round-trip.
        char szBack[64];
        if (PwdEncrypt(szBack, sizeof szBack, abPwd, dwPwdLen) != 0) abort();
        BYTE abAgain[40];
        DWORD dwAgain = sizeof abAgain;
        if (PwdDecrypt(abAgain, &dwAgain, szBack) != 0 || dwAgain != dwPwdLen || memcmp(abAgain, abPwd, dwPwdLen) != 0)
            abort();
    }
    return 0;
}
