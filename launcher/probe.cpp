// Process presence probe. The launcher follows its children and the
// customization update tool only by executable name.
#include "launcher/probe.h"

#include "platform/winapi.h"
#include "util/log.h"
#include "util/logtext.h"

// The 8-bit process record of a 32-bit program.
#if !defined(_WIN64)
static_assert(sizeof(PROCESSENTRY32) == 296, "PROCESSENTRY32 must be the 32-bit record");
#endif

// Whole-name comparison that folds only ASCII letters, so GBK bytes compare as
// they are. An empty name matches nothing.
static int IsSameProcName(const char *pszExe, const char *pszName) {
    if (!*pszName) return 0;
    for (;; pszExe++, pszName++) {
        char a = *pszExe, b = *pszName;
        if (a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = (char)(b - 'A' + 'a');
        if (a != b) return 0;
        if (!a) return 1;
    }
}

int chkProcExist(const char *pszTag, const char *pszName) {
    PROCESSENTRY32 pe;
    HANDLE hSnap;
    int nResult = 1;

    if (!pszName) pszName = "";
    hSnap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (hSnap == INVALID_HANDLE_VALUE || hSnap == NULL) {
        int nErr = (int)GetLastError();
        utl_WriteLogF(pszTag, QX_LOG_PROBE "createToolSnap failed with err: %d", nErr);
        return 2;
    }

    memset(&pe, 0, sizeof(pe));
    pe.dwSize = sizeof(PROCESSENTRY32);
    if (!Process32First(hSnap, &pe)) {
        int nErr = (int)GetLastError();
        utl_WriteLogF(pszTag, QX_LOG_PROBE "process32First failed with err: %d", nErr);
        CloseHandle(hSnap);
        return 2;
    }

    // A failing fetch of a later entry ends the list like its normal end.
    do {
        pe.szExeFile[MAX_PATH - 1] = 0;
        if (IsSameProcName(pe.szExeFile, pszName)) {
            nResult = 0;
            break;
        }
    } while (Process32Next(hSnap, &pe));

    CloseHandle(hSnap);
    return nResult;
}
