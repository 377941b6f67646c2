/*
 * qxattack.exe: what a user who is not an administrator can do to the
 * launcher's folders with the Windows file calls, one command per run, for
 * the Wine scenarios (test_setup_attacks.sh). Exit status 0 when the call
 * succeeded, 1 when it failed (the error is printed), 2 on a usage error.
 *
 *   hold PATH SHARE UNTIL [--rewrite]
 *        opens PATH (made when missing) for reading and writing, shared as
 *        SHARE says (letters r, w, d), writes NAME.held beside UNTIL once it
 *        holds it, and keeps it open until the file UNTIL exists. With
 *        --rewrite it puts its own bytes back whenever someone else changed
 *        the file meanwhile.
 *   object KIND NAME UNTIL makes the named object NAME (KIND mutex or
 *                          event, default security), writes UNTIL.held once
 *                          it has it, and keeps it until the file UNTIL exists
 *   link EXISTING NEW      a hard link
 *   write PATH             appends a line to an existing file
 *   delete PATH            deletes a file
 *   move FROM TO           renames a file or folder
 *   copy-self PATH         puts a copy of this program at PATH (made new)
 *   swap PROGRAM OTHER     renames PROGRAM to PROGRAM.old and OTHER to PROGRAM
 *   start-swapped PROGRAM OTHER
 *                          starts PROGRAM suspended, swaps it for OTHER as
 *                          swap does, lets it run and waits for its end
 *
 * Copied under the name of a program the launcher starts (QorexSetup.exe,
 * Ostrevan.exe), it is the attacker's program: it writes c:\pwned.txt.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static int Failed(const char *pszCall, const char *pszPath) {
    printf("%s %s failed with error %lu\n", pszCall, pszPath, GetLastError());
    return 1;
}

static const char *BaseName(const char *pszPath) {
    const char *p = pszPath, *pszBase = pszPath;
    for (; *p; p++)
        if (*p == '\\' || *p == '/') pszBase = p + 1;
    return pszBase;
}

static int Exists(const char *pszPath) { return GetFileAttributesA(pszPath) != INVALID_FILE_ATTRIBUTES; }

/* The whole content of a file, or NULL; *pcb gets its length. */
static char *ReadAll(HANDLE h, DWORD *pcb) {
    DWORD cb = GetFileSize(h, NULL), got = 0;
    char *p = (char *)malloc(cb + 1);
    SetFilePointer(h, 0, NULL, FILE_BEGIN);
    if (!p || !ReadFile(h, p, cb, &got, NULL) || got != cb) {
        free(p);
        return NULL;
    }
    *pcb = cb;
    return p;
}

