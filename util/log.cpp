// Diagnostic log writers. Each call opens the day's file, appends one line and
// closes it again, so a line is in the system's hands when the call returns.
// The log folder is held for the life of the process (utl_CloseLog lets go).
// The first line of a day deletes the files of the same prefix written on the
// same weekday of earlier weeks, so each prefix keeps one file per weekday.
#include "util/log.h"
#include "util/logtext.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "fs/files.h"

int g_bLogDetail = 0;
int g_bLogOff = 0;

static const char kLogDir[] = "c:\\QorexLog";
static const char kLogDirs[] = "c:\\QorexLog.*";

// The log folder, held from a process's first line on (pack/safefs.h): the
// administrators' own where the process may make it so, and never a link.
// Files made in it are theirs too, so a plain file under the day's name is
// the log's own. Someone else's folder under the name is moved aside beside
// it ("c:\QorexLog.<random>") and kept: it holds earlier lines of the log.
// When that cannot be done, the log goes on in a new folder of that form.
struct LogFolder {
    HANDLE h;
    char szPath[MAX_PATH];
};
static LogFolder *g_pLogDir = NULL;

// A new log folder of the administrators' own, c:\QorexLog.<random>.
static HANDLE MakeFreshLogDir(char *pszPath) {
    for (int nTry = 0; nTry < 16; nTry++) {
        DWORD dw[2];
        BOOL bExists;
        if (!utl_Random(dw, sizeof dw)) break;
        snprintf(pszPath, MAX_PATH, "%s.%08x%08x", kLogDir, (unsigned)dw[0], (unsigned)dw[1]);
        HANDLE h = utl_MakeAdminDir(pszPath, &bExists);
        if (h != INVALID_HANDLE_VALUE || !bExists) return h;
    }
    return INVALID_HANDLE_VALUE;
}

static LogFolder *HoldLogDir(void) {
    const char *pszWhy = NULL;
    BOOL bReused;
    LogFolder *p = (LogFolder *)InterlockedCompareExchangePointer((void **)&g_pLogDir, NULL, NULL);
    if (p) return p;
    p = (LogFolder *)malloc(sizeof *p);
    if (!p) return NULL;
    memcpy(p->szPath, kLogDir, sizeof kLogDir);
    p->h = utl_HoldAdminDir(kLogDir, FALSE, TRUE, NULL, &bReused, &pszWhy);
    DWORD dwErr = GetLastError();
    if (p->h == INVALID_HANDLE_VALUE) p->h = MakeFreshLogDir(p->szPath);
    if (p->h == INVALID_HANDLE_VALUE) {
        free(p);
        return NULL;
    }
    // Another thread may have been first.
    LogFolder *pFirst = (LogFolder *)InterlockedCompareExchangePointer((void **)&g_pLogDir, p, NULL);
    if (pFirst) {
        CloseHandle(p->h);
        if (strcmp(p->szPath, kLogDir) != 0) utl_DeleteEntry(p->szPath);  // still empty
        free(p);
        return pFirst;
    }
    // A move aside is routine (the log folder an earlier version made); only
    // going on elsewhere is said, in the folder the lines now go to.
    if (strcmp(p->szPath, kLogDir) != 0) {
        utl_WriteLogF(QX_TAG_UTLFILE, QX_LOG_WRITELOG " %s %s, err %u.", kLogDir, pszWhy ? pszWhy : "cannot be used",
                      (unsigned)dwErr);
        utl_WriteLogF(QX_TAG_UTLFILE, QX_LOG_WRITELOG " goes on in %s.", p->szPath);
    }
    return p;
}

void utl_CloseLog(void) {
    LogFolder *p = (LogFolder *)InterlockedExchangePointer((void **)&g_pLogDir, NULL);
    if (!p) return;
    CloseHandle(p->h);
    free(p);
}

