// Real processes for the tests: programs started under a chosen name, a helper
// process talked to through pipes, and polling for a condition.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "standin/testhooks.h"
#include "platform/winapi.h"

extern char **environ;

// Calls cond() until it returns true or about `limit_ms` have passed; the
// bound is generous, it only keeps a broken test from hanging.
template <class Cond>
bool WaitUntil(Cond cond, int limit_ms = 30000) {
    for (int waited = 0;; waited += 5) {
        if (cond()) return true;
        if (waited >= limit_ms) return false;
        struct timespec ts = {0, 5 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
}

// A child process that is killed and reaped when the object goes.
struct Child {
    pid_t pid = -1;
    int to_child = -1;    // its standard input, or -1
    int from_child = -1;  // its standard output, or -1
    Child() = default;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() { Stop(); }
    // Closes its standard input and waits for it to end; its exit status.
    int Finish() {
        if (to_child >= 0) close(to_child);
        to_child = -1;
        int status = -1;
        if (pid > 0) waitpid(pid, &status, 0);
        pid = -1;
        if (from_child >= 0) close(from_child);
        from_child = -1;
        return status;
    }
    void Stop() {
        if (pid > 0) kill(pid, SIGKILL);
        Finish();
    }
    // One line of its standard output, without the line feed.
    std::string ReadLine() {
        std::string line;
        char c;
        while (read(from_child, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
};

// Starts `path` with `args` (argv[0] is the path); with `piped`, its standard
// input and output are pipes of ours, else they are /dev/null, as is its
// standard error: a child left behind must not hold the test runner's pipes.
// It is killed when this process ends. `env` entries are added to ours; it
// runs on the test's machine (QOREX_WINROOT) unless `env` names another.
inline bool StartChild(Child &child, const std::string &path, const std::vector<std::string> &args, bool piped,
                       const std::vector<std::string> &env = {}) {
    std::vector<std::string> argv_s = {path};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argv_s) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (char **e = environ; *e; e++)
        if (strncmp(*e, "QOREX_WINROOT=", 14) != 0) env_s.push_back(*e);
    bool named = false;
    for (const std::string &e : env) named = named || e.compare(0, 14, "QOREX_WINROOT=") == 0;
    if (!named) env_s.push_back(std::string("QOREX_WINROOT=") + qx_test_winroot());
    env_s.insert(env_s.end(), env.begin(), env.end());
    std::vector<char *> envp;
    for (std::string &e : env_s) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    int in[2] = {-1, -1}, out[2] = {-1, -1};
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return false;
    if (piped && (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)) return false;
    // Closed by the exec (close-on-exec): its end of file says the exec is done.
    int execed[2];
    if (pipe2(execed, O_CLOEXEC) != 0) return false;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        dup2(piped ? in[0] : null_fd, 0);
        dup2(piped ? out[1] : null_fd, 1);
        dup2(null_fd, 2);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(null_fd);
    close(execed[1]);
    char none;
    while (read(execed[0], &none, 1) < 0 && errno == EINTR) {
    }
    close(execed[0]);
    // Started as Windows starts a process: listed whole when this returns.
    if (pid > 0) qx_test_wait_program_loaded(pid);
    if (piped) {
        close(in[0]);
        close(out[1]);
        child.to_child = in[1];
        child.from_child = out[0];
    }
    child.pid = pid > 0 ? pid : -1;
    return pid > 0;
}

// Copies `src` to `dir`/`name` with the given mode; the copy's path.
inline std::string CopyProgram(const std::string &src, const std::string &dir, const std::string &name,
                               mode_t mode = 0755) {
    std::filesystem::create_directories(dir);
    std::string dst = dir + "/" + name;
    std::filesystem::copy_file(src, dst, std::filesystem::copy_options::overwrite_existing);
    chmod(dst.c_str(), mode);
    return dst;
}

// The lines of a host file.
inline std::vector<std::string> FileLines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

inline bool HostExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The whole snapshot as a list, through the Windows calls.
inline std::vector<PROCESSENTRY32> SnapshotList() {
    std::vector<PROCESSENTRY32> list;
    HANDLE h = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (h == INVALID_HANDLE_VALUE) return list;
    PROCESSENTRY32 pe = {};
    pe.dwSize = sizeof pe;
    for (BOOL ok = Process32First(h, &pe); ok; ok = Process32Next(h, &pe)) list.push_back(pe);
    CloseHandle(h);
    return list;
}

inline const PROCESSENTRY32 *FindPid(const std::vector<PROCESSENTRY32> &list, pid_t pid) {
    for (const PROCESSENTRY32 &pe : list)
        if (pe.th32ProcessID == (DWORD)pid) return &pe;
    return nullptr;
}

// Pids of the processes whose parent is `parent`, ended ones (zombies) included.
inline std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> pids;
    for (const auto &e : std::filesystem::directory_iterator("/proc")) {
        std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat;
        std::getline(std::ifstream(e.path().string() + "/stat"), stat);
        size_t paren = stat.rfind(')');
        if (paren == std::string::npos) continue;
        char state;
        long ppid;
        if (sscanf(stat.c_str() + paren + 1, " %c %ld", &state, &ppid) == 2 && ppid == parent)
            pids.push_back((pid_t)std::stol(name));
    }
    return pids;
}
