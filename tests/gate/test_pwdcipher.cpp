// The password cipher: stored texts, capacity rules, the inverse
// and its refusals.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "gate/base64.h"
#include "gate/des.h"
#include "gate/pwdcipher.h"

namespace {

std::string Encrypt(const std::string &pwd, DWORD dwCapacity = 128) {
    char text[128];
    int rc = PwdEncrypt(text, dwCapacity, (const BYTE *)pwd.data(), (DWORD)pwd.size());
    EXPECT_EQ(0, rc) << "password '" << pwd << "'";
    return rc == 0 ? std::string(text) : std::string();
}

// A password of n bytes: printable, different per position.
std::string Password(DWORD n) {
    std::string s;
    for (DWORD i = 0; i < n; i++) s += (char)('!' + (i * 7) % 94);
    return s;
}

struct StoredText {
    const char *pwd, *text;
};

// Computed independently: `printf %s PWD | openssl enc -des-ecb -K
// 6d7a6f7270343137 -provider legacy -provider default | base64` (OpenSSL's
// DES-ECB pads as PKCS #5, the same as the stored text's padding).
const StoredText kKnownTexts[] = {
    {"", "osadQVEPaPc="},
    {"abc", "SXxCcw7O8DQ="},
    {"password", "WeGyhQJ4cSqixp1BUQ9o9w=="},
    {"12345678", "2r9zBLElMkaixp1BUQ9o9w=="},
    {"Qorex@2026", "enwFNwTx17V1j8+IRh0xVw=="},
    {"pass word ", "MTaFK5tix7OrB26ywQD5iw=="},
    {"0123456789abcdef", "JEZ/hCwMfo3jMcmH1qB1oKLGnUFRD2j3"},
    {"0123456789abcdefXYZ", "JEZ/hCwMfo3jMcmH1qB1oDRVX4PIySYN"},
    {"0123456789ABCDEFGHIJKLMNOPQRSTUV", "JEZ/hCwMfo1CgLe6CtImFKExHvhcqge1tnzwCMVST2qixp1BUQ9o9w=="},
};

class PwdKnownText : public ::testing::TestWithParam<StoredText> {};

TEST_P(PwdKnownText, Encrypts) { EXPECT_EQ(GetParam().text, Encrypt(GetParam().pwd)); }

TEST_P(PwdKnownText, DecryptsBack) {
    BYTE out[64];
    DWORD dwLen = sizeof out;
    ASSERT_EQ(0, PwdDecrypt(out, &dwLen, GetParam().text));
    EXPECT_EQ(GetParam().pwd, std::string((const char *)out, dwLen));
}

INSTANTIATE_TEST_SUITE_P(OpenSsl, PwdKnownText, ::testing::ValuesIn(kKnownTexts));

TEST(PwdEncrypt, TextLengthFollowsThePadding) {
    struct {
        DWORD n;
        size_t textLen;
    } cases[] = {{0, 12},  {1, 12},  {7, 12},  {8, 24},  {15, 24}, {16, 32},
                 {23, 32}, {24, 44}, {31, 44}, {32, 56}};
    for (const auto &c : cases) EXPECT_EQ(c.textLen, Encrypt(Password(c.n)).size()) << "n " << c.n;
}

TEST(PwdEncrypt, EmptyPasswordIsOneBlockOfEights) {
    const BYTE key[8] = {'m', 'z', 'o', 'r', 'p', '4', '1', '7'};
    DesKeySchedule ks;
    DesSetKey(key, &ks);
    const BYTE eights[8] = {8, 8, 8, 8, 8, 8, 8, 8};
    BYTE ct[16];
    ASSERT_EQ(16, DesEcbEncrypt(eights, 8, ct, sizeof ct, &ks));
    char text[16];
    Base64Encode(ct, 8, text);
    EXPECT_EQ(text, Encrypt(""));
}

// The key's parity bits do not matter: the text under "mzorp417" equals the
// one made by hand under the same key with every lowest bit flipped.
TEST(PwdEncrypt, SameTextUnderTheKeyWithParityBitsFlipped) {
    BYTE flipped[8] = {'m', 'z', 'o', 'r', 'p', '4', '1', '7'};
    for (BYTE &b : flipped) b ^= 1;
    DesKeySchedule ks;
    DesSetKey(flipped, &ks);
    const std::string pwd = "Qorex@2026";
    BYTE ct[16];
    ASSERT_EQ(16, DesEcbEncrypt((const BYTE *)pwd.data(), (DWORD)pwd.size(), ct, sizeof ct, &ks));
    char text[32];
    Base64Encode(ct, 16, text);
    EXPECT_EQ(text, Encrypt(pwd));
}

TEST(PwdEncrypt, SamePasswordTwiceSameText) {
    for (DWORD n = 0; n <= 32; n += 5) EXPECT_EQ(Encrypt(Password(n)), Encrypt(Password(n)));
}

TEST(PwdEncrypt, CaseAndSpacesMatter) {
    EXPECT_NE(Encrypt("Secret"), Encrypt("secret"));
    EXPECT_NE(Encrypt("secret"), Encrypt("secret "));
    EXPECT_NE(Encrypt("abc"), Encrypt("abc\x01"));  // a real byte 1, not padding
}

// 4 * floor(P / 3) + 4 must stay below the capacity; the text buffer is
// untouched when it does not.
TEST(PwdEncrypt, CapacityBoundaries) {
    struct {
        DWORD n, cap;
        int rc;
    } cases[] = {
        {0, 0, 2},   {0, 12, 2},  {0, 13, 0},   // P = 8: text 12 + zero byte
        {7, 12, 2},  {7, 13, 0},                // P = 8
        {8, 24, 2},  {8, 25, 0},                // P = 16: text 24
        {16, 33, 2}, {16, 36, 2}, {16, 37, 0},  // P = 24: text 32, yet 37 needed
        {24, 44, 2}, {24, 45, 0},               // P = 32
        {32, 56, 2}, {32, 57, 0},               // P = 40
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " capacity " << c.cap);
        std::string pwd = Password(c.n);
        char text[80];
        memset(text, 0x5A, sizeof text);
        ASSERT_EQ(c.rc, PwdEncrypt(text, c.cap, (const BYTE *)pwd.data(), c.n));
        if (c.rc != 0) {
            for (char ch : text) ASSERT_EQ(0x5A, ch) << "buffer touched";
        } else {
            EXPECT_EQ(Encrypt(pwd), std::string(text));
            size_t len = strlen(text);
            for (size_t i = len + 1; i < sizeof text; i++) ASSERT_EQ(0x5A, text[i]) << "written past the text";
        }
    }
}

