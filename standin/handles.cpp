// Last error, armed failures, the handle table, and the resets a test asks for.
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "standin/internal.h"
#include "standin/testhooks.h"

namespace qx {

// Each thread keeps its own last error, so a failure on one thread never changes what GetLastError
// reports on another.
static thread_local DWORD t_last_error = 0;

void set_error(DWORD err) { t_last_error = err; }

// ENOENT is the one errno whose result depends on the flag: a missing file gives
// ERROR_FILE_NOT_FOUND, and a missing folder along the way gives ERROR_PATH_NOT_FOUND when the
// caller passes true. Unlisted errno values fall to ERROR_INVALID_FUNCTION.
DWORD win_error(int errnum, bool path_missing) {
    switch (errnum) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return path_missing ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EIO: return ERROR_WRITE_FAULT;
    case ELOOP: return ERROR_BAD_PATHNAME;
    default: return ERROR_INVALID_FUNCTION;
    }
}

// ---- armed failures -------------------------------------------------------

namespace {
// One armed operation: the first skip matching calls pass, then count calls fail with err.
struct Armed {
    int skip = 0;
    int count = 0;  // < 0: for ever
    DWORD err = 0;
    std::string path_part;  // when set, only calls on paths that contain it
};
struct FaultTable {
    std::mutex mu;
    std::map<std::string, Armed> armed;
    std::map<std::string, int> calls;
    bool env_loaded = false;
};
FaultTable &faults() {
    static FaultTable *t = new FaultTable;  // outlives every static destructor
    return *t;
}

// QOREX_TEST_FAIL="Op:count:err[:skip],Op2:..."
void load_env_faults(FaultTable &t) {
    // Marked loaded first, so a variable that is absent or malformed is not parsed again on later
    // calls.
    t.env_loaded = true;
    const char *armed = getenv("QOREX_TEST_FAIL");
    if (!armed) return;
    std::string s = armed;
    size_t pos = 0;
    // Items are split on commas; an item with no colon, such as the empty one after a trailing
    // comma, is skipped. Example: "HeapAlloc:2:5:1" lets one HeapAlloc pass, fails the next two
    // with error 5, then passes again.
    while (pos <= s.size()) {
        size_t end = s.find(',', pos);
        if (end == std::string::npos) end = s.size();
        std::string item = s.substr(pos, end - pos);
        pos = end + 1;
        size_t c1 = item.find(':');
        if (c1 == std::string::npos) continue;
        Armed a;
        a.count = atoi(item.c_str() + c1 + 1);
        size_t c2 = item.find(':', c1 + 1);
        // With only "Op:count", the error defaults to ERROR_ACCESS_DENIED; a fifth field after a
        // fourth colon sets path_part.
        a.err = c2 == std::string::npos ? ERROR_ACCESS_DENIED : (DWORD)strtoul(item.c_str() + c2 + 1, nullptr, 10);
        size_t c3 = c2 == std::string::npos ? c2 : item.find(':', c2 + 1);
        if (c3 != std::string::npos) a.skip = atoi(item.c_str() + c3 + 1);
        size_t c4 = c3 == std::string::npos ? c3 : item.find(':', c3 + 1);
        if (c4 != std::string::npos) a.path_part = item.substr(c4 + 1);
        t.armed[item.substr(0, c1)] = a;
    }
}
}  // namespace

bool fault(const char *op, const char *path) {
    FaultTable &t = faults();
    std::lock_guard<std::mutex> lock(t.mu);
    if (!t.env_loaded) load_env_faults(t);
    // Every call is counted, even one that a path filter or skip lets through, so qx_test_calls
    // sees all attempts.
    t.calls[op]++;
    auto it = t.armed.find(op);
    if (it == t.armed.end()) return false;
    Armed &a = it->second;
    // A call outside the armed path neither fails nor uses up skip or count.
    if (!a.path_part.empty() && (!path || !strstr(path, a.path_part.c_str()))) return false;
    if (a.skip > 0) {
        a.skip--;
        return false;
    }
    // count 0 never fails; a negative count fails every matching call and is never decremented.
    if (a.count == 0) return false;
    if (a.count > 0) a.count--;
    set_error(a.err);
    return true;
}

// ---- handles --------------------------------------------------------------

