// Free disk space of the folder that stands for a drive, and the loaded
// modules the launcher looks functions up in (kernel32.dll, ntdll.dll).
#include <errno.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <string>

#include "standin/internal.h"
#include "standin/machine.h"

namespace qx {
namespace {

char g_own_module;  // addresses used as module handles
char g_kernel32;
char g_ntdll;

struct Space {
    unsigned long long avail;  // free and usable by the caller
    unsigned long long total;
    unsigned long long free;
    unsigned long long cluster;  // the host's block size
};

bool query_space(LPCSTR root, Space *sp) {
    std::string host = root && *root ? host_path(root) : std::string(".");
    struct stat st;
    if (stat(host.c_str(), &st) != 0) {
        set_error(win_error(errno, true));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        set_error(ERROR_DIRECTORY);
        return false;
    }
    struct statvfs vfs;
    if (statvfs(host.c_str(), &vfs) != 0) {
        set_error(win_error(errno, true));
        return false;
    }
    unsigned long long unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    sp->avail = (unsigned long long)vfs.f_bavail * unit;
    sp->free = (unsigned long long)vfs.f_bfree * unit;
    sp->total = (unsigned long long)vfs.f_blocks * unit;
    sp->cluster = unit;
    long long fixed = fixed_fact(kFactFreeBytes);
    if (fixed >= 0) {
        sp->avail = sp->free = (unsigned long long)fixed;
        if (sp->total < sp->avail) sp->total = sp->avail;
        sp->cluster = 4096;
    }
    return true;
}

DWORD cap32(unsigned long long n) { return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : (DWORD)n; }

}  // namespace

HMODULE own_module() { return (HMODULE)&g_own_module; }

}  // namespace qx

using namespace qx;

BOOL GetDiskFreeSpaceExA(LPCSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
    if (fault("GetDiskFreeSpaceExA")) return FALSE;
    Space sp;
    if (!query_space(lpDirectoryName, &sp)) return FALSE;
    if (lpFreeBytesAvailableToCaller) lpFreeBytesAvailableToCaller->QuadPart = sp.avail;
    if (lpTotalNumberOfBytes) lpTotalNumberOfBytes->QuadPart = sp.total;
    if (lpTotalNumberOfFreeBytes) lpTotalNumberOfFreeBytes->QuadPart = sp.free;
    return TRUE;
}

// Sectors of 512 bytes and clusters of the host's block size, so that the
// three numbers multiply back to the free bytes; a byte count that is not a
// whole number of clusters gets smaller clusters (down to 1 byte). Cluster
// counts beyond 32 bits are cut to 0xFFFFFFFF.
BOOL GetDiskFreeSpaceA(LPCSTR lpRootPathName, LPDWORD lpSectorsPerCluster, LPDWORD lpBytesPerSector,
                       LPDWORD lpNumberOfFreeClusters, LPDWORD lpTotalNumberOfClusters) {
    if (fault("GetDiskFreeSpaceA")) return FALSE;
    Space sp;
    if (!query_space(lpRootPathName, &sp)) return FALSE;
    unsigned long long sector = 512, per_cluster = sp.cluster >= 512 ? sp.cluster / 512 : 1;
    if (sp.avail % (sector * per_cluster) != 0) per_cluster = 1;
    if (sp.avail % sector != 0) sector = 1;
    unsigned long long cluster = sector * per_cluster;
    if (lpSectorsPerCluster) *lpSectorsPerCluster = (DWORD)per_cluster;
    if (lpBytesPerSector) *lpBytesPerSector = (DWORD)sector;
    if (lpNumberOfFreeClusters) *lpNumberOfFreeClusters = cap32(sp.avail / cluster);
    if (lpTotalNumberOfClusters) *lpTotalNumberOfClusters = cap32(sp.total / cluster);
    return TRUE;
}

HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
    if (fault("GetModuleHandleA")) return NULL;
    if (!lpModuleName) return (HMODULE)&g_own_module;
    if (same_name(lpModuleName, "kernel32.dll") || same_name(lpModuleName, "kernel32")) return (HMODULE)&g_kernel32;
    if (same_name(lpModuleName, "ntdll.dll") || same_name(lpModuleName, "ntdll")) return (HMODULE)&g_ntdll;
    set_error(ERROR_MOD_NOT_FOUND);
    return NULL;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    // Failures may be aimed at one name, as at one path.
    if (fault("GetProcAddress", (uintptr_t)lpProcName > 0xFFFF ? lpProcName : nullptr)) return NULL;
    if (hModule != (HMODULE)&g_kernel32 && hModule != (HMODULE)&g_own_module && hModule != (HMODULE)&g_ntdll) {
        set_error(ERROR_MOD_NOT_FOUND);
        return NULL;
    }
    // Names only (an ordinal is a number below 0x10000), compared exactly.
    if (hModule == (HMODULE)&g_kernel32 && (uintptr_t)lpProcName > 0xFFFF) {
        // void (*)(void) converts to and from any function pointer type.
        typedef void (*AnyFunction)(void);
        if (strcmp(lpProcName, "GetDiskFreeSpaceExA") == 0)
            return reinterpret_cast<FARPROC>(reinterpret_cast<AnyFunction>(&GetDiskFreeSpaceExA));
        if (strcmp(lpProcName, "GetDiskFreeSpaceA") == 0)
            return reinterpret_cast<FARPROC>(reinterpret_cast<AnyFunction>(&GetDiskFreeSpaceA));
    }
    if (hModule == (HMODULE)&g_ntdll && (uintptr_t)lpProcName > 0xFFFF) {
        if (FARPROC f = ntdll_function(lpProcName)) return f;
    }
    set_error(ERROR_PROC_NOT_FOUND);
    return NULL;
}
