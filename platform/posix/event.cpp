// Events. A named event lives as long as some handle to it is open, in this
// process or another: each holder keeps a shared advisory lock (flock) on the
// file <root>/.objects/<name>. Creation first tries an exclusive lock; if that
// succeeds nobody holds the event and it is new. The test and the step down to
// the shared lock are made under an exclusive lock on the .objects folder, so
// two creators cannot both see a new event.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/posix/internal.h"
#include "platform/posix/machine.h"

namespace qx {
namespace {

struct NamedEvent {
    int fd = -1;
    int refs = 0;
};

// Named events this process holds, by name: further handles share the one lock.
std::mutex g_events_mu;
std::map<std::string, NamedEvent *> g_events;

struct EventObject : Object {
    std::string name;  // empty for an unnamed event
    ~EventObject() override {
        if (name.empty()) return;
        std::lock_guard<std::mutex> lock(g_events_mu);
        auto it = g_events.find(name);
        if (it == g_events.end()) return;
        if (--it->second->refs > 0) return;
        close(it->second->fd);  // releases the lock: the event is gone
        delete it->second;
        g_events.erase(it);
    }
};

// A file name for an object name: '/', '\', '%', control characters and a
// leading dot are written as %XX so that every name gets its own file.
std::string object_file_name(const char *name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char *p = name; *p; p++) {
        unsigned char c = (unsigned char)*p;
        if (c < 0x20 || c == '/' || c == '\\' || c == '%' || (c == '.' && p == name)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += (char)c;
        }
    }
    return out;
}

int flock_retry(int fd, int op) {
    int r;
    while ((r = flock(fd, op)) != 0 && errno == EINTR) {
    }
    return r;
}

// Opens and locks the object file; `created` tells whether nobody held it.
// Returns the locked descriptor, or -1 with the last error set.
int hold_object(const std::string &file_name, bool *created) {
    std::string dir = winroot();
    mkdir(dir.c_str(), 0777);
    dir += "/.objects";
    mkdir(dir.c_str(), 0777);
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
        set_error(win_error(errno, true));
        return -1;
    }
    flock_retry(dfd, LOCK_EX);
    int fd = openat(dfd, file_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        set_error(win_error(errno));
        flock_retry(dfd, LOCK_UN);
        close(dfd);
        return -1;
    }
    // Where locks are not supported at all, every creation counts as new.
    *created = flock_retry(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
    flock_retry(fd, LOCK_SH);
    flock_retry(dfd, LOCK_UN);
    close(dfd);
    return fd;
}

}  // namespace
}  // namespace qx

using namespace qx;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR lpName) {
    if (fault("CreateEventA")) return NULL;
    EventObject *ev = new EventObject;
    ev->kind = K_EVENT;
    if (!lpName || !*lpName) {
        set_error(ERROR_SUCCESS);
        return add_handle(ev);
    }
    if (strlen(lpName) > MAX_PATH) {
        delete ev;
        set_error(ERROR_FILENAME_EXCED_RANGE);
        return NULL;
    }
    ev->name = lpName;
    std::lock_guard<std::mutex> lock(g_events_mu);
    auto it = g_events.find(ev->name);
    if (it != g_events.end()) {
        it->second->refs++;
        set_error(ERROR_ALREADY_EXISTS);
        return add_handle(ev);
    }
    bool created = false;
    int fd = hold_object(object_file_name(lpName), &created);
    if (fd < 0) {
        ev->name.clear();
        delete ev;
        return NULL;
    }
    NamedEvent *named = new NamedEvent;
    named->fd = fd;
    named->refs = 1;
    g_events[ev->name] = named;
    set_error(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return add_handle(ev);
}
