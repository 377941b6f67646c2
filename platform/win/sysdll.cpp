// Windows side of the platform layer. Functions of DLLs that are not KnownDLLs
// (version.dll, dbghelp.dll) are loaded at run time from the system folder
// only, so that a DLL planted beside the program is never loaded.
#include "platform/winapi.h"

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

// The system folder's copy of a DLL, by its full path. Loading by name, even
// restricted to the system folder, would hand back a module of that name that
// is already loaded from elsewhere.
static HMODULE LoadSystemDll(const char *pszName) {
    char szPath[MAX_PATH];
    UINT n = GetSystemDirectoryA(szPath, MAX_PATH);
    if (n == 0 || n + 1 + strlen(pszName) >= MAX_PATH) return NULL;
    szPath[n] = '\\';
    strcpy(szPath + n + 1, pszName);
    // Its own dependencies from the system folder only, never the current
    // folder or PATH; a Windows 7 without the update that brought the flag
    // refuses it (87), and then searches from the DLL's own folder.
    HMODULE hMod = LoadLibraryExA(szPath, NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!hMod && GetLastError() == ERROR_INVALID_PARAMETER)
        hMod = LoadLibraryExA(szPath, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    return hMod;
}

static FARPROC SystemProc(const char *pszDll, const char *pszProc) {
    HMODULE hMod = LoadSystemDll(pszDll);  // kept loaded for the life of the process
    return hMod ? GetProcAddress(hMod, pszProc) : NULL;
}

typedef DWORD(WINAPI *PFN_GetFileVersionInfoSizeA)(LPCSTR, LPDWORD);
typedef BOOL(WINAPI *PFN_GetFileVersionInfoA)(LPCSTR, DWORD, DWORD, LPVOID);
typedef BOOL(WINAPI *PFN_VerQueryValueA)(LPCVOID, LPCSTR, LPVOID *, PUINT);
typedef BOOL(WINAPI *PFN_MakeSureDirectoryPathExists)(LPCSTR);

DWORD WINAPI qx_GetFileVersionInfoSizeA(LPCSTR pszFile, LPDWORD pdwHandle) {
    PFN_GetFileVersionInfoSizeA pfn =
        (PFN_GetFileVersionInfoSizeA)(void *)SystemProc("version.dll", "GetFileVersionInfoSizeA");
    if (!pfn) return 0;
    return pfn(pszFile, pdwHandle);
}

BOOL WINAPI qx_GetFileVersionInfoA(LPCSTR pszFile, DWORD dwHandle, DWORD dwLen, LPVOID pData) {
    PFN_GetFileVersionInfoA pfn = (PFN_GetFileVersionInfoA)(void *)SystemProc("version.dll", "GetFileVersionInfoA");
    if (!pfn) return FALSE;
    return pfn(pszFile, dwHandle, dwLen, pData);
}

BOOL WINAPI qx_VerQueryValueA(LPCVOID pBlock, LPCSTR pszSubBlock, LPVOID *ppBuffer, PUINT puLen) {
    PFN_VerQueryValueA pfn = (PFN_VerQueryValueA)(void *)SystemProc("version.dll", "VerQueryValueA");
    if (!pfn) return FALSE;
    return pfn(pBlock, pszSubBlock, ppBuffer, puLen);
}

BOOL WINAPI qx_MakeSureDirectoryPathExists(LPCSTR pszDirPath) {
    PFN_MakeSureDirectoryPathExists pfn =
        (PFN_MakeSureDirectoryPathExists)(void *)SystemProc("dbghelp.dll", "MakeSureDirectoryPathExists");
    if (!pfn) return FALSE;
    return pfn(pszDirPath);
}

FILE *qx_fopen(const char *pszWinPath, const char *pszMode) { return fopen(pszWinPath, pszMode); }
