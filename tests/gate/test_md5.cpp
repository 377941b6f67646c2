// MD5 (RFC 1321): the RFC's test suite, the padding boundaries, and Update in
// pieces against one call.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "gate/md5.h"
#include "hex.h"

namespace {

std::string DigestHex(const void *p, DWORD n) {
    BYTE d[16];
    Md5Digest(d, p, n);
    return ToHex(d, 16);
}

struct Md5Kat {
    const char *text, *digest;
};

// RFC 1321, appendix A.5.
const Md5Kat kRfcSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

class Md5RfcSuite : public ::testing::TestWithParam<Md5Kat> {};

TEST_P(Md5RfcSuite, Digest) {
    const Md5Kat &k = GetParam();
    EXPECT_EQ(k.digest, DigestHex(k.text, (DWORD)strlen(k.text)));
}

TEST_P(Md5RfcSuite, ByteByByte) {
    const Md5Kat &k = GetParam();
    Md5Context ctx;
    Md5Init(&ctx);
    for (const char *p = k.text; *p; p++) Md5Update(&ctx, p, 1);
    BYTE d[16];
    Md5Final(d, &ctx);
    EXPECT_EQ(k.digest, ToHex(d, 16));
}

INSTANTIATE_TEST_SUITE_P(Rfc1321, Md5RfcSuite, ::testing::ValuesIn(kRfcSuite));

// Byte i of the pattern is (31 i + 7) mod 256.
std::vector<BYTE> Pattern(size_t n) {
    std::vector<BYTE> v(n);
    for (size_t i = 0; i < n; i++) v[i] = (BYTE)(i * 31 + 7);
    return v;
}

struct Md5Boundary {
    DWORD len;
    const char *digest;  // of Pattern(len), computed with md5sum (GNU coreutils 9.1)
};

// 55: the padding fits in the block; 56: it needs a second one; 63/64/65
// around a whole block.
const Md5Boundary kBoundaries[] = {
    {55, "c9e512626618c9980ef21a96597af94c"},  {56, "ecde7caa08e9f5657c863df107cac60a"},
    {63, "2f0301069e1c40af7f6c8f843b1b13f2"},  {64, "b6bf87c24b1bc334e2541387a92b981b"},
    {65, "f168246f08b6134d66bd2a10343fa9f1"},  {127, "27670172396247fa5f68637f13f8933d"},
    {128, "3e85b70ffc8df5c735ecf2a8f14f1bee"}, {1000, "2b1e78d5765de9e10495a01412a1cf22"},
};

class Md5PaddingBoundary : public ::testing::TestWithParam<Md5Boundary> {};

TEST_P(Md5PaddingBoundary, OneShot) {
    std::vector<BYTE> data = Pattern(GetParam().len);
    EXPECT_EQ(GetParam().digest, DigestHex(data.data(), GetParam().len));
}

TEST_P(Md5PaddingBoundary, EverySplitInTwoPieces) {
    const DWORD n = GetParam().len;
    std::vector<BYTE> data = Pattern(n);
    for (DWORD cut = 0; cut <= n; cut++) {
        Md5Context ctx;
        Md5Init(&ctx);
        Md5Update(&ctx, data.data(), cut);
        Md5Update(&ctx, data.data() + cut, n - cut);
        BYTE d[16];
        Md5Final(d, &ctx);
        ASSERT_EQ(GetParam().digest, ToHex(d, 16)) << "cut at " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, Md5PaddingBoundary, ::testing::ValuesIn(kBoundaries));

TEST(Md5, RandomPiecesEqualOneCall) {
    std::mt19937 rng(1321);
    std::vector<BYTE> data(10000);
    for (BYTE &b : data) b = (BYTE)rng();
    BYTE whole[16];
    Md5Digest(whole, data.data(), (DWORD)data.size());
    for (int round = 0; round < 50; round++) {
        Md5Context ctx;
        Md5Init(&ctx);
        size_t at = 0;
        while (at < data.size()) {
            size_t piece = std::min<size_t>(rng() % 200, data.size() - at);  // 0 included
            Md5Update(&ctx, data.data() + at, (DWORD)piece);
            at += piece;
        }
        BYTE d[16];
        Md5Final(d, &ctx);
        ASSERT_EQ(0, memcmp(whole, d, 16)) << "round " << round;
    }
}

TEST(Md5, EmptyUpdateWithNullData) {
    Md5Context ctx;
    Md5Init(&ctx);
    Md5Update(&ctx, nullptr, 0);
    BYTE d[16];
    Md5Final(d, &ctx);
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", ToHex(d, 16));
}

TEST(Md5, InitSetsTheRfcChainingWordsAndZeroCount) {
    Md5Context ctx;
    memset(&ctx, 0x55, sizeof ctx);
    Md5Init(&ctx);
    EXPECT_EQ(0x67452301u, ctx.state[0]);
    EXPECT_EQ(0xefcdab89u, ctx.state[1]);
    EXPECT_EQ(0x98badcfeu, ctx.state[2]);
    EXPECT_EQ(0x10325476u, ctx.state[3]);
    EXPECT_EQ(0u, ctx.count[0]);
    EXPECT_EQ(0u, ctx.count[1]);
}

TEST(Md5, BitCountLowWordFirstWithCarry) {
    Md5Context ctx;
    Md5Init(&ctx);
    BYTE data[100] = {0};
    Md5Update(&ctx, data, 100);
    EXPECT_EQ(800u, ctx.count[0]);
    EXPECT_EQ(0u, ctx.count[1]);
    // As after 0x1FFFFFFF bytes (a block boundary is not needed for the count).
    ctx.count[0] = 0xFFFFFFF8u;
    Md5Update(&ctx, data, 2);
    EXPECT_EQ(8u, ctx.count[0]);
    EXPECT_EQ(1u, ctx.count[1]);
}

TEST(Md5, FinalWipesTheContext) {
    Md5Context ctx;
    Md5Init(&ctx);
    Md5Update(&ctx, "secret", 6);
    BYTE d[16];
    Md5Final(d, &ctx);
    const BYTE *p = (const BYTE *)&ctx;
    for (size_t i = 0; i < sizeof ctx; i++) ASSERT_EQ(0, p[i]) << "byte " << i;
}

TEST(Md5, ContextLayout) {
    // Four chaining words, two count words, the 64-byte buffer, in that order.
    EXPECT_EQ(0u, offsetof(Md5Context, state));
    EXPECT_EQ(16u, offsetof(Md5Context, count));
    EXPECT_EQ(24u, offsetof(Md5Context, buffer));
    EXPECT_EQ(88u, sizeof(Md5Context));
}

}  // namespace
