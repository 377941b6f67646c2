// Second process for the stand-in's tests.
//
//   stand_in_helper argv OUT [ARG...]   writes its pid, parent pid, working folder
//                                       and arguments, one per line, to OUT
//                                       (renamed into place)
//   stand_in_helper env OUT             writes its environment, one variable a
//                                       line, to OUT
//   stand_in_helper exit N              ends at once with the exit code N
//   stand_in_helper fds OUT             writes its pid and its open descriptors
//                                       above 2, one per line, to OUT
//   stand_in_helper event NAME          creates the named event, prints
//                                       "<handle ok> <last error>", holds the
//                                       event until standard input ends
//   stand_in_helper mutex NAME          the same with a named mutex
//   stand_in_helper namespace ALIAS     the same with a private namespace
//                                       whose boundary is the Administrators
//                                       group
//   stand_in_helper renamed NEW OUT     renames its own file to NEW (a host
//                                       path), then writes what
//                                       GetModuleFileNameA reports to OUT
//   stand_in_helper open PATH ACCESS SHARE
//                                       opens the existing file PATH (a Windows
//                                       path) with ACCESS (read, write or append)
//                                       and SHARE (letters r, w, d); exit 0 when
//                                       it opened, else the Windows error
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/winapi.h"

extern char **environ;

static int WriteLines(const char *out, const std::string &text) {
    std::string tmp = std::string(out) + ".part";
    FILE *f = fopen(tmp.c_str(), "w");
    if (!f) return 1;
    fputs(text.c_str(), f);
    if (fclose(f) != 0) return 1;
    return rename(tmp.c_str(), out) == 0 ? 0 : 1;
}

int main(int argc, char **argv) {
    if (argc >= 3 && strcmp(argv[1], "argv") == 0) {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return 1;
        std::string text = std::to_string(getpid()) + "\n" + std::to_string(getppid()) + "\n" + cwd + "\n";
        for (int i = 3; i < argc; i++) text += std::string(argv[i]) + "\n";
        return WriteLines(argv[2], text);
    }
    if (argc == 3 && strcmp(argv[1], "env") == 0) {
        std::string text;
        for (char **e = environ; *e; e++) text += std::string(*e) + "\n";
        return WriteLines(argv[2], text);
    }
    if (argc == 3 && strcmp(argv[1], "exit") == 0) return atoi(argv[2]);
    if (argc == 3 && strcmp(argv[1], "fds") == 0) {
        std::string text = std::to_string(getpid()) + "\n";
        DIR *d = opendir("/proc/self/fd");
        if (!d) return 1;
        while (struct dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            int fd = atoi(e->d_name);
            if (fd > 2 && fd != dirfd(d)) text += std::string(e->d_name) + "\n";
        }
        closedir(d);
        return WriteLines(argv[2], text);
    }
    if (argc == 3 && (strcmp(argv[1], "event") == 0 || strcmp(argv[1], "mutex") == 0 ||
                      strcmp(argv[1], "namespace") == 0)) {
        WCHAR wszName[MAX_PATH];
        size_t n = 0;
        for (; argv[2][n] && n + 1 < MAX_PATH; n++) wszName[n] = (WCHAR)(unsigned char)argv[2][n];
        wszName[n] = 0;
        HANDLE h = NULL;
        if (argv[1][0] == 'e') {
            h = CreateEventA(NULL, FALSE, FALSE, argv[2]);
        } else if (argv[1][0] == 'm') {
            h = CreateMutexW(NULL, FALSE, wszName);
        } else {
            SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
            PSID pAdmins = NULL;
            HANDLE hBoundary = CreateBoundaryDescriptorW(wszName, 0);
            if (hBoundary && AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                                      0, 0, 0, 0, 0, &pAdmins) &&
                AddSIDToBoundaryDescriptor(&hBoundary, pAdmins))
                h = CreatePrivateNamespaceW(NULL, hBoundary, wszName);
        }
        printf("%d %u\n", h != NULL ? 1 : 0, (unsigned)GetLastError());
        fflush(stdout);
        char buf[64];
        while (fread(buf, 1, sizeof buf, stdin) > 0) {
        }
        if (h) CloseHandle(h);
        return 0;
    }
    if (argc == 4 && strcmp(argv[1], "renamed") == 0) {
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n < 0) return 1;
        self[n] = 0;
        if (rename(self, argv[2]) != 0) return 1;
        char path[MAX_PATH];
        DWORD len = GetModuleFileNameA(NULL, path, sizeof path);
        if (len == 0 || len >= sizeof path) return 1;
        return WriteLines(argv[3], std::string(path) + "\n");
    }
    if (argc == 5 && strcmp(argv[1], "open") == 0) {
        DWORD access = strcmp(argv[3], "read") == 0    ? GENERIC_READ
                       : strcmp(argv[3], "write") == 0 ? GENERIC_WRITE
                                                       : FILE_APPEND_DATA;
        DWORD share = (strchr(argv[4], 'r') ? FILE_SHARE_READ : 0) | (strchr(argv[4], 'w') ? FILE_SHARE_WRITE : 0) |
                      (strchr(argv[4], 'd') ? FILE_SHARE_DELETE : 0);
        HANDLE h = CreateFileA(argv[2], access, share, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        if (h == INVALID_HANDLE_VALUE) return (int)GetLastError();
        CloseHandle(h);
        return 0;
    }
    fprintf(stderr, "usage: stand_in_helper argv OUT [ARG...] | fds OUT | event NAME | mutex NAME | namespace ALIAS | renamed NEW OUT | open PATH ACCESS SHARE\n");
    return 2;
}
