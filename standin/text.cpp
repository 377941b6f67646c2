// GBK (code page 936) texts of the program shown as UTF-8 on the terminal.
#include <iconv.h>

#include <string>

#include "standin/internal.h"

namespace qx {

// Converts with iconv. When iconv cannot be opened, the GBK bytes come back unchanged. A byte
// iconv rejects is copied raw and conversion resumes after it, so a bad byte never ends the text
// early.
std::string gbk_to_utf8(const char *text) {
    if (!text) return std::string();
    std::string in = text, out;
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == (iconv_t)-1) return in;
    // A two-byte GBK character becomes at most three UTF-8 bytes, and raw-copied bytes stay one
    // byte each, so three bytes per input byte is more than enough.
    out.resize(in.size() * 3 + 4);
    char *src = &in[0], *dst = &out[0];
    size_t left = in.size(), room = out.size();
    while (left > 0) {
        // iconv returns a count other than -1 only once every input byte has been converted.
        if (iconv(cd, &src, &left, &dst, &room) != (size_t)-1) break;
        // A byte that is not GBK is shown as it is.
        if (room == 0) break;
        *dst++ = *src++;
        left--;
        room--;
    }
    iconv_close(cd);
    // room is the unused tail, so this keeps only the bytes written.
    out.resize(out.size() - room);
    return out;
}

}  // namespace qx

// ---- the ANSI code page and UTF-16 ---------------------------------------------

#include <errno.h>

#include "standin/machine.h"

