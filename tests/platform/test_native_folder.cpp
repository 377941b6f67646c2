// NtCreateFile making a folder of the process's own, with its security, and
// handing back a handle on exactly that folder.
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/admin_sd.h"
#include "support/machine.h"

namespace {

// Pointer type with NtCreateFile's eleven parameters; MakeFolder casts the address it looks up in
// ntdll to this type and calls through it.
typedef NTSTATUS(NTAPI *NtCreateFileFn)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                        ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);

// Directory only, synchronous I/O, and a reparse point opened as itself rather than followed; in
// the Refusals table, options of 0 or these plus FILE_NON_DIRECTORY_FILE must be rejected with
// STATUS_INVALID_PARAMETER.
const ULONG kOptions = FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;
// Every MakeFolder call asks for this same access. It has no write or delete right, and
// SYNCHRONIZE is there because the synchronous I/O option requires it.
const ACCESS_MASK kAccess = READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// NtCreateFile on an NT name given in ASCII, as the launcher calls it.
NTSTATUS MakeFolder(const std::string &name, HANDLE *h, void *sd = nullptr,
                    ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE, ULONG disposition = FILE_CREATE,
                    ULONG options = kOptions, HANDLE root = NULL) {
    // The cast goes through the generic void (*)(void) function type, so the compiler accepts a
    // conversion between unrelated function pointer types.
    NtCreateFileFn create = reinterpret_cast<NtCreateFileFn>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtCreateFile")));
    // The lookup failed, so return a status that no case expects; the caller's EXPECT_EQ then
    // fails instead of the test calling a null pointer.
    if (!create) return (NTSTATUS)0xDEAD;
    // Each char is widened on its own, so only ASCII names come through as the same characters;
    // bytes of 0x80 and above do not become the character they encode in UTF-8.
    std::vector<WCHAR> wide(name.begin(), name.end());
    wide.push_back(0);
    UNICODE_STRING us = {(USHORT)(name.size() * 2), (USHORT)(name.size() * 2 + 2), wide.data()};
    OBJECT_ATTRIBUTES oa;
    // OBJ_CASE_INSENSITIVE is why "TAKEN" collides with the existing "Taken". A null sd means the
    // new folder inherits from its parent, and a non-null root asks for a name relative to that
    // handle.
    InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, root, sd);
    // Zeroed, so Information only holds a value if the call writes one.
    IO_STATUS_BLOCK iosb = {};
    *h = INVALID_HANDLE_VALUE;
    // h was preset to INVALID_HANDLE_VALUE; Refusals expects it to still hold that value after
    // every refused call.
    NTSTATUS status = create(h, kAccess, &oa, &iosb, NULL, 0, share, disposition, options, NULL, 0);
    if (status == STATUS_SUCCESS) {
        // FILE_CREATED shows that a new folder was made, not an existing one opened.
        EXPECT_EQ(iosb.Information, (ULONG_PTR)FILE_CREATED);
    }
    return status;
}

class NativeFolder : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        // Every test here needs C:\tmp to exist under the machine root as the parent of the
        // folders it creates.
        MakeDir("C:\\tmp");
    }
};

TEST_F(NativeFolder, MakesTheFolderWithItsSecurityAndHoldsIt) {
    AdminSd sec;
    ASSERT_TRUE(sec.ok);
    // Baseline, so the test can check that exactly one handle, the folder's, is still open after
    // creation.
    int before = qx_test_open_handles();
    HANDLE h;
    ASSERT_EQ(MakeFolder("\\??\\C:\\tmp\\QorexSetup0", &h, &sec.sd), STATUS_SUCCESS);
    EXPECT_EQ(qx_test_open_handles(), before + 1);
    struct stat st;
    ASSERT_EQ(lstat(Host("C:\\tmp\\QorexSetup0").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mode is read from the host directory, after a call given the launcher's descriptor.
    EXPECT_EQ(st.st_mode & 07777, 0775u);  // what the launcher's access list stands for
    // When the test runs unprivileged, the directory belongs to the test user, so the owner is
    // checked only as root.
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 0u);
    }
    FILE_STANDARD_INFO info;
    ASSERT_TRUE(GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info));
    EXPECT_EQ(info.Directory, 1);
    // Held without delete sharing: it can be neither removed nor replaced.
    EXPECT_FALSE(RemoveEntry("C:\\tmp\\QorexSetup0"));
    // The handle was opened without FILE_SHARE_DELETE, which is why removal through the Windows
    // path fails this way.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    // A rename on the host side is not stopped by the share mode, so the held directory moves to
    // root_/moved.
    ASSERT_EQ(rename(Host("C:\\tmp\\QorexSetup0").c_str(), (root_ + "/moved").c_str()), 0);
    // A file is created under the old Windows path after the host rename. The final check expects
    // it inside root_/moved, which means the path still leads to the held folder.
    HANDLE f = CreateFileA("C:\\tmp\\QorexSetup0\\a.txt", GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    EXPECT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);
    EXPECT_TRUE(CloseHandle(h));
    ASSERT_EQ(lstat((root_ + "/moved/a.txt").c_str(), &st), 0) << "the path kept naming the held folder";
}

