// File mappings (read-only views of a file) and the native calls that compare
// them with the running image: NtAreMappedFilesTheSame and
// RtlNtStatusToDosError, found through GetProcAddress on the ntdll pseudo module.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "standin/internal.h"
#include "standin/machine.h"
#include "standin/testhooks.h"

namespace qx {
namespace {

// Windows places views at multiples of its allocation granularity.
const unsigned long long kGranularity = 65536;

struct MappingObject : Object {
    int fd = -1;  // a descriptor of its own: the mapping outlives the file handle
    unsigned long long size = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    ~MappingObject() override {
        if (fd >= 0) close(fd);
    }
};

// Views handed out by MapViewOfFile and not yet unmapped, by address, with the
// identity of the file they show.
struct View {
    size_t len;
    dev_t dev;
    ino_t ino;
};
std::mutex g_views_mu;
std::map<uintptr_t, View> &views() {
    static std::map<uintptr_t, View> *v = new std::map<uintptr_t, View>;
    return *v;
}

// The file each QOREX_TEST_MODULE value named when it was first seen, keyed by
// machine root and value.
struct FileId {
    dev_t dev;
    ino_t ino;
};
std::mutex g_modules_mu;
std::map<std::string, FileId> &module_records() {
    static std::map<std::string, FileId> *m = new std::map<std::string, FileId>;
    return *m;
}

// The file of the running image: the one QOREX_TEST_MODULE named when first
// seen, else whatever file /proc/self/exe is now (it follows the inode, not the
// name). False when there is none.
bool image_file(FileId *id) {
    if (const char *v = fixed_image_path()) {
        note_test_module(v);
        std::lock_guard<std::mutex> lock(g_modules_mu);
        auto it = module_records().find(winroot() + '\n' + v);
        if (it == module_records().end()) return false;
        *id = it->second;
        return true;
    }
    struct stat st;
    if (stat("/proc/self/exe", &st) != 0) return false;
    *id = FileId{st.st_dev, st.st_ino};
    return true;
}

// The file mapped at `addr`: 1 found, 0 a mapping whose file is unknown, -1 no mapping.
int file_at(const void *addr, FileId *id) {
    if ((HMODULE)addr == own_module()) return image_file(id) ? 1 : 0;
    std::lock_guard<std::mutex> lock(g_views_mu);
    std::map<uintptr_t, View> &v = views();
    uintptr_t a = (uintptr_t)addr;
    auto it = v.upper_bound(a);
    if (it == v.begin()) return -1;
    --it;
    if (a - it->first >= it->second.len) return -1;
    *id = FileId{it->second.dev, it->second.ino};
    return 1;
}

// The two native calls, as ntdll exports them.
NTSTATUS NTAPI nt_are_mapped_files_the_same(PVOID File1MappedAsAnImage, PVOID File2MappedAsFile) {
    if (fault("NtAreMappedFilesTheSame")) return win32_status(GetLastError());
    FileId a, b;
    int ka = file_at(File1MappedAsAnImage, &a), kb = file_at(File2MappedAsFile, &b);
    if (ka < 0 || kb < 0) return STATUS_INVALID_ADDRESS;
    if (ka == 0 || kb == 0) return STATUS_NOT_SAME_DEVICE;
    return a.dev == b.dev && a.ino == b.ino ? STATUS_SUCCESS : STATUS_NOT_SAME_DEVICE;
}

ULONG NTAPI rtl_nt_status_to_dos_error(NTSTATUS Status) {
    fault("RtlNtStatusToDosError");  // counted only: it has no failure
    // A Windows error carried in a status (facility 7), as the stand-in's
    // armed failures give it.
    if (((DWORD)Status & 0xFFFF0000u) == 0xC0070000u) return (DWORD)Status & 0xFFFFu;
    switch ((DWORD)Status) {
    case 0x00000000u: return ERROR_SUCCESS;
    case 0xC0000008u: return ERROR_INVALID_HANDLE;
    case 0xC000000Du: return ERROR_INVALID_PARAMETER;
    case 0xC0000017u: return ERROR_NOT_ENOUGH_MEMORY;
    case 0xC0000022u: return ERROR_ACCESS_DENIED;
    case 0xC0000033u: return ERROR_INVALID_NAME;
    case 0xC0000034u: return ERROR_FILE_NOT_FOUND;
    case 0xC0000035u: return ERROR_ALREADY_EXISTS;
    case 0xC000003Au: return ERROR_PATH_NOT_FOUND;
    case 0xC0000043u: return ERROR_SHARING_VIOLATION;
    case 0xC000005Au: return ERROR_INVALID_OWNER;
    case 0xC0000077u: return ERROR_INVALID_ACL;
    case 0xC00000D4u: return ERROR_NOT_SAME_DEVICE;
    case 0xC0000141u: return ERROR_INVALID_ADDRESS;
    default: return 317;  // ERROR_MR_MID_NOT_FOUND: no Windows error for it
    }
}

HANDLE fail_null(DWORD err) {
    set_error(err);
    return NULL;
}

}  // namespace

NTSTATUS NTAPI nt_create_file(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG,
                              ULONG, ULONG, ULONG, PVOID, ULONG);

FARPROC ntdll_function(const char *name) {
    // void (*)(void) converts to and from any function pointer type.
    typedef void (*AnyFunction)(void);
    if (strcmp(name, "NtAreMappedFilesTheSame") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<AnyFunction>(&nt_are_mapped_files_the_same));
    if (strcmp(name, "RtlNtStatusToDosError") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<AnyFunction>(&rtl_nt_status_to_dos_error));
    if (strcmp(name, "NtCreateFile") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<AnyFunction>(&nt_create_file));
    return nullptr;
}

NTSTATUS win32_status(DWORD err) {
    return (err & 0xC0000000u) == 0xC0000000u ? (NTSTATUS)err : (NTSTATUS)(0xC0070000u | (err & 0xFFFFu));
}

void note_test_module(const char *value) {
    if (!value || !*value) return;
    std::string key = winroot() + '\n' + value;
    {
        std::lock_guard<std::mutex> lock(g_modules_mu);
        if (module_records().count(key)) return;
    }
    struct stat st;
    if (stat(host_path(value).c_str(), &st) != 0) return;  // recorded once it exists
    std::lock_guard<std::mutex> lock(g_modules_mu);
    module_records().emplace(key, FileId{st.st_dev, st.st_ino});
}

}  // namespace qx

