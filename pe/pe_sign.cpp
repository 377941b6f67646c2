// The Authenticode signature of a PE image: the certificate table and the
// digest algorithm its PKCS#7 SignedData names (see pe.h). DER is read just far
// enough to reach that algorithm; nothing is verified here.
#include <stdio.h>
#include <string.h>

#include "pe/pe.h"

namespace qx {
namespace {

const WORD kCertTypePkcs7 = 0x0002;  // WIN_CERT_TYPE_PKCS_SIGNED_DATA
const size_t kCertHeader = 8;        // dwLength, wRevision, wCertificateType

// One DER element: tag, and where its contents lie in the buffer.
struct Tlv {
    unsigned char tag;
    size_t body;  // offset of the contents
    size_t len;   // length of the contents
};

// Reads the element at d[at..end). Only low tag numbers (all that PKCS#7
// needs up to the digest algorithms). An indefinite length (BER, which some
// signers write for the outer layers) is taken to run to `end`, which is
// enough here: only the start of such an element's contents is ever read.
bool read_tlv(const unsigned char *d, size_t at, size_t end, Tlv *t) {
    if (at >= end || end - at < 2) return false;
    unsigned char tag = d[at];
    if ((tag & 0x1F) == 0x1F) return false;
    size_t pos = at + 1;
    unsigned char first = d[pos++];
    size_t len;
    if (first < 0x80) {
        len = first;
    } else if (first == 0x80) {
        if (!(tag & 0x20)) return false;  // only constructed elements may have one
        len = end - pos;
    } else {
        unsigned n = first & 0x7F;
        if (n > 4 || end - pos < n) return false;
        len = 0;
        for (unsigned i = 0; i < n; i++) len = (len << 8) | d[pos++];
    }
    if (len > end - pos) return false;
    t->tag = tag;
    t->body = pos;
    t->len = len;
    return true;
}

// The OID whose DER contents are c[0..n), in dotted form.
bool oid_text(const unsigned char *c, size_t n, char *out, size_t cb) {
    if (n == 0 || cb == 0) return false;
    size_t used = 0;
    unsigned long long arc = 0;
    bool first = true;
    for (size_t i = 0; i < n; i++) {
        if (arc == 0 && c[i] == 0x80) return false;  // not the shortest form
        arc = (arc << 7) | (c[i] & 0x7F);
        if (arc > 0xFFFFFFFFull) return false;
        if (c[i] & 0x80) {
            if (i + 1 == n) return false;  // cut inside an arc
            continue;
        }
        int w;
        if (first) {
            unsigned top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
            w = snprintf(out + used, cb - used, "%u.%llu", top, arc - 40ull * top);
            first = false;
        } else {
            w = snprintf(out + used, cb - used, ".%llu", arc);
        }
        if (w < 0 || (size_t)w >= cb - used) return false;
        used += (size_t)w;
        arc = 0;
    }
    return true;
}

WORD get16(const unsigned char *p) { return (WORD)(p[0] | (p[1] << 8)); }
DWORD get32(const unsigned char *p) {
    return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}

}  // namespace

const char *pe_signature_digest(const unsigned char *table, size_t size, char *oid, size_t cbOid) {
    // The entries follow each other, each starting on an 8-byte boundary.
    size_t at = 0;
    const unsigned char *p7 = nullptr;
    size_t p7len = 0;
    while (!p7) {
        if (!table || size - at < kCertHeader) return "no PKCS#7 signature in the certificate table";
        DWORD len = get32(table + at);
        if (len < kCertHeader || len > size - at) return "a certificate entry runs past the table";
        if (get16(table + at + 6) == kCertTypePkcs7) {
            p7 = table + at + kCertHeader;
            p7len = len - kCertHeader;
        }
        size_t next = (at + len + 7) & ~(size_t)7;
        if (next <= at || next > size) next = size;
        at = next;
    }

    // ContentInfo ::= SEQUENCE { contentType OID (signedData), content [0] EXPLICIT SignedData }
    // SignedData  ::= SEQUENCE { version INTEGER, digestAlgorithms SET OF AlgorithmIdentifier, ... }
    // AlgorithmIdentifier ::= SEQUENCE { algorithm OID, parameters ANY OPTIONAL }
    static const unsigned char kSignedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
    Tlv info, type, wrap, sd, ver, algs, alg, id;
    if (!read_tlv(p7, 0, p7len, &info) || info.tag != 0x30) return "the signature is not a PKCS#7 ContentInfo";
    size_t end = info.body + info.len;
    if (!read_tlv(p7, info.body, end, &type) || type.tag != 0x06 || type.len != sizeof kSignedData ||
        memcmp(p7 + type.body, kSignedData, sizeof kSignedData) != 0)
        return "the PKCS#7 content is not SignedData";
    if (!read_tlv(p7, type.body + type.len, end, &wrap) || wrap.tag != 0xA0 ||
        !read_tlv(p7, wrap.body, wrap.body + wrap.len, &sd) || sd.tag != 0x30)
        return "the PKCS#7 SignedData is damaged";
    end = sd.body + sd.len;
    if (!read_tlv(p7, sd.body, end, &ver) || ver.tag != 0x02 ||
        !read_tlv(p7, ver.body + ver.len, end, &algs) || algs.tag != 0x31)
        return "the PKCS#7 SignedData is damaged";
    if (algs.len == 0) return "the PKCS#7 SignedData names no digest algorithm";
    if (!read_tlv(p7, algs.body, algs.body + algs.len, &alg) || alg.tag != 0x30 ||
        !read_tlv(p7, alg.body, alg.body + alg.len, &id) || id.tag != 0x06)
        return "the PKCS#7 digest algorithm is damaged";
    char text[128];
    if (!oid_text(p7 + id.body, id.len, text, sizeof text)) return "the PKCS#7 digest algorithm is damaged";
    if (!oid || strlen(text) >= cbOid) return "no room for the digest algorithm";
    memcpy(oid, text, strlen(text) + 1);
    return nullptr;
}

const char *pe_digest_name(const char *oid) {
    static const struct {
        const char *oid, *name;
    } kNames[] = {
        {"1.2.840.113549.2.5", "md5"},          {"1.3.14.3.2.26", "sha1"},
        {"2.16.840.1.101.3.4.2.1", "sha256"},   {"2.16.840.1.101.3.4.2.2", "sha384"},
        {"2.16.840.1.101.3.4.2.3", "sha512"},
    };
    for (const auto &n : kNames)
        if (oid && strcmp(oid, n.oid) == 0) return n.name;
    return nullptr;
}

}  // namespace qx