TEST(PwdEncrypt, HugeLengthIsACapacityFailure) {
    char text[64];
    const BYTE pwd[1] = {'x'};
    // P would wrap a 32-bit count; nothing may be read from pwd.
    EXPECT_EQ(2, PwdEncrypt(text, sizeof text, pwd, 0xFFFFFFFFu));
    EXPECT_EQ(2, PwdEncrypt(text, 0xFFFFFFFFu, pwd, 0xFFFFFFFFu));
}

TEST(PwdCipher, RoundTripEveryLengthUpTo32) {
    for (DWORD n = 0; n <= 32; n++) {
        SCOPED_TRACE(n);
        std::string pwd = Password(n);
        std::string text = Encrypt(pwd);
        for (DWORD cap : {n, n + 1, n + 8, (DWORD)64}) {
            std::vector<BYTE> out(cap + 1, 0xEE);
            DWORD dwLen = cap;
            ASSERT_EQ(0, PwdDecrypt(out.data(), &dwLen, text.c_str())) << "capacity " << cap;
            ASSERT_EQ(n, dwLen);
            EXPECT_EQ(pwd, std::string((const char *)out.data(), n));
            for (DWORD i = n; i <= cap; i++) ASSERT_EQ(0xEE, out[i]) << "written past the password";
        }
    }
}

TEST(PwdCipher, EveryByteValueRoundTrips) {
    for (int b = 0; b < 256; b++) {
        BYTE pwd[3] = {(BYTE)b, (BYTE)(255 - b), (BYTE)b};
        char text[32];
        ASSERT_EQ(0, PwdEncrypt(text, sizeof text, pwd, 3));
        BYTE out[8];
        DWORD dwLen = sizeof out;
        ASSERT_EQ(0, PwdDecrypt(out, &dwLen, text));
        ASSERT_EQ(3u, dwLen);
        ASSERT_EQ(0, memcmp(pwd, out, 3)) << b;
    }
}

// A text whose ciphertext is the given plaintext block(s) under the password key.
std::string TextOfPlain(const std::vector<BYTE> &plain) {
    const BYTE key[8] = {'m', 'z', 'o', 'r', 'p', '4', '1', '7'};
    DesKeySchedule ks;
    DesSetKey(key, &ks);
    std::vector<BYTE> ct(plain.size() + 8);
    DesEcbEncrypt(plain.data(), (DWORD)plain.size(), ct.data(), (DWORD)ct.size(), &ks);
    ct.resize(plain.size());  // drop the padding block DesEcbEncrypt added
    std::vector<char> text(4 * ((ct.size() + 2) / 3) + 1);
    Base64Encode(ct.data(), (DWORD)ct.size(), text.data());
    return text.data();
}

struct Refusal {
    const char *why;
    std::string text;
    DWORD capacity;
    int rc;
};

