// DES (FIPS 46-3) and its ECB padding: known answers, parity bits, round trips,
// and a bit-by-bit textbook DES as a second opinion on random blocks.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "gate/des.h"
#include "hex.h"

namespace {

// Encrypts exactly one block (no padding) through the ECB routine: the padding
// block comes second and is ignored.
std::string EncryptBlock(const std::string &keyHex, const std::string &ptHex) {
    // The key must set without error (0), and the single block encrypts to 16 bytes: the data
    // block followed by the padding block.
    std::vector<BYTE> key = FromHex(keyHex), pt = FromHex(ptHex);
    DesKeySchedule ks;
    EXPECT_EQ(0, DesSetKey(key.data(), &ks));
    BYTE out[16];
    EXPECT_EQ(16, DesEcbEncrypt(pt.data(), 8, out, sizeof out, &ks));
    return ToHex(out, 8);
}

// Ignores DesSetKey's result; used only with fixed keys.
DesKeySchedule ScheduleOf(const BYTE key[8]) {
    DesKeySchedule ks;
    DesSetKey(key, &ks);
    return ks;
}

const BYTE kSmallKey[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// Key, plaintext and ciphertext as 16 hex digits each.
struct DesKat {
    const char *key, *plain, *cipher;
};

// From FIPS 81 / NIST SP 800-17 (variable plaintext, variable key,
// permutation and substitution tables) and the classic worked example.
const DesKat kKats[] = {
    {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},  // SP 800-17 variable plaintext, round 1
    {"0101010101010101", "4000000000000000", "dd7f121ca5015619"},
    {"0101010101010101", "2000000000000000", "2e8653104f3834ea"},
    {"0101010101010101", "0000000000000001", "166b40b44aba4bd6"},  // variable plaintext, round 64
    {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},  // variable key, round 1
    {"4001010101010101", "0000000000000000", "0eec1487dd8c26d5"},
    {"0101010101010102", "0000000000000000", "869efd7f9f265a09"},  // variable key, round 56
    {"1046913489980131", "0000000000000000", "88d55e54f54c97b4"},  // permutation operation
    {"7ca110454a1a6e57", "01a1d6d039776742", "690f5b0d9a26939b"},  // substitution table
    {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},  // FIPS 81: "Now is t"
    {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},  // the classic worked example
    {"123556789abddef0", "0123456789abcdef", "85e813540f0ab405"},  // same key, every parity bit flipped
};

class DesKnownAnswer : public ::testing::TestWithParam<DesKat> {};

TEST_P(DesKnownAnswer, Encrypts) {
    const DesKat &k = GetParam();
    EXPECT_EQ(k.cipher, EncryptBlock(k.key, k.plain));
}

// Encrypting 8 bytes gives 16; decrypting them returns 8 and leaves the padding block, eight bytes
// of 8, after the plaintext in back.
TEST_P(DesKnownAnswer, DecryptsBack) {
    const DesKat &k = GetParam();
    std::vector<BYTE> key = FromHex(k.key), pt = FromHex(k.plain);
    DesKeySchedule ks;
    DesSetKey(key.data(), &ks);
    BYTE ct[16], back[16];
    ASSERT_EQ(16, DesEcbEncrypt(pt.data(), 8, ct, sizeof ct, &ks));
    EXPECT_EQ(8, DesEcbDecrypt(ct, 16, back, 8, &ks));
    EXPECT_EQ(k.plain, ToHex(back, 8));
    EXPECT_EQ("0808080808080808", ToHex(back + 8, 8));
}

INSTANTIATE_TEST_SUITE_P(Fips, DesKnownAnswer, ::testing::ValuesIn(kKats));

// Bit i of flip toggles the low (parity) bit of key byte i, so the 256 masks cover every
// combination of the eight parity bits, and each must give a schedule identical byte for byte.
TEST(Des, ParityBitsOfTheKeyAreIgnored) {
    const BYTE pwdKey[8] = {'m', 'z', 'o', 'r', 'p', '4', '1', '7'};
    DesKeySchedule ks;
    DesSetKey(pwdKey, &ks);
    for (int flip = 0; flip < 256; flip++) {
        BYTE other[8];
        for (int i = 0; i < 8; i++) other[i] = (BYTE)(pwdKey[i] ^ ((flip >> i) & 1));
        DesKeySchedule ks2;
        DesSetKey(other, &ks2);
        EXPECT_EQ(0, memcmp(&ks, &ks2, sizeof ks)) << "flip mask " << flip;
    }
}

// Each round's subkey fills two words; decryption holds them in reverse round order, so enc[0] and
// enc[1] sit at dec[30] and dec[31].
TEST(Des, DecryptionScheduleIsTheEncryptionOneReversed) {
    const BYTE key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    DesKeySchedule ks;
    DesSetKey(key, &ks);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(ks.enc[2 * i], ks.dec[30 - 2 * i]);
        EXPECT_EQ(ks.enc[2 * i + 1], ks.dec[31 - 2 * i]);
    }
}

// Textbook DES: every permutation bit by bit from FIPS 46-3's tables.
namespace ref {
// Tables hold 1-based bit positions counted from the most significant bit, as FIPS 46-3 prints
// them.
const int kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4, 62, 54, 46, 38, 30, 22,
                     14, 6,  64, 56, 48, 40, 32, 24, 16, 8, 57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
                     27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
const int kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
const int kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
                    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6, 22, 11, 4,  25};
const int kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                      35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                      46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
const int kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                      26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                      51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// Per-round rotations; they sum to 28, bringing C and D back to their start after round 16.
const int kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
const int kS[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7}, {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0}, {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10}, {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15}, {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8}, {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7}, {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15}, {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4}, {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9}, {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14}, {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11}, {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6}, {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1}, {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2}, {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7}, {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8}, {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

// Builds the output most significant bit first: output bit j takes bit table[j] counted from the
// top of an nIn-bit value, so table[j] = nIn picks the lowest bit.
uint64_t Permute(uint64_t x, const int *table, int nOut, int nIn) {
    uint64_t o = 0;
    for (int j = 0; j < nOut; j++) o = (o << 1) | ((x >> (nIn - table[j])) & 1);
    return o;
}

// PC-1 reduces the key to two 28-bit halves, which are rotated by kShifts and passed through PC-2
// to give 16 subkeys of 48 bits; decryption runs the same rounds with the subkeys in reverse.
uint64_t Des(uint64_t key, uint64_t block, bool bDecrypt) {
    uint64_t cd = Permute(key, kPc1, 56, 64), k[16];
    uint32_t c = (uint32_t)(cd >> 28), d = (uint32_t)(cd & 0xFFFFFFF);
    for (int i = 0; i < 16; i++) {
        for (int s = 0; s < kShifts[i]; s++) {
            // Rotation within 28 bits: the bit leaving the top comes back at the bottom, and the
            // mask drops the copy shifted past bit 27.
            c = ((c << 1) | (c >> 27)) & 0xFFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0xFFFFFFF;
        }
        k[i] = Permute(((uint64_t)c << 28) | d, kPc2, 48, 56);
    }
    uint64_t ip = Permute(block, kIp, 64, 64);
    uint32_t l = (uint32_t)(ip >> 32), r = (uint32_t)ip;
    for (int i = 0; i < 16; i++) {
        uint64_t x = Permute(r, kE, 48, 32) ^ k[bDecrypt ? 15 - i : i];
        uint32_t s = 0;
        for (int b = 0; b < 8; b++) {
            // Six-bit groups come from the top down: b = 0 takes bits 47 to 42 of the 48-bit
            // value.
            int six = (int)((x >> (42 - 6 * b)) & 63);
            // The row is the outer two bits and the column the middle four: (six >> 4) & 2 moves
            // bit 5 into the row's high bit, so six = 0b100001 gives row 3, column 0.
            s = (s << 4) | (uint32_t)kS[b][((six >> 4) & 2) | (six & 1)][(six >> 1) & 15];
        }
        uint32_t f = (uint32_t)Permute(s, kP, 32, 32);
        uint32_t nextL = r;
        r = l ^ f;
        l = nextL;
    }
    int fp[64];
    // IP puts input bit kIp[j] at position j + 1, so fp takes position j + 1 back to kIp[j].
    for (int j = 0; j < 64; j++) fp[kIp[j] - 1] = j + 1;
    // R and L go in swapped order, undoing the swap of the last round.
    return Permute(((uint64_t)r << 32) | l, fp, 64, 64);
}
}  // namespace ref

// Reads eight bytes as a big-endian value, the order the test uses to lay keys and blocks out.
uint64_t Be64(const BYTE *p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = (v << 8) | p[i];
    return v;
}

// A fixed seed keeps the 2000 cases the same on every run; each checks the data block, the padding
// block of 0x08 bytes and decryption back to the plaintext against the bit-by-bit version.
TEST(Des, AgreesWithTextbookDesOnRandomKeysAndBlocks) {
    std::mt19937_64 rng(20261208);
    for (int n = 0; n < 2000; n++) {
        BYTE key[8], pt[8], ct[16], back[16];
        uint64_t k = rng(), p = rng();
        for (int i = 0; i < 8; i++) {
            key[i] = (BYTE)(k >> (56 - 8 * i));
            pt[i] = (BYTE)(p >> (56 - 8 * i));
        }
        DesKeySchedule ks;
        DesSetKey(key, &ks);
        ASSERT_EQ(16, DesEcbEncrypt(pt, 8, ct, sizeof ct, &ks));
        ASSERT_EQ(ref::Des(k, p, false), Be64(ct)) << std::hex << "key " << k << " block " << p;
        ASSERT_EQ(ref::Des(k, 0x0808080808080808ull, false), Be64(ct + 8));
        ASSERT_EQ(8, DesEcbDecrypt(ct, 16, back, 8, &ks));
        ASSERT_EQ(p, Be64(back));
    }
}

// ECB with padding: every length up to four blocks, in and out.
TEST(DesEcb, PadsAndRoundTripsEveryLength) {
    const BYTE key[8] = {'m', 'z', 'o', 'r', 'p', '4', '1', '7'};
    DesKeySchedule ks = ScheduleOf(key);
    BYTE in[40];
    // 37 is odd, so the 40 bytes are all different and a misplaced block would show.
    for (int i = 0; i < 40; i++) in[i] = (BYTE)(i * 37 + 1);
    for (DWORD n = 0; n <= 32; n++) {
        SCOPED_TRACE(n);
        // P is the padded length, always more than n: n = 0 or 7 give 8, n = 8 gives 16, n = 32
        // gives 40; each padding byte holds P - n, so n = 8 pads with eight 8s, and the capacity
        // given is exactly P.
        const DWORD P = 8 * (n / 8 + 1);
        BYTE ct[48], back[48];
        ASSERT_EQ((int)P, DesEcbEncrypt(in, n, ct, P, &ks));
        ASSERT_EQ((int)n, DesEcbDecrypt(ct, P, back, n, &ks));
        EXPECT_EQ(0, memcmp(in, back, n));
        for (DWORD j = n; j < P; j++) EXPECT_EQ(P - n, back[j]);
        // Each block on its own: block i of the output is DES of block i.
        for (DWORD b = 0; b + 8 <= n; b += 8) {
            BYTE one[16];
            DesEcbEncrypt(in + b, 8, one, sizeof one, &ks);
            EXPECT_EQ(0, memcmp(one, ct + b, 8));
        }
    }
}

// A capacity below the padded length gives -1 and writes nothing, checked by the 0xAA fill: n = 7
// needs 8, n = 8 and 15 need 16, n = 16 needs 24.
TEST(DesEcb, EncryptRefusesTooSmallCapacityAndWritesNothing) {
    DesKeySchedule ks = ScheduleOf(kSmallKey);
    const BYTE in[16] = {0};
    struct {
        DWORD n, cap;
        int result;
    } cases[] = {{0, 7, -1}, {0, 8, 8}, {7, 7, -1}, {7, 8, 8}, {8, 15, -1}, {8, 16, 16}, {15, 16, 16}, {16, 23, -1}, {0, 0, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " cap " << c.cap);
        BYTE out[32];
        memset(out, 0xAA, sizeof out);
        EXPECT_EQ(c.result, DesEcbEncrypt(in, c.n, out, c.cap, &ks));
        if (c.result < 0) {
            for (BYTE b : out) ASSERT_EQ(0xAA, b);
        }
    }
}

// Encrypting over the input gives the same 24 bytes as writing elsewhere: 19 bytes padded with
// five 5s.
TEST(DesEcb, EncryptInPlace) {
    DesKeySchedule ks = ScheduleOf(kSmallKey);
    BYTE buf[24], ref[24];
    for (int i = 0; i < 24; i++) buf[i] = (BYTE)i;
    ASSERT_EQ(24, DesEcbEncrypt(buf, 19, ref, sizeof ref, &ks));
    ASSERT_EQ(24, DesEcbEncrypt(buf, 19, buf, sizeof buf, &ks));
    EXPECT_EQ(0, memcmp(buf, ref, 24));
}

TEST(DesEcb, DecryptLengthRules) {
    DesKeySchedule ks = ScheduleOf(kSmallKey);
    const BYTE in[24] = {0};
    BYTE ct[32];
    // ct is two blocks of encrypted zeros and a padding block of eight 8s; decryption returns m
    // minus the last byte it reads.
    ASSERT_EQ(24, DesEcbEncrypt(in, 16, ct, sizeof ct, &ks));  // 16 bytes + a block of padding
    struct {
        DWORD m, cap;
        int result;
    } cases[] = {
        {0, 100, -1},   // empty input: no last byte to read
        {7, 100, -1},   // not a multiple of 8
        {12, 100, -1},
        {24, 15, -1},   // more than (15 rounded down to 8) + 8 = 16
        {24, 16, 16},   // (16) + 8 = 24: allowed
        {24, 23, 16},
        {16, 8, 16},    // the first two blocks: zeros, so a padding count of 0
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "m " << c.m << " cap " << c.cap);
        BYTE out[32];
        memset(out, 0xAA, sizeof out);
        int r = DesEcbDecrypt(ct, c.m, out, c.cap, &ks);
        EXPECT_EQ(c.result, r);
        if (r == -1) {
            for (BYTE b : out) ASSERT_EQ(0xAA, b);
        }
    }
}

// The padding count is taken from the last byte as it is: a value outside
// 1..8 is not checked here (PwdDecrypt refuses it).
TEST(DesEcb, DecryptReturnsMMinusTheLastByteUnchecked) {
    DesKeySchedule ks = ScheduleOf(kSmallKey);
    const int lastBytes[] = {0, 1, 8, 9, 16, 255};
    for (int last : lastBytes) {
        // The block's last byte is the count decryption subtracts: 0 returns 8, 9 gives -1, 16
        // gives -8 and 255 gives -247.
        BYTE block[8] = {1, 2, 3, 4, 5, 6, 7, (BYTE)last}, ct[16], out[16];
        // Only ct's first eight bytes, the block whose plaintext ends with last, go to decryption.
        DesEcbEncrypt(block, 8, ct, sizeof ct, &ks);  // first block is exactly this one
        EXPECT_EQ(8 - last, DesEcbDecrypt(ct, 8, out, 8, &ks)) << last;
    }
}

}  // namespace
