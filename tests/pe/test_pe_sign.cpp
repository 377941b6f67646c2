// The certificate table reader: the digest algorithm of an Authenticode
// signature, on laid-out and damaged tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pe/pe.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// One DER element with a definite length.
Bytes Der(unsigned char tag, const Bytes &body) {
    Bytes out{tag};
    size_t n = body.size();
    if (n < 0x80) {
        out.push_back((unsigned char)n);
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, (unsigned char)n});
    } else {
        out.insert(out.end(), {0x82, (unsigned char)(n >> 8), (unsigned char)n});
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kSignedDataOid = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const Bytes kSha256 = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const Bytes kSha1 = {0x2B, 0x0E, 0x03, 0x02, 0x1A};

// ContentInfo { signedData, [0] SignedData { 1, { { alg, NULL } }, content... } }
Bytes Pkcs7(const Bytes &algOid) {
    Bytes sd = Der(0x30, Cat({Der(0x02, {0x01}), Der(0x31, Der(0x30, Cat({Der(0x06, algOid), Der(0x05, {})}))),
                              Der(0x30, Der(0x06, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04})),
                              Bytes(300, 0x55)}));  // long enough for a two-byte length
    return Der(0x30, Cat({Der(0x06, kSignedDataOid), Der(0xA0, sd)}));
}

// A WIN_CERTIFICATE of the given type around the bytes, padded to 8.
Bytes Cert(const Bytes &body, unsigned type = 2) {
    size_t len = 8 + body.size();
    Bytes out = {(unsigned char)len, (unsigned char)(len >> 8), (unsigned char)(len >> 16), 0, 0x00, 0x02,
                 (unsigned char)type, 0};
    out.insert(out.end(), body.begin(), body.end());
    while (out.size() % 8) out.push_back(0);
    return out;
}

// The digest OID found, or "!" and the reason.
std::string Digest(const Bytes &table) {
    Bytes copy(table);  // exact size: a read past the end is a read past the allocation
    char oid[128];
    const char *why = qx::pe_signature_digest(copy.empty() ? nullptr : copy.data(), copy.size(), oid, sizeof oid);
    return why ? std::string("!") + why : std::string(oid);
}

TEST(PeSignature, FindsTheDigestAlgorithm) {
    EXPECT_EQ(Digest(Cert(Pkcs7(kSha256))), "2.16.840.1.101.3.4.2.1");
    EXPECT_EQ(Digest(Cert(Pkcs7(kSha1))), "1.3.14.3.2.26");
    EXPECT_STREQ(qx::pe_digest_name("2.16.840.1.101.3.4.2.1"), "sha256");
    EXPECT_STREQ(qx::pe_digest_name("1.3.14.3.2.26"), "sha1");
    EXPECT_EQ(qx::pe_digest_name("1.2.3"), nullptr);
    // Another kind of certificate first (an X.509 one, type 1): the PKCS#7 one after it.
    EXPECT_EQ(Digest(Cat({Cert(Bytes(13, 0x11), 1), Cert(Pkcs7(kSha256))})), "2.16.840.1.101.3.4.2.1");
    // The outer layers with indefinite lengths, as BER writers give them.
    Bytes ber = Pkcs7(kSha256);
    ber[1] = 0x80;
    ber.erase(ber.begin() + 2, ber.begin() + 4);  // the outer length was 0x82 xx xx
    ber.insert(ber.end(), {0, 0});
    EXPECT_EQ(Digest(Cert(ber)), "2.16.840.1.101.3.4.2.1");
}

TEST(PeSignature, DamagedTablesAreRefusedWithoutReadingPastThem) {
    const Bytes good = Cert(Pkcs7(kSha256));
    struct Case {
        const char *what;
        Bytes table;
    } cases[] = {
        {"empty table", {}},
        {"shorter than an entry header", Bytes(good.begin(), good.begin() + 7)},
        {"entry length past the table", Bytes(good.begin(), good.begin() + 40)},
        {"entry length below its header", Cat({{4, 0, 0, 0, 0, 2, 2, 0}, Bytes(8, 0)})},
        {"only an X.509 certificate", Cert(Bytes(13, 0x11), 1)},
        {"not a SEQUENCE", Cert(Der(0x31, {}))},
        {"another content type", Cert(Der(0x30, Cat({Der(0x06, kSha1), Der(0xA0, Der(0x30, {}))})))},
        {"no digest algorithms", Cert(Der(0x30, Cat({Der(0x06, kSignedDataOid),
                                                     Der(0xA0, Der(0x30, Cat({Der(0x02, {1}), Der(0x31, {})})))})))},
        {"OID cut inside an arc", Cert(Pkcs7({0x60, 0x86}))},
        {"OID with a padded arc", Cert(Pkcs7({0x60, 0x80, 0x01}))},
        {"arc above 32 bits", Cert(Pkcs7({0x60, 0x9F, 0xFF, 0xFF, 0xFF, 0x7F}))},
        {"high tag number", Cert(Bytes{0x3F, 0x01, 0x00})},
        {"length of five bytes", Cert(Bytes{0x30, 0x85, 0, 0, 0, 0, 1})},
    };
    for (const Case &c : cases) EXPECT_EQ(Digest(c.table).substr(0, 1), "!") << c.what << ": " << Digest(c.table);
    // Every cut of a good table fails too (a cut entry runs past the table).
    for (size_t cut = 0; cut < good.size() - 7; cut++)
        EXPECT_EQ(Digest(Bytes(good.begin(), good.begin() + cut)).substr(0, 1), "!") << "cut at " << cut;
}

}  // namespace
