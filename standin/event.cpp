// Named events and mutexes, and private namespaces. A named object lives as
// long as some handle to it is open, in this process or another: each holder
// keeps a shared advisory lock (flock) on the file <root>/.objects/<name>.
// Creation first tries an exclusive lock; if that succeeds nobody holds the
// object and it is new, and its creator writes what it is into the file: its
// kind, its owner (the creator's user) and whether only administrators may
// open it (a creation with an access list). The test and the step down to
// the shared lock are made under an exclusive lock on the .objects folder, so
// two creators cannot both see a new object.
//
// Names as Windows reads them: "Global\X" is the machine's X; "Local\X" and a
// plain X are X of the process's session (QOREX_TEST_SESSION, 0 when unset;
// session 0's own names are the machine's, as for services on Windows);
// "ALIAS\X" is X in a private namespace of that alias that the process has
// open. A private namespace is machine-wide, named by its alias and its
// boundary, and lives while a handle to it is open; only a process within the
// boundary (a boundary holding the Administrators SID: an administrator whose
// group is enabled) may create it, and one created with an access list only
// administrators may open.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "standin/internal.h"
#include "standin/machine.h"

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
    std::string name;  // file of a named object; empty for an unnamed one
    bool mutex = false;
    uid_t owner = 0;
    bool admins_only = false;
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
int hold_object(const std::string &file_name, bool *created, const std::string *about = nullptr) {
    std::string dir = winroot();
    mkdir(dir.c_str(), 0777);
    dir += "/.objects";
    // Everybody's, as the object namespace is: anyone may make an object there.
    if (mkdir(dir.c_str(), 0777) == 0) chmod(dir.c_str(), 01777);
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
    if (*created && about) {
        // The creator says what the object is, for those who open it later.
        fchmod(fd, 0666);
        if (ftruncate(fd, 0) != 0 || pwrite(fd, about->c_str(), about->size(), 0) != (ssize_t)about->size()) {
        }
    }
    flock_retry(fd, LOCK_SH);
    flock_retry(dfd, LOCK_UN);
    close(dfd);
    return fd;
}

}  // namespace
}  // namespace qx

using namespace qx;

