// Process snapshots: the processes of this machine root (QOREX_WINROOT) from
// /proc, each under the full name of the file it runs.
#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "standin/internal.h"
#include "standin/machine.h"

namespace qx {

// Children started by ShellExecuteA that have not been reaped yet (shell.cpp).
void reap_children();

namespace {

struct SnapshotObject : Object {
    std::vector<PROCESSENTRY32> entries;
    size_t next = 0;
};

// Whole small file into `out`, without a trailing line feed; false when unreadable.
bool read_small_file(const std::string &path, std::string &out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[1024];
    ssize_t n;
    out.clear();
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
    close(fd);
    if (n < 0) return false;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return true;
}

std::string base_name(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A folder path without trailing slashes, made absolute and free of links
// where it exists, so that two spellings of one machine root compare equal.
std::string canonical_root(const std::string &root) {
    char buf[PATH_MAX];
    if (realpath(root.c_str(), buf)) return buf;
    std::string r = root;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
}

// The machine root a process names in its starting environment
// (QOREX_WINROOT): 1 with *root set, 0 when it names none, -1 when its
// environment cannot be read (a process of another user, seen by a caller
// that is not root: it is not ours).
int named_root(const std::string &dir, std::string *root) {
    std::string env;
    if (!read_small_file(dir + "/environ", env)) return -1;
    static const char kVar[] = "QOREX_WINROOT=";
    for (size_t pos = 0; pos < env.size();) {
        size_t end = env.find('\0', pos);
        if (end == std::string::npos) end = env.size();
        if (env.compare(pos, sizeof kVar - 1, kVar) == 0 && end > pos + sizeof kVar - 1) {
            *root = env.substr(pos + sizeof kVar - 1, end - pos - (sizeof kVar - 1));
            return 1;
        }
        pos = end + 1;
    }
    return 0;
}

// True when `name` is what the kernel's 15-character `comm` was cut from.
bool named_as(const std::string &name, const std::string &comm) {
    return name.compare(0, comm.size(), comm) == 0 && (comm.size() >= 15 ? name.size() >= comm.size() : name == comm);
}

// The full name of the file a process runs: the kernel keeps only its first
// 15 characters. A program's own file, or for a script (whose process the
// kernel names after the script) the argument its interpreter got.
std::string full_name(const std::string &dir, const std::string &comm) {
    char buf[PATH_MAX];
    ssize_t n = readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
    if (n > 0) {
        std::string exe = base_name(std::string(buf, (size_t)n));
        if (named_as(exe, comm)) return exe;
    }
    std::string cmdline;
    if (read_small_file(dir + "/cmdline", cmdline)) {
        for (size_t pos = 0; pos < cmdline.size();) {
            size_t end = cmdline.find('\0', pos);
            if (end == std::string::npos) end = cmdline.size();
            std::string arg = base_name(cmdline.substr(pos, end - pos));
            if (named_as(arg, comm)) return arg;
            pos = end + 1;
        }
    }
    return comm;
}

// One process's record, but for its name; false for a process that is gone
// or has ended (a zombie is not running, only not yet reaped). *comm gets
// the kernel's name for it.
bool read_process(const std::string &dir, const char *pid_text, PROCESSENTRY32 *pe, std::string *comm) {
    std::string stat;
    if (!read_small_file(dir + "/stat", stat)) return false;
    // "pid (comm) state ppid ... num_threads(20th field) ...": the name may hold
    // blanks and parentheses, so the fields start after the last ')'.
    size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) return false;
    char state = 0;
    unsigned long ppid = 0;
    if (sscanf(stat.c_str() + close_paren + 1, " %c %lu", &state, &ppid) != 2) return false;
    if (state == 'Z' || state == 'X') return false;
    long threads = 1;
    {
        const char *p = stat.c_str() + close_paren + 1;
        // Field 3 (state) is the first after the name; num_threads is field 20.
        for (int field = 3; field < 20 && *p; field++) {
            while (*p == ' ') p++;
            while (*p && *p != ' ') p++;
        }
        if (*p) threads = strtol(p, nullptr, 10);
    }
    size_t open_paren = stat.find('(');
    if (open_paren == std::string::npos || open_paren > close_paren) return false;
    *comm = stat.substr(open_paren + 1, close_paren - open_paren - 1);
    memset(pe, 0, sizeof *pe);
    pe->dwSize = sizeof *pe;
    pe->th32ProcessID = (DWORD)strtoul(pid_text, nullptr, 10);
    pe->th32ParentProcessID = (DWORD)ppid;
    pe->cntThreads = threads > 0 ? (DWORD)threads : 1;
    pe->pcPriClassBase = 8;  // normal priority class
    return true;
}

}  // namespace

// Linux replaces a process's program in steps: the old memory goes, the new
// name is set, and only then are the new arguments and environment placed.
// In between /proc shows the new name with neither, so the machine the
// process belongs to cannot be read. Windows has no such moment: a process
// is listed with its image and environment from its creation on.
bool program_loaded(const std::string &proc_dir) {
    std::string cmdline;
    return read_small_file(proc_dir + "/cmdline", cmdline) && !cmdline.empty();
}

}  // namespace qx

