// Starting programs: ShellExecuteA runs the named file as a new process with
// its parameters split into arguments, and does not wait for it.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/internal.h"
#include "platform/posix/testhooks.h"
#include "platform/posix/machine.h"

extern char **environ;

namespace qx {
namespace {

// Programs we started and have not reaped yet. They are reaped by pid when a
// later snapshot or start finds them ended, so no SIGCHLD handler is needed
// and nothing else the program waits for is disturbed.
std::mutex g_children_mu;
std::vector<pid_t> g_children;

// Windows command-line rules: blanks separate arguments, double quotes group
// them, 2n backslashes before a quote give n backslashes and the quote acts,
// 2n+1 give n backslashes and a literal quote; other backslashes are literal.
std::vector<std::string> split_params(const char *p) {
    std::vector<std::string> out;
    if (!p) return out;
    for (;;) {
        while (*p == ' ' || *p == '\t') p++;
        if (!*p) break;
        std::string arg;
        bool quoted = false;
        while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
            if (*p == '\\') {
                size_t n = 0;
                while (p[n] == '\\') n++;
                if (p[n] == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2) {
                        arg += '"';
                        p += n + 1;
                    } else {
                        p += n;  // the quote is read next
                    }
                } else {
                    arg.append(n, '\\');
                    p += n;
                }
            } else if (*p == '"') {
                if (quoted && p[1] == '"') {  // "" inside quotes: one literal quote
                    arg += '"';
                    p += 2;
                } else {
                    quoted = !quoted;
                    p++;
                }
            } else {
                arg += *p++;
            }
        }
        out.push_back(arg);
    }
    return out;
}

HINSTANCE se_result(int code) { return (HINSTANCE)(uintptr_t)code; }

// The ShellExecuteA result (<= 32) for a Windows error number.
int se_code(DWORD err) {
    switch (err) {
    case ERROR_FILE_NOT_FOUND: return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND: return SE_ERR_PNF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return SE_ERR_OOM;
    case ERROR_BAD_FORMAT:
    case ERROR_BAD_EXE_FORMAT: return ERROR_BAD_FORMAT;
    case ERROR_NO_ASSOCIATION: return SE_ERR_NOASSOC;
    default: return err > 0 && err <= 32 ? (int)err : SE_ERR_ACCESSDENIED;
    }
}

HINSTANCE fail_with(DWORD err) {
    set_error(err);
    return se_result(se_code(err));
}

// Windows error for an exec or chdir failure.
DWORD exec_error(int errnum) {
    switch (errnum) {
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case E2BIG:
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return win_error(errnum);
    }
}

// Closes every descriptor from `from` up to `to` (inclusive); safe after fork.
void close_from(unsigned from, unsigned to, long max_fd) {
    if (from > to) return;
#ifdef SYS_close_range
    if (syscall(SYS_close_range, from, to, 0) == 0) return;
#endif
    for (long fd = from; fd <= (long)to && fd < max_fd; fd++) close((int)fd);
}

}  // namespace

void reap_children() {
    std::lock_guard<std::mutex> lock(g_children_mu);
    for (size_t i = 0; i < g_children.size();) {
        int status;
        pid_t r = waitpid(g_children[i], &status, WNOHANG);
        if (r == g_children[i] || (r < 0 && errno == ECHILD)) {
            g_children.erase(g_children.begin() + i);
        } else {
            i++;
        }
    }
}

}  // namespace qx

using namespace qx;

HINSTANCE ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory, INT) {
    if (fault("ShellExecuteA")) return se_result(se_code(GetLastError()));
    if (lpOperation && *lpOperation && !same_name(lpOperation, "open")) return fail_with(ERROR_NO_ASSOCIATION);
    if (!lpFile || !*lpFile) return fail_with(ERROR_FILE_NOT_FOUND);

    std::string file = host_path(lpFile);
    // A program in a held folder is reached through our descriptor of the
    // folder; the new process must name it through ours, not its own.
    if (file.compare(0, 11, "/proc/self/") == 0) file = "/proc/" + std::to_string(getpid()) + file.substr(10);
    struct stat st;
    if (stat(file.c_str(), &st) != 0) {
        bool folder_missing = errno == ENOTDIR;
        if (errno == ENOENT) {
            size_t slash = file.find_last_of('/');
            std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
            struct stat pst;
            folder_missing = stat(parent.c_str(), &pst) != 0 || !S_ISDIR(pst.st_mode);
        }
        if (folder_missing) return fail_with(ERROR_PATH_NOT_FOUND);
        return fail_with(exec_error(errno));
    }
    if (S_ISDIR(st.st_mode)) return fail_with(ERROR_ACCESS_DENIED);
    // On Windows the name alone makes a program; here an unpacked file needs
    // the execute bit, given to everyone who may read it.
    if (access(file.c_str(), X_OK) != 0) {
        mode_t mode = st.st_mode & 07777;
        chmod(file.c_str(), mode | S_IXUSR | ((mode & (S_IRGRP | S_IROTH)) >> 2));
    }

    std::string dir;
    if (lpDirectory && *lpDirectory) {
        dir = host_path(lpDirectory);
        struct stat dst;
        if (stat(dir.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)) return fail_with(ERROR_PATH_NOT_FOUND);
    }

    // Everything the child needs is built before fork: after it, only calls
    // that are safe in a child of a possibly threaded process are made.
    std::vector<std::string> args = split_params(lpParameters);
    std::vector<char *> argv;
    argv.push_back(&file[0]);
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // The program runs on this machine: it gets our machine root, which is
    // also what ties it to our process snapshots.
    std::string root_var = "QOREX_WINROOT=" + winroot();
    std::vector<char *> envp;
    for (char **e = environ; *e; e++)
        if (strncmp(*e, "QOREX_WINROOT=", 14) != 0) envp.push_back(*e);
    envp.push_back(&root_var[0]);
    envp.push_back(nullptr);
    long max_fd = sysconf(_SC_OPEN_MAX);
    if (max_fd < 0 || max_fd > 65536) max_fd = 65536;

    // The child reports a failed exec through this pipe; a successful exec
    // closes it (close-on-exec) and the parent reads end of file.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return fail_with(win_error(errno));

    reap_children();
    pid_t pid = fork();
    if (pid < 0) {
        int e = errno;
        close(report[0]);
        close(report[1]);
        return fail_with(exec_error(e));
    }
    if (pid == 0) {
        // A Windows program inherits none of the launcher's handles: close every
        // descriptor but the standard ones and the report pipe.
        int w = report[1];
        close_from(3, (unsigned)w - 1, max_fd);
        close_from((unsigned)w + 1, ~0u, max_fd);
        struct sigaction dfl;
        memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; sig++) sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int err = 0;
        if (!dir.empty() && chdir(dir.c_str()) != 0) {
            err = errno;
        } else {
            // Only real programs run: an ELF file or a script with an interpreter
            // line. Anything else (a Windows program, say) is a bad format.
            execve(argv[0], argv.data(), envp.data());
            err = errno;
        }
        ssize_t ignored = write(w, &err, sizeof err);
        (void)ignored;
        _exit(127);
    }

    close(report[1]);
    int child_err = 0;
    ssize_t n;
    do {
        n = read(report[0], &child_err, sizeof child_err);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == (ssize_t)sizeof child_err) {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return fail_with(exec_error(child_err));
    }
    {
        std::lock_guard<std::mutex> lock(g_children_mu);
        g_children.push_back(pid);
    }
    // Returns, as Windows does, with the new process listed whole.
    qx_test_wait_program_loaded(pid);
    set_error(ERROR_SUCCESS);
    return se_result(42);
}