using namespace qx;

HANDLE CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect, DWORD dwMaximumSizeHigh,
                          DWORD dwMaximumSizeLow, LPCSTR lpName) {
    const char *path = nullptr;
    DWORD access = 0;
    int fd = handle_fd(hFile, &path, &access);
    if (fault("CreateFileMappingA", path)) return NULL;
    if (fd < 0) return fail_null(ERROR_INVALID_HANDLE);
    // Read-only, unnamed mappings of a whole file are all the launcher needs.
    if (flProtect != PAGE_READONLY || dwMaximumSizeHigh || dwMaximumSizeLow || lpName)
        return fail_null(ERROR_INVALID_PARAMETER);
    if (!(access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA))) return fail_null(ERROR_ACCESS_DENIED);
    struct stat st;
    if (fstat(fd, &st) != 0) return fail_null(win_error(errno));
    if (!S_ISREG(st.st_mode)) return fail_null(ERROR_ACCESS_DENIED);
    if (st.st_size == 0) return fail_null(ERROR_FILE_INVALID);  // nothing to map
    int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return fail_null(win_error(errno));
    MappingObject *m = new MappingObject;
    m->kind = K_MAPPING;
    m->fd = own;
    m->size = (unsigned long long)st.st_size;
    m->dev = st.st_dev;
    m->ino = st.st_ino;
    set_error(ERROR_SUCCESS);
    return add_handle(m);
}

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap) {
    if (fault("MapViewOfFile")) return NULL;
    MappingObject *m = static_cast<MappingObject *>(get_handle(hFileMappingObject, K_MAPPING));
    if (!m) return NULL;
    if (dwDesiredAccess != FILE_MAP_READ) {
        set_error(dwDesiredAccess & ~(DWORD)0xF001F ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
        return NULL;
    }
    unsigned long long offset = ((unsigned long long)dwFileOffsetHigh << 32) | dwFileOffsetLow;
    if (offset % kGranularity) {
        set_error(ERROR_MAPPED_ALIGNMENT);
        return NULL;
    }
    if (offset >= m->size || dwNumberOfBytesToMap > m->size - offset) {
        set_error(ERROR_ACCESS_DENIED);  // beyond the end of the mapping, as Windows reports it
        return NULL;
    }
    size_t len = dwNumberOfBytesToMap ? dwNumberOfBytesToMap : (size_t)(m->size - offset);
    void *p = mmap(nullptr, len, PROT_READ, MAP_SHARED, m->fd, (off_t)offset);
    if (p == MAP_FAILED) {
        set_error(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : win_error(errno));
        return NULL;
    }
    {
        std::lock_guard<std::mutex> lock(g_views_mu);
        views()[(uintptr_t)p] = View{len, m->dev, m->ino};
    }
    set_error(ERROR_SUCCESS);
    return p;
}

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
    if (fault("UnmapViewOfFile")) return FALSE;
    size_t len;
    {
        std::lock_guard<std::mutex> lock(g_views_mu);
        auto it = views().find((uintptr_t)lpBaseAddress);
        if (it == views().end()) {
            set_error(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        len = it->second.len;
        views().erase(it);
    }
    munmap(const_cast<void *>(lpBaseAddress), len);
    return TRUE;
}

int qx_test_mapped_views(void) {
    std::lock_guard<std::mutex> lock(g_views_mu);
    return (int)views().size();
}

// Noted when the stand-in is loaded, before main runs: the start path, and the
// file QOREX_TEST_MODULE names at that moment.
namespace {
bool note_start() {
    qx::start_path();
    qx::note_test_module(qx::fixed_module_path());
    return true;
}
[[maybe_unused]] const bool g_noted_at_start = note_start();
}  // namespace
