// The password cipher: a password <-> its stored text, base64 of the DES-ECB
// ciphertext of the PKCS #5 padded password under the fixed key "mzorp417".
// No logging; the only state is the DES key schedule, prepared on
// first use and kept for the process.
#pragma once

#include "platform/winapi.h"

// Results of PwdEncrypt and PwdDecrypt.
enum {
    PWD_OK = 0,
    PWD_ERR_KEY = 1,       // the key schedule could not be prepared
    PWD_ERR_CAPACITY = 2,  // PwdEncrypt: text buffer too small (nothing written)
    PWD_ERR_CIPHER = 3,    // PwdEncrypt: block encryption refused
    PWD_ERR_MEMORY = 4,    // no memory for a working buffer; PwdDecrypt: also an empty text
    PWD_ERR_ENCODING = 5,  // PwdEncrypt: encoding failed; PwdDecrypt: not valid base64
    PWD_ERR_DECRYPT = 6,   // PwdDecrypt: output too small, length not a multiple of 8,
                           // or padding count (last byte) outside 1..8
};

// Writes the stored text of the dwPwdLen password bytes and a zero byte into
// pszOut. The text is 4 * ceil(P / 3) characters for P = 8 * (n / 8 + 1), but
// the capacity must exceed 4 * floor(P / 3) + 4: otherwise 2, pszOut untouched.
int PwdEncrypt(char *pszOut, DWORD dwCapacity, const BYTE *pPwd, DWORD dwPwdLen);

// The inverse: decodes and decrypts pszText into pOut. *pdwLen is the
// capacity of pOut on entry and the password length on success (no zero byte
// is added). On failure pOut and *pdwLen are untouched.
int PwdDecrypt(BYTE *pOut, DWORD *pdwLen, const char *pszText);
