// Delete-pending names, as Windows keeps them. A file deleted through
// FileDispositionInfo (or FileDispositionInfoEx without POSIX semantics) while
// any other handle has it open keeps its name until the last handle closes:
// opening that name fails with ERROR_ACCESS_DENIED meanwhile (whatever the
// disposition: a new file of that name cannot be made), a search lists it,
// and its folder cannot be removed. Linux removes a name at once, so the
// stand-in keeps it: the file stays, marked by the sticky bit (which means
// nothing on a Linux file), and the deletion is done at the first look at the
// name after no process holds the file any more.
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "standin/internal.h"

namespace qx {

bool any_process_link(bool (*visit)(const char *link, bool is_cwd, void *ctx), void *ctx) {
    DIR *procs = opendir("/proc");
    if (!procs) return false;
    bool found = false;
    while (!found) {
        struct dirent *p = readdir(procs);
        if (!p) break;
        if (!isdigit((unsigned char)p->d_name[0])) continue;
        std::string base = std::string("/proc/") + p->d_name;
        found = visit((base + "/cwd").c_str(), true, ctx);
        DIR *fds = found ? nullptr : opendir((base + "/fd").c_str());
        if (!fds) continue;
        while (struct dirent *f = readdir(fds)) {
            if (f->d_name[0] == '.') continue;
            if (visit((base + "/fd/" + f->d_name).c_str(), false, ctx)) {
                found = true;
                break;
            }
        }
        closedir(fds);
    }
    closedir(procs);
    return found;
}

namespace {

struct Holder {
    dev_t dev;
    ino_t ino;
    std::string except;  // the one descriptor that does not count
};

bool holds(const char *link, bool is_cwd, void *ctx) {
    const Holder *h = static_cast<const Holder *>(ctx);
    struct stat st;
    return !is_cwd && h->except != link && stat(link, &st) == 0 && st.st_dev == h->dev && st.st_ino == h->ino;
}

// True when a descriptor of any process (but except_fd of this one) has the
// file open. Processes whose descriptors cannot be read are not seen.
bool held_open(const struct stat &st, int except_fd) {
    Holder h{st.st_dev, st.st_ino, std::string()};
    if (except_fd >= 0) h.except = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(except_fd);
    return any_process_link(holds, &h);
}

bool is_marked(const struct stat &st) { return S_ISREG(st.st_mode) && (st.st_mode & S_ISVTX); }

// Removes the name host if it still names the file of st.
void remove_name(const std::string &host, const struct stat &st) {
    struct stat now;
    if (lstat(host.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) unlink(host.c_str());
}

}  // namespace

bool delete_on_last_close(int fd, const struct stat &st) {
    if (!S_ISREG(st.st_mode) || !held_open(st, fd)) return false;
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    return chmod(self.c_str(), (st.st_mode & 07777) | S_ISVTX) == 0;
}

Pending settle_pending(const std::string &host, const struct stat &st) {
    if (!is_marked(st)) return kNotPending;
    if (held_open(st, -1)) return kPendingHeld;
    remove_name(host, st);
    return kPendingGone;
}

void settle_pending_in(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    while (struct dirent *e = readdir(d)) {
        std::string path = dir + "/" + e->d_name;
        struct stat st;
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0 && lstat(path.c_str(), &st) == 0)
            settle_pending(path, st);
    }
    closedir(d);
}

}  // namespace qx
