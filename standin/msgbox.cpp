// Message boxes on the terminal: every line of the text on standard error,
// behind the caption in brackets; the answer is OK. On a window station that
// nobody sees, the box waits for ever.
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "standin/internal.h"

using namespace qx;

int MessageBoxA(HWND, LPCSTR lpText, LPCSTR lpCaption, UINT) {
    if (fault("MessageBoxA")) return 0;
    // On a station nobody sees, the box is never seen nor answered: as on
    // Windows, the call does not return.
    while (!station_visible()) pause();
    // Windows shows "Error" when no caption is given.
    std::string caption = gbk_to_utf8(lpCaption ? lpCaption : "Error");
    std::string text = gbk_to_utf8(lpText ? lpText : "");
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out += "[" + caption + "] " + line + "\n";
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    fwrite(out.data(), 1, out.size(), stderr);
    fflush(stderr);
    return IDOK;
}
