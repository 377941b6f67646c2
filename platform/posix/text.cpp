// GBK (code page 936) texts of the program shown as UTF-8 on the terminal.
#include <iconv.h>

#include <string>

#include "platform/posix/internal.h"

namespace qx {

std::string gbk_to_utf8(const char *text) {
    if (!text) return std::string();
    std::string in = text, out;
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == (iconv_t)-1) return in;
    out.resize(in.size() * 3 + 4);
    char *src = &in[0], *dst = &out[0];
    size_t left = in.size(), room = out.size();
    while (left > 0) {
        if (iconv(cd, &src, &left, &dst, &room) != (size_t)-1) break;
        // A byte that is not GBK is shown as it is.
        if (room == 0) break;
        *dst++ = *src++;
        left--;
        room--;
    }
    iconv_close(cd);
    out.resize(out.size() - room);
    return out;
}

}  // namespace qx
