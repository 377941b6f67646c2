// Process entry of the launcher. The command line and the show state are not read.
#include "launcher/entry.h"

#ifdef _WIN32
#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

// Elevated programs started from a download folder must not load a DLL that
// lies beside them: DLLs are searched for in the system folder only, where the
// system offers that.
static void RestrictDllSearch(void) {
    typedef BOOL(WINAPI * PFN_SetDefaultDllDirectories)(DWORD);
    HMODULE hKernel = GetModuleHandleA("kernel32.dll");
    PFN_SetDefaultDllDirectories pfn =
        hKernel ? (PFN_SetDefaultDllDirectories)(void *)GetProcAddress(hKernel, "SetDefaultDllDirectories") : NULL;
    if (pfn) pfn(LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetDllDirectoryA("");  // drops the current folder from the search on older systems
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    RestrictDllSearch();
    return LauncherMain();
}
#else
int main(void) { return LauncherMain(); }
#endif
