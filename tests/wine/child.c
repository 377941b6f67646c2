/*
 * Stand-in for the programs a launcher starts or watches (the helper program,
 * the inner setup, the customization update tool): one source, built under
 * each name. It appends a line with its own file name and its arguments to
 * c:\children.log when it starts and another when it ends, and stays running
 * for a moment so that whoever watches it by name can see it.
 *
 *   NAME.exe [ARGS...]             runs about one and a half seconds
 *   NAME.exe --until PATH [ARGS]   runs until PATH exists (at most two minutes)
 */
#include <windows.h>
#include <stdio.h>
#include <string.h>

#define kLogPath "c:\\children.log"
enum { kRunMs = 1500, kUntilMaxMs = 120000, kPollMs = 50 };

static void AppendLine(const char *pszLine) {
    /* Open per line and share, so that several children can write in turn. */
    HANDLE h = CreateFileA(kLogPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD dwDone = 0;
    WriteFile(h, pszLine, (DWORD)strlen(pszLine), &dwDone, NULL);
    WriteFile(h, "\r\n", 2, &dwDone, NULL);
    CloseHandle(h);
}

int main(int argc, char **argv) {
    char szPath[MAX_PATH] = {0};
    GetModuleFileNameA(NULL, szPath, MAX_PATH - 1);
    const char *pszName = strrchr(szPath, '\\');
    pszName = pszName ? pszName + 1 : szPath;

    const char *pszUntil = NULL;
    int iFirst = 1;
    if (argc >= 3 && strcmp(argv[1], "--until") == 0) {
        pszUntil = argv[2];
        iFirst = 3;
    }

    char szLine[1024];
    int n = snprintf(szLine, sizeof szLine, "start %s", pszName);
    for (int i = iFirst; i < argc && n > 0 && (size_t)n < sizeof szLine; i++)
        n += snprintf(szLine + n, sizeof szLine - (size_t)n, " %s", argv[i]);
    AppendLine(szLine);

    if (pszUntil) {
        DWORD dwStart = GetTickCount();
        while (GetFileAttributesA(pszUntil) == INVALID_FILE_ATTRIBUTES &&
               GetTickCount() - dwStart < kUntilMaxMs)
            Sleep(kPollMs);
    } else {
        Sleep(kRunMs);
    }

    snprintf(szLine, sizeof szLine, "end %s", pszName);
    AppendLine(szLine);
    return 0;
}