bool qx_test_wait_program_loaded(int pid) {
    std::string dir = "/proc/" + std::to_string(pid);
    for (;;) {
        if (qx::program_loaded(dir)) return true;
        std::string stat;
        if (!qx::read_small_file(dir + "/stat", stat)) return false;
        size_t close_paren = stat.rfind(')');
        if (close_paren == std::string::npos || close_paren + 2 >= stat.size()) return false;
        char state = stat[close_paren + 2];
        if (state == 'Z' || state == 'X') return false;
        sched_yield();
    }
}

namespace qx {
namespace {

bool all_digits(const char *s) {
    if (!*s) return false;
    for (; *s; s++)
        if (!isdigit((unsigned char)*s)) return false;
    return true;
}

// Copies the entry at `snap->next` into the caller's record and advances.
BOOL deliver(SnapshotObject *snap, LPPROCESSENTRY32 lppe) {
    if (snap->next >= snap->entries.size()) {
        set_error(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    // The caller's size field stays as the caller set it.
    DWORD size = lppe->dwSize;
    *lppe = snap->entries[snap->next++];
    lppe->dwSize = size;
    return TRUE;
}

SnapshotObject *checked(HANDLE hSnapshot, LPPROCESSENTRY32 lppe) {
    SnapshotObject *snap = static_cast<SnapshotObject *>(get_handle(hSnapshot, K_SNAPSHOT));
    if (!snap) return nullptr;
    if (!lppe) {
        set_error(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (lppe->dwSize < sizeof(PROCESSENTRY32)) {
        set_error(ERROR_BAD_LENGTH);
        return nullptr;
    }
    return snap;
}

}  // namespace
}  // namespace qx

using namespace qx;

HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD) {
    if (fault("CreateToolhelp32Snapshot")) return INVALID_HANDLE_VALUE;
    if (!(dwFlags & TH32CS_SNAPPROCESS)) {
        // Only process lists are kept.
        set_error(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Children of ours that have ended leave the process table now.
    reap_children();
    DIR *d = opendir("/proc");
    if (!d) {
        set_error(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    SnapshotObject *snap = new SnapshotObject;
    snap->kind = K_SNAPSHOT;
    // Each machine root is a machine of its own, and a process belongs to the
    // one its environment names (ShellExecuteA names ours to what it starts);
    // one that names none, to the machine of its parent when that is us (a
    // program started some other way), else to the default machine.
    std::string own = canonical_root(winroot());
    std::string fallback = canonical_root(default_winroot());
    DWORD self = (DWORD)getpid();
    while (struct dirent *e = readdir(d)) {
        if (!all_digits(e->d_name)) continue;
        std::string dir = std::string("/proc/") + e->d_name, root, comm, comm_after;
        DWORD pid = (DWORD)strtoul(e->d_name, nullptr, 10);
        PROCESSENTRY32 pe, pe_after;
        // The name, the environment, and the name once more (below): a process
        // that exec'd in between is left for the next snapshot.
        if (!read_process(dir, e->d_name, &pe, &comm)) continue;
        int named = 1;
        if (pid == self) {
            root = own;
        } else {
            named = named_root(dir, &root);
            // No environment: maybe caught in an exec, before the new program's
            // arguments and environment are placed. Once its arguments are there,
            // the environment read next is the new program's.
            if (named == 0) {
                if (!program_loaded(dir)) continue;
                named = named_root(dir, &root);
            }
        }
        if (named < 0 || (named > 0 && root != own && canonical_root(root) != own)) continue;
        if (pid != self && (!read_process(dir, e->d_name, &pe_after, &comm_after) || comm_after != comm)) continue;
        if (named == 0 && pe.th32ParentProcessID != self && fallback != own) continue;
        std::string name = full_name(dir, comm);
        size_t len = name.size() < MAX_PATH - 1 ? name.size() : MAX_PATH - 1;
        memcpy(pe.szExeFile, name.data(), len);
        pe.szExeFile[len] = 0;
        snap->entries.push_back(pe);
    }
    closedir(d);
    return add_handle(snap);
}

BOOL Process32First(HANDLE hSnapshot, LPPROCESSENTRY32 lppe) {
    if (fault("Process32First")) return FALSE;
    SnapshotObject *snap = checked(hSnapshot, lppe);
    if (!snap) return FALSE;
    snap->next = 0;
    return deliver(snap, lppe);
}

BOOL Process32Next(HANDLE hSnapshot, LPPROCESSENTRY32 lppe) {
    if (fault("Process32Next")) return FALSE;
    SnapshotObject *snap = checked(hSnapshot, lppe);
    if (!snap) return FALSE;
    return deliver(snap, lppe);
}