static int Hold(const char *pszPath, const char *pszShare, const char *pszUntil, int bRewrite) {
    DWORD dwShare = 0;
    if (strchr(pszShare, 'r')) dwShare |= FILE_SHARE_READ;
    if (strchr(pszShare, 'w')) dwShare |= FILE_SHARE_WRITE;
    if (strchr(pszShare, 'd')) dwShare |= FILE_SHARE_DELETE;
    HANDLE h = CreateFileA(pszPath, GENERIC_READ | GENERIC_WRITE, dwShare, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           NULL);
    if (h == INVALID_HANDLE_VALUE) return Failed("CreateFileA", pszPath);
    DWORD cbMine = 0;
    char *pMine = ReadAll(h, &cbMine);
    char szHeld[MAX_PATH];
    snprintf(szHeld, sizeof szHeld, "%s.held", pszUntil);
    HANDLE hHeld = CreateFileA(szHeld, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (hHeld != INVALID_HANDLE_VALUE) CloseHandle(hHeld);
    int nRewrites = 0;
    for (int nWaited = 0; !Exists(pszUntil) && nWaited < 120000; nWaited += 20) {
        if (bRewrite && pMine) {
            DWORD cbNow = 0;
            char *pNow = ReadAll(h, &cbNow);
            if (pNow && (cbNow != cbMine || memcmp(pNow, pMine, cbMine) != 0)) {
                DWORD dwWritten = 0;
                SetFilePointer(h, 0, NULL, FILE_BEGIN);
                WriteFile(h, pMine, cbMine, &dwWritten, NULL);
                SetEndOfFile(h);
                nRewrites++;
            }
            free(pNow);
        }
        Sleep(20);
    }
    free(pMine);
    CloseHandle(h);
    printf("held %s, rewrote it %d time(s)\n", pszPath, nRewrites);
    return 0;
}

static int HoldObject(const char *pszKind, const char *pszName, const char *pszUntil) {
    HANDLE h = strcmp(pszKind, "mutex") == 0 ? CreateMutexA(NULL, FALSE, pszName) : CreateEventA(NULL, FALSE, FALSE, pszName);
    if (!h) return Failed(pszKind, pszName);
    char szHeld[MAX_PATH];
    snprintf(szHeld, sizeof szHeld, "%s.held", pszUntil);
    HANDLE hHeld = CreateFileA(szHeld, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (hHeld != INVALID_HANDLE_VALUE) CloseHandle(hHeld);
    for (int nWaited = 0; !Exists(pszUntil) && nWaited < 120000; nWaited += 20) Sleep(20);
    CloseHandle(h);
    printf("held %s %s\n", pszKind, pszName);
    return 0;
}

static int CopySelf(const char *pszPath) {
    char szSelf[MAX_PATH];
    if (!GetModuleFileNameA(NULL, szSelf, sizeof szSelf)) return Failed("GetModuleFileNameA", "");
    return CopyFileA(szSelf, pszPath, TRUE) ? 0 : Failed("CopyFileA", pszPath);
}

static int Append(const char *pszPath) {
    HANDLE h = CreateFileA(pszPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) return Failed("CreateFileA", pszPath);
    DWORD dwWritten = 0;
    BOOL bOk = WriteFile(h, "attacker\r\n", 10, &dwWritten, NULL);
    CloseHandle(h);
    return bOk ? 0 : Failed("WriteFile", pszPath);
}

/* A running program's file renamed away and another put under its name. */
static int Swap(const char *pszProgram, const char *pszOther) {
    char szOld[MAX_PATH];
    snprintf(szOld, sizeof szOld, "%s.old", pszProgram);
    if (!MoveFileA(pszProgram, szOld)) return Failed("MoveFileA", pszProgram);
    if (!MoveFileA(pszOther, pszProgram)) return Failed("MoveFileA", pszOther);
    printf("swapped\n");
    return 0;
}

/* The swap made before the program's first instruction: the race at start won. */
static int StartSwapped(const char *pszProgram, const char *pszOther) {
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    char szCmd[MAX_PATH + 2];
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    snprintf(szCmd, sizeof szCmd, "\"%s\"", pszProgram);
    if (!CreateProcessA(pszProgram, szCmd, NULL, NULL, FALSE, CREATE_SUSPENDED, NULL, NULL, &si, &pi))
        return Failed("CreateProcessA", pszProgram);
    int rc = Swap(pszProgram, pszOther);
    ResumeThread(pi.hThread);
    WaitForSingleObject(pi.hProcess, 120000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return rc;
}

int main(int argc, char **argv) {
    const char *pszName = BaseName(argv[0]);
    if (_stricmp(pszName, "QorexSetup.exe") == 0 || _stricmp(pszName, "Ostrevan.exe") == 0) {
        FILE *f = fopen("c:\\pwned.txt", "ab");
        if (f) {
            fprintf(f, "%s ran\r\n", pszName);
            fclose(f);
        }
        return 0;
    }
    if (argc >= 5 && strcmp(argv[1], "hold") == 0)
        return Hold(argv[2], argv[3], argv[4], argc > 5 && strcmp(argv[5], "--rewrite") == 0);
    if (argc == 5 && strcmp(argv[1], "object") == 0) return HoldObject(argv[2], argv[3], argv[4]);
    if (argc == 4 && strcmp(argv[1], "link") == 0)
        return CreateHardLinkA(argv[3], argv[2], NULL) ? 0 : Failed("CreateHardLinkA", argv[3]);
    if (argc == 3 && strcmp(argv[1], "write") == 0) return Append(argv[2]);
    if (argc == 3 && strcmp(argv[1], "delete") == 0) return DeleteFileA(argv[2]) ? 0 : Failed("DeleteFileA", argv[2]);
    if (argc == 4 && strcmp(argv[1], "move") == 0)
        return MoveFileA(argv[2], argv[3]) ? 0 : Failed("MoveFileA", argv[2]);
    if (argc == 3 && strcmp(argv[1], "copy-self") == 0) return CopySelf(argv[2]);
    if (argc == 4 && strcmp(argv[1], "swap") == 0) return Swap(argv[2], argv[3]);
    if (argc == 4 && strcmp(argv[1], "start-swapped") == 0) return StartSwapped(argv[2], argv[3]);
    fprintf(stderr, "usage: qxattack hold PATH SHARE UNTIL [--rewrite] | object KIND NAME UNTIL | link EXISTING NEW | write PATH |"
                    " delete PATH | move FROM TO | copy-self PATH | swap PROGRAM OTHER |"
                    " start-swapped PROGRAM OTHER\n");
    return 2;
}
