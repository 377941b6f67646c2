/*
 * Stand-in for the programs the launcher starts or watches (the helper
 * program, the inner setup, the customization update tool), for the Linux
 * and the Windows build: one source, copied or built under each name. It
 * tells what it got on standard output, appends a line to c:\children.log
 * (on Linux: c/children.log of the machine root) when it starts and another
 * when it ends, and stays running for a moment so that whoever watches it by
 * name can see it.
 *
 *   NAME [ARGS...]             runs QX_CHILD_MS milliseconds (default 1500)
 *   NAME --until PATH [ARGS]   runs until PATH exists (at most two minutes)
 *
 * The NAME=PATH variables below may hold several pairs, separated by '|'.
 * QX_CHILD_WAIT=NAME=PATH makes the child of that name run until PATH exists,
 * for programs that a launcher starts with arguments of its own (one NAME=PATH
 * a line, for several children).
 * QX_CHILD_APPEND=NAME=PATH makes the child of that name append a line to the
 * file PATH (a Windows path on Windows, a host path on Linux) when it starts,
 * as a helper program that rewrites a file of the payload would.
 * QX_CHILD_ENV=NAME=PATH makes the child of that name write its current folder
 * ("cwd PATH") and then its environment, one variable a line, to the file
 * PATH (made anew; a Windows path on Windows, a host path on Linux).
 * QX_CHILD_LOAD=NAME=DLL makes the child of that name (on Windows) load the
 * library DLL by its name, as a program does with a library it ships or
 * expects, and say so ("load DLL: loaded from PATH" or "load DLL: error N")
 * on standard output and in the QX_CHILD_ENV file.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
static void SleepMs(long ms) { Sleep((DWORD)ms); }
static int CurrentDir(char *out, size_t size) {
    DWORD n = GetCurrentDirectoryA((DWORD)size, out);
    return n > 0 && n < size;
}
static void WriteEnvironment(FILE *f) {
    char *block = GetEnvironmentStringsA();
    if (!block) return;
    for (const char *p = block; *p; p += strlen(p) + 1) fprintf(f, "%s\n", p);
    FreeEnvironmentStringsA(block);
}
/* Loads the library by name and tells where it came from. */
static void LoadByName(const char *dll, char *out, size_t size) {
    HMODULE h = LoadLibraryA(dll);
    char path[MAX_PATH];
    if (!h) {
        snprintf(out, size, "load %s: error %lu", dll, (unsigned long)GetLastError());
        return;
    }
    if (!GetModuleFileNameA(h, path, sizeof path)) strcpy(path, "?");
    snprintf(out, size, "load %s: loaded from %s", dll, path);
}
static int PathExists(const char *path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }
static int LogPath(char *out, size_t size) { return snprintf(out, size, "c:\\children.log") > 0; }
#else
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
extern char **environ;
static int CurrentDir(char *out, size_t size) { return getcwd(out, size) != NULL; }
static void WriteEnvironment(FILE *f) {
    for (char **e = environ; *e; e++) fprintf(f, "%s\n", *e);
}
static void LoadByName(const char *dll, char *out, size_t size) { snprintf(out, size, "load %s: no libraries here", dll); }
static void SleepMs(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
}
static int PathExists(const char *path) {
    struct stat st;
    return stat(path, &st) == 0;
}
static int LogPath(char *out, size_t size) {
    const char *root = getenv("QOREX_WINROOT");
    return root && snprintf(out, size, "%s/c/children.log", root) > 0;
}
#endif

/* The PATH of a NAME=PATH variable when NAME is this program's name; the
 * variable may hold several such pairs separated by '|'. */
static const char *ForMe(const char *var, const char *name) {
    static char found[4][4096];
    static int next;
    const char *v = getenv(var);
    size_t n = strlen(name);
    for (const char *p = v; p && *p;) {
        const char *end = strchr(p, '|');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        if (len > n && strncmp(p, name, n) == 0 && p[n] == '=' && len - n - 1 < sizeof found[0]) {
            char *out = found[next++ % 4];
            memcpy(out, p + n + 1, len - n - 1);
            out[len - n - 1] = 0;
            return out;
        }
        p = end ? end + 1 : p + len;
    }
    return NULL;
}

/* Opened per line, so that several children can write in turn. */
static void AppendLine(const char *line) {
    char path[4096];
    if (!LogPath(path, sizeof path)) return;
    FILE *f = fopen(path, "ab");
    if (!f) return;
    fprintf(f, "%s\r\n", line);
    fclose(f);
}

int main(int argc, char **argv) {
    const char *name = argv[0];
    for (const char *p = argv[0]; *p; p++)
        if (*p == '/' || *p == '\\') name = p + 1;
    const char *until = NULL;
    int first = 1;
    if (argc >= 3 && strcmp(argv[1], "--until") == 0) {
        until = argv[2];
        first = 3;
    }
    if (!until) until = ForMe("QX_CHILD_WAIT", name);
    const char *append = ForMe("QX_CHILD_APPEND", name);
    if (append) {
        FILE *f = fopen(append, "ab");
        int ok = f && fprintf(f, "rewritten by %s\r\n", name) > 0;
        if (f && fclose(f) != 0) ok = 0;
        printf("   [%s] %s %s\n", name, ok ? "rewrote" : "could not rewrite", append);
    }
    const char *env_report = ForMe("QX_CHILD_ENV", name);
    const char *load = ForMe("QX_CHILD_LOAD", name);
    char loaded[2 * 4096] = "";
    if (load) {
        LoadByName(load, loaded, sizeof loaded);
        printf("   [%s] %s\n", name, loaded);
    }
    if (env_report) {
        FILE *f = fopen(env_report, "wb");
        char cwd[4096];
        if (f) {
            fprintf(f, "cwd %s\n", CurrentDir(cwd, sizeof cwd) ? cwd : "?");
            if (*loaded) fprintf(f, "%s\n", loaded);
            WriteEnvironment(f);
            fclose(f);
        }
    }
    char line[1024];
    int n = snprintf(line, sizeof line, "start %s", name);
    for (int i = first; i < argc && n > 0 && (size_t)n < sizeof line; i++)
        n += snprintf(line + n, sizeof line - (size_t)n, " %s", argv[i]);
    AppendLine(line);
    printf("   [%s] started with %d argument(s)%s%s\n", name, argc - first, argc > first ? ": " : "",
           argc > first ? argv[first] : "");
    fflush(stdout);

    if (until) {
        for (int waited = 0; !PathExists(until) && waited < 120000; waited += 20) SleepMs(20);
    } else {
        const char *ms = getenv("QX_CHILD_MS");
        SleepMs(ms ? atol(ms) : 1500);
    }
    snprintf(line, sizeof line, "end %s", name);
    AppendLine(line);
    printf("   [%s] done\n", name);
    return 0;
}
