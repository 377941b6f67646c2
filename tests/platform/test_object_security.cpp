// GetKernelObjectSecurity: a file's owner and access list read back, and the
// accessors of the descriptor it gives.
#include <grp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/admin_sd.h"
#include "support/machine.h"

namespace {

// A descriptor read through a handle, in a buffer of exactly the size asked for.
struct ReadBack {
    // Holds the descriptor as written by the call; owner and dacl point into this buffer. Moving a
    // ReadBack keeps those pointers valid, but a copy would leave them pointing into the original
    // buffer.
    std::vector<BYTE> buf;
    PSID owner = NULL;
    PACL dacl = NULL;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    // Only set once the full size protocol and the accessors have run.
    bool ok = false;
};

// Checks the size protocol as well as reading. A null buffer must fail with
// ERROR_INSUFFICIENT_BUFFER and report the size needed, and a buffer one byte short must fail the
// same way and report the same size. The exact size must then succeed without writing beyond it.
ReadBack Read(HANDLE h, SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION) {
    ReadBack r;
    DWORD need = 0;
    EXPECT_FALSE(GetKernelObjectSecurity(h, what, NULL, 0, &need));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    // No size was reported, so there is nothing to read and ok stays false.
    if (need == 0) return r;
    r.buf.assign(need + 16, 0xEE);
    DWORD again = 0;
    EXPECT_FALSE(GetKernelObjectSecurity(h, what, r.buf.data(), need - 1, &again));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(again, need);
    if (!GetKernelObjectSecurity(h, what, r.buf.data(), need, &again)) return r;
    for (size_t i = need; i < r.buf.size(); i++) EXPECT_EQ(r.buf[i], 0xEE) << "written past the size: " << i;
    BOOL defaulted = TRUE, present = FALSE;
    DWORD revision = 0;
    EXPECT_TRUE(GetSecurityDescriptorOwner(r.buf.data(), &r.owner, &defaulted));
    EXPECT_FALSE(defaulted);
    EXPECT_TRUE(GetSecurityDescriptorDacl(r.buf.data(), &present, &r.dacl, &defaulted));
    EXPECT_TRUE(GetSecurityDescriptorControl(r.buf.data(), &r.control, &revision));
    EXPECT_EQ(revision, (DWORD)SECURITY_DESCRIPTOR_REVISION);
    // The present flag from the DACL accessor must agree with the SE_DACL_PRESENT control bit.
    EXPECT_EQ(present != FALSE, (r.control & SE_DACL_PRESENT) != 0);
    // Everything it points to lies inside the block.
    const BYTE *begin = r.buf.data(), *end = r.buf.data() + need;
    // GetLengthSid and AclSize give the extent of each part; the whole of each must end within
    // need bytes.
    if (r.owner) {
        EXPECT_TRUE((const BYTE *)r.owner >= begin && (const BYTE *)r.owner + GetLengthSid(r.owner) <= end);
    }
    if (r.dacl) {
        EXPECT_TRUE((const BYTE *)r.dacl >= begin && (const BYTE *)r.dacl + r.dacl->AclSize <= end);
    }
    r.ok = true;
    return r;
}

// True when the list is, entry for entry and byte for byte, the launcher's.
bool IsTheLaunchersList(const ReadBack &r, const AdminSd &sec) {
    // The reference is the ACL that AdminSd built in its aclBuf.
    const ACL *mine = (const ACL *)sec.aclBuf;
    if (!r.dacl || r.dacl->AceCount != mine->AceCount) return false;
    for (DWORD i = 0; i < mine->AceCount; i++) {
        LPVOID a = NULL, b = NULL;
        if (!GetAce(r.dacl, i, &a) || !GetAce((PACL)mine, i, &b)) return false;
        // The lengths in the headers are compared first, so memcmp never reads past the end of a
        // shorter read-back entry.
        WORD size = ((ACE_HEADER *)b)->AceSize;
        if (((ACE_HEADER *)a)->AceSize != size || memcmp(a, b, size) != 0) return false;
    }
    return true;
}

// Asks only for READ_CONTROL and shares everything, so it does not conflict with other open
// handles. FILE_FLAG_BACKUP_SEMANTICS lets CreateFileA open a directory, and callers add
// FILE_FLAG_OPEN_REPARSE_POINT to read a link itself.
HANDLE OpenForSecurity(const char *path, DWORD flags = FILE_FLAG_BACKUP_SEMANTICS) {
    return CreateFileA(path, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                       flags, NULL);
}

class ObjectSecurity : public MachineTest {};

TEST_F(ObjectSecurity, TheLaunchersFolderReadsBackAsItsDescriptor) {
    AdminSd sec;
    ASSERT_TRUE(sec.ok);
    ASSERT_TRUE(CreateDirectoryA("C:\\admin", &sec.sa));
    HANDLE h = OpenForSecurity("C:\\admin");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ReadBack r = Read(h);
    CloseHandle(h);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(EqualSid(r.owner, sec.admins));
    // Both bits must be set: the list is present and protected from inheritance.
    EXPECT_EQ(r.control & (SE_DACL_PRESENT | SE_DACL_PROTECTED), SE_DACL_PRESENT | SE_DACL_PROTECTED);
    EXPECT_TRUE(IsTheLaunchersList(r, sec));
    // The whole list after its header is what AddAccessAllowedAceEx laid out.
    const ACL *mine = (const ACL *)sec.aclBuf;
    // Adds up each entry's AceSize after the 8-byte ACL header to get the bytes actually used. For
    // example, entries of 24 and 20 bytes give 52.
    DWORD used = sizeof(ACL);
    for (DWORD i = 0; i < mine->AceCount; i++) used += ((const ACE_HEADER *)((const BYTE *)mine + used))->AceSize;
    // The read-back list must occupy exactly the bytes used, with no slack.
    EXPECT_EQ(r.dacl->AclSize, used);
    EXPECT_EQ(memcmp((const BYTE *)r.dacl + sizeof(ACL), (const BYTE *)mine + sizeof(ACL), used - sizeof(ACL)), 0);

    // What is read back can be given to another folder.
    MakeDir("C:\\other");
    // The folder starts at 0700, so that the launcher's list can only be there if the write below
    // puts it there.
    chmod(Host("C:\\other").c_str(), 0700);
    // WRITE_DAC and WRITE_OWNER are needed to set the list and the owner together.
    h = CreateFileA("C:\\other", READ_CONTROL | WRITE_DAC | WRITE_OWNER, 0, NULL, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetKernelObjectSecurity(h, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, r.buf.data()));
    ReadBack again = Read(h);
    CloseHandle(h);
    EXPECT_TRUE(IsTheLaunchersList(again, sec));
}

TEST_F(ObjectSecurity, AnythingElseIsNeverTheLaunchersList) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    AdminSd sec;
    ASSERT_TRUE(sec.ok);
    MakeDir("C:\\target");
    chmod(Host("C:\\target").c_str(), 0775);
    struct Case {
        const char *path;
        bool folder;
        mode_t mode;
        uid_t uid;
    } cases[] = {
        {"C:\\nobodys", true, 0775, 65534},  // the right bits, someone else's
        {"C:\\open", true, 0777, 0},
        {"C:\\closed", true, 0755, 0},
        {"C:\\setgid", true, 02775, 0},
        {"C:\\file.txt", false, 0664, 0},
        {"C:\\plain.txt", false, 0775, 0},  // a file with the right bits reads as the list too
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        if (c.folder) MakeDir(c.path);
        else WriteFile(c.path, "x");
        // The mode is set after the owner, because a change of owner can clear set-id bits; the
        // 02775 case needs to keep its bit.
        ASSERT_EQ(chown(Host(c.path).c_str(), c.uid, 0), 0);
        ASSERT_EQ(chmod(Host(c.path).c_str(), c.mode), 0);
        HANDLE h = OpenForSecurity(c.path);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        ReadBack r = Read(h);
        CloseHandle(h);
        ASSERT_TRUE(r.ok);
        // The launcher's list is expected exactly when uid 0 owns the object and all its mode
        // bits, including the special ones, equal 0775. This holds for a file as well. 02775 fails
        // because of setgid, and uid 65534 with 0775 fails because of the owner.
        bool launchers = c.uid == 0 && (c.mode & 07777) == 0775;
        EXPECT_EQ(IsTheLaunchersList(r, sec), launchers);
        EXPECT_EQ((r.control & SE_DACL_PROTECTED) != 0, launchers);
        EXPECT_EQ(EqualSid(r.owner, sec.admins) != FALSE, c.uid == 0);
    }

