// File versions: GetFileVersionInfoSizeA, GetFileVersionInfoA, VerQueryValueA
// over the version resource of a PE file. The running program itself (a Linux
// executable) reports the version it was built with, also as its own resource
// (FindResourceA and friends).
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "standin/internal.h"
#include "pe/pe.h"
#include "qx_version.h"

namespace qx {
namespace {

// A file's bytes, mapped read-only for the parser.
struct Mapped {
    int fd = -1;
    const unsigned char *data = nullptr;
    size_t size = 0;
    bool self = false;  // the running program
    ~Mapped() {
        if (data) munmap((void *)data, size);
        if (fd >= 0) close(fd);
    }
};

// Opens the file of a Windows path; false with the Windows error set.
bool map_file(LPCSTR name, Mapped *m) {
    if (!name) {
        set_error(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!*name) {
        set_error(ERROR_FILE_NOT_FOUND);
        return false;
    }
    std::string host = host_path(name);
    m->fd = open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // a FIFO must not block the call
    if (m->fd < 0) {
        int e = errno;
        // A missing folder on the way is "path not found", as on Windows.
        bool folder_missing = e == ENOTDIR;
        size_t slash = host.find_last_of('/');
        struct stat dir;
        if (e == ENOENT && slash != std::string::npos && slash > 0)
            folder_missing = stat(host.substr(0, slash).c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode);
        set_error(win_error(e, folder_missing));
        return false;
    }
    struct stat st, self;
    if (fstat(m->fd, &st) != 0) {
        set_error(win_error(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        set_error(ERROR_ACCESS_DENIED);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        set_error(ERROR_BAD_EXE_FORMAT);
        return false;
    }
    if (stat("/proc/self/exe", &self) == 0 && self.st_dev == st.st_dev && self.st_ino == st.st_ino) {
        m->self = true;
        return true;
    }
    m->size = (size_t)st.st_size;
    if (m->size == 0) return true;
    void *p = mmap(nullptr, m->size, PROT_READ, MAP_PRIVATE, m->fd, 0);
    if (p == MAP_FAILED) {
        m->size = 0;
        set_error(win_error(errno));
        return false;
    }
    m->data = (const unsigned char *)p;
    return true;
}

// The version block of a mapped file: its bytes and length, or the error.
DWORD find_block(const Mapped &m, const unsigned char **block, size_t *cb, unsigned char *self_buf, size_t cb_self) {
    if (m.self) {
        *cb = ver_make_block(QX_VERSION_MAJOR, QX_VERSION_MINOR, QX_VERSION_BUILD, QX_VERSION_REVISION, self_buf,
                             cb_self);
        *block = self_buf;
        return 0;
    }
    size_t off = 0, len = 0;
    DWORD err = pe_find_version(m.data, m.size, &off, &len);
    if (err) return err;
    *block = m.data + off;
    *cb = len;
    return 0;
}

// The running program's version resource: built once, then read-only, as a
// resource section is.
struct OwnResource {
    const unsigned char *data = nullptr;
    DWORD size = 0;
};

const OwnResource &own_version() {
    static const OwnResource *res = [] {
        OwnResource *r = new OwnResource;
        size_t need = ver_make_block(QX_VERSION_MAJOR, QX_VERSION_MINOR, QX_VERSION_BUILD, QX_VERSION_REVISION,
                                     nullptr, 0);
        size_t page = (size_t)sysconf(_SC_PAGESIZE);
        size_t len = (need + page - 1) / page * page;
        void *p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return r;
        ver_make_block(QX_VERSION_MAJOR, QX_VERSION_MINOR, QX_VERSION_BUILD, QX_VERSION_REVISION,
                       (unsigned char *)p, need);
        mprotect(p, len, PROT_READ);
        r->data = (const unsigned char *)p;
        r->size = (DWORD)need;
        return r;
    }();
    return *res;
}

// A resource handle of the running program: the version resource is its only one.
char g_version_resource;

bool own_resource(HMODULE hModule, HRSRC hResInfo) {
    if ((hModule && hModule != own_module()) || hResInfo != (HRSRC)&g_version_resource) {
        set_error(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

}  // namespace
}  // namespace qx

using namespace qx;

HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
    if (fault("FindResourceA")) return NULL;
    // Only the program itself has resources: its version, type 16, name 1.
    if ((hModule && hModule != own_module()) || !IS_INTRESOURCE(lpType) || lpType != RT_VERSION) {
        set_error(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return NULL;
    }
    if (!IS_INTRESOURCE(lpName) || lpName != MAKEINTRESOURCEA(VS_VERSION_INFO)) {
        set_error(ERROR_RESOURCE_NAME_NOT_FOUND);
        return NULL;
    }
    if (!own_version().data) {
        set_error(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    return (HRSRC)&g_version_resource;
}

HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo) {
    if (fault("LoadResource")) return NULL;
    if (!own_resource(hModule, hResInfo)) return NULL;
    return (HGLOBAL)own_version().data;
}

LPVOID LockResource(HGLOBAL hResData) {
    fault("LockResource");  // counted only: it returns what it is given
    return hResData;
}

DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo) {
    if (fault("SizeofResource")) return 0;
    if (!own_resource(hModule, hResInfo)) return 0;
    return own_version().size;
}

DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
    if (fault("GetFileVersionInfoSizeA")) return 0;
    if (lpdwHandle) *lpdwHandle = 0;
    Mapped m;
    if (!map_file(lptstrFilename, &m)) return 0;
    unsigned char self_buf[128];
    const unsigned char *block;
    size_t cb;
    DWORD err = find_block(m, &block, &cb, self_buf, sizeof self_buf);
    if (err) {
        set_error(err);
        return 0;
    }
    return (DWORD)cb;
}

BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
    if (fault("GetFileVersionInfoA")) return FALSE;
    if (!lpData || dwLen == 0) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Mapped m;
    if (!map_file(lptstrFilename, &m)) return FALSE;
    unsigned char self_buf[128];
    const unsigned char *block;
    size_t cb;
    DWORD err = find_block(m, &block, &cb, self_buf, sizeof self_buf);
    if (err) {
        set_error(err);
        return FALSE;
    }
    // A short buffer gets the start of the block, as on Windows; its length
    // field is then cut to the buffer so that VerQueryValueA stays inside it.
    size_t n = cb < dwLen ? cb : dwLen;
    memcpy(lpData, block, n);
    if (n < cb && n >= 2) {
        unsigned char *p = (unsigned char *)lpData;
        WORD total = (WORD)(p[0] | (p[1] << 8));
        if (total > n) {
            p[0] = (unsigned char)n;
            p[1] = (unsigned char)(n >> 8);
        }
    }
    return TRUE;
}

BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID *lplpBuffer, PUINT puLen) {
    if (fault("VerQueryValueA")) return FALSE;
    if (!pBlock || !lpSubBlock || !lplpBuffer || !puLen) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the root block (the fixed file information) is provided.
    if (strcmp(lpSubBlock, "\\") != 0) {
        set_error(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    const unsigned char *p = (const unsigned char *)pBlock;
    size_t total = (size_t)(p[0] | (p[1] << 8));  // the block vouches for its own length
    const unsigned char *fixed = nullptr;
    size_t cb = 0;
    DWORD err = ver_fixed_info(p, total, &fixed, &cb);
    if (err) {
        set_error(err);
        return FALSE;
    }
    // A block without a value: success with length 0, as on Windows.
    *lplpBuffer = (LPVOID)(fixed ? fixed : p);
    *puLen = (UINT)cb;
    return TRUE;
}