namespace qx {
namespace {

struct Boundary {
    std::string name;
    std::string sids;  // each SID as "S-..." text, in order
    bool admins = false;  // holds the Administrators SID
};

struct NamespaceObject : Object {
    std::string alias;
    std::string key;  // alias and boundary: the namespace's identity
    int fd = -1;
    ~NamespaceObject() override {
        if (fd >= 0) close(fd);
    }
};

// The private namespaces this process has open, by alias.
std::map<std::string, std::string> g_namespaces;  // guarded by g_events_mu
std::map<std::string, int> g_namespace_refs;

// The session the process runs in: the machine's fact (QOREX_TEST_SESSION),
// a user's session 1 when none is fixed, as ProcessIdToSessionId says.
long session_id() {
    long long session = fixed_fact(kFactSession);
    return session >= 0 ? (long)session : 1;
}

bool prefix_is(const std::string &name, size_t len, const char *prefix) {
    return len == strlen(prefix) && strncasecmp(name.c_str(), prefix, len) == 0;
}

// The file name of a named object; false (last error set) for a name that
// points into a namespace the process does not have open.
bool object_key(const char *lpName, std::string *file) {
    std::string name = lpName;
    size_t slash = name.find('\\');
    if (slash == std::string::npos) {
        long session = session_id();
        *file = session == 0 ? name : "Sessions\\" + std::to_string(session) + "\\" + name;
        return true;
    }
    std::string rest = name.substr(slash + 1);
    if (prefix_is(name, slash, "Global")) {
        *file = rest;
        return true;
    }
    if (prefix_is(name, slash, "Local")) return object_key(rest.c_str(), file);
    auto it = g_namespaces.find(name.substr(0, slash));
    if (it == g_namespaces.end()) {
        set_error(ERROR_PATH_NOT_FOUND);
        return false;
    }
    *file = "Namespaces\\" + it->second + "\\" + rest;
    return true;
}

// True when a security descriptor's access list lets only the administrators
// and the system in (no entry for anyone else).
bool admins_only_sd(LPSECURITY_ATTRIBUTES sa) {
    if (!sa || !sa->lpSecurityDescriptor) return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(sa->lpSecurityDescriptor, &present, &dacl, &defaulted) || !present || !dacl)
        return false;
    for (DWORD i = 0; i < dacl->AceCount; i++) {
        LPVOID ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return false;
        const BYTE *sid = static_cast<const BYTE *>(ace) + 8;
        static const BYTE kNt[6] = {0, 0, 0, 0, 0, 5};
        DWORD sub0, sub1 = 0;
        memcpy(&sub0, sid + 8, 4);
        if (sid[1] >= 2) memcpy(&sub1, sid + 12, 4);
        bool system = sid[1] == 1 && sub0 == SECURITY_LOCAL_SYSTEM_RID;
        bool admins = sid[1] == 2 && sub0 == SECURITY_BUILTIN_DOMAIN_RID && sub1 == DOMAIN_ALIAS_RID_ADMINS;
        if (memcmp(sid + 2, kNt, 6) != 0 || !(system || admins)) return false;
    }
    return true;
}

// What the creator wrote into an object's file.
void read_about(int fd, EventObject *ev, bool *mutex) {
    char buf[64] = {0};
    if (pread(fd, buf, sizeof buf - 1, 0) <= 0) return;
    char kind[16] = {0};
    unsigned long owner = 0;
    int only = 0;
    if (sscanf(buf, "%15s %lu %d", kind, &owner, &only) != 3) return;
    *mutex = strcmp(kind, "mutex") == 0;
    ev->owner = (uid_t)owner;
    ev->admins_only = only != 0;
}

HANDLE create_named(LPSECURITY_ATTRIBUTES sa, const char *lpName, bool mutex) {
    EventObject *ev = new EventObject;
    ev->kind = K_EVENT;
    ev->mutex = mutex;
    ev->owner = geteuid();
    if (!lpName || !*lpName) {
        set_error(ERROR_SUCCESS);
        return add_handle(ev);
    }
    if (strlen(lpName) > MAX_PATH) {
        delete ev;
        set_error(ERROR_FILENAME_EXCED_RANGE);
        return NULL;
    }
    std::lock_guard<std::mutex> lock(g_events_mu);
    std::string key;
    if (!object_key(lpName, &key)) {
        delete ev;
        return NULL;
    }
    ev->name = key;
    auto it = g_events.find(ev->name);
    if (it != g_events.end()) {
        bool other_mutex = mutex;
        read_about(it->second->fd, ev, &other_mutex);
        if (other_mutex != mutex) {
            ev->name.clear();
            delete ev;
            set_error(ERROR_INVALID_HANDLE);  // an object of another kind has the name
            return NULL;
        }
        it->second->refs++;
        set_error(ERROR_ALREADY_EXISTS);
        return add_handle(ev);
    }
    bool created = false;
    ev->admins_only = admins_only_sd(sa);
    std::string about = std::string(mutex ? "mutex" : "event") + " " + std::to_string((unsigned long)geteuid()) + " " +
                        (ev->admins_only ? "1" : "0") + "\n";
    int fd = hold_object(object_file_name(key.c_str()), &created, &about);
    if (fd < 0) {
        ev->name.clear();
        delete ev;
        return NULL;
    }
    if (!created) {
        bool other_mutex = mutex;
        read_about(fd, ev, &other_mutex);
        DWORD err = other_mutex != mutex ? ERROR_INVALID_HANDLE
                    : ev->admins_only && !process_is_admin() ? ERROR_ACCESS_DENIED
                                                             : ERROR_SUCCESS;
        if (err != ERROR_SUCCESS) {
            close(fd);
            ev->name.clear();
            delete ev;
            set_error(err);
            return NULL;
        }
    }
    NamedEvent *named = new NamedEvent;
    named->fd = fd;
    named->refs = 1;
    g_events[ev->name] = named;
    set_error(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return add_handle(ev);
}

std::string narrow(LPCWSTR w) {
    if (!w) return std::string();
    size_t n = 0;
    while (w[n]) n++;
    return utf16_to_utf8(w, n);
}

}  // namespace

bool named_object_security(HANDLE h, uid_t *owner, bool *admins_only) {
    EventObject *ev = static_cast<EventObject *>(get_handle(h, K_EVENT));
    if (!ev) return false;
    *owner = ev->owner;
    *admins_only = ev->admins_only;
    return true;
}

}  // namespace qx

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL, BOOL, LPCSTR lpName) {
    if (fault("CreateEventA")) return NULL;
    return create_named(lpEventAttributes, lpName, false);
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL, LPCWSTR lpName) {
    if (fault("CreateMutexW")) return NULL;
    std::string name = narrow(lpName);
    return create_named(lpMutexAttributes, lpName ? name.c_str() : nullptr, true);
}

