// The stand-in's machine: root folder, drives, the facts tests fix, clock,
// sleep divisor, system folder, own path and image, absent variables.
#include "standin/machine.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>

#include "standin/internal.h"
#include "standin/testhooks.h"

namespace qx {

// ---- root and drives --------------------------------------------------------

namespace {
// An environment override QOREX_TEST_<name>; null when unset or empty.
const char *test_env(const char *name) {
    std::string full = std::string("QOREX_TEST_") + name;
    const char *v = getenv(full.c_str());
    return v && *v ? v : nullptr;
}

std::string &root_store() {
    static std::string *root = new std::string;
    return *root;
}

void make_dirs(const std::string &path) {
    for (size_t i = 1; i <= path.size(); i++) {
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0777);
    }
}
}  // namespace

std::string default_winroot() {
    const char *data = getenv("XDG_DATA_HOME");
    const char *home = getenv("HOME");
    if (data && *data) return std::string(data) + "/qorex/winroot";
    return std::string(home && *home ? home : "/tmp") + "/.local/share/qorex/winroot";
}

const std::string &winroot() {
    std::string &root = root_store();
    if (root.empty()) {
        const char *r = getenv("QOREX_WINROOT");
        root = r && *r ? r : default_winroot();
        // Absolute, so that the programs it starts name the same machine.
        if (root[0] != '/') {
            char cwd[PATH_MAX];
            if (getcwd(cwd, sizeof cwd)) root = std::string(cwd) + "/" + root;
        }
    }
    return root;
}

std::string drive_folder(char letter) {
    std::string folder = winroot() + "/" + (char)tolower((unsigned char)letter);
    // Made on first use; the ones seen are remembered.
    static std::mutex drives_mu;
    static std::set<std::string> *drives = new std::set<std::string>;
    std::lock_guard<std::mutex> lock(drives_mu);
    if (!drives->count(folder)) {
        struct stat st;
        if (stat(folder.c_str(), &st) != 0) make_dirs(folder);
        drives->insert(folder);
    }
    return folder;
}

// ---- facts --------------------------------------------------------------------