std::vector<Refusal> Refusals() {
    const std::string text16 = "JEZ/hCwMfo3jMcmH1qB1oKLGnUFRD2j3";  // 16 bytes, P = 24
    const std::string text15 = TextOfPlain({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h',
                                            'i', 'j', 'k', 'l', 'm', 'n', 'o', 1});
    return {
        {"empty text", "", 64, 4},
        {"length 3", "osa", 64, 5},
        {"length 11", "osadQVEPaPc", 64, 5},
        {"length 13", "osadQVEPaPc==", 64, 5},
        {"invalid character", "osad!VEPaPc=", 64, 5},
        {"byte above 127", "osad\xC1VEPaPc=", 64, 5},
        {"= in place 1", "=sadQVEPaPc=", 64, 5},
        {"= in place 2", "o=adQVEPaPc=", 64, 5},
        {"= in place 1 of a later group", "osad=VEPaPc=", 64, 5},
        {"output too small: m 24 > (15 & ~7) + 8", text16, 15, 6},
        {"output too small: m 24 > (7 & ~7) + 8", text16, 7, 6},
        {"password longer than the capacity", text15, 8, 6},
        {"password one longer than the capacity", text15, 14, 6},
        {"decoded length 3", "QUJD", 64, 6},
        {"decoded length 7", "QUJDREVGRw==", 64, 6},
        {"decoded length 9", "QUJDREVGR0hJ", 64, 6},
        {"padding count 0", TextOfPlain({1, 2, 3, 4, 5, 6, 7, 0}), 64, 6},
        {"padding count 9", TextOfPlain({1, 2, 3, 4, 5, 6, 7, 9}), 64, 6},
        {"padding count 9 in a second block", TextOfPlain({1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 9}), 64, 6},
        {"padding count 16", TextOfPlain({1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 16}), 64, 6},
        {"padding count 255", TextOfPlain({1, 2, 3, 4, 5, 6, 7, 255}), 64, 6},
    };
}

TEST(PwdDecrypt, RefusesWithItsCodes) {
    for (const Refusal &r : Refusals()) {
        SCOPED_TRACE(r.why);
        std::vector<BYTE> out(r.capacity + 16, 0xEE);
        DWORD dwLen = r.capacity;
        EXPECT_EQ(r.rc, PwdDecrypt(out.data(), &dwLen, r.text.c_str()));
        EXPECT_EQ(r.capacity, dwLen) << "length written on failure";
        for (BYTE b : out) ASSERT_EQ(0xEE, b) << "output written on failure";
    }
}

TEST(PwdDecrypt, PasswordExactlyAtCapacityIsAccepted) {
    // 15 bytes: m = 16 fits (8 & ~7) + 8, but 15 > 8; with capacity 15 it fits.
    std::string pwd = Password(15);
    std::string text = Encrypt(pwd);
    BYTE out[15];
    DWORD dwLen = 15;
    ASSERT_EQ(0, PwdDecrypt(out, &dwLen, text.c_str()));
    EXPECT_EQ(pwd, std::string((const char *)out, dwLen));
}

TEST(PwdDecrypt, PaddingBytesOtherThanTheLastAreNotChecked) {
    // "abc", four bytes that are not 5, then the padding count 5.
    std::string text = TextOfPlain({'a', 'b', 'c', 0x77, 0x77, 0x77, 0x77, 5});
    BYTE out[8];
    DWORD dwLen = sizeof out;
    ASSERT_EQ(0, PwdDecrypt(out, &dwLen, text.c_str()));
    EXPECT_EQ("abc", std::string((const char *)out, dwLen));
}

// Texts of every shape against output buffers of exactly their capacity (on
// the heap, so that the sanitizer build sees any stray byte): only the
// documented codes, and the length written only on success.
TEST(PwdDecrypt, RandomTextsStayInsideTheBuffers) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/====";
    std::mt19937 rng(1105);
    for (int i = 0; i < 20000; i++) {
        std::string text;
        size_t len = (i % 3 == 0) ? 4 * (rng() % 15) : rng() % 60;
        if (i % 5 == 0) {
            text = Encrypt(Password(rng() % 33));  // a real text, maybe cut or changed below
            if (rng() % 2) text.resize(rng() % (text.size() + 1));
            if (!text.empty() && rng() % 2) text[rng() % text.size()] = kChars[rng() % (sizeof kChars - 1)];
        } else {
            for (size_t j = 0; j < len; j++) text += kChars[rng() % (sizeof kChars - 1)];
        }
        DWORD cap = rng() % 41;
        std::vector<BYTE> out(cap);
        DWORD dwLen = cap;
        int rc = PwdDecrypt(out.data(), &dwLen, text.c_str());
        ASSERT_TRUE(rc == 0 || rc == 4 || rc == 5 || rc == 6) << rc << " for '" << text << "'";
        if (rc == 0) {
            ASSERT_LE(dwLen, cap);
        } else {
            ASSERT_EQ(cap, dwLen);
        }
    }
}

}  // namespace
