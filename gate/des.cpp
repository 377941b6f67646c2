// DES (FIPS 46-3), ECB with PKCS #5 padding.
//
// The block function keeps both halves rotated left by one bit between the
// initial and the final permutation, so that the expansion E becomes two
// word-wide XORs with the packed round keys and eight table look-ups: each
// table combines one S-box with the permutation P (its output already
// rotated), built at compile time from the standard's tables.
#include "gate/des.h"

#include <limits.h>

namespace {

// FIPS 46-3 tables, positions counted from 1 at the most significant bit.
constexpr BYTE kSbox[8][64] = {
    {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7, 0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
     4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0, 15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13},
    {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10, 3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15, 13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8, 13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
     13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7, 1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12},
    {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15, 13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
     10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4, 3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14},
    {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9, 14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
     4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14, 11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3},
    {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11, 10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
     9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6, 4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13},
    {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1, 13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
     1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2, 6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12},
    {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
     7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8, 2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11},
};

constexpr BYTE kPerm[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
                        2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25};

constexpr BYTE kPc1[56] = {57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18, 10, 2, 59, 51, 43,
                       35, 27, 19, 11, 3, 60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7, 62, 54,
                       46, 38, 30, 22, 14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4};

constexpr BYTE kPc2[48] = {14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10, 23, 19, 12, 4,
                       26, 8, 16, 7, 27, 20, 13, 2, 41, 52, 31, 37, 47, 55, 30, 40,
                       51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr BYTE kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

struct SpTables {
    DWORD t[8][64];
};

// Table i, indexed by the six bits entering S-box i+1 (first bit most
// significant): the S-box output placed at bits 4i+1..4i+4, through P, then
// rotated left by one bit like the halves it is XORed into.
constexpr SpTables MakeSpTables() {
    SpTables sp{};
    for (int i = 0; i < 8; i++) {
        for (int b = 0; b < 64; b++) {
            int row = ((b >> 4) & 2) | (b & 1);
            int col = (b >> 1) & 15;
            DWORD s = (DWORD)kSbox[i][row * 16 + col] << (28 - 4 * i);
            DWORD p = 0;
            for (int j = 0; j < 32; j++) p |= ((s >> (32 - kPerm[j])) & 1u) << (31 - j);
            sp.t[i][b] = (p << 1) | (p >> 31);
        }
    }
    return sp;
}

constexpr SpTables kSp = MakeSpTables();

// Each S-box row is a permutation of 0..15: catches a mistyped entry early.
constexpr bool SboxRowsArePermutations() {
    for (int i = 0; i < 8; i++)
        for (int r = 0; r < 4; r++) {
            int seen = 0;
            for (int c = 0; c < 16; c++) seen |= 1 << kSbox[i][r * 16 + c];
            if (seen != 0xFFFF) return false;
        }
    return true;
}
static_assert(SboxRowsArePermutations(), "S-box table mistyped");

inline DWORD Rol(DWORD x, int n) { return (x << n) | (x >> (32 - n)); }
inline DWORD Ror(DWORD x, int n) { return (x >> n) | (x << (32 - n)); }

inline DWORD LoadBe32(const BYTE *p) {
    return ((DWORD)p[0] << 24) | ((DWORD)p[1] << 16) | ((DWORD)p[2] << 8) | (DWORD)p[3];
}

inline void StoreBe32(BYTE *p, DWORD v) {
    p[0] = (BYTE)(v >> 24);
    p[1] = (BYTE)(v >> 16);
    p[2] = (BYTE)(v >> 8);
    p[3] = (BYTE)v;
}

// Swaps the bits of b selected by m with the bits of a n places higher.
#define DES_SWAP(a, b, n, m)                  \
    do {                                      \
        DWORD t_ = (((a) >> (n)) ^ (b)) & (m); \
        (b) ^= t_;                            \
        (a) ^= t_ << (n);                     \
    } while (0)

// One round: the expansion of r (held rotated left by one) meets the round
// key's two words; the eight S-box/P look-ups go into l.
#define DES_ROUND(l, r, k)                                                                           \
    do {                                                                                             \
        DWORD w_ = Ror(r, 4) ^ (k)[0];                                                               \
        DWORD f_ = kSp.t[6][w_ & 63] | kSp.t[4][(w_ >> 8) & 63] | kSp.t[2][(w_ >> 16) & 63] |       \
                   kSp.t[0][(w_ >> 24) & 63];                                                        \
        w_ = (r) ^ (k)[1];                                                                           \
        f_ |= kSp.t[7][w_ & 63] | kSp.t[5][(w_ >> 8) & 63] | kSp.t[3][(w_ >> 16) & 63] |            \
              kSp.t[1][(w_ >> 24) & 63];                                                             \
        (l) ^= f_;                                                                                   \
    } while (0)

// Enciphers or deciphers one 8-byte block, depending on the schedule given.
// pIn and pOut may be the same block.
void DesBlock(const BYTE *pIn, BYTE *pOut, const DWORD *pk) {
    DWORD l = LoadBe32(pIn), r = LoadBe32(pIn + 4), t;

    // Initial permutation, leaving both halves rotated left by one.
    DES_SWAP(l, r, 4, 0x0f0f0f0fu);
    DES_SWAP(l, r, 16, 0x0000ffffu);
    DES_SWAP(r, l, 2, 0x33333333u);
    DES_SWAP(r, l, 8, 0x00ff00ffu);
    r = Rol(r, 1);
    t = (l ^ r) & 0xaaaaaaaau;
    l ^= t;
    r ^= t;
    l = Rol(l, 1);

    for (int i = 0; i < 8; i++, pk += 4) {
        DES_ROUND(l, r, pk);
        DES_ROUND(r, l, pk + 2);
    }

    // The last round's output goes out unswapped (R16 L16): final permutation
    // as the exact inverse of the initial one.
    r = Ror(r, 1);
    t = (l ^ r) & 0xaaaaaaaau;
    l ^= t;
    r ^= t;
    l = Ror(l, 1);
    DES_SWAP(l, r, 8, 0x00ff00ffu);
    DES_SWAP(l, r, 2, 0x33333333u);
    DES_SWAP(r, l, 16, 0x0000ffffu);
    DES_SWAP(r, l, 4, 0x0f0f0f0fu);
    StoreBe32(pOut, r);
    StoreBe32(pOut + 4, l);
}

#undef DES_ROUND
#undef DES_SWAP

}  // namespace

int DesSetKey(const BYTE key[8], DesKeySchedule *pks) {
    BYTE cd[56];  // C (0..27) and D (28..55) after PC-1, one bit per byte
    for (int j = 0; j < 56; j++) {
        int bit = kPc1[j] - 1;
        cd[j] = (BYTE)((key[bit >> 3] >> (7 - (bit & 7))) & 1);
    }
    int shift = 0;
    for (int i = 0; i < 16; i++) {
        shift += kShifts[i];
        BYTE rot[56];
        for (int j = 0; j < 56; j++) {
            int from = j + shift;
            if (j < 28 ? from >= 28 : from >= 56) from -= 28;
            rot[j] = cd[from];
        }
        DWORD k[8];  // the round key's eight 6-bit groups, S-box 1 first
        for (int g = 0; g < 8; g++) {
            k[g] = 0;
            for (int b = 0; b < 6; b++) k[g] = (k[g] << 1) | rot[kPc2[6 * g + b] - 1];
        }
        pks->enc[2 * i] = (k[0] << 24) | (k[2] << 16) | (k[4] << 8) | k[6];
        pks->enc[2 * i + 1] = (k[1] << 24) | (k[3] << 16) | (k[5] << 8) | k[7];
    }
    for (int i = 0; i < 16; i++) {
        pks->dec[2 * i] = pks->enc[30 - 2 * i];
        pks->dec[2 * i + 1] = pks->enc[31 - 2 * i];
    }
    return 0;
}

int DesEcbEncrypt(const BYTE *pIn, DWORD n, BYTE *pOut, DWORD dwCapacity, const DesKeySchedule *pks) {
    DWORD dwWhole = n / 8;
    DWORD dwRest = n % 8;
    // P = 8 * (n / 8 + 1) in 64 bits: n near 4 GiB must not wrap.
    unsigned long long ullP = 8ull * ((unsigned long long)dwWhole + 1);
    if (ullP > dwCapacity || ullP > (unsigned long long)INT_MAX) return -1;

    for (DWORD i = 0; i < dwWhole; i++) DesBlock(pIn + 8 * i, pOut + 8 * i, pks->enc);

    BYTE last[8];
    DWORD j = 0;
    for (; j < dwRest; j++) last[j] = pIn[8 * dwWhole + j];
    for (; j < 8; j++) last[j] = (BYTE)(8 - dwRest);
    DesBlock(last, pOut + 8 * dwWhole, pks->enc);
    return (int)ullP;
}

int DesEcbDecrypt(const BYTE *pIn, DWORD m, BYTE *pOut, DWORD dwCapacity, const DesKeySchedule *pks) {
    // An empty input has no last byte to read the padding count from.
    if (m == 0 || m % 8 != 0) return -1;
    if ((unsigned long long)m > (unsigned long long)(dwCapacity & ~7u) + 8) return -1;
    if (m > (DWORD)INT_MAX) return -1;
    for (DWORD i = 0; i < m; i += 8) DesBlock(pIn + i, pOut + i, pks->dec);
    return (int)m - (int)pOut[m - 1];
}
