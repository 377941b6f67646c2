// Starting programs: ShellExecuteA and CreateProcessA run the named file as a
// new process with its parameters split into arguments, and do not wait for
// it; CreateProcessA gives a handle that can be waited on.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "standin/internal.h"
#include "standin/testhooks.h"
#include "standin/machine.h"

extern char **environ;

namespace qx {
namespace {

// A program we started: its pid until it is reaped, then its exit code.
struct Child {
    pid_t pid;
    bool ended = false;
    DWORD exit_code = STILL_ACTIVE;
};

// Programs we started and have not reaped yet. They are reaped by pid when a
// later snapshot, start or wait finds them ended, so no SIGCHLD handler is
// needed and nothing else the program waits for is disturbed. A process or
// thread handle shares the child's record and reads its exit code from there.
std::mutex g_children_mu;
std::vector<std::shared_ptr<Child>> g_children;

struct ProcessObject : Object {
    std::shared_ptr<Child> child;
};

// The exit code Windows would give: the program's own, or for one killed by
// a signal 128 plus its number, as a shell reports it.
DWORD exit_code_of(int status) {
    if (WIFEXITED(status)) return (DWORD)WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128u + (DWORD)WTERMSIG(status);
    return 1;
}

// Collects the child if it has ended; g_children_mu held.
void reap_locked(Child &c) {
    if (c.ended) return;
    int status;
    pid_t r = waitpid(c.pid, &status, WNOHANG);
    if (r == c.pid) {
        c.ended = true;
        c.exit_code = exit_code_of(status);
    } else if (r < 0 && errno == ECHILD) {
        c.ended = true;  // collected elsewhere: its code is lost
        c.exit_code = 0;
    }
}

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
        reap_locked(*g_children[i]);
        if (g_children[i]->ended) {
            g_children.erase(g_children.begin() + i);
        } else {
            i++;
        }
    }
}

}  // namespace qx

using namespace qx;

namespace {

// A path in a held folder is reached through our descriptor of the folder;
// the new process must name it through ours, not its own.
std::string ours(const std::string &host) {
    if (host.compare(0, 11, "/proc/self/") != 0) return host;
    return "/proc/" + std::to_string(getpid()) + host.substr(10);
}

// Whether the file (a host path) can be started: ERROR_SUCCESS, or the
// Windows error of CreateProcess. On Windows the name alone makes a program;
// here an unpacked file needs the execute bit, given to everyone who may read it.
DWORD check_program(const std::string &file) {
    struct stat st;
    if (stat(file.c_str(), &st) != 0) {
        bool folder_missing = errno == ENOTDIR;
        if (errno == ENOENT) {
            size_t slash = file.find_last_of('/');
            std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
            struct stat pst;
            folder_missing = stat(parent.c_str(), &pst) != 0 || !S_ISDIR(pst.st_mode);
        }
        if (folder_missing) return ERROR_PATH_NOT_FOUND;
        return exec_error(errno);
    }
    if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
    if (access(file.c_str(), X_OK) != 0) {
        mode_t mode = st.st_mode & 07777;
        chmod(file.c_str(), mode | S_IXUSR | ((mode & (S_IRGRP | S_IROTH)) >> 2));
    }
    return ERROR_SUCCESS;
}

// The program runs on this machine: it gets our machine root, which is also
// what ties it to our process snapshots.
std::vector<std::string> child_vars(const std::vector<std::string> &env) {
    std::vector<std::string> vars;
    for (const std::string &e : env)
        if (e.compare(0, 14, "QOREX_WINROOT=") != 0) vars.push_back(e);
    vars.push_back("QOREX_WINROOT=" + winroot());
    return vars;
}

// In the forked child: only calls that are safe in a child of a possibly
// threaded process. A failure to start is written to the report pipe w.
[[noreturn]] void exec_child(int w, long max_fd, const std::string &dir, const std::string &file, char *const argv[],
                             char *const envp[]) {
    // A Windows program inherits none of the launcher's handles: close every
    // descriptor but the standard ones and the report pipe.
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
        execve(file.c_str(), argv, envp);
        err = errno;
    }
    ssize_t ignored = write(w, &err, sizeof err);
    (void)ignored;
    _exit(127);
}