TEST_F(NativeFolder, WithoutADescriptorItInheritsAndDeleteSharingDoesNotHold) {
    // The parent's mode is fixed first, so the mode the new folder inherits is known in advance.
    chmod(Host("C:\\tmp").c_str(), 0755);
    HANDLE h;
    // FILE_SHARE_DELETE is in the share mode this time, so the removal at the end succeeds while
    // the handle is still open.
    ASSERT_EQ(MakeFolder("\\??\\C:\\tmp\\Plain", &h, nullptr, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE),
              STATUS_SUCCESS);
    struct stat st;
    ASSERT_EQ(stat(Host("C:\\tmp\\Plain").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);  // others may not write where its folder forbids it
    EXPECT_TRUE(RemoveEntry("C:\\tmp\\Plain"));
    CloseHandle(h);
}

TEST_F(NativeFolder, Refusals) {
    MakeDir("C:\\tmp\\Taken");
    WriteFile("C:\\tmp\\file", "x");
    ASSERT_EQ(symlink("/nonexistent", Host("C:\\tmp\\dangling").c_str()), 0);
    // usersOwn is built with true; the table expects its descriptor to be refused with
    // STATUS_INVALID_OWNER.
    AdminSd sec, usersOwn(true);
    ASSERT_TRUE(sec.ok && usersOwn.ok);
    struct Case {
        const char *name;
        void *sd;
        ULONG disposition, options;
        NTSTATUS status;
    } cases[] = {
        {"\\??\\C:\\tmp\\Taken", &sec.sd, FILE_CREATE, kOptions, STATUS_OBJECT_NAME_COLLISION},
        {"\\??\\C:\\tmp\\TAKEN", &sec.sd, FILE_CREATE, kOptions, STATUS_OBJECT_NAME_COLLISION},
        {"\\??\\C:\\tmp\\file", &sec.sd, FILE_CREATE, kOptions, STATUS_OBJECT_NAME_COLLISION},
        {"\\??\\C:\\tmp\\dangling", &sec.sd, FILE_CREATE, kOptions, STATUS_OBJECT_NAME_COLLISION},
        {"\\??\\C:\\nosuch\\New", &sec.sd, FILE_CREATE, kOptions, STATUS_OBJECT_PATH_NOT_FOUND},
        {"\\??\\C:\\tmp\\file\\New", &sec.sd, FILE_CREATE, kOptions, STATUS_OBJECT_PATH_NOT_FOUND},
        {"\\??\\C:\\tmp\\New", &usersOwn.sd, FILE_CREATE, kOptions, STATUS_INVALID_OWNER},
        {"C:\\tmp\\New", &sec.sd, FILE_CREATE, kOptions, STATUS_OBJECT_NAME_INVALID},
        {"\\??\\tmp\\New", &sec.sd, FILE_CREATE, kOptions, STATUS_OBJECT_NAME_INVALID},
        {"\\??\\C:\\tmp\\New", &sec.sd, 1 /* FILE_OPEN */, kOptions, STATUS_INVALID_PARAMETER},
        {"\\??\\C:\\tmp\\New", &sec.sd, FILE_CREATE, 0, STATUS_INVALID_PARAMETER},
        {"\\??\\C:\\tmp\\New", &sec.sd, FILE_CREATE, kOptions | 0x40 /* FILE_NON_DIRECTORY_FILE */,
         STATUS_INVALID_PARAMETER},
    };
    int before = qx_test_open_handles();
    for (const Case &c : cases) {
        HANDLE h;
        // Only FILE_SHARE_READ is given, and each case supplies its own disposition and options.
        EXPECT_EQ(MakeFolder(c.name, &h, c.sd, FILE_SHARE_READ, c.disposition, c.options), c.status) << c.name;
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.name;
        // No refusal may leave a folder behind, including refusals of names other than New.
        EXPECT_FALSE(Exists("C:\\tmp\\New")) << c.name << ": nothing is left";
    }
    HANDLE h;
    // (HANDLE)&h only serves as a non-null RootDirectory and never refers to a real handle.
    EXPECT_EQ(MakeFolder("\\??\\C:\\tmp\\New", &h, &sec.sd, FILE_SHARE_READ, FILE_CREATE, kOptions, (HANDLE)&h),
              STATUS_INVALID_PARAMETER);  // relative names: not supported
    // The name ends in two non-ASCII bytes; MakeFolder widens them one by one, and the result must
    // be rejected as an invalid name.
    EXPECT_EQ(MakeFolder("\\??\\C:\\tmp\\N\xc3\xa9", &h, &sec.sd), STATUS_OBJECT_NAME_INVALID);
    // Arms one failure, so only the next NtCreateFile call returns STATUS_ACCESS_DENIED.
    qx_test_fail("NtCreateFile", 1, (DWORD)STATUS_ACCESS_DENIED);
    EXPECT_EQ(MakeFolder("\\??\\C:\\tmp\\New", &h, &sec.sd), STATUS_ACCESS_DENIED);
    EXPECT_FALSE(Exists("C:\\tmp\\New"));
    // None of the refused calls above may leak a handle.
    EXPECT_EQ(qx_test_open_handles(), before);
}

// What a hostile user does between the making of the folder and its opening.
enum Swap { kFolderOpenToAll, kLinkToAClosedFolder, kSomeoneElsesClosedFolder };
// SwapIt is passed as a plain function pointer that receives only the host path, so the case and
// the destination reach it through these globals.
Swap g_swap;
// A per-case directory that receives the folder SwapIt moves aside.
std::string g_elsewhere;

// The after-mkdir hook calls this with the host path of the folder just made. It moves that folder
// to g_elsewhere/ours and then plants the case's replacement at the same path.
void SwapIt(const char *host) {
    std::string moved = g_elsewhere + "/ours";
    rename(host, moved.c_str());
    switch (g_swap) {
        case kFolderOpenToAll:
            mkdir(host, 0700);
            // mkdir's mode is reduced by the umask, so chmod sets 0777 exactly.
            chmod(host, 0777);
            break;
        case kLinkToAClosedFolder:  // our own closed folder, reached through a link
            // The link leads back to the moved folder, so the contents are the same but the path
            // now resolves through a link.
            symlink(moved.c_str(), host);
            break;
        case kSomeoneElsesClosedFolder:
            mkdir(host, 0700);
            // A failed chown is only reported; the test skips this case when not running as root.
            if (chown(host, 65534, 65534) != 0) perror("chown");
            break;
    }
}

TEST_F(NativeFolder, AFolderSwappedInIsRefusedAndLeftAlone) {
    AdminSd sec;
    ASSERT_TRUE(sec.ok);
    for (Swap swap : {kFolderOpenToAll, kLinkToAClosedFolder, kSomeoneElsesClosedFolder}) {
        SCOPED_TRACE(swap);
        if (swap == kSomeoneElsesClosedFolder && geteuid() != 0) continue;  // needs root to give it away
        g_swap = swap;
        // Each case gets its own directory, so the folders moved in earlier iterations do not
        // clash.
        g_elsewhere = root_ + "/elsewhere" + std::to_string(swap);
        ASSERT_EQ(mkdir(g_elsewhere.c_str(), 0700), 0);
        std::string name = "C:\\tmp\\QorexSetup" + std::to_string(swap);
        struct stat planted;
        qx_test_after_mkdir(SwapIt);
        int before = qx_test_open_handles();
        HANDLE h;
        // In all three cases the folder found at the path is not the one that was made, and the
        // call must be refused.
        EXPECT_EQ(MakeFolder("\\??\\" + name, &h, &sec.sd), STATUS_ACCESS_DENIED);
        qx_test_after_mkdir(nullptr);
        EXPECT_EQ(qx_test_open_handles(), before);
        // What was put in its place is untouched: still there, as it was.
        ASSERT_EQ(lstat(Host(name).c_str(), &planted), 0);
        if (swap == kFolderOpenToAll) {
            EXPECT_EQ(planted.st_mode & 07777, 0777u);
        }
        if (swap == kLinkToAClosedFolder) {
            EXPECT_TRUE(S_ISLNK(planted.st_mode));
        }
        if (swap == kSomeoneElsesClosedFolder) {
            EXPECT_EQ(planted.st_uid, 65534u);
        }
    }
}

TEST_F(NativeFolder, AUserWhoIsNoAdministratorCannotGiveItToThem) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    chmod(root_.c_str(), 0755);
    chmod(Host("C:\\").c_str(), 0755);
    chmod(Host("C:\\tmp").c_str(), 0777);
    pid_t pid = fork();
    if (pid == 0) {
        // Removes the variable that another test sets to "1" or "0" per round to control whether
        // the non-root user counts as an administrator.
        unsetenv("QOREX_TEST_ADMIN");
        // Supplementary groups and the gid must be dropped before setuid, because afterwards the
        // process can no longer change them. Exit code 3 marks a failure of this setup.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        AdminSd sec;
        HANDLE h;
        // AdminSd's descriptor names the administrators as owner, and a user who is not one of
        // them may not set that owner.
        NTSTATUS status = MakeFolder("\\??\\C:\\tmp\\Mine", &h, &sec.sd);
        // Test assertions in a forked child do not reach the parent, so the verdict travels in the
        // exit code.
        _exit(status == STATUS_INVALID_OWNER ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(Exists("C:\\tmp\\Mine"));
}

}  // namespace