namespace qx {
namespace {

// The iconv name of a Windows code page.
std::string iconv_name(unsigned cp) {
    if (cp == 936) return "GBK";
    if (cp == 20127) return "ASCII";
    // Any other code page uses iconv's "CP" naming, e.g. 1252 gives "CP1252".
    return "CP" + std::to_string(cp);
}

// One UTF-8 sequence at s[i]: its length (1 for a byte that starts none).
size_t utf8_len(const std::string &s, size_t i) {
    unsigned char c = (unsigned char)s[i];
    // The lead byte gives the length: 0xC3 >> 5 == 6 gives 2, 0xE4 >> 4 == 14 gives 3, 0xF0 >> 3
    // == 30 gives 4. A continuation byte or other stray byte gives 1.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is treated as a single stray byte.
    if (i + n > s.size()) return 1;
    for (size_t k = 1; k < n; k++)
        if (((unsigned char)s[i + k] >> 6) != 2) return 1;
    return n;
}

}  // namespace

// Each UTF-8 sequence is fed to iconv on its own, so one character the target code page cannot
// hold costs only that character.
std::string utf8_to_cp(const std::string &text, unsigned cp, bool *lost) {
    if (lost) *lost = false;
    if (cp == CP_UTF8) return text;
    iconv_t cd = iconv_open(iconv_name(cp).c_str(), "UTF-8");
    if (cd == (iconv_t)-1) return text;
    std::string out;
    // Character by character: one the code page lacks becomes '?', as
    // WideCharToMultiByte gives it.
    for (size_t i = 0; i < text.size();) {
        size_t n = utf8_len(text, i);
        char buf[8];
        char *src = const_cast<char *>(text.data() + i), *dst = buf;
        size_t left = n, room = sizeof buf;
        // ASCII bytes are copied without iconv. A stray byte of 0x80 or more reaches iconv as a
        // one-byte sequence, fails, and becomes '?'.
        if ((unsigned char)text[i] < 0x80) out += text[i];
        else if (iconv(cd, &src, &left, &dst, &room) != (size_t)-1 && left == 0) out.append(buf, sizeof buf - room);
        else {
            out += '?';
            if (lost) *lost = true;
        }
        // Resets iconv's shift state so a failed character cannot affect the next one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        i += n;
    }
    iconv_close(cd);
    return out;
}

// Converts the whole text in one pass. Four output bytes per input byte leave room for any
// character.
std::string cp_to_utf8(const std::string &text, unsigned cp) {
    if (cp == CP_UTF8) return text;
    iconv_t cd = iconv_open("UTF-8", iconv_name(cp).c_str());
    if (cd == (iconv_t)-1) return text;
    std::string in = text, out(text.size() * 4 + 4, 0);
    char *src = &in[0], *dst = &out[0];
    size_t left = in.size(), room = out.size();
    while (left > 0 && room > 0) {
        if (iconv(cd, &src, &left, &dst, &room) != (size_t)-1) break;
        // Out of output room: the rest of the text is dropped rather than turned into '?'.
        if (errno == E2BIG) break;
        *dst++ = '?';  // a byte that is no character of the code page
        src++;
        left--;
        room--;
    }
    iconv_close(cd);
    out.resize(out.size() - room);
    return out;
}

std::string utf16_to_utf8(const WCHAR *text, size_t len) {
    std::string out;
    for (size_t i = 0; i < len; i++) {
        unsigned long c = text[i];
        // A high surrogate followed by a low one forms one code point, e.g. D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An unpaired surrogate becomes U+FFFD.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < len && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += (char)(0xE0 | (c >> 12));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xF0 | (c >> 18));
            out += (char)(0x80 | ((c >> 12) & 0x3F));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::basic_string<WCHAR> utf8_to_utf16(const std::string &text) {
    std::basic_string<WCHAR> out;
    for (size_t i = 0; i < text.size();) {
        size_t n = utf8_len(text, i);
        unsigned char c = (unsigned char)text[i];
        // The lead byte's payload bits start the code point; each continuation byte adds six more
        // bits. A stray byte gives U+FFFD.
        unsigned long u = n == 1 ? (c < 0x80 ? c : 0xFFFD) : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < n; k++) u = (u << 6) | ((unsigned char)text[i + k] & 0x3F);
        // A code point above the BMP is split back into a surrogate pair, e.g. 0x1F600 gives D83D
        // DE00.
        if (u >= 0x10000) {
            out += (WCHAR)(0xD800 + ((u - 0x10000) >> 10));
            out += (WCHAR)(0xDC00 + ((u - 0x10000) & 0x3FF));
        } else {
            out += (WCHAR)u;
        }
        i += n;
    }
    return out;
}

}  // namespace qx

using namespace qx;

namespace {
// CP_ACP resolves to the machine's ANSI code page.
unsigned real_cp(UINT cp) { return cp == CP_ACP ? ansi_code_page() : cp; }
size_t wide_len(LPCWSTR p, int n) {
    // A negative count means a null-terminated string.
    if (n >= 0) return (size_t)n;
    size_t len = 0;
    while (p[len]) len++;
    return len + 1;  // the terminator is converted too
}
}  // namespace

int WideCharToMultiByte(UINT CodePage, DWORD, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR, LPBOOL lpUsedDefaultChar) {
    // The call is counted, and it fails here when a test has armed a failure for it.
    if (fault("WideCharToMultiByte")) return 0;
    if (!lpWideCharStr || cchWideChar == 0 || cbMultiByte < 0 || (cbMultiByte > 0 && !lpMultiByteStr)) {
        set_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string utf8 = utf16_to_utf8(lpWideCharStr, wide_len(lpWideCharStr, cchWideChar));
    bool lost = false;
    std::string out = utf8_to_cp(utf8, real_cp(CodePage), &lost);
    if (lpUsedDefaultChar) *lpUsedDefaultChar = lost;
    // A zero-sized buffer asks only for the needed size, which counts the terminator when the
    // length was -1.
    if (cbMultiByte == 0) return (int)out.size();
    // Nothing is written when the result does not fit.
    if (out.size() > (size_t)cbMultiByte) {
        set_error(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(lpMultiByteStr, out.data(), out.size());
    return (int)out.size();
}

int MultiByteToWideChar(UINT CodePage, DWORD, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
    if (fault("MultiByteToWideChar")) return 0;
    if (!lpMultiByteStr || cbMultiByte == 0 || cchWideChar < 0 || (cchWideChar > 0 && !lpWideCharStr)) {
        set_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A length of -1 takes the terminator along, so the wide result ends in L'\0' as well.
    std::string in = cbMultiByte < 0 ? std::string(lpMultiByteStr, strlen(lpMultiByteStr) + 1)
                                     : std::string(lpMultiByteStr, (size_t)cbMultiByte);
    // UTF-8 is the bridge: code page to UTF-8, then UTF-8 to UTF-16.
    std::basic_string<WCHAR> out = utf8_to_utf16(cp_to_utf8(in, real_cp(CodePage)));
    if (cchWideChar == 0) return (int)out.size();
    if (out.size() > (size_t)cchWideChar) {
        set_error(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(lpWideCharStr, out.data(), out.size() * sizeof(WCHAR));
    return (int)out.size();
}