    // Someone else's owner: S-1-5-21-0-0-0-<uid>.
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID nobody = NULL, everyone = NULL;
    SID_IDENTIFIER_AUTHORITY world = {{0, 0, 0, 0, 0, 1}};
    // Five subauthorities, 21, 0, 0, 0 and the uid, give S-1-5-21-0-0-0-65534.
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 5, 21, 0, 0, 0, 65534, 0, 0, 0, &nobody));
    // The world authority with one subauthority of 0 gives Everyone.
    ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, 0, 0, 0, 0, 0, 0, 0, 0, &everyone));
    HANDLE h = OpenForSecurity("C:\\nobodys");
    ReadBack r = Read(h);
    CloseHandle(h);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(EqualSid(r.owner, nobody));
    // The list: the owner's bits, the group's (SYSTEM), the others' (Everyone).
    ASSERT_EQ(r.dacl->AceCount, 3);
    // The entries follow the mode digits of 0775: 7 for the owner and 7 for group 0 (given as
    // sec.system) grant read, write and execute, and 5 for others grants read and execute.
    struct Entry {
        PSID sid;
        DWORD mask;
    } entries[] = {
        {nobody, FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE},
        {sec.system, FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE},
        {everyone, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE},
    };
    for (DWORD i = 0; i < 3; i++) {
        ACCESS_ALLOWED_ACE *a = NULL;
        ASSERT_TRUE(GetAce(r.dacl, i, (LPVOID *)&a));
        EXPECT_EQ(a->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(a->Mask, entries[i].mask) << i;
        EXPECT_TRUE(EqualSid(&a->SidStart, entries[i].sid)) << i;
    }
    LPVOID none = NULL;
    // Index 3 is one past the three entries.
    EXPECT_FALSE(GetAce(r.dacl, 3, &none));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

    // A link opened as itself has its own owner, whatever it points to.
    AdminSd again;
    ASSERT_TRUE(CreateDirectoryA("C:\\admin", &again.sa));
    ASSERT_EQ(symlink(Host("C:\\admin").c_str(), Host("C:\\link").c_str()), 0);
    // lchown changes the owner of the link itself and leaves the folder it points to alone.
    ASSERT_EQ(lchown(Host("C:\\link").c_str(), 65534, 65534), 0);
    h = OpenForSecurity("C:\\link", FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    r = Read(h);
    CloseHandle(h);
    EXPECT_TRUE(EqualSid(r.owner, nobody));
    EXPECT_FALSE(IsTheLaunchersList(r, sec));
    // Without FILE_FLAG_OPEN_REPARSE_POINT the open follows the link, so the folder's own
    // descriptor is read.
    h = OpenForSecurity("C:\\link");  // through the link: the folder
    r = Read(h);
    CloseHandle(h);
    EXPECT_TRUE(IsTheLaunchersList(r, sec));
    // The SIDs came from AllocateAndInitializeSid, so they are freed with FreeSid.
    FreeSid(nobody);
    FreeSid(everyone);
}

TEST_F(ObjectSecurity, AnAdministratorWhoIsNotRootOwnsAsTheAdministrators) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    // The root is made traversable and C:\tmp writable for everyone, so the child running as uid
    // 65534 can create folders there.
    chmod(root_.c_str(), 0755);
    MakeDir("C:\\tmp");
    chmod(Host("C:\\tmp").c_str(), 0777);
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        int verdict = 0;
        for (const char *admin : {"1", "0"}) {
            // Set at the start of each round, before that round's AdminSd and folder exist.
            setenv("QOREX_TEST_ADMIN", admin, 1);
            AdminSd sec;
            std::string path = std::string("C:\\tmp\\mine") + admin;
            // mkdir's mode is reduced by the umask, so chmod follows to make the mode exactly
            // 0775.
            mkdir(Host(path).c_str(), 0775);
            chmod(Host(path).c_str(), 0775);
            HANDLE h = OpenForSecurity(path.c_str());
            ReadBack r = Read(h);
            CloseHandle(h);
            bool expected = strcmp(admin, "1") == 0;
            if (!r.ok || (EqualSid(r.owner, sec.admins) != FALSE) != expected || IsTheLaunchersList(r, sec) != expected)
                verdict |= expected ? 1 : 2;
        }
        _exit(verdict);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the administrator's own folder; 2: an ordinary user's";
}

