// Searches: FindFirstFileA / FindNextFileA / FindClose with Windows wildcard
// rules, case-insensitive, "." and ".." listed like any entry.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "standin/internal.h"

namespace qx {
namespace {

struct FindObject : Object {
    std::vector<WIN32_FIND_DATAA> matches;
    size_t next = 0;
};

bool has_wildcard(const std::string &s) { return s.find_first_of("*?") != std::string::npos; }

void fill(WIN32_FIND_DATAA *d, const std::string &dir, const char *name, const struct stat *known = nullptr) {
    memset(d, 0, sizeof(*d));
    unsigned long long size = 0;
    std::string path = dir + "/" + name;
    DWORD attr = known ? attributes_from(path, *known, &size) : attributes_of(path, &size);
    d->dwFileAttributes = attr == INVALID_FILE_ATTRIBUTES ? FILE_ATTRIBUTE_NORMAL : attr;
    d->nFileSizeHigh = (DWORD)(size >> 32);
    d->nFileSizeLow = (DWORD)size;
    snprintf(d->cFileName, sizeof d->cFileName, "%s", name);
}

}  // namespace
}  // namespace qx

using namespace qx;

HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
    if (fault("FindFirstFileA", lpFileName)) return INVALID_HANDLE_VALUE;
    if (!lpFileName || !*lpFileName || !lpFindFileData) {
        set_error(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Split off the last component: the pattern. The folder part is mapped.
    std::string win = lpFileName;
    size_t sep = win.find_last_of("\\/");
    std::string pattern = sep == std::string::npos ? win : win.substr(sep + 1);
    std::string folder_win = sep == std::string::npos ? std::string() : win.substr(0, sep + 1);
    if (pattern.empty()) {
        set_error(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string dir;
    if (folder_win.empty()) {
        if (win.size() >= 2 && win[1] == ':') {  // "C:name": relative to the drive's root
            dir = host_path(win.substr(0, 2).c_str());
            pattern = win.substr(2);
        } else {
            dir = ".";
        }
    } else {
        dir = host_path(folder_win.c_str());
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    }
    FindObject *f = new FindObject;
    f->kind = K_FIND;
    bool plain = !has_wildcard(pattern);
    struct stat st;
    std::string exact = plain && pattern != "." && pattern != ".." ? host_path(lpFileName) : std::string();
    // A delete-pending name is listed, as a search lists it on Windows, until
    // its last holder has gone.
    if (!exact.empty() && exact.back() != '/' && lstat(exact.c_str(), &st) == 0 &&
        settle_pending(exact, st) != kPendingGone) {
        // A plain name needs no listing of the folder; it is looked up the way
        // every other call looks it up (held folders included).
        size_t slash = exact.find_last_of('/');
        std::string name = slash == std::string::npos ? exact : exact.substr(slash + 1);
        if (name == ".") name = pattern;
        WIN32_FIND_DATAA data;
        fill(&data, exact.substr(0, slash == std::string::npos ? 0 : slash), name.c_str(), &st);
        f->matches.push_back(data);
        *lpFindFileData = f->matches[0];
        f->next = 1;
        return add_handle(f);
    }
    DIR *d = opendir(dir.c_str());
    if (!d) {
        set_error(win_error(errno, true));
        delete f;
        return INVALID_HANDLE_VALUE;
    }
    // A plain name matches its first case-insensitive spelling.
    while (struct dirent *e = readdir(d)) {
        if (!wildcard_match(pattern.c_str(), e->d_name)) continue;
        std::string path = dir + "/" + e->d_name;
        bool seen = lstat(path.c_str(), &st) == 0;
        if (seen && settle_pending(path, st) == kPendingGone) continue;
        WIN32_FIND_DATAA data;
        fill(&data, dir, e->d_name, seen ? &st : nullptr);
        f->matches.push_back(data);
        if (plain) break;
    }
    closedir(d);
    if (f->matches.empty()) {
        set_error(ERROR_FILE_NOT_FOUND);
        delete f;
        return INVALID_HANDLE_VALUE;
    }
    *lpFindFileData = f->matches[0];
    f->next = 1;
    return add_handle(f);
}

BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
    if (fault("FindNextFileA")) return FALSE;
    FindObject *f = static_cast<FindObject *>(get_handle(hFindFile, K_FIND));
    if (!f) return FALSE;
    if (f->next >= f->matches.size()) {
        set_error(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *lpFindFileData = f->matches[f->next++];
    return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
    if (fault("FindClose")) return FALSE;
    return close_handle(hFindFile, K_FIND) ? TRUE : FALSE;
}
