/* The Windows peer of copy4k.c: copies files into a folder through one
   4096-byte buffer with CreateFileA, ReadFile and WriteFile, nothing else.
     copy4k_win DESTDIR FILE...
   Each FILE (a path with '\' or '/') becomes DESTDIR\<its name>, replaced if it
   exists. Exit 0, 1 on a failure (named on stderr), 2 on a usage error. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

static int Fail(const char *what, const char *path) {
    fprintf(stderr, "copy4k_win: %s %s: error %lu\n", what, path, (unsigned long)GetLastError());
    return 1;
}

int main(int argc, char **argv) {
    static char buf[4096];
    char path[MAX_PATH];
    if (argc < 3) {
        fprintf(stderr, "usage: copy4k_win DESTDIR FILE...\n");
        return 2;
    }
    for (int i = 2; i < argc; i++) {
        const char *name = argv[i];
        for (const char *p = argv[i]; *p; p++)
            if (*p == '\\' || *p == '/') name = p + 1;
        if (strlen(argv[1]) + 1 + strlen(name) >= sizeof path) return Fail("path too long:", name);
        sprintf(path, "%s\\%s", argv[1], name);
        HANDLE in = CreateFileA(argv[i], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        if (in == INVALID_HANDLE_VALUE) return Fail("cannot open", argv[i]);
        HANDLE out = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (out == INVALID_HANDLE_VALUE) return Fail("cannot create", path);
        DWORD n, written;
        for (;;) {
            if (!ReadFile(in, buf, sizeof buf, &n, NULL)) return Fail("cannot read", argv[i]);
            if (n == 0) break;
            if (!WriteFile(out, buf, n, &written, NULL) || written != n) return Fail("cannot write", path);
        }
        CloseHandle(in);
        CloseHandle(out);
    }
    return 0;
}
