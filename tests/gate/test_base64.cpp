// Base64 (RFC 4648) with the stored-text decoder rules: whole groups of four,
// "=" only in the last two places of a group, every other byte refused.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "gate/base64.h"

namespace {

struct B64Vector {
    const char *plain, *text;
};

// RFC 4648, section 10.
const B64Vector kRfc4648[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

class Base64Rfc : public ::testing::TestWithParam<B64Vector> {};

TEST_P(Base64Rfc, Encodes) {
    const B64Vector &v = GetParam();
    char out[16];
    memset(out, 0x7F, sizeof out);
    EXPECT_EQ(0, Base64Encode((const BYTE *)v.plain, (DWORD)strlen(v.plain), out));
    EXPECT_STREQ(v.text, out);
}

TEST_P(Base64Rfc, Decodes) {
    const B64Vector &v = GetParam();
    BYTE out[16];
    memset(out, 0x7F, sizeof out);
    DWORD dwLen = 12345;
    ASSERT_EQ(0, Base64Decode(v.text, out, &dwLen));
    EXPECT_EQ(strlen(v.plain), dwLen);
    EXPECT_EQ(0, memcmp(v.plain, out, dwLen));
    EXPECT_EQ(0, out[dwLen]) << "zero byte after the result";
}

INSTANTIATE_TEST_SUITE_P(Section10, Base64Rfc, ::testing::ValuesIn(kRfc4648));

TEST(Base64, DecodeLengthPointerIsOptional) {
    BYTE out[8];
    EXPECT_EQ(0, Base64Decode("Zm9vYg==", out, nullptr));
    EXPECT_STREQ("foob", (const char *)out);
}

TEST(Base64, EncoderUsesTheWholeAlphabet) {
    BYTE in[48];
    // 64 6-bit values 0..63 in order.
    for (int i = 0; i < 16; i++) {
        DWORD v = ((DWORD)(4 * i) << 18) | ((DWORD)(4 * i + 1) << 12) | ((DWORD)(4 * i + 2) << 6) | (DWORD)(4 * i + 3);
        in[3 * i] = (BYTE)(v >> 16);
        in[3 * i + 1] = (BYTE)(v >> 8);
        in[3 * i + 2] = (BYTE)v;
    }
    char out[65];
    Base64Encode(in, sizeof in, out);
    EXPECT_STREQ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", out);
}

TEST(Base64, RoundTripsRandomBytesOfEveryLength) {
    std::mt19937 rng(4648);
    for (DWORD n = 0; n <= 100; n++) {
        std::vector<BYTE> in(n + 1);
        for (BYTE &b : in) b = (BYTE)rng();
        std::vector<char> text(4 * ((n + 2) / 3) + 1);
        ASSERT_EQ(0, Base64Encode(in.data(), n, text.data()));
        ASSERT_EQ(4 * ((n + 2) / 3), strlen(text.data()));
        std::vector<BYTE> out(3 * (text.size() / 4) + 1);
        DWORD dwLen = 0;
        ASSERT_EQ(0, Base64Decode(text.data(), out.data(), &dwLen));
        ASSERT_EQ(n, dwLen);
        ASSERT_EQ(0, memcmp(in.data(), out.data(), n)) << n;
    }
}

struct B64Reject {
    const char *why, *text;
};

const B64Reject kRejected[] = {
    {"length 1", "Z"},
    {"length 3", "Zg="},
    {"length 5", "Zm9vY"},
    {"length 7", "Zm9vYmE"},
    {"invalid character", "Zm9v!mFy"},
    {"space", "Zm9v YFy"},
    {"line break", "Zm9v\nmFy"},
    {"dash (URL alphabet)", "Zm9-"},
    {"underscore (URL alphabet)", "Zm9_"},
    {"byte 0x80", "Zm\x80v"},
    {"byte 0xFF", "\xFFm9v"},
    {"byte 0xC3 of UTF-8", "Zm9v\xC3\xA9==" },
    {"= first", "=m9v"},
    {"= second", "Z=9v"},
    {"= first of the second group", "Zm9v=mFy"},
    {"= second of the second group", "Zm9vY=Fy"},
    {"only =", "===="},
};

class Base64Rejects : public ::testing::TestWithParam<B64Reject> {};

TEST_P(Base64Rejects, Malformed) {
    BYTE out[32];
    DWORD dwLen = 777;
    EXPECT_EQ(-1, Base64Decode(GetParam().text, out, &dwLen)) << GetParam().why;
    EXPECT_EQ(777u, dwLen) << "length not written on failure";
}

INSTANTIATE_TEST_SUITE_P(Malformed, Base64Rejects, ::testing::ValuesIn(kRejected));

// The decoder's rule taken literally: "=" in the third or fourth place of any
// group is read as zero bits and shortens the result from its end.
TEST(Base64, EqualsInLaterPlacesShortenTheResultFromItsEnd) {
    BYTE out[16];
    DWORD dwLen = 0;
    ASSERT_EQ(0, Base64Decode("Zm=v", out, &dwLen));
    EXPECT_EQ(2u, dwLen);
    ASSERT_EQ(0, Base64Decode("Zg==Zm9v", out, &dwLen));
    EXPECT_EQ(4u, dwLen);
    EXPECT_EQ(0, memcmp("f\0\0f", out, 4));
    EXPECT_EQ(0, out[4]);
}

}  // namespace