// The weekly clean-up of the log folders moved aside (or made in its stead)
// earlier, c:\QorexLog.*: files of the pattern go, today's spared; a folder
// left empty goes too. Each is held while it is cleaned, so that nobody can
// put a link in its place meanwhile; a link of that name is left alone.
static void CleanOtherLogDirs(const char *pszCurrent, const char *pszPattern, const char *pszToday) {
    char szPath[MAX_PATH];
    WIN32_FIND_DATAA fd;
    HANDLE hFind = FindFirstFileA(kLogDirs, &fd);
    if (hFind == INVALID_HANDLE_VALUE) return;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        if (!utl_JoinPath(szPath, sizeof szPath, "c:", fd.cFileName) || qx_stricmp(szPath, pszCurrent) == 0) continue;
        HANDLE hDir = utl_HoldRealDir(szPath);
        if (hDir == INVALID_HANDLE_VALUE) continue;
        utl_DeleteDirFilesExcept(szPath, pszPattern, pszToday);
        CloseHandle(hDir);
        utl_DeleteEntry(szPath);  // only an empty folder goes
    } while (FindNextFileA(hFind, &fd));
    FindClose(hFind);
}

enum DayFile { kOpened, kAbsent, kUnusable };

// Opens the day's file for appending only: each write then lands at the end
// of the file, so the lines of several processes interleave but never
// overwrite each other. Only the file itself counts, with no other name: a
// link or a hard link standing under its name is taken away (never what it
// points to) and reported as absent, so that a file of the log's own is made.
static DayFile OpenDayFile(const char *pszFile, HANDLE *phFile) {
    *phFile = CreateFileA(pszFile, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (*phFile == INVALID_HANDLE_VALUE) {
        DWORD dwErr = GetLastError();
        return dwErr == ERROR_FILE_NOT_FOUND || dwErr == ERROR_PATH_NOT_FOUND ? kAbsent : kUnusable;
    }
    if (utl_IsSingleFile(*phFile)) return kOpened;
    CloseHandle(*phFile);
    *phFile = INVALID_HANDLE_VALUE;
    return utl_DeleteEntry(pszFile) ? kAbsent : kUnusable;
}

// pszPrefix is "setup" or "stp_" + tag; pszThreadFmt "[%x] " or "[0x%x] ".
static void AppendLogLine(const char *pszPrefix, int bDetail, const char *pszThreadFmt, const char *pszText) {
    SYSTEMTIME st;
    char szFile[MAX_PATH];
    char szPattern[MAX_PATH];
    HANDLE hFile = INVALID_HANDLE_VALUE;
    DayFile found;
    int n;

    if (g_bLogOff) return;
    GetLocalTime(&st);
    LogFolder *pDir = HoldLogDir();
    if (!pDir) return;

    // A tag too long for a Windows path gives no file name: the line is dropped.
    n = snprintf(szFile, sizeof szFile, "%s\\%s%04u%02u%02u%02u.log", pDir->szPath, pszPrefix, st.wYear, st.wMonth,
                 st.wDay, st.wDayOfWeek);
    if (n < 0 || n >= (int)sizeof szFile) return;

    // Most lines go to a file that exists: it is opened at once, and only a
    // missing one leads to the clean-up and the creation.
    found = OpenDayFile(szFile, &hFile);
    if (found == kAbsent) {
        // The pattern matches today's file too: spare it, another writer may
        // have created it since the open above.
        n = snprintf(szPattern, sizeof szPattern, "%s*%02u.log", pszPrefix, st.wDayOfWeek);
        const char *pszToday = szFile + strlen(pDir->szPath) + 1;
        if (n > 0 && n < (int)sizeof szPattern) {
            utl_DeleteDirFilesExcept(pDir->szPath, szPattern, pszToday);
            CleanOtherLogDirs(pDir->szPath, szPattern, pszToday);
        }
        hFile = CreateFileA(szFile, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
        // Another writer created it in the meantime: append to theirs.
        if (hFile == INVALID_HANDLE_VALUE &&
            (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS))
            OpenDayFile(szFile, &hFile);
    }
    if (hFile == INVALID_HANDLE_VALUE) return;

    // The whole line in one write: the lines of concurrent writers never mix
    // inside a line. Its prefix takes at most 64 bytes.
    char szLine[1024];
    size_t cbText = strlen(pszText);
    char *pszLine = cbText + 64 + 2 <= sizeof szLine ? szLine : (char *)malloc(cbText + 64 + 2);
    if (pszLine) {
        n = snprintf(pszLine, 64, "[%04u-%02u-%02u %02u:%02u:%02u] %s", st.wYear, st.wMonth, st.wDay, st.wHour,
                     st.wMinute, st.wSecond, bDetail ? "[DTL] " : "");
        n += snprintf(pszLine + n, (size_t)(64 - n), pszThreadFmt, (unsigned)GetCurrentThreadId());
        memcpy(pszLine + n, pszText, cbText);
        memcpy(pszLine + n + cbText, "\r\n", 2);
        DWORD dwWritten = 0;
        SetFilePointer(hFile, 0, NULL, FILE_END);
        WriteFile(hFile, pszLine, (DWORD)(n + cbText + 2), &dwWritten, NULL);
        if (pszLine != szLine) free(pszLine);
    }
    CloseHandle(hFile);
}

void WriteSetupLog(const char *pszText) { AppendLogLine(QX_LOG_SETUP_FILE, 0, "[%x] ", pszText ? pszText : ""); }

void utl_WriteLog(const char *pszTag, const char *pszText, int bDetail) {
    char szPrefix[MAX_PATH];
    int n;
    if (bDetail && !g_bLogDetail) return;
    n = snprintf(szPrefix, sizeof szPrefix, QX_LOG_MODULE_FILE "%s", pszTag ? pszTag : "");
    if (n < 0 || n >= (int)sizeof szPrefix) return;
    AppendLogLine(szPrefix, bDetail, "[0x%x] ", pszText ? pszText : "");
}

// Formats into a stack buffer, or into the heap when the text is longer. The
// system C runtime's vsnprintf may report a cut text as -1 instead of its
// length, so a longer buffer is tried until the text fits.
static char *FormatText(char *pszBuf, size_t cbBuf, const char *pszFormat, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(pszBuf, cbBuf, pszFormat, copy);
    va_end(copy);
    if (n >= 0 && (size_t)n < cbBuf) return pszBuf;
    pszBuf[cbBuf - 1] = 0;
    size_t cbHeap = n > 0 ? (size_t)n + 1 : cbBuf * 2;
    while (cbHeap <= (64u << 20)) {
        char *pszHeap = (char *)malloc(cbHeap);
        if (!pszHeap) break;
        va_copy(copy, args);
        n = vsnprintf(pszHeap, cbHeap, pszFormat, copy);
        va_end(copy);
        if (n >= 0 && (size_t)n < cbHeap) return pszHeap;
        free(pszHeap);
        cbHeap = n > 0 ? (size_t)n + 1 : cbHeap * 2;
    }
    return pszBuf;  // keeps the cut text
}

void WriteSetupLogF(const char *pszFormat, ...) {
    char szBuf[1024];
    va_list args;
    va_start(args, pszFormat);
    char *pszText = FormatText(szBuf, sizeof szBuf, pszFormat, args);
    va_end(args);
    WriteSetupLog(pszText);
    if (pszText != szBuf) free(pszText);
}

void utl_WriteLogF(const char *pszTag, const char *pszFormat, ...) {
    char szBuf[1024];
    va_list args;
    va_start(args, pszFormat);
    char *pszText = FormatText(szBuf, sizeof szBuf, pszFormat, args);
    va_end(args);
    utl_WriteLog(pszTag, pszText, 0);
    if (pszText != szBuf) free(pszText);
}
