// MD5 (RFC 1321).
//
// The 64 steps are written out: the transform is the only hot loop of a
// digest, and unrolled it keeps the chaining words in registers.
#include "gate/md5.h"

#include <string.h>

namespace {

inline DWORD LoadLe32(const BYTE *p) {
    return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}

inline void StoreLe32(BYTE *p, DWORD v) {
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
    p[2] = (BYTE)(v >> 16);
    p[3] = (BYTE)(v >> 24);
}

inline DWORD Rol(DWORD x, int n) { return (x << n) | (x >> (32 - n)); }

// The four auxiliary functions in forms with one operation fewer than the
// RFC's: F(x,y,z) = xy v not(x)z and G(x,y,z) = xz v y not(z) select bits.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

#define MD5_STEP(f, a, b, c, d, xk, s, t)           \
    do {                                            \
        (a) += f((b), (c), (d)) + (xk) + (DWORD)(t); \
        (a) = Rol((a), (s)) + (b);                  \
    } while (0)

// Transforms nBlocks consecutive 64-byte blocks into the chaining words.
void Md5Transform(DWORD state[4], const BYTE *p, size_t nBlocks) {
    DWORD a = state[0], b = state[1], c = state[2], d = state[3];
    for (; nBlocks > 0; nBlocks--, p += 64) {
        DWORD x[16];
        for (int i = 0; i < 16; i++) x[i] = LoadLe32(p + 4 * i);
        DWORD aa = a, bb = b, cc = c, dd = d;

        // Round 1
        MD5_STEP(MD5_F, a, b, c, d, x[0], 7, 0xd76aa478);
        MD5_STEP(MD5_F, d, a, b, c, x[1], 12, 0xe8c7b756);
        MD5_STEP(MD5_F, c, d, a, b, x[2], 17, 0x242070db);
        MD5_STEP(MD5_F, b, c, d, a, x[3], 22, 0xc1bdceee);
        MD5_STEP(MD5_F, a, b, c, d, x[4], 7, 0xf57c0faf);
        MD5_STEP(MD5_F, d, a, b, c, x[5], 12, 0x4787c62a);
        MD5_STEP(MD5_F, c, d, a, b, x[6], 17, 0xa8304613);
        MD5_STEP(MD5_F, b, c, d, a, x[7], 22, 0xfd469501);
        MD5_STEP(MD5_F, a, b, c, d, x[8], 7, 0x698098d8);
        MD5_STEP(MD5_F, d, a, b, c, x[9], 12, 0x8b44f7af);
        MD5_STEP(MD5_F, c, d, a, b, x[10], 17, 0xffff5bb1);
        MD5_STEP(MD5_F, b, c, d, a, x[11], 22, 0x895cd7be);
        MD5_STEP(MD5_F, a, b, c, d, x[12], 7, 0x6b901122);
        MD5_STEP(MD5_F, d, a, b, c, x[13], 12, 0xfd987193);
        MD5_STEP(MD5_F, c, d, a, b, x[14], 17, 0xa679438e);
        MD5_STEP(MD5_F, b, c, d, a, x[15], 22, 0x49b40821);

        // Round 2
        MD5_STEP(MD5_G, a, b, c, d, x[1], 5, 0xf61e2562);
        MD5_STEP(MD5_G, d, a, b, c, x[6], 9, 0xc040b340);
        MD5_STEP(MD5_G, c, d, a, b, x[11], 14, 0x265e5a51);
        MD5_STEP(MD5_G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
        MD5_STEP(MD5_G, a, b, c, d, x[5], 5, 0xd62f105d);
        MD5_STEP(MD5_G, d, a, b, c, x[10], 9, 0x02441453);
        MD5_STEP(MD5_G, c, d, a, b, x[15], 14, 0xd8a1e681);
        MD5_STEP(MD5_G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
        MD5_STEP(MD5_G, a, b, c, d, x[9], 5, 0x21e1cde6);
        MD5_STEP(MD5_G, d, a, b, c, x[14], 9, 0xc33707d6);
        MD5_STEP(MD5_G, c, d, a, b, x[3], 14, 0xf4d50d87);
        MD5_STEP(MD5_G, b, c, d, a, x[8], 20, 0x455a14ed);
        MD5_STEP(MD5_G, a, b, c, d, x[13], 5, 0xa9e3e905);
        MD5_STEP(MD5_G, d, a, b, c, x[2], 9, 0xfcefa3f8);
        MD5_STEP(MD5_G, c, d, a, b, x[7], 14, 0x676f02d9);
        MD5_STEP(MD5_G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

        // Round 3
        MD5_STEP(MD5_H, a, b, c, d, x[5], 4, 0xfffa3942);
        MD5_STEP(MD5_H, d, a, b, c, x[8], 11, 0x8771f681);
        MD5_STEP(MD5_H, c, d, a, b, x[11], 16, 0x6d9d6122);
        MD5_STEP(MD5_H, b, c, d, a, x[14], 23, 0xfde5380c);
        MD5_STEP(MD5_H, a, b, c, d, x[1], 4, 0xa4beea44);
        MD5_STEP(MD5_H, d, a, b, c, x[4], 11, 0x4bdecfa9);
        MD5_STEP(MD5_H, c, d, a, b, x[7], 16, 0xf6bb4b60);
        MD5_STEP(MD5_H, b, c, d, a, x[10], 23, 0xbebfbc70);
        MD5_STEP(MD5_H, a, b, c, d, x[13], 4, 0x289b7ec6);
        MD5_STEP(MD5_H, d, a, b, c, x[0], 11, 0xeaa127fa);
        MD5_STEP(MD5_H, c, d, a, b, x[3], 16, 0xd4ef3085);
        MD5_STEP(MD5_H, b, c, d, a, x[6], 23, 0x04881d05);
        MD5_STEP(MD5_H, a, b, c, d, x[9], 4, 0xd9d4d039);
        MD5_STEP(MD5_H, d, a, b, c, x[12], 11, 0xe6db99e5);
        MD5_STEP(MD5_H, c, d, a, b, x[15], 16, 0x1fa27cf8);
        MD5_STEP(MD5_H, b, c, d, a, x[2], 23, 0xc4ac5665);

        // Round 4
        MD5_STEP(MD5_I, a, b, c, d, x[0], 6, 0xf4292244);
        MD5_STEP(MD5_I, d, a, b, c, x[7], 10, 0x432aff97);
        MD5_STEP(MD5_I, c, d, a, b, x[14], 15, 0xab9423a7);
        MD5_STEP(MD5_I, b, c, d, a, x[5], 21, 0xfc93a039);
        MD5_STEP(MD5_I, a, b, c, d, x[12], 6, 0x655b59c3);
        MD5_STEP(MD5_I, d, a, b, c, x[3], 10, 0x8f0ccc92);
        MD5_STEP(MD5_I, c, d, a, b, x[10], 15, 0xffeff47d);
        MD5_STEP(MD5_I, b, c, d, a, x[1], 21, 0x85845dd1);
        MD5_STEP(MD5_I, a, b, c, d, x[8], 6, 0x6fa87e4f);
        MD5_STEP(MD5_I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
        MD5_STEP(MD5_I, c, d, a, b, x[6], 15, 0xa3014314);
        MD5_STEP(MD5_I, b, c, d, a, x[13], 21, 0x4e0811a1);
        MD5_STEP(MD5_I, a, b, c, d, x[4], 6, 0xf7537e82);
        MD5_STEP(MD5_I, d, a, b, c, x[11], 10, 0xbd3af235);
        MD5_STEP(MD5_I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
        MD5_STEP(MD5_I, b, c, d, a, x[9], 21, 0xeb86d391);

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

}  // namespace

void Md5Init(Md5Context *pCtx) {
    pCtx->state[0] = 0x67452301;
    pCtx->state[1] = 0xefcdab89;
    pCtx->state[2] = 0x98badcfe;
    pCtx->state[3] = 0x10325476;
    pCtx->count[0] = 0;
    pCtx->count[1] = 0;
}

void Md5Update(Md5Context *pCtx, const void *pData, DWORD dwLen) {
    if (dwLen == 0) return;
    const BYTE *p = (const BYTE *)pData;
    DWORD dwUsed = (pCtx->count[0] >> 3) & 63;

    // Bit count: the low word takes len * 8, the high word its carry and the
    // top three bits of len.
    DWORD dwBits = dwLen << 3;
    pCtx->count[0] += dwBits;
    if (pCtx->count[0] < dwBits) pCtx->count[1]++;
    pCtx->count[1] += dwLen >> 29;

    if (dwUsed) {
        DWORD dwRoom = 64 - dwUsed;
        if (dwLen < dwRoom) {
            memcpy(pCtx->buffer + dwUsed, p, dwLen);
            return;
        }
        memcpy(pCtx->buffer + dwUsed, p, dwRoom);
        Md5Transform(pCtx->state, pCtx->buffer, 1);
        p += dwRoom;
        dwLen -= dwRoom;
    }
    if (dwLen >= 64) {
        Md5Transform(pCtx->state, p, dwLen / 64);
        p += dwLen & ~63u;
        dwLen &= 63;
    }
    if (dwLen) memcpy(pCtx->buffer, p, dwLen);
}

void Md5Final(BYTE digest[16], Md5Context *pCtx) {
    BYTE bits[8];
    StoreLe32(bits, pCtx->count[0]);
    StoreLe32(bits + 4, pCtx->count[1]);

    // 0x80, zeros up to 56 modulo 64, then the 64-bit bit count.
    static const BYTE kPad[64] = {0x80};
    DWORD dwUsed = (pCtx->count[0] >> 3) & 63;
    Md5Update(pCtx, kPad, dwUsed < 56 ? 56 - dwUsed : 120 - dwUsed);
    Md5Update(pCtx, bits, 8);

    for (int i = 0; i < 4; i++) StoreLe32(digest + 4 * i, pCtx->state[i]);
    // Volatile stores: a memset of a dying object may be dropped by the compiler.
    volatile BYTE *pWipe = (volatile BYTE *)pCtx;
    for (size_t i = 0; i < sizeof *pCtx; i++) pWipe[i] = 0;
}

void Md5Digest(BYTE out[16], const void *pData, DWORD dwLen) {
    Md5Context ctx;
    Md5Init(&ctx);
    Md5Update(&ctx, pData, dwLen);
    Md5Final(out, &ctx);
}