namespace {

// A fact's QOREX_TEST_ variable read into a value; -1 when it holds none.
long long parse_admin(const char *v) {
    if (strcmp(v, "0") == 0) return 0;
    if (strcmp(v, "1") == 0) return 1;
    if (strcasecmp(v, "denyonly") == 0) return 2;
    if (strcasecmp(v, "noowner") == 0) return 3;
    return -1;
}
long long parse_number(const char *v, int base, long long max) {
    char *end = nullptr;
    errno = 0;
    long long n = strtoll(v, &end, base);
    return errno == 0 && end && *end == 0 && n >= 0 && n <= max ? n : -1;
}
long long parse_free(const char *v) { return parse_number(v, 10, LLONG_MAX); }
long long parse_lang(const char *v) { return parse_number(v, 0, 0xFFFF); }  // decimal or 0x-hexadecimal
long long parse_session(const char *v) { return parse_number(v, 10, 0xFFFF); }
long long parse_flag(const char *v) { return strcmp(v, "0") == 0 ? 0 : strcmp(v, "1") == 0 ? 1 : -1; }

struct FactRule {
    const char *env;  // QOREX_TEST_<env>
    long long (*parse)(const char *v);
    long long max;    // a test's value above this counts as unset
};
const FactRule kFacts[kFactCount] = {
    {"ADMIN", parse_admin, 3},
    {"FREE_BYTES", parse_free, LLONG_MAX},
    {"LANG", parse_lang, 0xFFFF},
    {"SESSION", parse_session, 0xFFFF},
    {"WINSTA_VISIBLE", parse_flag, 1},
};
long long g_fixed[kFactCount] = {-1, -1, -1, -1, -1};  // set by the tests

void set_fact(Fact fact, long long value) { g_fixed[fact] = value; }

// The local time, fixed by qx_test_set_clock or QOREX_TEST_CLOCK.
std::mutex g_clock_mu;
bool g_clock_set = false;  // by a test (or the variable, once read)
bool g_clock_fixed = false;
SYSTEMTIME g_clock;

// Day of the week, 0 = Sunday (Sakamoto's method).
WORD day_of_week(int y, int m, int d) {
    static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (m < 3) y -= 1;
    return (WORD)((y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7);
}

void fix_clock(const SYSTEMTIME *pst) {
    g_clock_set = true;
    g_clock_fixed = pst != nullptr;
    if (pst) {
        g_clock = *pst;
        g_clock.wDayOfWeek = day_of_week(pst->wYear, pst->wMonth, pst->wDay);
    }
}

// QOREX_TEST_CLOCK="YYYY-MM-DD HH:MM:SS" (the time may be left out).
const SYSTEMTIME *parse_clock(const char *v, SYSTEMTIME *st) {
    int y, mo, d, h = 0, mi = 0, s = 0;
    if (!v || sscanf(v, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) < 3) return nullptr;
    *st = SYSTEMTIME{};
    st->wYear = (WORD)y;
    st->wMonth = (WORD)mo;
    st->wDay = (WORD)d;
    st->wHour = (WORD)h;
    st->wMinute = (WORD)mi;
    st->wSecond = (WORD)s;
    return st;
}

// qx_test_reset: the facts and the clock go back to "not fixed by a test";
// the variables are not read again (an explicit reset drops them).
void reset_machine() {
    for (long long &v : g_fixed) v = -1;
    std::lock_guard<std::mutex> lock(g_clock_mu);
    fix_clock(nullptr);
}
[[maybe_unused]] const bool g_reset_registered = (on_test_reset(reset_machine), true);

}  // namespace

long long fixed_fact(Fact fact) {
    const FactRule &rule = kFacts[fact];
    if (g_fixed[fact] >= 0 && g_fixed[fact] <= rule.max) return g_fixed[fact];
    if (const char *v = test_env(rule.env)) return rule.parse(v);
    return -1;
}

bool fixed_local_time(SYSTEMTIME *pst) {
    std::lock_guard<std::mutex> lock(g_clock_mu);
    if (!g_clock_set) {
        SYSTEMTIME st;
        fix_clock(parse_clock(test_env("CLOCK"), &st));
    }
    if (g_clock_fixed) *pst = g_clock;
    return g_clock_fixed;
}

unsigned long sleep_divisor() {
    const char *v = test_env("SLEEP_DIVISOR");
    long n = v ? atol(v) : 1;
    return n > 1 ? (unsigned long)n : 1;
}

void count_sleep() {
    static unsigned long s_count;
    const char *v = test_env("SLEEP_MARK");  // "N:HOST-PATH"
    if (!v) return;
    char *colon = nullptr;
    unsigned long mark = strtoul(v, &colon, 10);
    if (++s_count != mark || !colon || *colon != ':') return;
    int fd = open(colon + 1, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
}

// ---- system folder, own path and image, variables ---------------------------

unsigned ansi_code_page() {
    const char *v = test_env("ACP");
    long long n = v ? parse_number(v, 10, 65535) : -1;
    return n > 0 ? (unsigned)n : 65001u;
}

bool machine_is_wow64() {
    const char *v = test_env("WOW64");
    return v && strcmp(v, "1") == 0;
}

const char *system_dir() {
    // Never the environment's SystemRoot: the environment is the caller's to set.
    const char *fixed = test_env("SYSTEMDIR");
    return fixed ? fixed : "C:\\WINDOWS\\system32";
}

std::string windows_dir() {
    std::string dir = system_dir();
    size_t slash = dir.find_last_of('\\');
    return slash == std::string::npos || slash < 2 ? dir : dir.substr(0, slash);
}

const char *fixed_module_path() { return test_env("MODULE"); }

const char *fixed_image_path() {
    const char *v = test_env("IMAGE");
    return v ? v : test_env("MODULE");
}

bool variable_unset(const char *name) {
    // QOREX_TEST_UNSET=Name1,Name2 (names in any case).
    const char *list = test_env("UNSET");
    if (!list) return false;
    size_t n = strlen(name);
    for (const char *p = list; *p;) {
        const char *end = strchr(p, ',');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        if (len == n && strncasecmp(p, name, n) == 0) return true;
        if (!end) break;
        p = end + 1;
    }
    return false;
}

const char *variable_default(const char *name) {
    if (strcasecmp(name, "CommonProgramFiles") == 0) return "C:\\Program Files\\Common Files";
    if (strcasecmp(name, "SystemRoot") == 0) return "C:\\WINDOWS";
    return nullptr;
}

// Windows reports the path the process was created from, even after the file
// has been renamed; /proc/self/exe would follow the file to its new name.
const StartPath &start_path() {
    static const StartPath *start = [] {
        StartPath *s = new StartPath;
        char buf[4096];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n < 0) s->err = errno;
        else s->path.assign(buf, (size_t)n);
        return s;
    }();
    return *start;
}

}  // namespace qx

using namespace qx;

void qx_test_set_admin(int bAdmin) { set_fact(kFactAdmin, bAdmin); }
void qx_test_set_free_bytes(long long llFree) { set_fact(kFactFreeBytes, llFree); }
void qx_test_set_lang(int nLangId) { set_fact(kFactLang, nLangId); }
void qx_test_set_session(int nSession) { set_fact(kFactSession, nSession); }
void qx_test_set_winsta_visible(int bVisible) { set_fact(kFactWinstaVisible, bVisible); }

void qx_test_set_clock(const SYSTEMTIME *pst) {
    std::lock_guard<std::mutex> lock(g_clock_mu);
    fix_clock(pst);
}

const char *qx_test_winroot(void) { return winroot().c_str(); }

void qx_test_set_winroot(const char *pszRoot) { root_store() = pszRoot ? pszRoot : ""; }
