// The process heap: the C library's allocator behind the Windows heap calls,
// so that tests can make an allocation fail (qx_test_fail("HeapAlloc", ...)).
#include <stdlib.h>

#include "standin/internal.h"

namespace {
// The one heap there is; its address is never dereferenced.
char g_processHeap;
}  // namespace

using namespace qx;

HANDLE GetProcessHeap(void) { return &g_processHeap; }

LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
    // Like Windows without HEAP_GENERATE_EXCEPTIONS: a failure returns null.
    if (fault("HeapAlloc")) return NULL;
    // No flags are supported (the launcher passes none).
    if (hHeap != &g_processHeap || dwFlags != 0) return NULL;
    return malloc(dwBytes ? dwBytes : 1);
}

BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
    if (fault("HeapFree")) return FALSE;
    if (hHeap != &g_processHeap || dwFlags != 0) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    free(lpMem);
    return TRUE;
}