namespace {
// live holds every registered object, and extra holds the net count_open adjustments;
// qx_test_open_handles reports their sum.
struct HandleTable {
    std::mutex mu;
    std::set<Object *> live;
    int extra = 0;
};
HandleTable &handles() {
    static HandleTable *t = new HandleTable;
    return *t;
}
}  // namespace

HANDLE add_handle(Object *obj) {
    HandleTable &t = handles();
    std::lock_guard<std::mutex> lock(t.mu);
    t.live.insert(obj);
    // The handle is the object's own address, so the set is the only record of which handles are
    // valid.
    return obj;
}

Object *get_handle(HANDLE h, Kind kind) {
    HandleTable &t = handles();
    std::lock_guard<std::mutex> lock(t.mu);
    // Looking the address up in the set before reading kind means an unknown or closed handle is
    // rejected without being dereferenced.
    auto it = t.live.find(static_cast<Object *>(h));
    if (it == t.live.end() || (*it)->kind != kind) {
        set_error(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return *it;
}

bool close_handle(HANDLE h, Kind kind) {
    Object *obj;
    {
        HandleTable &t = handles();
        std::lock_guard<std::mutex> lock(t.mu);
        auto it = t.live.find(static_cast<Object *>(h));
        // A kind of 0 accepts an object of any kind.
        if (it == t.live.end() || (kind && (*it)->kind != kind)) {
            set_error(ERROR_INVALID_HANDLE);
            return false;
        }
        obj = *it;
        t.live.erase(it);
    }
    // The object is deleted after the lock is released, so its destructor runs without holding the
    // table lock.
    delete obj;
    return true;
}

void count_open(int delta) {
    HandleTable &t = handles();
    std::lock_guard<std::mutex> lock(t.mu);
    t.extra += delta;
}

// ---- resets -----------------------------------------------------------------

namespace {
struct ResetList {
    std::mutex mu;
    std::vector<void (*)(void)> fns;
};
ResetList &resets() {
    static ResetList *r = new ResetList;  // filled by static initialisers of other files
    return *r;
}
}  // namespace

void on_test_reset(void (*fn)(void)) {
    ResetList &r = resets();
    std::lock_guard<std::mutex> lock(r.mu);
    r.fns.push_back(fn);
}

}  // namespace qx

using namespace qx;

DWORD GetLastError(void) { return t_last_error; }
void SetLastError(DWORD dwErrCode) { t_last_error = dwErrCode; }

int qx_stricmp(const char *a, const char *b) {
    for (;; a++, b++) {
        int ca = tolower((unsigned char)*a), cb = tolower((unsigned char)*b);
        // Stops at the first differing lowercase pair or at the shared terminator; "abc" against
        // "ABD" gives 'c' - 'd', which is -1.
        if (ca != cb || ca == 0) return ca - cb;
    }
}

// ---- test interface -------------------------------------------------------

void qx_test_fail(const char *op, int count, DWORD err, int skip, const char *path_part) {
    FaultTable &t = faults();
    std::lock_guard<std::mutex> lock(t.mu);
    Armed a;
    a.count = count;
    a.err = err;
    a.skip = skip;
    a.path_part = path_part ? path_part : "";
    // Replaces any earlier arming of the same op, including one read from QOREX_TEST_FAIL.
    t.armed[op] = a;
}

int qx_test_calls(const char *op) {
    FaultTable &t = faults();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.calls.find(op);
    return it == t.calls.end() ? 0 : it->second;
}

int qx_test_open_handles(void) {
    HandleTable &t = handles();
    std::lock_guard<std::mutex> lock(t.mu);
    return (int)t.live.size() + t.extra;
}

void qx_test_reset(void) {
    {
        FaultTable &t = faults();
        std::lock_guard<std::mutex> lock(t.mu);
        t.armed.clear();
        t.calls.clear();
        // Because env_loaded stays true, fault will not reload the variable after a reset.
        t.env_loaded = true;  // an explicit reset also drops QOREX_TEST_FAIL
    }
    std::vector<void (*)(void)> fns;
    {
        ResetList &r = resets();
        std::lock_guard<std::mutex> lock(r.mu);
        // The list is copied so the reset functions run without the list lock held.
        fns = r.fns;
    }
    for (void (*fn)(void) : fns) fn();
}
