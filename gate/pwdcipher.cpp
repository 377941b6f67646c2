// The password cipher.
#include "gate/pwdcipher.h"

#include <stdlib.h>
#include <string.h>

#include "gate/base64.h"
#include "gate/des.h"

namespace {

// The password key, the same on every installation; used as it stands (DES
// ignores each byte's lowest bit).
const BYTE kPwdKey[8] = {'m', 'z', 'o', 'r', 'p', '4', '1', '7'};

// Prepared on the first use of the cipher, kept until the process ends. The
// launcher has one thread, so no lock.
DesKeySchedule g_desKeySchedule;
BOOL g_bDesKeyReady = FALSE;

BOOL PrepareKey() {
    if (g_bDesKeyReady) return TRUE;
    if (DesSetKey(kPwdKey, &g_desKeySchedule) != 0) return FALSE;
    g_bDesKeyReady = TRUE;
    return TRUE;
}

// Passwords and their ciphertext do not outlive the call in freed memory.
void WipeAndFree(BYTE *p, size_t cb) {
    volatile BYTE *v = p;
    for (size_t i = 0; i < cb; i++) v[i] = 0;
    free(p);
}

}  // namespace

int PwdEncrypt(char *pszOut, DWORD dwCapacity, const BYTE *pPwd, DWORD dwPwdLen) {
    if (!PrepareKey()) return PWD_ERR_KEY;

    // In 64 bits, so that a length near 4 GiB cannot wrap past the check.
    unsigned long long ullP = 8ull * ((unsigned long long)(dwPwdLen / 8) + 1);
    if (4 * (ullP / 3) + 4 >= dwCapacity) return PWD_ERR_CAPACITY;
    DWORD dwP = (DWORD)ullP;  // below the capacity, so it fits

    BYTE *pCipher = (BYTE *)malloc(dwP);
    if (!pCipher) return PWD_ERR_MEMORY;
    if (DesEcbEncrypt(pPwd, dwPwdLen, pCipher, dwP, &g_desKeySchedule) <= 0) {
        WipeAndFree(pCipher, dwP);
        return PWD_ERR_CIPHER;
    }
    int rc = Base64Encode(pCipher, dwP, pszOut);
    WipeAndFree(pCipher, dwP);
    return rc != 0 ? PWD_ERR_ENCODING : PWD_OK;
}

int PwdDecrypt(BYTE *pOut, DWORD *pdwLen, const char *pszText) {
    if (!PrepareKey()) return PWD_ERR_KEY;

    size_t cchText = strlen(pszText);
    if (cchText == 0) return PWD_ERR_MEMORY;
    // As many bytes as the text has characters: enough for the decoded bytes
    // (three per group of four) and the decoder's zero byte.
    BYTE *pDecoded = (BYTE *)malloc(cchText);
    if (!pDecoded) return PWD_ERR_MEMORY;
    DWORD m = 0;
    if (Base64Decode(pszText, pDecoded, &m) != 0) {
        WipeAndFree(pDecoded, cchText);
        return PWD_ERR_ENCODING;
    }

    DWORD dwCapacity = *pdwLen;
    if ((unsigned long long)(dwCapacity & ~7u) + 8 < m) {
        WipeAndFree(pDecoded, cchText);
        return PWD_ERR_DECRYPT;
    }
    // DesEcbDecrypt writes all m bytes, padding included, and m is at most
    // the capacity rounded down to a multiple of 8, plus 8: m bytes are enough
    // (capacity + 8 would be too, but could not be had for a huge capacity).
    // A valid text decodes to at least one byte; the guard keeps
    // malloc(0) out all the same.
    BYTE *pPlain = (BYTE *)malloc(m ? m : 1);
    if (!pPlain) {
        WipeAndFree(pDecoded, cchText);
        return PWD_ERR_MEMORY;
    }
    int nLen = DesEcbDecrypt(pDecoded, m, pPlain, dwCapacity, &g_desKeySchedule);
    WipeAndFree(pDecoded, cchText);

    // A padding count outside 1..8 (nLen outside m-8..m-1) or a password
    // longer than the caller's buffer: no text of PwdEncrypt gives either.
    int rc = PWD_OK;
    if (nLen < 0 || (DWORD)nLen >= m || m - (DWORD)nLen > 8 || (DWORD)nLen > dwCapacity) {
        rc = PWD_ERR_DECRYPT;
    } else {
        if (nLen > 0) memcpy(pOut, pPlain, (size_t)nLen);
        *pdwLen = (DWORD)nLen;
    }
    WipeAndFree(pPlain, m ? m : 1);
    return rc;
}