HANDLE CreateBoundaryDescriptorW(LPCWSTR Name, ULONG) {
    if (fault("CreateBoundaryDescriptorW")) return NULL;
    Boundary *b = new Boundary;
    b->name = narrow(Name);
    return b;
}

BOOL AddSIDToBoundaryDescriptor(HANDLE *BoundaryDescriptor, PSID RequiredSid) {
    if (fault("AddSIDToBoundaryDescriptor")) return FALSE;
    if (!BoundaryDescriptor || !*BoundaryDescriptor || !RequiredSid) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Boundary *b = static_cast<Boundary *>(*BoundaryDescriptor);
    const BYTE *sid = static_cast<const BYTE *>(RequiredSid);
    std::string text = "S-1-" + std::to_string(sid[7]);
    for (BYTE i = 0; i < sid[1]; i++) {
        DWORD sub;
        memcpy(&sub, sid + 8 + 4 * i, 4);
        text += "-" + std::to_string(sub);
    }
    b->sids += text + ";";
    if (text == "S-1-5-32-544") b->admins = true;
    return TRUE;
}

void DeleteBoundaryDescriptor(HANDLE BoundaryDescriptor) { delete static_cast<Boundary *>(BoundaryDescriptor); }

namespace {

HANDLE namespace_handle(LPSECURITY_ATTRIBUTES sa, LPVOID lpBoundaryDescriptor, LPCWSTR lpAliasPrefix, bool create) {
    Boundary *b = static_cast<Boundary *>(lpBoundaryDescriptor);
    if (!b || b->sids.empty() || !lpAliasPrefix || !*lpAliasPrefix) {
        set_error(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    // Only a process within the boundary makes the namespace: the
    // Administrators SID counts when the group is enabled in its token.
    if (create && b->admins && !process_is_admin()) {
        set_error(ERROR_ACCESS_DENIED);
        return NULL;
    }
    NamespaceObject *ns = new NamespaceObject;
    ns->kind = K_NAMESPACE;
    ns->alias = narrow(lpAliasPrefix);
    ns->key = ns->alias + "@" + b->name + "@" + b->sids;
    bool created = false;
    std::string about = std::string("namespace ") + std::to_string((unsigned long)geteuid()) + " " +
                        (admins_only_sd(sa) ? "1" : "0") + "\n";
    std::lock_guard<std::mutex> lock(g_events_mu);
    ns->fd = hold_object(object_file_name(("Namespaces\\" + ns->key).c_str()), &created, &about);
    if (ns->fd < 0) {
        delete ns;
        return NULL;
    }
    DWORD err = ERROR_SUCCESS;
    if (create && !created) {
        err = ERROR_ALREADY_EXISTS;
    } else if (!create && created) {
        err = ERROR_PATH_NOT_FOUND;  // nobody holds such a namespace
        ftruncate(ns->fd, 0);
    } else if (!create) {
        EventObject probe;
        bool unused = false;
        read_about(ns->fd, &probe, &unused);
        if (probe.admins_only && !process_is_admin()) err = ERROR_ACCESS_DENIED;
    }
    if (err != ERROR_SUCCESS) {
        delete ns;
        set_error(err);
        return NULL;
    }
    g_namespaces[ns->alias] = ns->key;
    g_namespace_refs[ns->alias]++;
    set_error(ERROR_SUCCESS);
    return add_handle(ns);
}

}  // namespace

HANDLE CreatePrivateNamespaceW(LPSECURITY_ATTRIBUTES lpPrivateNamespaceAttributes, LPVOID lpBoundaryDescriptor,
                               LPCWSTR lpAliasPrefix) {
    if (fault("CreatePrivateNamespaceW")) return NULL;
    return namespace_handle(lpPrivateNamespaceAttributes, lpBoundaryDescriptor, lpAliasPrefix, true);
}

HANDLE OpenPrivateNamespaceW(LPVOID lpBoundaryDescriptor, LPCWSTR lpAliasPrefix) {
    if (fault("OpenPrivateNamespaceW")) return NULL;
    return namespace_handle(nullptr, lpBoundaryDescriptor, lpAliasPrefix, false);
}

BOOLEAN ClosePrivateNamespace(HANDLE Handle, ULONG) {
    NamespaceObject *ns = static_cast<NamespaceObject *>(get_handle(Handle, K_NAMESPACE));
    if (!ns) return FALSE;
    {
        std::lock_guard<std::mutex> lock(g_events_mu);
        if (--g_namespace_refs[ns->alias] <= 0) {
            g_namespaces.erase(ns->alias);
            g_namespace_refs.erase(ns->alias);
        }
    }
    return close_handle(Handle, K_NAMESPACE);
}
