// Base64 (RFC 4648).
#include "gate/base64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr BYTE kPadMark = 64;     // "="
constexpr BYTE kInvalidMark = 255;  // every other byte outside the alphabet

struct DecodeTable {
    BYTE v[256];
};

// The 6-bit value of every byte, or one of the two marks.
constexpr DecodeTable MakeDecodeTable() {
    DecodeTable t{};
    for (int i = 0; i < 256; i++) t.v[i] = kInvalidMark;
    for (int i = 0; i < 64; i++) t.v[(BYTE)kAlphabet[i]] = (BYTE)i;
    t.v[(BYTE)'='] = kPadMark;
    return t;
}

constexpr DecodeTable kDecode = MakeDecodeTable();

}  // namespace

int Base64Encode(const BYTE *pIn, DWORD n, char *pszOut) {
    DWORD i = 0;
    char *p = pszOut;
    for (; n - i >= 3; i += 3) {
        DWORD v = ((DWORD)pIn[i] << 16) | ((DWORD)pIn[i + 1] << 8) | pIn[i + 2];
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = kAlphabet[(v >> 6) & 63];
        *p++ = kAlphabet[v & 63];
    }
    if (n - i == 1) {
        DWORD v = (DWORD)pIn[i] << 16;
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = '=';
        *p++ = '=';
    } else if (n - i == 2) {
        DWORD v = ((DWORD)pIn[i] << 16) | ((DWORD)pIn[i + 1] << 8);
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = kAlphabet[(v >> 6) & 63];
        *p++ = '=';
    }
    *p = 0;
    return 0;
}

int Base64Decode(const char *pszText, BYTE *pOut, DWORD *pdwLen) {
    const BYTE *s = (const BYTE *)pszText;
    DWORD dwLen = 0;    // bytes written so far
    DWORD dwShort = 0;  // "=" seen in third or fourth place
    while (*s) {
        DWORD v = 0;
        for (int k = 0; k < 4; k++) {
            BYTE c = s[k];
            if (c == 0) return -1;  // text ends inside a group
            BYTE x = kDecode.v[c];
            if (x == kInvalidMark) return -1;
            if (x == kPadMark) {
                if (k < 2) return -1;
                dwShort++;
                x = 0;
            }
            v = (v << 6) | x;
        }
        pOut[dwLen++] = (BYTE)(v >> 16);
        pOut[dwLen++] = (BYTE)(v >> 8);
        pOut[dwLen++] = (BYTE)v;
        s += 4;
    }
    dwLen -= dwShort;
    pOut[dwLen] = 0;
    if (pdwLen) *pdwLen = dwLen;
    return 0;
}
