/* The Windows counterpart of copy4k.c: copies files into a folder through one
   4096-byte buffer with CreateFileA, ReadFile and WriteFile, nothing else.
   copy4k_win.exe DESTDIR FILE...   (exit 0 done, 1 a failed call, 2 usage) */
#include <stdio.h>
#include <string.h>
#include <windows.h>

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
        if (snprintf(path, sizeof path, "%s\\%s", argv[1], name) >= (int)sizeof path) return 1;
        HANDLE in = CreateFileA(argv[i], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
        if (in == INVALID_HANDLE_VALUE) {
            fprintf(stderr, "copy4k_win: cannot open %s (error %lu)\n", argv[i], GetLastError());
            return 1;
        }
        HANDLE out = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (out == INVALID_HANDLE_VALUE) {
            fprintf(stderr, "copy4k_win: cannot create %s (error %lu)\n", path, GetLastError());
            CloseHandle(in);
            return 1;
        }
        DWORD n = 0, written = 0;
        BOOL ok = TRUE;
        while ((ok = ReadFile(in, buf, sizeof buf, &n, NULL)) && n > 0)
            if (!WriteFile(out, buf, n, &written, NULL) || written != n) {
                ok = FALSE;
                break;
            }
        CloseHandle(in);
        CloseHandle(out);
        if (!ok) {
            fprintf(stderr, "copy4k_win: copying %s failed (error %lu)\n", argv[i], GetLastError());
            return 1;
        }
    }
    return 0;
}