// Reads the child's report (end of file: its exec succeeded) and, when its
// exec failed, reaps it. ERROR_SUCCESS or the Windows error of the failure.
DWORD await_exec(pid_t pid, int report) {
    int child_err = 0;
    ssize_t n;
    do {
        n = read(report, &child_err, sizeof child_err);
    } while (n < 0 && errno == EINTR);
    close(report);
    if (n != (ssize_t)sizeof child_err) return ERROR_SUCCESS;
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return exec_error(child_err);
}

// Starts the program lpFile (a Windows path) with these arguments (the first
// is the program's own name as its command line gives it), in the folder dir
// (a Windows path; empty: ours) and with the environment env ("NAME=value";
// QOREX_WINROOT is set to our machine root whatever env says). ERROR_SUCCESS
// with *child set, or the Windows error of the failure.
DWORD start_program(const char *lpFile, std::vector<std::string> args, const char *lpDirectory,
                    const std::vector<std::string> &env, DWORD dir_error, std::shared_ptr<Child> *child) {
    if (!lpFile || !*lpFile) return ERROR_FILE_NOT_FOUND;
    std::string file = ours(host_path(lpFile));
    DWORD err = check_program(file);
    if (err != ERROR_SUCCESS) return err;

    std::string dir;
    if (lpDirectory && *lpDirectory) {
        dir = ours(host_path(lpDirectory));
        struct stat dst;
        if (stat(dir.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)) return dir_error;
    }

    // Everything the child needs is built before fork.
    if (args.empty()) args.push_back(file);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> vars = child_vars(env);
    std::vector<char *> envp;
    for (std::string &e : vars) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    long max_fd = sysconf(_SC_OPEN_MAX);
    if (max_fd < 0 || max_fd > 65536) max_fd = 65536;

    // The child reports a failed exec through this pipe; a successful exec
    // closes it (close-on-exec) and the parent reads end of file.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return win_error(errno);

    reap_children();
    pid_t pid = fork();
    if (pid < 0) {
        int e = errno;
        close(report[0]);
        close(report[1]);
        return exec_error(e);
    }
    if (pid == 0) exec_child(report[1], max_fd, dir, file, argv.data(), envp.data());

    close(report[1]);
    err = await_exec(pid, report[0]);
    if (err != ERROR_SUCCESS) return err;
    auto c = std::make_shared<Child>();
    c->pid = pid;
    {
        std::lock_guard<std::mutex> lock(g_children_mu);
        g_children.push_back(c);
    }
    // Returns, as Windows does, with the new process listed whole.
    qx_test_wait_program_loaded(pid);
    if (child) *child = c;
    return ERROR_SUCCESS;
}

// The variables of an environment block: "NAME=value" strings one after the
// other, each ended by a zero, the block by another.
std::vector<std::string> block_vars(const char *block) {
    std::vector<std::string> out;
    for (const char *p = block; *p; p += strlen(p) + 1) out.push_back(p);
    return out;
}

ProcessObject *process_of(HANDLE h) {
    ProcessObject *obj = static_cast<ProcessObject *>(get_handle(h, K_PROCESS));
    if (!obj) obj = static_cast<ProcessObject *>(get_handle(h, K_THREAD));
    return obj;
}

}  // namespace

HINSTANCE ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory, INT) {
    if (fault("ShellExecuteA")) return se_result(se_code(GetLastError()));
    if (lpOperation && *lpOperation && !same_name(lpOperation, "open")) return fail_with(ERROR_NO_ASSOCIATION);
    if (!lpFile || !*lpFile) return fail_with(ERROR_FILE_NOT_FOUND);
    std::vector<std::string> args = split_params(lpParameters);
    args.insert(args.begin(), host_path(lpFile));
    DWORD err = start_program(lpFile, args, lpDirectory, environment_block(), ERROR_PATH_NOT_FOUND, nullptr);
    if (err != ERROR_SUCCESS) return fail_with(err);
    set_error(ERROR_SUCCESS);
    return se_result(42);
}

BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                    LPSTARTUPINFOA lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) {
    if (fault("CreateProcessA", lpApplicationName ? lpApplicationName : lpCommandLine)) return FALSE;
    // No creation flags are supported: every program starts running, with an
    // ANSI environment block when one is given.
    if (dwCreationFlags != 0 || !lpStartupInfo || lpStartupInfo->cb < sizeof(STARTUPINFOA) ||
        !lpProcessInformation || (!lpApplicationName && !lpCommandLine)) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::string> args = split_params(lpCommandLine);
    // Without an application name the command line's first word names the
    // file (taken as a path: no search is made).
    std::string file = lpApplicationName ? lpApplicationName : args.empty() ? "" : args[0];
    if (args.empty()) args.push_back(file);
    std::vector<std::string> env =
        lpEnvironment ? block_vars(static_cast<const char *>(lpEnvironment)) : environment_block();
    std::shared_ptr<Child> child;
    DWORD err = start_program(file.c_str(), args, lpCurrentDirectory, env, ERROR_DIRECTORY, &child);
    if (err != ERROR_SUCCESS) {
        set_error(err);
        return FALSE;
    }
    ProcessObject *process = new ProcessObject;
    process->kind = K_PROCESS;
    process->child = child;
    ProcessObject *thread = new ProcessObject;
    thread->kind = K_THREAD;
    thread->child = child;
    lpProcessInformation->hProcess = add_handle(process);
    lpProcessInformation->hThread = add_handle(thread);
    lpProcessInformation->dwProcessId = (DWORD)child->pid;
    lpProcessInformation->dwThreadId = (DWORD)child->pid;
    set_error(ERROR_SUCCESS);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    if (fault("WaitForSingleObject")) return WAIT_FAILED;
    ProcessObject *obj = process_of(hHandle);
    if (!obj) return WAIT_FAILED;  // only processes and threads are waited for
    std::shared_ptr<Child> child = obj->child;
    // A timed wait is a pause as a Sleep is: counted, and shortened for the
    // tests of the launcher's long waits.
    if (dwMilliseconds != 0 && dwMilliseconds != INFINITE) count_sleep();
    if (dwMilliseconds != INFINITE) dwMilliseconds = (DWORD)(dwMilliseconds / sleep_divisor());
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int pidfd = -1;
        {
            std::lock_guard<std::mutex> lock(g_children_mu);
            reap_locked(*child);
            if (child->ended) return WAIT_OBJECT_0;
            // Not reaped yet, so the pid is still this child's.
            pidfd = (int)syscall(SYS_pidfd_open, child->pid, 0);
        }
        long left = -1;
        if (dwMilliseconds != INFINITE) {
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
            left = (long)dwMilliseconds - spent;
            if (left <= 0) {
                if (pidfd >= 0) close(pidfd);
                return WAIT_TIMEOUT;
            }
        }
        if (pidfd >= 0) {
            struct pollfd p = {pidfd, POLLIN, 0};
            poll(&p, 1, left < 0 ? -1 : (int)left);
            close(pidfd);
        } else {
            // No process descriptors (an old kernel): look again shortly.
            struct timespec ts = {0, 5 * 1000000L};
            nanosleep(&ts, nullptr);
        }
    }
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    if (fault("GetExitCodeProcess")) return FALSE;
    ProcessObject *obj = static_cast<ProcessObject *>(get_handle(hProcess, K_PROCESS));
    if (!obj) return FALSE;
    if (!lpExitCode) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(g_children_mu);
    reap_locked(*obj->child);
    *lpExitCode = obj->child->exit_code;
    return TRUE;
}

DWORD GetCurrentProcessId(void) { return (DWORD)getpid(); }

BOOL ProcessIdToSessionId(DWORD dwProcessId, DWORD *pSessionId) {
    if (fault("ProcessIdToSessionId")) return FALSE;
    // Every process of the machine runs in its one session.
    if (!pSessionId || (dwProcessId != (DWORD)getpid() && kill((pid_t)dwProcessId, 0) != 0 && errno == ESRCH)) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    long long session = fixed_fact(kFactSession);
    *pSessionId = session >= 0 ? (DWORD)session : 1;
    return TRUE;
}

