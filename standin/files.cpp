// Files and folders: CreateFileA and friends with Windows dispositions, share
// modes, attributes and error numbers.
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "standin/internal.h"
#include "standin/machine.h"
#include "standin/testhooks.h"

namespace qx {
namespace {

struct FileObject;
// Open files and folders of this process, for the share-mode checks between handles.
std::mutex g_open_mu;
std::vector<FileObject *> g_open;

struct FileObject : Object {
    int fd = -1;
    DWORD access = 0;      // with the generic data rights that the specific ones imply
    DWORD raw_access = 0;  // as asked
    DWORD share = 0;
    bool is_dir = false;
    bool is_link = false;  // the link itself, opened with FILE_FLAG_OPEN_REPARSE_POINT
    bool is_device = false;  // a FIFO, socket or device node: opened without data
    bool pinned = false;   // a folder held without delete sharing (pin_dir)
    dev_t dev = 0;
    ino_t ino = 0;
    std::string win_path;  // as opened, for failures armed on a path
    std::string host;      // the host path it was opened under
    ~FileObject() override {
        {
            std::lock_guard<std::mutex> lock(g_open_mu);
            for (size_t i = 0; i < g_open.size(); i++)
                if (g_open[i] == this) {
                    g_open.erase(g_open.begin() + i);
                    break;
                }
        }
        if (pinned) unpin_dir(fd);
        if (fd >= 0) close(fd);
    }
};

const DWORD kDataAccess = GENERIC_READ | GENERIC_WRITE;

bool shares_conflict(DWORD access_a, DWORD share_a, DWORD access_b, DWORD share_b) {
    if ((access_a & GENERIC_READ) && !(share_b & FILE_SHARE_READ)) return true;
    if ((access_a & GENERIC_WRITE) && !(share_b & FILE_SHARE_WRITE)) return true;
    if ((access_a & DELETE) && !(share_b & FILE_SHARE_DELETE)) return true;
    if ((access_b & GENERIC_READ) && !(share_a & FILE_SHARE_READ)) return true;
    if ((access_b & GENERIC_WRITE) && !(share_a & FILE_SHARE_WRITE)) return true;
    if ((access_b & DELETE) && !(share_a & FILE_SHARE_DELETE)) return true;
    return false;
}

// Between processes only the write sharing is enforced, with open-file-description
// locks on two bytes far past any data: a handle with write access holds a shared
// lock on byte kWriters, a handle that denies write sharing one on kDenyWrite.
// Each checks that no other holder of the opposite byte exists. A shared lock
// needs a descriptor open for reading, so files opened for writing only are
// opened for reading too where the file allows it (reads stay refused: ReadFile
// checks the handle's access).
const off_t kWriters = 0x7ffffff000LL;
const off_t kDenyWrite = kWriters + 1;

bool ofd_lock(int fd, off_t at) {
    struct flock fl = {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

bool ofd_held_by_others(int fd, off_t at) {
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

// Takes the handle's locks; false when another process's handle forbids it.
// A file this call has just created has no other holder: nothing to check.
bool take_share_locks(int fd, DWORD access, DWORD share, bool created) {
    bool writer = access & GENERIC_WRITE;
    bool denier = !(share & FILE_SHARE_WRITE);
    if (writer && !ofd_lock(fd, kWriters)) return true;  // locks unsupported: no check
    if (denier && !ofd_lock(fd, kDenyWrite)) return true;
    if (created) return true;
    if (writer && ofd_held_by_others(fd, kDenyWrite)) return false;
    if (denier && ofd_held_by_others(fd, kWriters)) return false;
    return true;
}

// The folder part of a host path ("/" for a top-level name, "." for a bare one).
std::string parent_of(const std::string &host) {
    size_t slash = host.find_last_of('/', host.size() > 1 ? host.size() - 2 : 0);
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : host.substr(0, slash);
}

bool parent_exists(const std::string &host, struct stat *pst = nullptr) {
    struct stat st;
    if (!pst) pst = &st;
    return stat(parent_of(host).c_str(), pst) == 0 && S_ISDIR(pst->st_mode);
}

FileObject *file_of(HANDLE h) { return static_cast<FileObject *>(get_handle(h, K_FILE)); }

// The armed-failure check of a handle call: by the path the handle was opened with.
bool handle_fault(const char *op, HANDLE h) {
    FileObject *f = static_cast<FileObject *>(get_handle(h, K_FILE));
    return fault(op, f ? f->win_path.c_str() : nullptr);
}

bool open_without_delete_share(dev_t dev, ino_t ino) {
    std::lock_guard<std::mutex> lock(g_open_mu);
    for (FileObject *f : g_open)
        if (f->dev == dev && f->ino == ino && !(f->share & FILE_SHARE_DELETE)) return true;
    return false;
}

// The Windows access rights as the two generic data rights they imply.
DWORD normalise_access(DWORD access) {
    if (access & (FILE_APPEND_DATA | FILE_WRITE_DATA)) access |= GENERIC_WRITE;
    if (access & FILE_READ_DATA) access |= GENERIC_READ;
    return access;
}

// The file object of a handle call and its status; null (last error set) when
// the call must fail.
FileObject *handle_status(const char *op, HANDLE h, struct stat *st) {
    if (handle_fault(op, h)) return nullptr;
    FileObject *f = file_of(h);
    if (f && fstat(f->fd, st) != 0) {
        set_error(win_error(errno));
        return nullptr;
    }
    return f;
}

// The mode that the read-only attribute (set or clear) gives a file of mode `mode`.
mode_t mode_with_attributes(mode_t mode, DWORD attributes) {
    mode &= 07777;
    return (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : (mode | S_IWUSR);
}

// A file or folder object of this process, open on fd: counted among the
// open files for the share checks, and a folder held without delete sharing
// held for its Windows path (pin_dir).
FileObject *new_file_object(int fd, DWORD raw_access, DWORD share, const struct stat &st, const char *win_path,
                            const std::string &host) {
    FileObject *f = new FileObject;
    f->kind = K_FILE;
    f->fd = fd;
    f->access = normalise_access(raw_access);
    f->raw_access = raw_access;
    f->share = share;
    f->is_dir = S_ISDIR(st.st_mode);
    f->dev = st.st_dev;
    f->ino = st.st_ino;
    f->win_path = win_path;
    f->host = host;
    if (f->is_dir && !(share & FILE_SHARE_DELETE)) {
        pin_dir(win_path, fd);
        f->pinned = true;
    }
    std::lock_guard<std::mutex> lock(g_open_mu);
    g_open.push_back(f);
    return f;
}

HANDLE fail_open(DWORD err) {
    set_error(err);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

// A new file or folder gets the write permissions its folder grants: as on
// Windows, where it inherits the folder's access list, a folder that lets the
// group or others not write passes that on.
mode_t inherited_mode(mode_t mode, const struct stat &parent) {
    if (!(parent.st_mode & S_IWGRP)) mode &= ~(mode_t)S_IWGRP;
    if (!(parent.st_mode & S_IWOTH)) mode &= ~(mode_t)S_IWOTH;
    return mode;
}

}  // namespace qx

using namespace qx;

namespace {

// A Windows path (with a drive) with a wildcard in it: Windows names no file
// so (an ANSI path where the code page lacked a letter has '?' in its place).
// A host path keeps the host's rules, where '?' is a letter like any other.
bool has_wildcard(const char *path) {
    if (strncmp(path, "\\\\?\\", 4) == 0) path += 4;
    bool drive = isalpha((unsigned char)path[0]) && path[1] == ':';
    return drive && strpbrk(path, "?*") != nullptr;
}

// What CreateFile is asked for.
struct OpenRequest {
    DWORD desired;      // the access as asked for
    DWORD access;       // the same, generic rights spelled out
    DWORD share;
    DWORD disposition;
    DWORD flags;        // dwFlagsAndAttributes
    bool no_follow;     // FILE_FLAG_OPEN_REPARSE_POINT: a link itself
    bool folders_too;   // FILE_FLAG_BACKUP_SEMANTICS
    bool creates;
    bool truncates;
};

// What the path names, as looked at before opening.
struct OpenTarget {
    std::string host;
    struct stat st;      // the file's, when it exists
    struct stat parent;  // its folder's, when parent_known
    bool exists;
    bool parent_known;   // the path lookup saw the folder and no file in it
    bool is_link;
    bool is_dir;
    bool device;
};

void look_up(LPCSTR name, const OpenRequest &r, OpenTarget *t) {
    PathInfo info;
    t->host = host_path(name, true, &info);
    memset(&t->st, 0, sizeof t->st);
    // What the path lookup saw already is not looked at again.
    if (t->host.back() == '/' || (info.known && info.exists && !r.no_follow && S_ISLNK(info.st.st_mode)))
        info.known = false;
    t->exists = info.known ? info.exists
                           : (r.no_follow ? lstat(t->host.c_str(), &t->st) : stat(t->host.c_str(), &t->st)) == 0;
    if (info.known && t->exists) t->st = info.st;
    t->parent_known = info.known && !t->exists;
    if (t->parent_known) t->parent = info.st;
    t->is_link = t->exists && S_ISLNK(t->st.st_mode);
    t->is_dir = t->exists && S_ISDIR(t->st.st_mode);
    // A FIFO, socket or device is opened without data: reading or opening one
    // could wait for ever for a writer, and a file the launcher reads is never one.
    t->device = t->exists && qx::is_device(t->st.st_mode);
}

// Why the file cannot be opened so, before anything is opened: the error, or 0.
DWORD refusal(OpenTarget *t, const OpenRequest &r) {
    const struct stat &st = t->st;
    if (t->exists && r.disposition == CREATE_NEW) return ERROR_FILE_EXISTS;
    if (t->is_dir && (!r.folders_too || r.truncates)) return ERROR_ACCESS_DENIED;
    if (!t->exists && t->host.back() == '/') return parent_exists(t->host) ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
    bool have_parent = t->exists || t->parent_known || parent_exists(t->host, &t->parent);
    if (!have_parent) return ERROR_PATH_NOT_FOUND;
    if (!t->exists && !r.creates) return ERROR_FILE_NOT_FOUND;

    bool want_write = r.access & GENERIC_WRITE;
    // The read-only attribute is the owner's write bit; Windows refuses writing
    // even to an administrator, and so does the stand-in even for root.
    if (t->exists && !t->is_dir && !t->is_link && !(st.st_mode & S_IWUSR) && (want_write || r.truncates))
        return ERROR_ACCESS_DENIED;
    // Reading the access list needs READ_CONTROL (every generic right holds
    // it), which the owner always has. A mode that gives nobody anything
    // stands for a list with no entry: everyone else is denied it, the
    // administrators too, as on Windows.
    const DWORD kListReads = READ_CONTROL | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL;
    if (t->exists && !t->is_link && (r.desired & kListReads) && (st.st_mode & 0777) == 0 && st.st_uid != geteuid())
        return ERROR_ACCESS_DENIED;
    if (t->exists) {
        std::lock_guard<std::mutex> lock(g_open_mu);
        for (FileObject *f : g_open)
            if (f->dev == st.st_dev && f->ino == st.st_ino && shares_conflict(f->access, f->share, r.access, r.share))
                return ERROR_SHARING_VIOLATION;
    }
    return 0;
}

// The descriptor: for the data of a plain file (*data_fd), else O_PATH. -1
// with errno when it cannot be opened; a FIFO or device met only now is
// marked in *t as one.
int open_target(OpenTarget *t, const OpenRequest &r, bool *data_fd) {
    const char *host = t->host.c_str();
    int nofollow = r.no_follow ? O_NOFOLLOW : 0;
    *data_fd = false;
    if (t->is_link || t->device || ((t->is_dir || !(r.access & kDataAccess)) && t->exists)) {
        // The link itself, a folder, or a file opened for its attributes,
        // security or deletion only: no data descriptor.
        int fd = open(host, O_PATH | O_CLOEXEC | nofollow);
        if (fd >= 0 && t->is_dir && (r.access & GENERIC_READ)) {
            int dfd = open(host, O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow);
            if (dfd >= 0) {
                close(fd);
                fd = dfd;
            }
        }
        return fd;
    }
    bool want_write = r.access & GENERIC_WRITE;
    bool want_read = r.access & GENERIC_READ;
    // Non-blocking: if a FIFO has taken the name since it was looked at,
    // the open neither waits for its other end nor keeps it (below).
    int flags = O_CLOEXEC | O_NONBLOCK | nofollow;
    // Append-only access writes every piece at the end, whoever else appends.
    bool append_only = (r.desired & FILE_APPEND_DATA) && !(r.desired & (GENERIC_WRITE | FILE_WRITE_DATA));
    if (append_only) flags |= O_APPEND;
    if (r.disposition == CREATE_NEW) flags |= O_CREAT | O_EXCL;
    else if (r.creates) flags |= O_CREAT;
    mode_t mode = (r.flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    if (!t->exists) mode = inherited_mode(mode, t->parent);
    // Writers read too where they may, for the share-mode locks.
    int fd = -1;
    if (want_write) fd = open(host, flags | O_RDWR, mode);
    if (fd < 0) fd = open(host, flags | (want_write ? (want_read ? O_RDWR : O_WRONLY) : O_RDONLY), mode);
    *data_fd = true;
    struct stat got;
    if ((fd < 0 && errno == ENXIO) || (fd >= 0 && fstat(fd, &got) == 0 && !S_ISREG(got.st_mode))) {
        if (fd >= 0) close(fd);
        fd = open(host, O_PATH | O_CLOEXEC | nofollow);
        *data_fd = false;
        t->device = true;
        t->exists = true;
    }
    return fd;
}

// CreateFileA and CreateFileW, the path in the host's UTF-8.
HANDLE create_file(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes) {
    if (!lpFileName || !*lpFileName) return fail_open(ERROR_PATH_NOT_FOUND);
    if (has_wildcard(lpFileName)) return fail_open(ERROR_INVALID_NAME);
    if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING)
        return fail_open(ERROR_INVALID_PARAMETER);
    OpenRequest r;
    r.desired = dwDesiredAccess;
    r.access = normalise_access(dwDesiredAccess);
    r.share = dwShareMode;
    r.disposition = dwCreationDisposition;
    r.flags = dwFlagsAndAttributes;
    r.no_follow = dwFlagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT;
    r.folders_too = dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS;
    r.creates = dwCreationDisposition != OPEN_EXISTING && dwCreationDisposition != TRUNCATE_EXISTING;
    r.truncates = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING;
    OpenTarget t;
    look_up(lpFileName, r, &t);
    if (t.exists) {
        // A name whose file was deleted while others held it stays theirs.
        Pending pending = settle_pending(t.host, t.st);
        if (pending == kPendingHeld) return fail_open(ERROR_ACCESS_DENIED);
        if (pending == kPendingGone) look_up(lpFileName, r, &t);
    }
    if (DWORD e = refusal(&t, r)) return fail_open(e);

    bool data_fd;
    int fd = open_target(&t, r, &data_fd);
    if (fd < 0) {
        int e = errno;
        return fail_open(e == EEXIST ? ERROR_FILE_EXISTS : e == ELOOP ? ERROR_ACCESS_DENIED : win_error(e, e == ENOENT));
    }
    bool created = !t.exists;
    if (data_fd && !take_share_locks(fd, r.access, dwShareMode, created)) {
        close(fd);
        return fail_open(ERROR_SHARING_VIOLATION);
    }
    // Truncation waits until the share checks have passed.
    if (data_fd && r.truncates && t.exists && ftruncate(fd, 0) != 0) {
        int e = errno;
        close(fd);
        return fail_open(win_error(e));
    }
    struct stat now = t.st;
    if (created && fstat(fd, &now) != 0) now = t.st;
    FileObject *f = new_file_object(fd, dwDesiredAccess, dwShareMode, now, lpFileName, t.host);
    f->is_link = t.is_link;
    f->is_device = t.device;
    bool reported_existing = t.exists && (dwCreationDisposition == OPEN_ALWAYS || dwCreationDisposition == CREATE_ALWAYS);
    set_error(reported_existing ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return add_handle(f);
}

}  // namespace

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    if (fault("CreateFileA", lpFileName)) return INVALID_HANDLE_VALUE;
    // The path is in the ANSI code page; the host names files in UTF-8.
    unsigned cp = ansi_code_page();
    if (lpFileName && cp != CP_UTF8) {
        std::string utf8 = cp_to_utf8(lpFileName, cp);
        return create_file(utf8.c_str(), dwDesiredAccess, dwShareMode, dwCreationDisposition, dwFlagsAndAttributes);
    }
    return create_file(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition, dwFlagsAndAttributes);
}

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    std::string utf8;
    if (lpFileName) {
        size_t n = 0;
        while (lpFileName[n]) n++;
        utf8 = utf16_to_utf8(lpFileName, n);
    }
    if (fault("CreateFileW", utf8.c_str())) return INVALID_HANDLE_VALUE;
    return create_file(lpFileName ? utf8.c_str() : nullptr, dwDesiredAccess, dwShareMode, dwCreationDisposition,
                       dwFlagsAndAttributes);
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead, LPOVERLAPPED) {
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    if (handle_fault("ReadFile", hFile)) return FALSE;
    FileObject *f = file_of(hFile);
    if (!f) return FALSE;
    if (!(f->access & GENERIC_READ) || f->is_device) {
        set_error(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    DWORD done = 0;
    char *p = static_cast<char *>(lpBuffer);
    while (done < nNumberOfBytesToRead) {
        ssize_t n = read(f->fd, p + done, nNumberOfBytesToRead - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            set_error(errno == EIO ? ERROR_READ_FAULT : win_error(errno));
            if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
            return FALSE;
        }
        if (n == 0) break;
        done += (DWORD)n;
    }
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
    return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED) {
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    if (handle_fault("WriteFile", hFile)) return FALSE;
    FileObject *f = file_of(hFile);
    if (!f) return FALSE;
    if (!(f->access & GENERIC_WRITE) || f->is_device) {
        set_error(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    DWORD done = 0;
    const char *p = static_cast<const char *>(lpBuffer);
    while (done < nNumberOfBytesToWrite) {
        ssize_t n = write(f->fd, p + done, nNumberOfBytesToWrite - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            set_error(n == 0 ? ERROR_DISK_FULL : win_error(errno));
            if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
            return FALSE;
        }
        done += (DWORD)n;
    }
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
    return TRUE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
    if (handle_fault("SetFilePointer", hFile)) return INVALID_SET_FILE_POINTER;
    FileObject *f = file_of(hFile);
    if (!f) return INVALID_SET_FILE_POINTER;
    // Without a high part the distance is a signed 32-bit number.
    long long dist = lpDistanceToMoveHigh ? (long long)(((uint64_t)(uint32_t)*lpDistanceToMoveHigh << 32) |
                                                       (uint32_t)lDistanceToMove)
                                          : (long long)lDistanceToMove;
    int whence = dwMoveMethod == FILE_BEGIN ? SEEK_SET : dwMoveMethod == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    // A move before the start fails and leaves the position, as on Windows.
    off_t pos = lseek(f->fd, (off_t)dist, whence);
    if (pos < 0) {
        set_error(errno == EINVAL ? ERROR_NEGATIVE_SEEK : win_error(errno));
        return INVALID_SET_FILE_POINTER;
    }
    if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = (LONG)((uint64_t)pos >> 32);
    set_error(ERROR_SUCCESS);
    return (DWORD)(uint64_t)pos;
}

BOOL CloseHandle(HANDLE hObject) {
    if (fault("CloseHandle")) return FALSE;
    return close_handle(hObject, Kind(0)) ? TRUE : FALSE;
}

BOOL GetFileAttributesExA(LPCSTR lpFileName, GET_FILEEX_INFO_LEVELS, LPVOID lpFileInformation) {
    if (fault("GetFileAttributesExA", lpFileName)) return FALSE;
    if (!lpFileName || !lpFileInformation) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    unsigned long long size = 0;
    DWORD attr = attributes_of(host_path(lpFileName), &size);
    if (attr == INVALID_FILE_ATTRIBUTES) return FALSE;
    WIN32_FILE_ATTRIBUTE_DATA *d = static_cast<WIN32_FILE_ATTRIBUTE_DATA *>(lpFileInformation);
    memset(d, 0, sizeof(*d));
    d->dwFileAttributes = attr;
    d->nFileSizeHigh = (DWORD)(size >> 32);
    d->nFileSizeLow = (DWORD)size;
    return TRUE;
}

BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
    if (fault("CreateDirectoryA", lpPathName)) return FALSE;
    std::string host = host_path(lpPathName);
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    const SECURITY_DESCRIPTOR *sd =
        lpSecurityAttributes ? static_cast<const SECURITY_DESCRIPTOR *>(lpSecurityAttributes->lpSecurityDescriptor)
                             : nullptr;
    struct stat parent;
    if (!parent_exists(host, &parent)) {
        set_error(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // With a security descriptor the folder is made closed and given its owner
    // and access before anyone else can use it, as Windows creates it with them.
    if (mkdir(host.c_str(), sd ? 0700 : inherited_mode(0777, parent)) != 0) {
        set_error(win_error(errno, true));
        return FALSE;
    }
    if (sd) {
        int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DWORD err = fd < 0 ? win_error(errno) : apply_security(fd, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, sd);
        if (fd >= 0) close(fd);
        if (err != ERROR_SUCCESS) {
            rmdir(host.c_str());
            set_error(err);
            return FALSE;
        }
    }
    return TRUE;
}

BOOL GetFileInformationByHandleEx(HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS FileInformationClass,
                                  LPVOID lpFileInformation, DWORD dwBufferSize) {
    struct stat st;
    FileObject *f = handle_status("GetFileInformationByHandleEx", hFile, &st);
    if (!f) return FALSE;
    unsigned long long size = 0;
    DWORD attr = attributes_from(f->host, st, &size);
    if (FileInformationClass == FileBasicInfo && lpFileInformation && dwBufferSize >= sizeof(FILE_BASIC_INFO)) {
        FILE_BASIC_INFO *basic = static_cast<FILE_BASIC_INFO *>(lpFileInformation);
        memset(basic, 0, sizeof *basic);
        basic->FileAttributes = attr;
        return TRUE;
    }
    if (FileInformationClass == FileStandardInfo && lpFileInformation && dwBufferSize >= sizeof(FILE_STANDARD_INFO)) {
        FILE_STANDARD_INFO *standard = static_cast<FILE_STANDARD_INFO *>(lpFileInformation);
        memset(standard, 0, sizeof *standard);
        standard->EndOfFile.QuadPart = (LONGLONG)size;
        standard->AllocationSize.QuadPart = (LONGLONG)st.st_blocks * 512;
        standard->NumberOfLinks = (DWORD)st.st_nlink;
        standard->Directory = (attr & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
        return TRUE;
    }
    set_error(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// Deletes what the handle f (status st) holds, with the FileDispositionInfoEx
// flags (0 for FileDispositionInfo). Linux removes names, not objects: the
// name the handle was opened under goes, provided it still names the object
// held. With POSIX semantics it goes at once; otherwise, as on Windows, it
// stays until the last other handle on the file closes (pending.cpp).
static BOOL delete_entry(FileObject *f, const struct stat &st, DWORD flags) {
    bool read_only = S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR);
    if (!(f->access & DELETE) || (read_only && !(flags & FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE))) {
        set_error(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    struct stat now;
    if (lstat(f->host.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
        set_error(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (!(flags & FILE_DISPOSITION_FLAG_POSIX_SEMANTICS) && delete_on_last_close(f->fd, st)) return TRUE;
    const char *host = f->host.c_str();
    int rc;
    if (S_ISDIR(st.st_mode)) {
        rc = rmdir(host);
        // Names whose deletion waited only for holders that have gone since
        // are gone now, and no longer keep the folder from going.
        if (rc != 0 && errno == ENOTEMPTY) {
            settle_pending_in(f->host);
            rc = rmdir(host);
        }
    } else {
        rc = unlink(host);
    }
    if (rc != 0) {
        set_error(win_error(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL SetFileInformationByHandle(HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS FileInformationClass,
                                LPVOID lpFileInformation, DWORD dwBufferSize) {
    struct stat st;
    FileObject *f = handle_status("SetFileInformationByHandle", hFile, &st);
    if (!f) return FALSE;
    if (!lpFileInformation) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string self = "/proc/self/fd/" + std::to_string(f->fd);
    if (FileInformationClass == FileBasicInfo && dwBufferSize >= sizeof(FILE_BASIC_INFO)) {
        if (!(f->access & FILE_WRITE_ATTRIBUTES)) {
            set_error(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        DWORD attr = static_cast<const FILE_BASIC_INFO *>(lpFileInformation)->FileAttributes;
        // 0 leaves the attributes; a link's own have no counterpart here.
        if (attr == 0 || S_ISLNK(st.st_mode)) return TRUE;
        if (chmod(self.c_str(), mode_with_attributes(st.st_mode, attr)) != 0) {
            set_error(win_error(errno));
            return FALSE;
        }
        return TRUE;
    }
    if (FileInformationClass == FileDispositionInfo && dwBufferSize >= sizeof(FILE_DISPOSITION_INFO)) {
        if (!static_cast<const FILE_DISPOSITION_INFO *>(lpFileInformation)->DeleteFile) return TRUE;
        return delete_entry(f, st, 0);
    }
    if (FileInformationClass == FileDispositionInfoEx && dwBufferSize >= sizeof(FILE_DISPOSITION_INFO_EX)) {
        DWORD flags = static_cast<const FILE_DISPOSITION_INFO_EX *>(lpFileInformation)->Flags;
        const DWORD kKnown = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                             FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
        if (flags & ~kKnown) {
            set_error(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (!(flags & FILE_DISPOSITION_FLAG_DELETE)) return TRUE;
        return delete_entry(f, st, flags);
    }
    set_error(ERROR_INVALID_PARAMETER);
    return FALSE;
}

namespace qx {

namespace {

// The test hook called between making a folder and opening it (qx_test_after_mkdir).
void (*g_after_mkdir)(const char *) = nullptr;
[[maybe_unused]] const bool g_reset_registered = (on_test_reset([] { g_after_mkdir = nullptr; }), true);

// The status for an errno of making a folder.
NTSTATUS mkdir_status(int e) {
    switch (e) {
    case EEXIST: return STATUS_OBJECT_NAME_COLLISION;
    case ENOENT:
    case ENOTDIR: return STATUS_OBJECT_PATH_NOT_FOUND;
    case ENOMEM: return STATUS_NO_MEMORY;
    default: return STATUS_ACCESS_DENIED;
    }
}

// The Windows path of an NT name "\??\C:\a\b" (ASCII only); empty when it is
// not one.
std::string win_path_of(const UNICODE_STRING *name) {
    if (!name || !name->Buffer || (name->Length & 1) || name->Length > name->MaximumLength) return std::string();
    std::string path;
    for (USHORT i = 0; i < name->Length / 2; i++) {
        WCHAR c = name->Buffer[i];
        if (c == 0 || c >= 0x80) return std::string();
        path += (char)c;
    }
    if (path.compare(0, 4, "\\??\\") != 0) return std::string();
    path.erase(0, 4);
    if (path.size() < 3 || !isalpha((unsigned char)path[0]) || path[1] != ':' || path[2] != '\\') return std::string();
    return path;
}

}  // namespace

// NtCreateFile for what the launcher asks of it: a new folder (FILE_CREATE,
// FILE_DIRECTORY_FILE) with an optional security descriptor. The folder is made
// as CreateDirectoryA makes it; the handle is the one CreateFileA would give
// for it with FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, and it
// is the folder this call made: it is opened without following a link and
// checked to be ours and still closed, else nothing is made of it.
NTSTATUS NTAPI nt_create_file(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                              PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER, ULONG, ULONG ShareAccess,
                              ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer, ULONG EaLength) {
    std::string win = ObjectAttributes ? win_path_of(ObjectAttributes->ObjectName) : std::string();
    if (fault("NtCreateFile", win.c_str())) return win32_status(GetLastError());
    const ULONG kKnownOptions = FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;
    if (!FileHandle || !ObjectAttributes || !IoStatusBlock || ObjectAttributes->RootDirectory ||
        (ObjectAttributes->Attributes & ~(ULONG)OBJ_CASE_INSENSITIVE) || CreateDisposition != FILE_CREATE ||
        !(CreateOptions & FILE_DIRECTORY_FILE) || (CreateOptions & ~kKnownOptions) || EaBuffer || EaLength)
        return STATUS_INVALID_PARAMETER;
    if (win.empty()) return STATUS_OBJECT_NAME_INVALID;
    const SECURITY_DESCRIPTOR *sd = static_cast<const SECURITY_DESCRIPTOR *>(ObjectAttributes->SecurityDescriptor);
    std::string host = host_path(win.c_str());
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    struct stat parent;
    if (!parent_exists(host, &parent)) return STATUS_OBJECT_PATH_NOT_FOUND;
    if (mkdir(host.c_str(), 0700) != 0) return mkdir_status(errno);
    if (g_after_mkdir) g_after_mkdir(host.c_str());
    // The name may have been given to something else meanwhile by whoever may
    // write to the parent: only the closed folder of our own is taken.
    int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0) return STATUS_ACCESS_DENIED;
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 07777) != 0700) {
        close(fd);
        return STATUS_ACCESS_DENIED;
    }
    DWORD err = sd ? apply_security(fd, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, sd)
                   : (fchmod(fd, inherited_mode(0777, parent)) == 0 ? ERROR_SUCCESS : win_error(errno));
    if (err != ERROR_SUCCESS) {
        // Ours, made a moment ago: removed again if the name still names it.
        struct stat now;
        if (lstat(host.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) rmdir(host.c_str());
        close(fd);
        return err == ERROR_INVALID_OWNER         ? STATUS_INVALID_OWNER
               : err == ERROR_INVALID_ACL         ? STATUS_INVALID_ACL
               : err == ERROR_INVALID_PARAMETER   ? STATUS_INVALID_PARAMETER
                                                  : STATUS_ACCESS_DENIED;
    }
    FileObject *f = new_file_object(fd, DesiredAccess, ShareAccess, st, win.c_str(), host);
    IoStatusBlock->Status = STATUS_SUCCESS;
    IoStatusBlock->Information = FILE_CREATED;
    *FileHandle = add_handle(f);
    return STATUS_SUCCESS;
}

int handle_fd(HANDLE h, const char **win_path, DWORD *access) {
    FileObject *f = file_of(h);
    if (win_path) *win_path = f ? f->win_path.c_str() : nullptr;
    if (access) *access = f ? f->raw_access : 0;
    return f ? f->fd : -1;
}
}  // namespace qx

// True when a process of the host (this one too) has something below the
// folder dir open, or works in it: on Windows each is a handle open inside
// the folder (a process's current folder is one), and a folder with a handle
// open inside cannot be renamed. Processes whose descriptors cannot be read
// (another user's, to a caller that is not root) are not seen.
static bool below(const char *link, bool, void *prefix) {
    char target[4096];
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = 0;
    const std::string &p = *static_cast<const std::string *>(prefix);
    return strncmp(target, p.c_str(), p.size()) == 0;
}

static bool open_inside(const std::string &dir) {
    char real[4096];
    if (!realpath(dir.c_str(), real)) return false;
    std::string prefix = std::string(real) + "/";
    return any_process_link(below, &prefix);
}

// Renames the entry itself (a link as the link), never replacing anything:
// only the flags 0 are supported.
BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
    if (fault("MoveFileExA", lpExistingFileName)) return FALSE;
    if (dwFlags != 0 || !lpExistingFileName || !lpNewFileName || !*lpExistingFileName || !*lpNewFileName) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A folder held without delete sharing cannot be renamed, as on Windows.
    if (is_pinned(lpExistingFileName)) {
        set_error(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    std::string from = host_path(lpExistingFileName), to = host_path(lpNewFileName);
    while (from.size() > 1 && from.back() == '/') from.pop_back();
    while (to.size() > 1 && to.back() == '/') to.pop_back();
    struct stat st;
    Pending pending = kNotPending;
    if (lstat(from.c_str(), &st) != 0 || (pending = settle_pending(from, st)) == kPendingGone) {
        set_error(pending == kPendingGone ? ERROR_FILE_NOT_FOUND : win_error(errno, !parent_exists(from)));
        return FALSE;
    }
    if (pending == kPendingHeld) {
        set_error(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Nor can anything a handle holds without delete sharing.
    if (open_without_delete_share(st.st_dev, st.st_ino)) {
        set_error(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    // Nor a folder with a handle open inside it.
    if (S_ISDIR(st.st_mode) && open_inside(from)) {
        set_error(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!parent_exists(to)) {
        set_error(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // A new name that differs in case only finds the entry itself: it is
    // renamed to the name as given, as Windows does.
    struct stat there;
    if (lstat(to.c_str(), &there) == 0 && there.st_dev == st.st_dev && there.st_ino == st.st_ino &&
        parent_of(to) == parent_of(from)) {
        const char *given = lpNewFileName + strlen(lpNewFileName);
        while (given > lpNewFileName && (given[-1] == '\\' || given[-1] == '/')) given--;
        const char *end = given;
        while (given > lpNewFileName && given[-1] != '\\' && given[-1] != '/' && given[-1] != ':') given--;
        std::string name(given, end);
        std::string current = from.substr(from.find_last_of('/') + 1);
        if (same_name(name.c_str(), current.c_str()) && name != "." && name != "..") {
            if (name != current && renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, (parent_of(from) + "/" + name).c_str(),
                                             RENAME_NOREPLACE) != 0) {
                set_error(errno == EEXIST ? ERROR_ALREADY_EXISTS : win_error(errno));
                return FALSE;
            }
            return TRUE;
        }
    }
    int r = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (r != 0 && errno == EINVAL) {
        // A file system without RENAME_NOREPLACE: look, then rename.
        if (lstat(to.c_str(), &there) == 0) {
            errno = EEXIST;
        } else {
            r = rename(from.c_str(), to.c_str());
        }
    }
    if (r != 0) {
        int e = errno;
        set_error(e == EEXIST || e == ENOTEMPTY ? ERROR_ALREADY_EXISTS : e == EXDEV ? ERROR_NOT_SAME_DEVICE
                                                                                    : win_error(e, true));
        return FALSE;
    }
    // This process's handles on the entry follow it to its new name, as a
    // Windows handle stays on its file (deleting through one then removes
    // the new name).
    std::lock_guard<std::mutex> lock(g_open_mu);
    for (FileObject *f : g_open)
        if (f->dev == st.st_dev && f->ino == st.st_ino && f->host == from) {
            f->host = to;
            f->win_path = lpNewFileName;
        }
    return TRUE;
}

BOOL MakeSureDirectoryPathExists(LPCSTR DirPath) {
    if (fault("MakeSureDirectoryPathExists", DirPath)) return FALSE;
    if (!DirPath) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Every folder named before a separator; the part after the last one is a file name.
    std::string path = DirPath;
    size_t start = (path.size() >= 2 && path[1] == ':') ? 3 : 1;
    for (size_t i = start; i < path.size(); i++) {
        if (path[i] != '\\' && path[i] != '/') continue;
        std::string prefix = path.substr(0, i);
        std::string host = host_path(prefix.c_str());
        struct stat st;
        if (stat(host.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                set_error(ERROR_PATH_NOT_FOUND);
                return FALSE;
            }
            continue;
        }
        if (mkdir(host.c_str(), 0777) != 0 && errno != EEXIST) {
            set_error(win_error(errno, true));
            return FALSE;
        }
    }
    return TRUE;
}

namespace qx {
FILE *fopen_plain(const std::string &host, const char *mode) {
    if (!mode || !*mode) {
        errno = EINVAL;
        return nullptr;
    }
    bool plus = strchr(mode, '+') != nullptr;
    int flags = O_CLOEXEC | O_NONBLOCK;
    switch (mode[0]) {
    case 'r': flags |= plus ? O_RDWR : O_RDONLY; break;
    case 'w': flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
    }
    if (strchr(mode, 'x')) flags |= O_EXCL;
    int fd = open(host.c_str(), flags, 0666);
    if (fd < 0) {
        if (errno == ENXIO) errno = EACCES;  // a FIFO nobody reads
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EACCES;
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE *f = fdopen(fd, mode);
    if (!f) close(fd);
    return f;
}
}  // namespace qx

FILE *qx_fopen(const char *pszWinPath, const char *pszMode) {
    if (fault("fopen", pszWinPath)) return nullptr;
    return fopen_plain(host_path(pszWinPath), pszMode);
}

void qx_test_after_mkdir(void (*fn)(const char *pszHostPath)) { qx::g_after_mkdir = fn; }