TEST_F(ObjectSecurity, Refusals) {
    MakeDir("C:\\d");
    // Cleared, so the error checked next can only have come from the call.
    SetLastError(0);
    DWORD need = 0;
    BYTE buf[256];
    // The handle has FILE_READ_ATTRIBUTES but no READ_CONTROL.
    HANDLE h = CreateFileA("C:\\d", FILE_READ_ATTRIBUTES, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(GetKernelObjectSecurity(h, OWNER_SECURITY_INFORMATION, buf, sizeof buf, &need));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);  // no READ_CONTROL
    CloseHandle(h);
    h = OpenForSecurity("C:\\d");
    // Reading the SACL needs ACCESS_SYSTEM_SECURITY, which OpenForSecurity does not request.
    EXPECT_FALSE(GetKernelObjectSecurity(h, SACL_SECURITY_INFORMATION, buf, sizeof buf, &need));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    qx_test_fail("GetKernelObjectSecurity", 1, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_FALSE(GetKernelObjectSecurity(h, OWNER_SECURITY_INFORMATION, buf, sizeof buf, &need));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_TRUE(GetKernelObjectSecurity(h, OWNER_SECURITY_INFORMATION, buf, sizeof buf, &need));
    // Only what was asked for is there.
    PSID owner = NULL;
    PACL dacl = (PACL)buf;
    // present starts as TRUE, so the check below shows the call cleared it.
    BOOL present = TRUE, defaulted = FALSE;
    EXPECT_TRUE(GetSecurityDescriptorOwner(buf, &owner, &defaulted));
    EXPECT_NE(owner, nullptr);
    EXPECT_TRUE(GetSecurityDescriptorDacl(buf, &present, &dacl, &defaulted));
    EXPECT_FALSE(present);
    CloseHandle(h);
    // The handle was closed on the line above, so the call must now reject it.
    EXPECT_FALSE(GetKernelObjectSecurity(h, OWNER_SECURITY_INFORMATION, buf, sizeof buf, &need));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

    // The accessors read an absolute descriptor as well.
    AdminSd sec;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    EXPECT_TRUE(GetSecurityDescriptorControl(&sec.sd, &control, &revision));
    EXPECT_EQ(control, SE_DACL_PRESENT | SE_DACL_PROTECTED);
    EXPECT_TRUE(GetSecurityDescriptorOwner(&sec.sd, &owner, &defaulted));
    EXPECT_EQ(owner, sec.admins);
    EXPECT_TRUE(GetSecurityDescriptorDacl(&sec.sd, &present, &dacl, &defaulted));
    EXPECT_EQ(dacl, (PACL)sec.aclBuf);
    // The first byte, the revision, is 7 rather than SECURITY_DESCRIPTOR_REVISION, and the rest is
    // zero.
    BYTE bad[sizeof(SECURITY_DESCRIPTOR)] = {7};
    EXPECT_FALSE(GetSecurityDescriptorOwner(bad, &owner, &defaulted));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_UNKNOWN_REVISION);
}

}  // namespace
