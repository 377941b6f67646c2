// Shared pieces of the Linux stand-in: last error, armed failures, resets and
// the handle table (handles.cpp); the mapping of Windows paths onto the host
// (paths.cpp). The machine itself is in machine.h.
#pragma once

#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/winapi.h"

namespace qx {

// Sets the calling thread's last error.
void set_error(DWORD err);
// Windows error number for an errno value; `path_missing` chooses 3 over 2 for ENOENT.
DWORD win_error(int errnum, bool path_missing = false);
// Registers a function that qx_test_reset calls, to forget what a test fixed
// or left behind in one file's state (call it from a static initialiser).
void on_test_reset(void (*fn)(void));
// Counts a call of `op`; true (with the last error set) when the call must fail.
// `path` is the Windows path the call works on (for handle calls, the path the
// handle was opened with), for failures armed on some paths only.
bool fault(const char *op, const char *path = nullptr);

// Objects behind a HANDLE. Every object starts with its kind.
enum Kind { K_FILE = 1, K_FIND, K_SNAPSHOT, K_EVENT, K_TOKEN, K_REGKEY, K_SID, K_PROCESS, K_MAPPING, K_NAMESPACE,
            K_THREAD };
struct Object {
    Kind kind;
    virtual ~Object() = default;
};
// Registers an object and returns its handle.
HANDLE add_handle(Object *obj);
// The live object of that kind behind the handle, or null (last error 6).
Object *get_handle(HANDLE h, Kind kind);
// Unregisters and deletes the object; false for an unknown handle.
bool close_handle(HANDLE h, Kind kind);
// Like add_handle/close_handle for objects whose address is the handle itself
// (registry keys, SIDs): counted as open handles too.
void count_open(int delta);

// What host_path saw of a path, when it looked: known is false when it did
// not. exists tells whether the path is there as mapped; st is then its lstat,
// otherwise the stat of its folder (which exists).
struct PathInfo {
    bool known;
    bool exists;
    struct stat st;
};
// Host path for a Windows path: "X:\a\b" -> <root>/x/a/b; other paths are host
// paths with '\' read as '/'. Each existing component is matched without regard
// to case when the exact name is missing. Paths below a held folder (pin_dir)
// go through its descriptor unless use_pins is false.
std::string host_path(const char *win_path, bool use_pins = true, PathInfo *info = nullptr);
// A folder handle without delete sharing holds its Windows path for this
// process: until unpin_dir, paths below it resolve through fd.
void pin_dir(const char *win_path, int fd);
void unpin_dir(int fd);
// True when win_path names a held folder itself.
bool is_pinned(const char *win_path);
// Windows wildcard match, case-insensitive ("*.*" matches every name).
bool wildcard_match(const char *pattern, const char *name);
// True when `name` matches `other` ignoring the case of ASCII letters.
bool same_name(const char *name, const char *other);

// Records the device and inode of the file a QOREX_TEST_MODULE value names, the
// first time the value is seen in this machine root (later sights keep them).
void note_test_module(const char *value);
// An armed failure's Windows error as a status (facility 7), which
// RtlNtStatusToDosError turns back into that error; an error status armed
// as such stays as it is.
NTSTATUS win32_status(DWORD err);
// The pseudo module handle of the program itself (GetModuleHandleA(NULL)).
HMODULE own_module();
// The functions of the ntdll pseudo module by name (null when unknown).
FARPROC ntdll_function(const char *name);

// The value GetEnvironmentVariableA gives a variable (host environment, the
// Windows defaults, QOREX_TEST_UNSET), without counting a call; null when the
// variable does not exist.
const char *env_value(const char *name);
// The process's environment as a program it starts gets it: the host's, with
// what SetEnvironmentVariableA set or removed; "NAME=value" each.
std::vector<std::string> environment_block();

// Windows file attributes of a host path (lstat based); INVALID_FILE_ATTRIBUTES
// with the last error set when it is missing.
DWORD attributes_of(const std::string &host, unsigned long long *size = nullptr);
// The same from an lstat result already at hand.
DWORD attributes_from(const std::string &host, struct stat st, unsigned long long *size);

// True for what holds no data of its own: a FIFO, a socket, a device node.
inline bool is_device(mode_t mode) { return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode); }
// fopen of a host path that never blocks on a FIFO or a device: only plain
// files open (else null, errno EACCES).
FILE *fopen_plain(const std::string &host, const char *mode);

// The descriptor behind a file or folder handle, and the Windows path it was
// opened with; -1 (last error 6) for other handles.
int handle_fd(HANDLE h, const char **win_path = nullptr, DWORD *access = nullptr);
// What a new file or folder of mode `mode` keeps in a folder of status `parent`.
mode_t inherited_mode(mode_t mode, const struct stat &parent);
// Gives the object behind fd the owner and the access of a security
// descriptor (the parts `info` names), as owner and mode bits; a Windows error
// number, ERROR_SUCCESS when done.
DWORD apply_security(int fd, SECURITY_INFORMATION info, const SECURITY_DESCRIPTOR *sd);
// True when a user can see the window station (winsta.cpp).
bool station_visible();
// True when the process's token holds the Administrators group.
bool process_is_admin();
// False when the token's Administrators group may not be made an owner (no
// SE_GROUP_OWNER: QOREX_TEST_ADMIN=noowner).
bool process_may_own_as_admins();
// The owner of a named event or mutex (the user who created it) and whether
// only administrators may open it; false for other handles.
bool named_object_security(HANDLE h, uid_t *owner, bool *admins_only);

// True when the process of /proc/PID has its program's arguments in place:
// not caught between the two halves of an exec.
bool program_loaded(const std::string &proc_dir);

// Calls visit with each /proc link of each process whose links can be read:
// its current folder (is_cwd) and every descriptor; true once visit is.
bool any_process_link(bool (*visit)(const char *link, bool is_cwd, void *ctx), void *ctx);
// Delete-pending names (pending.cpp). delete_on_last_close marks the file of
// st, held by fd, as deleted when another descriptor of any process has it
// open, so that its name stays until that one closes; false: nobody else
// holds it, and the caller removes the name now.
bool delete_on_last_close(int fd, const struct stat &st);
enum Pending { kNotPending, kPendingHeld, kPendingGone };
// What a name found with status st is: no delete-pending file, one still
// held open (the name stays, opening it is ERROR_ACCESS_DENIED), or one whose
// last holder has gone (its deletion is done now: the name is free).
Pending settle_pending(const std::string &host, const struct stat &st);
// settle_pending for every name in the folder dir, before it is removed.
void settle_pending_in(const std::string &dir);

// A GBK (code page 936) text as UTF-8, for the terminal.
std::string gbk_to_utf8(const char *text);
// Texts between the host's UTF-8 and a Windows code page (CP_UTF8 leaves them
// as they are): a character the code page lacks becomes '?' (*lost then set),
// a byte that is no character of it '?' as well.
std::string utf8_to_cp(const std::string &text, unsigned cp, bool *lost = nullptr);
std::string cp_to_utf8(const std::string &text, unsigned cp);
// UTF-16 and UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(const WCHAR *text, size_t len);
std::basic_string<WCHAR> utf8_to_utf16(const std::string &text);

}  // namespace qx
