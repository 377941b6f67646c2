// Windows paths on the host: drive paths under the machine root, names matched
// without regard to case (with a listing cache kept current by inotify), held
// folders, wildcards and attributes.
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "standin/internal.h"
#include "standin/machine.h"
#include "standin/testhooks.h"

namespace qx {

// ---- paths ----------------------------------------------------------------

bool same_name(const char *name, const char *other) { return strcasecmp(name, other) == 0; }

// Folder listings for the case-insensitive lookups, keyed by folder. Each is
// kept current by the kernel's notices of names made, moved and deleted in its
// folder (inotify, read before every use), so that a name another process made
// a moment ago is never missed, and filling a folder with new files does not
// list it again for every file. The folder's device and inode tell that the
// path still names the folder listed.
namespace {
struct Listing {
    dev_t dev;
    ino_t ino;
    int wd;
    std::map<std::string, std::string> by_lower;
};
struct ListingCache {
    std::mutex mu;
    std::map<std::string, Listing> listings;
    std::map<int, std::vector<std::string>> watched;  // watch -> the folders listed through it
    int notices = -1;
    Listing uncached;  // a listing read for one look-up when no notices can be had
};
// Made on first use: paths are mapped while the stand-in is loaded, perhaps
// before this file's own initialisers have run.
ListingCache &lc() {
    static ListingCache *c = new ListingCache;
    return *c;
}

std::string lower(const std::string &s) {
    std::string l = s;
    for (char &c : l) c = (char)tolower((unsigned char)c);
    return l;
}

void drop_listing(const std::string &dir) {
    auto it = lc().listings.find(dir);
    if (it == lc().listings.end()) return;
    auto w = lc().watched.find(it->second.wd);
    if (w != lc().watched.end()) {
        std::vector<std::string> &dirs = w->second;
        dirs.erase(std::remove(dirs.begin(), dirs.end(), dir), dirs.end());
        if (dirs.empty()) {
            inotify_rm_watch(lc().notices, it->second.wd);
            lc().watched.erase(w);
        }
    }
    lc().listings.erase(it);
}

void drop_all_listings() {
    for (auto &w : lc().watched) inotify_rm_watch(lc().notices, w.first);
    lc().watched.clear();
    lc().listings.clear();
}

// A forked child shares the notices with its parent: it keeps none of its own
// and lists folders anew, so that it never takes the parent's notices.
void forget_listings_after_fork() {
    if (lc().notices >= 0) close(lc().notices);
    lc().notices = -1;
    lc().watched.clear();
    lc().listings.clear();
}

// Applies the notices that have come since the last look.
void read_notices() {
    if (lc().notices < 0) return;
    alignas(struct inotify_event) char buf[8192];
    ssize_t n;
    // A read that leaves room in the buffer has taken every notice there was.
    for (bool more = true; more && (n = read(lc().notices, buf, sizeof buf)) > 0;) {
        more = (size_t)n > sizeof buf - sizeof(struct inotify_event) - NAME_MAX - 1;
        for (char *p = buf; p < buf + n;) {
            const struct inotify_event *ev = reinterpret_cast<const struct inotify_event *>(p);
            p += sizeof *ev + ev->len;
            if (ev->mask & IN_Q_OVERFLOW) {
                drop_all_listings();
                continue;
            }
            auto w = lc().watched.find(ev->wd);
            if (w == lc().watched.end()) continue;
            std::vector<std::string> dirs = w->second;
            for (const std::string &dir : dirs) {
                if ((ev->mask & (IN_CREATE | IN_MOVED_TO)) && ev->len) {
                    lc().listings[dir].by_lower.emplace(lower(ev->name), ev->name);
                } else {
                    // A name gone (another may differ from it in case only), or
                    // the folder itself: listed anew when next needed.
                    drop_listing(dir);
                }
            }
        }
    }
}

// The listing of `dir`; null when it cannot be read.
Listing *listing_of(const std::string &dir) {
    static std::once_flag fork_hook;
    std::call_once(fork_hook, [] { pthread_atfork(nullptr, nullptr, forget_listings_after_fork); });
    const char *path = dir.empty() ? "/" : dir.c_str();
    struct stat st;
    if (stat(path, &st) != 0) return nullptr;
    read_notices();
    auto it = lc().listings.find(dir);
    if (it != lc().listings.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino) return &it->second;
    drop_listing(dir);
    if (lc().listings.size() >= 256) drop_all_listings();
    if (lc().notices < 0) lc().notices = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The watch comes first: what is made while the folder is read is noticed.
    int wd = lc().notices < 0 ? -1
                           : inotify_add_watch(lc().notices, path,
                                               IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                                   IN_MOVE_SELF | IN_ONLYDIR);
    Listing &l = wd < 0 ? lc().uncached : lc().listings[dir];
    l.dev = st.st_dev;
    l.ino = st.st_ino;
    l.wd = wd;
    l.by_lower.clear();
    if (wd >= 0) lc().watched[wd].push_back(dir);
    DIR *d = opendir(path);
    if (!d) {
        if (wd >= 0) drop_listing(dir);
        return nullptr;
    }
    while (struct dirent *e = readdir(d)) l.by_lower.emplace(lower(e->d_name), e->d_name);
    closedir(d);
    return &l;
}
}  // namespace

// The entry of `dir` whose name equals `comp`, exactly or else ignoring case;
// `comp` itself when there is none (`*exists` then false). `exact_missing`
// tells that the exact name was looked up already and is not there.
static std::string match_component(const std::string &dir, const std::string &comp, bool *exists,
                                   bool exact_missing = false) {
    struct stat st;
    std::string exact = dir + "/" + comp;
    *exists = !exact_missing && lstat(exact.c_str(), &st) == 0;
    if (*exists) return comp;
    std::lock_guard<std::mutex> lock(lc().mu);
    Listing *l = listing_of(dir);
    if (!l) return comp;
    auto it = l->by_lower.find(lower(comp));
    if (it == l->by_lower.end()) return comp;
    *exists = true;
    return it->second;
}

// ---- held folders -----------------------------------------------------------

// On Windows a folder opened without delete sharing can be neither renamed nor
// replaced while the handle is open, so its path keeps naming that folder. A
// Linux folder can be renamed by whoever may write to its parent; the stand-in
// gives this process the Windows view instead: paths below a held folder are
// resolved through its open descriptor, whatever was renamed meanwhile.
namespace {
struct Pin {
    std::string key;   // the folder's Windows path, normalised (see pin_key)
    std::string root;  // the machine root it was held in
    int fd;
};
struct PinList {
    std::mutex mu;
    std::vector<Pin> list;
};
PinList &pins() {
    static PinList *p = new PinList;
    return *p;
}

// "C:\Tmp//QorexSetup0\" -> "c:\tmp\qorexsetup0"; empty for paths that are
// not drive paths or that climb with "." or "..".
std::string pin_key(const char *win_path, std::vector<size_t> *ends = nullptr) {
    if (!win_path || !isalpha((unsigned char)win_path[0]) || win_path[1] != ':') return std::string();
    std::string key(1, (char)tolower((unsigned char)win_path[0]));
    key += ':';
    const char *p = win_path + 2;
    for (;;) {
        while (*p == '\\' || *p == '/') p++;
        if (!*p) break;
        const char *start = p;
        while (*p && *p != '\\' && *p != '/') p++;
        std::string comp(start, p - start);
        if (comp == "." || comp == "..") return std::string();
        key += '\\';
        for (char c : comp) key += (char)tolower((unsigned char)c);
        if (ends) ends->push_back((size_t)(p - win_path));
    }
    return key;
}

// The held folder that win_path lies in (the innermost one): its descriptor,
// and in *rest the part of win_path below it. -1 when there is none.
int pinned_base(const char *win_path, const char **rest) {
    std::lock_guard<std::mutex> lock(pins().mu);
    if (pins().list.empty()) return -1;
    std::vector<size_t> ends;
    std::string key = pin_key(win_path, &ends);
    if (key.empty()) return -1;
    const Pin *best = nullptr;
    for (const Pin &pin : pins().list) {
        if (pin.root != winroot()) continue;
        if (key.compare(0, pin.key.size(), pin.key) != 0) continue;
        if (key.size() > pin.key.size() && key[pin.key.size()] != '\\') continue;
        if (!best || pin.key.size() > best->key.size()) best = &pin;
    }
    if (!best) return -1;
    // The number of components of the pin tells where its part of win_path ends.
    size_t comps = (size_t)std::count(best->key.begin(), best->key.end(), '\\');
    *rest = comps == 0 ? win_path + 2 : win_path + ends[comps - 1];
    return best->fd;
}
}  // namespace

void pin_dir(const char *win_path, int fd) {
    std::string key = pin_key(win_path);
    if (key.empty()) return;
    std::lock_guard<std::mutex> lock(pins().mu);
    pins().list.push_back(Pin{key, winroot(), fd});
}

void unpin_dir(int fd) {
    std::lock_guard<std::mutex> lock(pins().mu);
    for (size_t i = 0; i < pins().list.size(); i++)
        if (pins().list[i].fd == fd) {
            pins().list.erase(pins().list.begin() + i);
            return;
        }
}

bool is_pinned(const char *win_path) {
    const char *rest = nullptr;
    if (pinned_base(win_path, &rest) < 0) return false;
    while (*rest == '\\' || *rest == '/') rest++;
    return *rest == '\0';
}

std::string host_path(const char *win_path, bool use_pins, PathInfo *info) {
    if (info) info->known = false;
    if (!win_path) return std::string();
    std::string base;
    const char *rest = win_path;
    int pinned = use_pins ? pinned_base(win_path, &rest) : -1;
    if (pinned >= 0) {
        // "/." makes the folder itself look like a folder, not like the link
        // that /proc shows for a descriptor.
        base = "/proc/self/fd/" + std::to_string(pinned) + "/.";
    } else if (isalpha((unsigned char)win_path[0]) && win_path[1] == ':') {
        base = drive_folder(win_path[0]);
        rest = win_path + 2;
    } else if (win_path[0] == '\\' || win_path[0] == '/') {
        base = "";  // absolute host path
    } else {
        base = ".";
    }
    // Most paths exist as spelled, or all but their last component does: one
    // lstat each instead of one per component.
    std::string naive = base;
    std::vector<std::string> comps;
    for (const char *q = rest; *q;) {
        while (*q == '\\' || *q == '/') q++;
        const char *start = q;
        while (*q && *q != '\\' && *q != '/') q++;
        if (q > start) comps.emplace_back(start, q - start);
    }
    for (const std::string &c : comps) naive += "/" + c;
    size_t n = strlen(win_path);
    bool trailing = n > 0 && (win_path[n - 1] == '\\' || win_path[n - 1] == '/');
    struct stat st;
    if (!comps.empty() && lstat(naive.c_str(), &st) == 0) {
        if (info) *info = PathInfo{true, true, st};
        return trailing ? naive + "/" : naive;
    }
    if (!comps.empty() && comps.back() != "." && comps.back() != "..") {
        std::string parent = naive.substr(0, naive.size() - comps.back().size() - 1);
        if (lstat(parent.empty() ? "/" : parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            bool exists = false;
            std::string out = parent + "/" + match_component(parent, comps.back(), &exists, true);
            // A name that is there under another case is looked at by the caller.
            if (info && !exists) *info = PathInfo{true, false, st};
            return trailing ? out + "/" : out;
        }
    }

    std::string out = base;
    const char *p = rest;
    bool missing = false;
    while (*p) {
        while (*p == '\\' || *p == '/') p++;
        const char *start = p;
        while (*p && *p != '\\' && *p != '/') p++;
        if (p == start) break;
        std::string comp(start, p - start);
        if (comp == "." || comp == ".." || missing) {
            out += "/" + comp;
            continue;
        }
        bool exists = false;
        out += "/" + match_component(out, comp, &exists);
        if (!exists) missing = true;
    }
    if (out.empty()) out = "/";
    // A trailing separator names a folder: keep it so that opening it as a file fails.
    if (trailing && out != "/") out += "/";
    return out;
}

bool wildcard_match(const char *pattern, const char *name) {
    if (strcmp(pattern, "*.*") == 0 || strcmp(pattern, "*") == 0) return true;
    // "x.*" also matches "x" (a name without an extension), as on Windows.
    size_t plen = strlen(pattern);
    if (plen >= 2 && pattern[plen - 2] == '.' && pattern[plen - 1] == '*' && !strchr(name, '.')) {
        std::string stem(pattern, plen - 2);
        if (wildcard_match(stem.c_str(), name)) return true;
    }
    const char *p = pattern, *n = name, *star = nullptr, *resume = nullptr;
    while (*n) {
        if (*p == '?' || (*p && tolower((unsigned char)*p) == tolower((unsigned char)*n))) {
            p++;
            n++;
        } else if (*p == '*') {
            star = p++;
            resume = n;
        } else if (star) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*') p++;
    return *p == '\0';
}

DWORD attributes_of(const std::string &host, unsigned long long *size) {
    struct stat st;
    if (lstat(host.c_str(), &st) != 0) {
        set_error(win_error(errno, errno == ENOTDIR));
        return INVALID_FILE_ATTRIBUTES;
    }
    switch (settle_pending(host, st)) {
    case kPendingHeld: set_error(ERROR_ACCESS_DENIED); return INVALID_FILE_ATTRIBUTES;
    case kPendingGone: set_error(ERROR_FILE_NOT_FOUND); return INVALID_FILE_ATTRIBUTES;
    case kNotPending: break;
    }
    return attributes_from(host, st, size);
}

DWORD attributes_from(const std::string &host, struct stat st, unsigned long long *size) {
    DWORD attr = 0;
    if (S_ISLNK(st.st_mode)) {
        attr |= FILE_ATTRIBUTE_REPARSE_POINT;
        struct stat target;
        if (stat(host.c_str(), &target) == 0) st = target;
    }
    if (S_ISDIR(st.st_mode)) attr |= FILE_ATTRIBUTE_DIRECTORY;
    if (is_device(st.st_mode)) attr |= FILE_ATTRIBUTE_DEVICE;  // a FIFO, socket or device: no data of its own
    if (!(st.st_mode & S_IWUSR)) attr |= FILE_ATTRIBUTE_READONLY;
    if (attr == 0) attr = FILE_ATTRIBUTE_NORMAL;
    if (size) *size = S_ISREG(st.st_mode) ? (unsigned long long)st.st_size : 0;
    return attr;
}

}  // namespace qx

using namespace qx;

int qx_test_host_path(const char *pszWinPath, char *pszOut, size_t cbOut) {
    std::string h = host_path(pszWinPath, false);
    if (h.size() + 1 > cbOut) return 0;
    memcpy(pszOut, h.c_str(), h.size() + 1);
    return 1;
}
