// Process snapshots: the host's processes from /proc, each under the name the
// kernel keeps for it (/proc/PID/comm, at most 15 characters).
#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/posix/internal.h"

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

// One process's record; false for a process that is gone or has ended
// (a zombie is not running, only not yet reaped).
bool read_process(const char *pid_text, PROCESSENTRY32 *pe) {
    std::string dir = std::string("/proc/") + pid_text;
    std::string stat, comm;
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
    if (!read_small_file(dir + "/comm", comm)) {
        size_t open_paren = stat.find('(');
        if (open_paren == std::string::npos || open_paren > close_paren) return false;
        comm = stat.substr(open_paren + 1, close_paren - open_paren - 1);
    }
    memset(pe, 0, sizeof *pe);
    pe->dwSize = sizeof *pe;
    pe->th32ProcessID = (DWORD)strtoul(pid_text, nullptr, 10);
    pe->th32ParentProcessID = (DWORD)ppid;
    pe->cntThreads = threads > 0 ? (DWORD)threads : 1;
    pe->pcPriClassBase = 8;  // normal priority class
    size_t len = comm.size() < MAX_PATH - 1 ? comm.size() : MAX_PATH - 1;
    memcpy(pe->szExeFile, comm.data(), len);
    pe->szExeFile[len] = 0;
    return true;
}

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
    while (struct dirent *e = readdir(d)) {
        if (!all_digits(e->d_name)) continue;
        PROCESSENTRY32 pe;
        if (read_process(e->d_name, &pe)) snap->entries.push_back(pe);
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
