// The stand-in's file services: dispositions, sharing, attributes, errors,
// path mapping and searches as Windows gives them.
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "standin/internal.h"
#include "support/machine.h"

// Adds nothing to MachineTest. Each TEST_F below gets a fresh instance of this fixture, so files
// made in one test do not carry over to another.
class StandInFiles : public MachineTest {};

// A drive letter becomes a lower-case folder under root_, and backslashes become slashes. A path
// with no drive stays a plain host path, outside root_.
TEST_F(StandInFiles, DrivePathsMapUnderTheMachineRoot) {
    EXPECT_EQ(Host("C:\\tmp\\x.txt"), root_ + "/c/tmp/x.txt");
    EXPECT_EQ(Host("d:/A/b"), root_ + "/d/A/b");
    EXPECT_EQ(Host("\\etc\\hostname"), "/etc/hostname");
    // The file has to exist before the mixed-case look-up below. That look-up resolves each
    // component against the names on disk, so "PROGRAM FILES" comes back spelled as "Program
    // Files".
    WriteFile("C:\\Program Files\\Common Files\\x.ini", "x");
    EXPECT_EQ(Host("c:\\PROGRAM FILES\\common files\\X.INI"), root_ + "/c/Program Files/Common Files/x.ini");
}

TEST_F(StandInFiles, Dispositions) {
    // A row runs one CreateFileA on C:\f.txt. exists says whether the file holds "old" beforehand.
    // content_after gives what the file must hold afterwards, and nullptr means the file must not
    // exist.
    struct Case {
        DWORD disposition;
        bool exists;
        bool ok;
        DWORD err;
        const char *content_after;
    } cases[] = {
        {CREATE_NEW, false, true, 0, ""},          {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_ALWAYS, true, true, 183, ""},      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, true, 0, "old"},     {OPEN_ALWAYS, true, true, 183, "old"},
        {OPEN_ALWAYS, false, true, 0, ""},         {TRUNCATE_EXISTING, true, true, 0, ""},
    };
    for (auto &c : cases) {
        // Packs the row into one traced number. For example, OPEN_EXISTING (3) with an existing
        // file shows as 31, and without one as 30.
        SCOPED_TRACE(c.disposition * 10 + c.exists);
        // Each row starts from no file. The unlink result is ignored because the file is often
        // already absent.
        unlink(Host("C:\\f.txt").c_str());
        if (c.exists) WriteFile("C:\\f.txt", "old");
        HANDLE h = CreateFileA("C:\\f.txt", GENERIC_READ | GENERIC_WRITE, 0, NULL, c.disposition, 0, NULL);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.ok);
        EXPECT_EQ(GetLastError(), c.err);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        // Contents are read only after the handle is closed. For example, TRUNCATE_EXISTING over
        // "old" must leave an empty file, and a failed OPEN_EXISTING must not create one.
        if (c.content_after) EXPECT_EQ(ReadFile("C:\\f.txt"), c.content_after);
        else EXPECT_FALSE(Exists("C:\\f.txt"));
    }
}

TEST_F(StandInFiles, OpenErrors) {
    MakeDir("C:\\dir");
    WriteFile("C:\\ro.txt", "r");
    chmod(Host("C:\\ro.txt").c_str(), 0444);
    struct Case {
        const char *path;
        DWORD access, disposition, err;
    } cases[] = {
        {"C:\\nosuch\\f.txt", GENERIC_WRITE, CREATE_NEW, ERROR_PATH_NOT_FOUND},
        {"C:\\dir", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"C:\\dir\\", GENERIC_WRITE, OPEN_ALWAYS, ERROR_ACCESS_DENIED},
        {"C:\\ro.txt", GENERIC_WRITE, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.path);
        // Every row must fail. A missing parent folder and an empty path give
        // ERROR_PATH_NOT_FOUND, not ERROR_FILE_NOT_FOUND. A folder opened without backup
        // semantics, with or without a trailing backslash, gives ERROR_ACCESS_DENIED.
        EXPECT_EQ(CreateFileA(c.path, c.access, 0, NULL, c.disposition, 0, NULL), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.err);
    }
}

TEST_F(StandInFiles, ShareModesBetweenHandles) {
    WriteFile("C:\\s.txt", "s");
    struct Case {
        // The second open succeeds only when both checks pass: its access must be allowed by
        // share1, and access1 must be allowed by share2. In the third row, a writer that shares
        // reading admits a reader that shares writing. The last row's share of 0 refuses everyone.
        DWORD access1, share1, access2, share2;
        bool second_ok;
    } cases[] = {
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
        {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
        {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ, false},
    };
    for (auto &c : cases) {
        // The same file is opened by each row. Both handles are closed at the end of a row, so no
        // hold leaks into the next row.
        HANDLE h1 = CreateFileA("C:\\s.txt", c.access1, c.share1, NULL, OPEN_EXISTING, 0, NULL);
        ASSERT_NE(h1, INVALID_HANDLE_VALUE);
        HANDLE h2 = CreateFileA("C:\\s.txt", c.access2, c.share2, NULL, OPEN_EXISTING, 0, NULL);
        EXPECT_EQ(h2 != INVALID_HANDLE_VALUE, c.second_ok);
        // Any refusal must be a sharing violation, not some other error.
        if (h2 == INVALID_HANDLE_VALUE) EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
        else CloseHandle(h2);
        CloseHandle(h1);
    }
}

// Write sharing holds between processes too: the log's creating writer keeps
// other processes' writers out until it closes.
// Write sharing holds between processes, also for handles that may only
// write or append (the log's openings): another program of the stand-in is
// refused while a handle forbids what it asks.
TEST_F(StandInFiles, WriteSharingAcrossProcesses) {
    // access, share and disposition describe this process's handle. otherAccess and otherShare are
    // passed as words to the helper program. expect is the helper's exit status: 0 when its own
    // open succeeds, the row's nonzero value when it is refused.
    struct Case {
        const char *what;
        DWORD access, share, disposition;
        const char *otherAccess, *otherShare;
        int expect;
    } cases[] = {
        {"write-only holder denies writers", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, "append", "rw", 32},
        {"new file, shared for reading only", GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, "append", "rw", 32},
        {"appender against one who denies writing", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
         OPEN_EXISTING, "write", "r", 32},
        {"reader denies writers", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, "append", "rw", 32},
        {"reader who shares writing", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, "append", "rw",
         0},
        {"two appenders", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, "append", "rw", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(Host("C:\\log.txt").c_str());
        if (c.disposition == OPEN_EXISTING) WriteFile("C:\\log.txt", "");
        HANDLE h = CreateFileA("C:\\log.txt", c.access, c.share, NULL, c.disposition, 0, NULL);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // Runs the helper as a separate process through the shell, with QOREX_WINROOT set to root_
        // so it sees the same drives. The single quotes keep the shell from touching the
        // backslashes and the root path.
        auto other = [&] {
            std::string cmd = "QOREX_WINROOT='" + root_ + "' " + QX_STAND_IN_HELPER + " open 'C:\\log.txt' " +
                              c.otherAccess + " " + c.otherShare;
            int status = system(cmd.c_str());
            // WEXITSTATUS takes the exit code out of the wait status that system() returns.
            return WEXITSTATUS(status);
        };
        EXPECT_EQ(other(), c.expect);
        CloseHandle(h);
        // Once the handle is closed, the same helper call must succeed. This shows that the
        // earlier refusal came from the held handle and not from the helper's own arguments.
        EXPECT_EQ(other(), 0);
    }
}

TEST_F(StandInFiles, ReadWriteSeek) {
    HANDLE h = CreateFileA("C:\\rw.bin", GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    // The :: qualifier names the global Win32 call taking a handle. The unqualified WriteFile and
    // ReadFile used elsewhere take a path and contents.
    ASSERT_TRUE(::WriteFile(h, "hello world", 11, &n, NULL));
    EXPECT_EQ(n, 11u);
    // The return value is the new position. From offset 6 of the 11 bytes, the next read returns
    // only the 5 remaining bytes, "world", although the buffer holds 16.
    EXPECT_EQ(SetFilePointer(h, 6, NULL, FILE_BEGIN), 6u);
    char buf[16] = {};
    ASSERT_TRUE(::ReadFile(h, buf, sizeof buf, &n, NULL));
    EXPECT_EQ(std::string(buf, n), "world");
    ASSERT_TRUE(::ReadFile(h, buf, sizeof buf, &n, NULL));
    EXPECT_EQ(n, 0u);  // end of file is a successful read of nothing
    // Seeking -20 from the end of an 11-byte file would land at -9. It fails with
    // INVALID_SET_FILE_POINTER and ERROR_NEGATIVE_SEEK.
    EXPECT_EQ(SetFilePointer(h, -20, NULL, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NEGATIVE_SEEK);
    CloseHandle(h);
    // The failed seek changed nothing: the file still holds the full 11 bytes.
    EXPECT_EQ(ReadFile("C:\\rw.bin"), "hello world");
    // Closing a handle that is already closed fails and sets ERROR_INVALID_HANDLE.
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST_F(StandInFiles, AttributesAndDeletion) {
    WriteFile("C:\\a.txt", "abc");
    MakeDir("C:\\d");
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExA("C:\\a.txt", GetFileExInfoStandard, &data));
    // A plain file reports FILE_ATTRIBUTE_NORMAL alone. Its size is 3, the length of "abc".
    EXPECT_EQ(data.dwFileAttributes, (DWORD)FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(data.nFileSizeLow, 3u);
    EXPECT_TRUE(Attributes("C:\\d") & FILE_ATTRIBUTE_DIRECTORY);
    ASSERT_TRUE(SetAttributes("C:\\a.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(Attributes("C:\\a.txt") & FILE_ATTRIBUTE_READONLY);
    // A read-only file cannot be removed (ERROR_ACCESS_DENIED) until the attribute is cleared.
    // Once it is removed, a second removal finds nothing (ERROR_FILE_NOT_FOUND).
    EXPECT_FALSE(RemoveEntry("C:\\a.txt"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    ASSERT_TRUE(SetAttributes("C:\\a.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(RemoveEntry("C:\\a.txt"));
    EXPECT_FALSE(RemoveEntry("C:\\a.txt"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    // Creating a folder that already exists gives ERROR_ALREADY_EXISTS. Creating one under a
    // missing parent gives ERROR_PATH_NOT_FOUND, because no intermediate folders are made.
    EXPECT_FALSE(CreateDirectoryA("C:\\d", NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryA("C:\\x\\y", NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
    // Once C:\d holds a file, removing it gives ERROR_DIR_NOT_EMPTY.
    WriteFile("C:\\d\\in.txt", "");
    EXPECT_FALSE(RemoveEntry("C:\\d"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIR_NOT_EMPTY);
}

TEST_F(StandInFiles, WildcardRules) {
    struct Case {
        const char *pattern, *name;
        bool match;
    } cases[] = {
        {"*.*", "noext", true},        {"*.*", ".", true},           {"*", "a.b", true},
        {"*.log", "A.LOG", true},      {"setup*02.log", "setup2026120802.log", true},
        {"setup*02.log", "setup2026120801.log", false},              {"?.txt", "ab.txt", false},
        {"?.txt", "a.txt", true},      {"name.*", "name", true},     {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false},
    };
    // On a mismatch the pattern and the name are printed, since the row itself is not traced.
    for (auto &c : cases) EXPECT_EQ(qx::wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST_F(StandInFiles, SearchListsDotEntriesAndMatchesWithoutCase) {
    WriteFile("C:\\d\\One.TXT", "");
    WriteFile("C:\\d\\two.txt", "");
    WIN32_FIND_DATAA fd;
    // The upper-case "D" reaches the folder created as "d", so folder look-up ignores case. The
    // listing includes "." and "..".
    HANDLE h = FindFirstFileA("C:\\D\\*.*", &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<std::string> names;
    // A do-while loop is needed because FindFirstFileA has already filled fd with the first entry.
    do names.push_back(fd.cFileName);
    while (FindNextFileA(h, &fd));
    // The loop ends when FindNextFileA fails with ERROR_NO_MORE_FILES, which marks the end of the
    // listing rather than an error.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
    FindClose(h);
    // The names are sorted because the listing order is not fixed. In byte order, upper-case
    // letters come first, giving ".", "..", "One.TXT", "two.txt".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "One.TXT", "two.txt"}));
    // A name with no wildcard, in another case, finds the file and returns its on-disk spelling.
    h = FindFirstFileA("C:\\d\\one.txt", &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(fd.cFileName, "One.TXT");
    FindClose(h);
    // A pattern that matches nothing in an existing folder gives ERROR_FILE_NOT_FOUND. A missing
    // folder gives ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(FindFirstFileA("C:\\d\\*.zip", &fd), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFileA("C:\\nosuch\\*.*", &fd), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
}

TEST_F(StandInFiles, ArmedFailuresCountSkipAndPath) {
    WriteFile("C:\\a.txt", "a");
    WriteFile("C:\\b.txt", "b");
    // Arms failures of GetFileAttributesExA for paths naming b.txt. As the calls below trace it,
    // with arguments 2 and 1, b.txt sees one pass, then two failures with ERROR_SHARING_VIOLATION,
    // then passes again.
    qx_test_fail("GetFileAttributesExA", 2, ERROR_SHARING_VIOLATION, 1, "b.txt");
    EXPECT_NE(Attributes("C:\\a.txt"), INVALID_FILE_ATTRIBUTES);  // another path: not counted
    EXPECT_NE(Attributes("C:\\b.txt"), INVALID_FILE_ATTRIBUTES);  // skipped
    EXPECT_EQ(Attributes("C:\\b.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    EXPECT_EQ(Attributes("C:\\b.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(Attributes("C:\\b.txt"), INVALID_FILE_ATTRIBUTES);
    // The call counter includes every call: the a.txt call, the passes and the armed failures,
    // five in all. So each Attributes call makes exactly one counted GetFileAttributesExA.
    EXPECT_EQ(qx_test_calls("GetFileAttributesExA"), 5);
}

TEST_F(StandInFiles, MakeSurePath) {
    // Every missing level of a\b\c is created. The trailing backslash ends the path and is not a
    // name of its own.
    ASSERT_TRUE(MakeSureDirectoryPathExists("C:\\a\\b\\c\\"));
    EXPECT_TRUE(Exists("C:\\a\\b\\c"));
}

// FILE_FLAG_OPEN_REPARSE_POINT opens the link itself: it shows as a reparse
// point, cannot be written through, and its target stays as it was.
TEST_F(StandInFiles, LinksOpenedAsTheLinkItself) {
    WriteFile("D:\\target.txt", "target");
    // A host symlink from the C: drive to a file on D:. The link crosses the mapped drive roots.
    ASSERT_EQ(symlink(Host("D:\\target.txt").c_str(), Host("C:\\link.txt").c_str()), 0);
    // FILE_APPEND_DATA asks for a kind of write access. The write below must still fail, because
    // the handle is on the link and not on its target.
    HANDLE h = CreateFileA("C:\\link.txt", FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, NULL,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILE_BASIC_INFO basic;
    ASSERT_TRUE(GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic));
    EXPECT_TRUE(basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    DWORD written = 0;
    EXPECT_FALSE(::WriteFile(h, "x", 1, &written, NULL));
    CloseHandle(h);
    // The target keeps its content after the refused write.
    EXPECT_EQ(ReadFile("D:\\target.txt"), "target");

    // Attributes set through a link do not reach its target.
    chmod(Host("D:\\target.txt").c_str(), 0444);
    // The call reports success, yet the target's host mode must still be 0444 afterwards.
    EXPECT_TRUE(SetAttributes("C:\\link.txt", FILE_ATTRIBUTE_NORMAL));
    struct stat st;
    ASSERT_EQ(stat(Host("D:\\target.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST_F(StandInFiles, HandleInformationCountsNames) {
    WriteFile("C:\\one.txt", "1");
    // A host hard link gives the file a second name. It is a real second name, not a symlink.
    ASSERT_EQ(link(Host("C:\\one.txt").c_str(), Host("C:\\two.txt").c_str()), 0);
    // FILE_READ_ATTRIBUTES is enough access for the information queries below.
    HANDLE h = CreateFileA("C:\\two.txt", FILE_READ_ATTRIBUTES, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILE_STANDARD_INFO standard;
    ASSERT_TRUE(GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard));
    // Opened through its second name, the file counts 2 names. Its end of file is 1, the length of
    // "1".
    EXPECT_EQ(standard.NumberOfLinks, 2u);
    EXPECT_EQ(standard.EndOfFile.QuadPart, 1);
    EXPECT_FALSE(standard.Directory);
    FILE_BASIC_INFO basic;
    ASSERT_TRUE(GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic));
    // A hard link is neither a folder nor a reparse point, so neither bit may be set.
    EXPECT_FALSE(basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    CloseHandle(h);
}

// Deleting through a handle: it needs DELETE access, a read-only file or a
// folder with something in it stays, and only the name the handle holds goes.
TEST_F(StandInFiles, DeletionThroughAHandle) {
    // One disposition record, asking for deletion, is reused by every row.
    FILE_DISPOSITION_INFO del;
    del.DeleteFile = TRUE;
    struct Case {
        const char *what;
        const char *path;
        DWORD access;
        bool ok;
        DWORD err;
    } cases[] = {
        {"a file", "C:\\d\\f.txt", DELETE, true, 0},
        {"without DELETE access", "C:\\d\\f.txt", FILE_READ_ATTRIBUTES, false, ERROR_ACCESS_DENIED},
        {"a read-only file", "C:\\d\\ro.txt", DELETE, false, ERROR_ACCESS_DENIED},
        {"a folder with a file", "C:\\d", DELETE, false, ERROR_DIR_NOT_EMPTY},
        {"an empty folder", "C:\\d\\empty", DELETE, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Everything is recreated at the top of each row, because an earlier row may have deleted
        // f.txt or empty.
        WriteFile("C:\\d\\f.txt", "f");
        WriteFile("C:\\d\\ro.txt", "r");
        chmod(Host("C:\\d\\ro.txt").c_str(), 0444);
        MakeDir("C:\\d\\empty");
        // Backup semantics let the folder rows open. Full sharing keeps share modes out of the
        // way, so only access rights, the read-only attribute and folder contents decide each
        // result.
        HANDLE h = CreateFileA(c.path, c.access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // The disposition call's own result is compared with ok. On failure, the error must match
        // the row.
        EXPECT_EQ(SetFileInformationByHandle(h, FileDispositionInfo, &del, sizeof del), c.ok);
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), c.err);
        }
        CloseHandle(h);
        // Existence is checked only after CloseHandle. The path is gone exactly when the
        // disposition call succeeded.
        EXPECT_EQ(Exists(c.path), !c.ok);
    }
    // Read-only is cleared through a handle opened for its attributes.
    HANDLE h = CreateFileA("C:\\d\\ro.txt", DELETE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0,
                           NULL);
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    // Order matters here. Clearing read-only first lets the disposition succeed on the same
    // handle. Set the other way round, it would fail as the read-only row above did.
    EXPECT_TRUE(SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic));
    EXPECT_TRUE(SetFileInformationByHandle(h, FileDispositionInfo, &del, sizeof del));
    CloseHandle(h);
    EXPECT_FALSE(Exists("C:\\d\\ro.txt"));
}

// A folder opens only with FILE_FLAG_BACKUP_SEMANTICS. Held without delete
// sharing, it cannot be removed, and its path keeps naming it for this
// process even when another renames it and puts something else in its place.
TEST_F(StandInFiles, HeldFolderKeepsItsPath) {
    WriteFile("C:\\w\\mine.txt", "mine");
    // Without FILE_FLAG_BACKUP_SEMANTICS, opening a folder fails with ERROR_ACCESS_DENIED.
    EXPECT_EQ(CreateFileA("C:\\w", FILE_READ_ATTRIBUTES, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    // This handle shares reading and writing but not deletion. That omission is what blocks
    // removal below.
    HANDLE h = CreateFileA("C:\\w", FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(RemoveEntry("C:\\w"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    // Even an open asking only for DELETE, and sharing everything, is refused. The held handle
    // does not share deletion.
    EXPECT_EQ(CreateFileA("C:\\w", DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);

    // The child uses plain host calls, so it sees no holds. It moves the folder away and puts a
    // new folder and file under the old name. _exit skips atexit handlers and stdio flushing
    // inherited from the test process.
    pid_t pid = fork();
    if (pid == 0) {  // someone else, without the stand-in's view
        rename(Host("C:\\w").c_str(), Host("C:\\moved").c_str());
        mkdir(Host("C:\\w").c_str(), 0777);
        FILE *f = fopen(Host("C:\\w\\mine.txt").c_str(), "w");
        if (f) fputs("theirs", f), fclose(f);
        _exit(0);
    }
    int status;
    // Waits so all of the child's changes are done before anything is checked.
    waitpid(pid, &status, 0);
    EXPECT_EQ(ReadFile("C:\\w\\mine.txt"), "theirs");  // the host's view (no holds)
    HANDLE f = CreateFileA("C:\\w\\mine.txt", GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    char buf[16] = {};
    DWORD got = 0;
    ::ReadFile(f, buf, sizeof buf, &got, NULL);
    EXPECT_EQ(std::string(buf, got), "mine");
    CloseHandle(f);
    // Closing h releases the hold on the folder.
    CloseHandle(h);
    // Let go, the path is the host's again.
    f = CreateFileA("C:\\w\\mine.txt", GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    ::ReadFile(f, buf, sizeof buf, &got, NULL);
    EXPECT_EQ(std::string(buf, got), "theirs");
    CloseHandle(f);
}

// A folder made with a security descriptor has its owner and access from the
// start; a new file in a folder that lets others not write lets them not write.
TEST_F(StandInFiles, SecurityAtCreationAndInheritance) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = NULL, users = NULL;
    // The builtin Administrators and Users groups, each made of two sub-authorities.
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                         0, &admins));
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 0, 0, 0, 0, 0,
                                         0, &users));
    // The ACL is built in a 128-byte stack buffer (32 DWORDs). InitializeAcl records that size,
    // and adding an entry fails if it would not fit.
    DWORD aclBuf[32];
    PACL acl = (PACL)aclBuf;
    ASSERT_TRUE(InitializeAcl(acl, sizeof aclBuf, ACL_REVISION));
    // Administrators get full access and Users get read and execute. Both entries carry the same
    // flags value 3, and the new file below is expected to follow the same rights.
    ASSERT_TRUE(AddAccessAllowedAceEx(acl, ACL_REVISION, 3, FILE_ALL_ACCESS, admins));
    ASSERT_TRUE(AddAccessAllowedAceEx(acl, ACL_REVISION, 3, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, users));
    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&sd, admins, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
    // The first argument to SetSecurityDescriptorControl is the mask and the second the value, so
    // this sets the SE_DACL_PROTECTED bit.
    ASSERT_TRUE(SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED));
    SECURITY_ATTRIBUTES sa = {sizeof sa, &sd, FALSE};
    // Clearing the umask keeps the host from removing mode bits, so the modes checked below come
    // from the descriptor alone. The old umask is restored right after the two creations.
    mode_t old = umask(0);
    ASSERT_TRUE(CreateDirectoryA("C:\\admin", &sa));
    HANDLE h = CreateFileA("C:\\admin\\new.txt", GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    umask(old);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    struct stat st;
    ASSERT_EQ(stat(Host("C:\\admin").c_str(), &st), 0);
    // As the expected modes show, the folder comes out 0775: owner and group get everything,
    // others read and enter. The file made inside it comes out 0664, so others still cannot write.
    EXPECT_EQ(st.st_mode & 0777, 0775u);
    // The owner check runs only as root. Only then can files be given to uid 0.
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 0u);
    }
    ASSERT_EQ(stat(Host("C:\\admin\\new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);

    // The same through a handle, on a folder open to everybody.
    MakeDir("C:\\open");
    // 0777 is set first, so the drop to 0775 can only come from the descriptor set below.
    chmod(Host("C:\\open").c_str(), 0777);
    // READ_CONTROL, WRITE_DAC and WRITE_OWNER are the rights needed to set the owner and DACL on
    // an open handle.
    h = CreateFileA("C:\\open", READ_CONTROL | WRITE_DAC | WRITE_OWNER, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetKernelObjectSecurity(h, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &sd));
    CloseHandle(h);
    ASSERT_EQ(stat(Host("C:\\open").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0775u);
    // Both SIDs came from AllocateAndInitializeSid and are released with FreeSid.
    FreeSid(admins);
    FreeSid(users);
}

// A name made by someone else a moment after a look-up listed the folder (in
// the same tick of the file system's clock) is seen by the next
// case-insensitive look-up: a second file differing in case only is refused.
TEST_F(StandInFiles, NameMadeMeanwhileBySomeoneElseIsSeen) {
    MakeDir("C:\\d");
    for (int i = 0; i < 50; i++) {
        SCOPED_TRACE(i);
        std::string mine = "C:\\d\\mine" + std::to_string(i) + ".txt";
        HANDLE h = CreateFileA(mine.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);  // lists the folder
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
        std::string theirs = "THEIRS" + std::to_string(i) + ".TXT";
        int fd = open((Host("C:\\d") + "/" + theirs).c_str(), O_CREAT | O_WRONLY, 0644);  // not through the stand-in
        ASSERT_GE(fd, 0);
        close(fd);
        std::string same = "C:\\d\\theirs" + std::to_string(i) + ".txt";
        // Lower-cased, "theirs" names the file just made outside. CREATE_NEW must see it and fail
        // with ERROR_FILE_EXISTS.
        EXPECT_EQ(CreateFileA(same.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_EXISTS);
    }
}

// MoveFileExA with no flags: the entry itself moves, nothing is ever replaced,
// and what a handle holds without delete sharing stays.
TEST_F(StandInFiles, MoveFileRenamesTheEntryItself) {
    struct Case {
        const char *what;
        const char *from, *to;
        // Besides 0 for a move, the error is ERROR_ALREADY_EXISTS for any existing target, even
        // another name of the same file or a dangling link. A missing source gives
        // ERROR_FILE_NOT_FOUND, and a missing folder on either side gives ERROR_PATH_NOT_FOUND.
        DWORD err;  // 0: moved
    } cases[] = {
        {"file", "C:\\d\\a.txt", "C:\\d\\b.txt", 0},
        {"file to another folder", "C:\\d\\a.txt", "C:\\e\\a.txt", 0},
        {"read-only file", "C:\\d\\ro.txt", "C:\\d\\ro2.txt", 0},
        {"folder", "C:\\d\\sub", "C:\\d\\sub2", 0},
        {"link to a file", "C:\\d\\link", "C:\\d\\link2", 0},
        {"dangling link", "C:\\d\\dangling", "C:\\d\\dangling2", 0},
        {"onto a file", "C:\\d\\a.txt", "C:\\d\\taken.txt", ERROR_ALREADY_EXISTS},
        {"onto a file in another case", "C:\\d\\a.txt", "C:\\d\\TAKEN.TXT", ERROR_ALREADY_EXISTS},
        {"onto another name of the same file", "C:\\d\\a.txt", "C:\\d\\hardlink.txt", ERROR_ALREADY_EXISTS},
        {"onto a folder", "C:\\d\\a.txt", "C:\\d\\sub", ERROR_ALREADY_EXISTS},
        {"onto a dangling link", "C:\\d\\a.txt", "C:\\d\\dangling", ERROR_ALREADY_EXISTS},
        {"missing", "C:\\d\\none.txt", "C:\\d\\x.txt", ERROR_FILE_NOT_FOUND},
        {"missing folder", "C:\\none\\a.txt", "C:\\d\\x.txt", ERROR_PATH_NOT_FOUND},
        {"into a missing folder", "C:\\d\\a.txt", "C:\\none\\a.txt", ERROR_PATH_NOT_FOUND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both folders are rebuilt from nothing on every row, so an earlier move cannot affect a
        // later one.
        std::filesystem::remove_all(Host("C:\\d"));
        std::filesystem::remove_all(Host("C:\\e"));
        WriteFile("C:\\d\\a.txt", "a");
        WriteFile("C:\\d\\target.txt", "target");
        WriteFile("C:\\d\\taken.txt", "taken");
        WriteFile("C:\\d\\ro.txt", "ro");
        chmod(Host("C:\\d\\ro.txt").c_str(), 0444);
        WriteFile("C:\\d\\sub\\inner.txt", "inner");
        MakeDir("C:\\e");
        // link points at target.txt, dangling points at a path that does not exist, and
        // hardlink.txt is a second name of a.txt.
        ASSERT_EQ(symlink(Host("C:\\d\\target.txt").c_str(), Host("C:\\d\\link").c_str()), 0);
        ASSERT_EQ(symlink("/nonexistent", Host("C:\\d\\dangling").c_str()), 0);
        ASSERT_EQ(link(Host("C:\\d\\a.txt").c_str(), Host("C:\\d\\hardlink.txt").c_str()), 0);
        struct stat before, after, target;
        // lstat does not follow links, so for a link row this records the link's own inode. had is
        // false for the rows whose source is missing.
        bool had = lstat(Host(c.from).c_str(), &before) == 0;
        // The error is cleared first. Success rows can then require a last error of exactly 0.
        SetLastError(0);
        EXPECT_EQ(MoveFileExA(c.from, c.to, 0), c.err == 0);
        EXPECT_EQ(GetLastError(), c.err);
        if (c.err == 0) {
            ASSERT_TRUE(had);
            EXPECT_NE(lstat(Host(c.from).c_str(), &after), 0);
            ASSERT_EQ(lstat(Host(c.to).c_str(), &after), 0);
            // The same inode under the new name, with the old name gone, shows that the entry was
            // renamed rather than copied.
            EXPECT_EQ(after.st_ino, before.st_ino);  // the entry itself, a link as the link
        } else if (had) {
            EXPECT_EQ(lstat(Host(c.from).c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
        // Moving a link never moves its target. The file "taken.txt" keeps its content in every
        // row, so nothing is ever replaced.
        ASSERT_EQ(lstat(Host("C:\\d\\target.txt").c_str(), &target), 0) << "a link's target never moves";
        EXPECT_EQ(ReadFile("C:\\d\\taken.txt"), "taken");
    }
}

TEST_F(StandInFiles, MoveFileChangesTheCaseOfAName) {
    WriteFile("C:\\d\\setup.log", "log");
    EXPECT_TRUE(MoveFileExA("C:\\d\\setup.log", "C:\\d\\Setup.LOG", 0));
    // The folder holds only this one entry, so the first entry the iterator yields is the renamed
    // file.
    EXPECT_EQ(std::filesystem::directory_iterator(Host("C:\\d"))->path().filename(), "Setup.LOG");
    // Moving a name onto itself succeeds and leaves the content untouched.
    EXPECT_TRUE(MoveFileExA("C:\\d\\Setup.LOG", "C:\\d\\Setup.LOG", 0));  // its own name: nothing to do
    EXPECT_EQ(ReadFile("C:\\d\\Setup.LOG"), "log");
}

TEST_F(StandInFiles, MoveFileRefusesWhatAHandleHoldsWithoutDeleteSharing) {
    WriteFile("C:\\d\\f.txt", "f");
    MakeDir("C:\\d\\held");
    struct Case {
        const char *path;
        DWORD access, share, flags;
        bool moves;
    } cases[] = {
        {"C:\\d\\f.txt", GENERIC_READ, FILE_SHARE_READ, 0, false},
        {"C:\\d\\f.txt", FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, false},
        {"C:\\d\\f.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, 0, true},
        {"C:\\d\\held", FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_BACKUP_SEMANTICS, false},
        {"C:\\d\\held", FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
         FILE_FLAG_BACKUP_SEMANTICS, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " share " + std::to_string(c.share));
        HANDLE h = CreateFileA(c.path, c.access, c.share, NULL, OPEN_EXISTING, c.flags, NULL);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // The new name is the original path with ".moved" appended.
        std::string moved = std::string(c.path) + ".moved";
        EXPECT_EQ(MoveFileExA(c.path, moved.c_str(), 0), c.moves);
        if (!c.moves) {
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
        }
        CloseHandle(h);
        // Each row puts the entry back under its original name, so the next row finds it there.
        if (c.moves) {
            ASSERT_TRUE(MoveFileExA(moved.c_str(), c.path, 0));
        } else {
            // Free again once the handle is closed.
            ASSERT_TRUE(MoveFileExA(c.path, moved.c_str(), 0));
            ASSERT_TRUE(MoveFileExA(moved.c_str(), c.path, 0));
        }
    }
    // MOVEFILE_REPLACE_EXISTING is refused with ERROR_INVALID_PARAMETER, and the file stays.
    EXPECT_FALSE(MoveFileExA("C:\\d\\f.txt", "C:\\d\\g.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);  // only the flags 0
    // Arms one failure of the next MoveFileExA with ERROR_ACCESS_DENIED. The move is refused, and
    // f.txt must still exist.
    qx_test_fail("MoveFileExA", 1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(MoveFileExA("C:\\d\\f.txt", "C:\\d\\g.txt", 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Exists("C:\\d\\f.txt"));
}

// A FIFO, a socket or a device node holds no data of its own: it opens at once
// (no writer or reader needed), shows the device attribute, and refuses reads
// and writes; it can be deleted like a file.
TEST_F(StandInFiles, FifosSocketsAndDevicesOpenAtOnceWithoutData) {
    MakeDir("C:\\tmp");
    ASSERT_EQ(mkfifo(Host("C:\\tmp\\pipe").c_str(), 0666), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string sockPath = Host("C:\\tmp\\sock");
    // The path is checked to fit sun_path, with room for the terminating zero, before strcpy
    // copies it.
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    strcpy(addr.sun_path, sockPath.c_str());
    // Binding a Unix socket to a path creates the socket file at that path.
    ASSERT_EQ(bind(sock, (struct sockaddr *)&addr, sizeof addr), 0);
    ASSERT_EQ(symlink(Host("C:\\tmp\\pipe").c_str(), Host("C:\\tmp\\pipelink").c_str()), 0);
    // Four paths, four access masks and two dispositions make 32 opens. "\dev\null" has no drive,
    // so it maps to the host's /dev/null.
    for (const char *path : {"C:\\tmp\\pipe", "C:\\tmp\\sock", "C:\\tmp\\pipelink", "\\dev\\null"}) {
        for (DWORD access : {(DWORD)GENERIC_READ, (DWORD)GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE,
                             (DWORD)FILE_READ_ATTRIBUTES}) {
            for (DWORD disposition : {(DWORD)OPEN_EXISTING, (DWORD)OPEN_ALWAYS}) {
                SCOPED_TRACE(std::string(path) + " access " + std::to_string(access) + " disposition " +
                             std::to_string(disposition));
                HANDLE h = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, disposition, 0, NULL);
                ASSERT_NE(h, INVALID_HANDLE_VALUE);
                char buf[4] = "abc";
                // n starts at 99 so the check below can see that a refused read sets it to 0.
                DWORD n = 99;
                EXPECT_FALSE(::ReadFile(h, buf, sizeof buf, &n, NULL));
                EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
                EXPECT_EQ(n, 0u);
                EXPECT_FALSE(::WriteFile(h, buf, sizeof buf, &n, NULL));
                EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
                FILE_BASIC_INFO basic;
                ASSERT_TRUE(GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic));
                EXPECT_TRUE(basic.FileAttributes & FILE_ATTRIBUTE_DEVICE);
                // A device shows FILE_ATTRIBUTE_DEVICE and never FILE_ATTRIBUTE_NORMAL, whichever
                // way it was opened.
                EXPECT_FALSE(basic.FileAttributes & FILE_ATTRIBUTE_NORMAL);
                CloseHandle(h);
            }
        }
        // A look-up by path must report the same device attributes as the open handles did.
        DWORD attr = Attributes(path);
        EXPECT_NE(attr, INVALID_FILE_ATTRIBUTES) << path;
        EXPECT_TRUE(attr & FILE_ATTRIBUTE_DEVICE) << path;
        EXPECT_FALSE(attr & FILE_ATTRIBUTE_NORMAL) << path;
        // Being made anew, it is simply a name that exists.
        EXPECT_EQ(CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL), INVALID_HANDLE_VALUE) << path;
        // CREATE_NEW on any of these names fails with ERROR_FILE_EXISTS, as it would for an
        // ordinary file.
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_EXISTS) << path;
    }
    WIN32_FIND_DATAA fd;
    // "p*" matches pipe and pipelink but not sock.
    HANDLE find = FindFirstFileA("C:\\tmp\\p*", &fd);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    int seen = 0;
    do {
        SCOPED_TRACE(fd.cFileName);
        EXPECT_TRUE(fd.dwFileAttributes & FILE_ATTRIBUTE_DEVICE);
        // Each matching entry shows the device attribute and a size of 0.
        EXPECT_EQ(fd.nFileSizeLow, 0u);
        seen++;
    } while (FindNextFileA(find, &fd));
    FindClose(find);
    EXPECT_EQ(seen, 2);  // pipe and pipelink

    // Nothing that reads a file waits on one either.
    EXPECT_EQ(GetFileVersionInfoSizeA("C:\\tmp\\pipe", nullptr), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_EXE_FORMAT);
    // qx_fopen returns nullptr for both reading and writing, rather than opening the FIFO.
    EXPECT_EQ(qx_fopen("C:\\tmp\\pipe", "rb"), nullptr);
    EXPECT_EQ(qx_fopen("C:\\tmp\\pipe", "wb"), nullptr);
    char value[16];
    // The profile read falls back to the default. It returns 4, the length of "dflt" without its
    // terminating zero.
    EXPECT_EQ(GetPrivateProfileStringA("s", "k", "dflt", value, sizeof value, "C:\\tmp\\pipe"), 4u);

    // Deleted as a file is: the entry itself goes.
    HANDLE h = CreateFileA("C:\\tmp\\pipe", DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The single initializer sets DeleteFile to a nonzero value.
    FILE_DISPOSITION_INFO del = {1};
    EXPECT_TRUE(SetFileInformationByHandle(h, FileDispositionInfo, &del, sizeof del));
    CloseHandle(h);
    struct stat st;
    // lstat must fail: the FIFO entry itself is gone, not something it leads to.
    EXPECT_NE(lstat(Host("C:\\tmp\\pipe").c_str(), &st), 0);
    // The socket descriptor is closed. Its file in C:\tmp is left in place.
    close(sock);
}

// A folder with a handle open inside it, or a process working in it, cannot
// be renamed (5), as on Windows; a handle on something beside it does not count.
TEST_F(StandInFiles, FolderWithAHandleOpenInsideIsNotRenamed) {
    WriteFile("C:\\d\\sub\\f.txt", "x");
    WriteFile("C:\\d2.txt", "beside");
    // d2.txt begins with the same characters as d. A handle on it must not count as being inside
    // d.
    HANDLE hBeside = CreateFileA("C:\\d2.txt", GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(hBeside, INVALID_HANDLE_VALUE);
    // This handle shares everything, so the refusal below comes from where it is, not from its
    // share mode.
    HANDLE h = CreateFileA("C:\\d\\sub\\f.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(MoveFileExA("C:\\d", "C:\\e", 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    CloseHandle(h);
    // The working directory is saved first, then restored after this process has worked inside
    // C:\d\sub.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(Host("C:\\d\\sub").c_str()), 0);
    EXPECT_FALSE(MoveFileExA("C:\\d", "C:\\e", 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    ASSERT_EQ(chdir(cwd), 0);
    // Nothing is held inside d any more, so the move succeeds, although hBeside is still open.
    EXPECT_TRUE(MoveFileExA("C:\\d", "C:\\e", 0));
    CloseHandle(hBeside);
}

// Someone else's folder whose mode gives nobody anything stands for a list
// with no entry: reading it (READ_CONTROL) is refused even to root, deleting
// or renaming it (what its parent grants) is not.
TEST_F(StandInFiles, ListWithNoEntryDeniesReadingIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
    MakeDir("C:\\d");
    // The folder is given to uid and gid 65534, and mode 0 gives nobody any access.
    ASSERT_EQ(chown(Host("C:\\d").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(Host("C:\\d").c_str(), 0), 0);
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    // Both READ_CONTROL and GENERIC_READ are refused with ERROR_ACCESS_DENIED.
    for (DWORD access : {(DWORD)READ_CONTROL, (DWORD)GENERIC_READ}) {
        HANDLE h = CreateFileA("C:\\d", access, FILE_SHARE_READ, NULL, OPEN_EXISTING, flags, NULL);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << access;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    }
    // DELETE with SYNCHRONIZE opens. The rename below succeeds, because it depends on what the
    // parent grants.
    HANDLE h = CreateFileA("C:\\d", DELETE | SYNCHRONIZE, FILE_SHARE_READ, NULL, OPEN_EXISTING, flags, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_TRUE(MoveFileExA("C:\\d", "C:\\e", 0));
}

// A file deleted while another descriptor has it open keeps its name until
// that one closes, as on Windows: the name cannot be opened or made anew
// (5), a search lists it, its folder cannot be removed (145). POSIX semantics
// remove the name at once, while the holder goes on reading.
TEST_F(StandInFiles, DeletedFileHeldOpenKeepsItsNameUntilItsLastHolderCloses) {
    const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // Opens the path for DELETE with full sharing and sets the given disposition class. The set
    // call's error is saved across CloseHandle and restored, so the caller sees that error and not
    // the close's. A failed open returns false.
    auto mark = [&](const char *path, FILE_INFO_BY_HANDLE_CLASS cls, DWORD flags) {
        HANDLE h = CreateFileA(path, DELETE, kShareAll, NULL, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
        if (h == INVALID_HANDLE_VALUE) return false;
        FILE_DISPOSITION_INFO del = {TRUE};
        FILE_DISPOSITION_INFO_EX ex = {flags};
        bool ok = cls == FileDispositionInfo ? SetFileInformationByHandle(h, cls, &del, sizeof del)
                                             : SetFileInformationByHandle(h, cls, &ex, sizeof ex);
        DWORD err = GetLastError();
        CloseHandle(h);
        SetLastError(err);
        return ok;
    };
    // Tries CREATE_NEW on C:\d\f.txt. The error is read before any CloseHandle can replace it.
    auto create_new = [&](DWORD *err) {
        HANDLE h = CreateFileA("C:\\d\\f.txt", GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
        *err = GetLastError();
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        return h != INVALID_HANDLE_VALUE;
    };
    const DWORD kPlain = FILE_DISPOSITION_FLAG_DELETE;
    for (DWORD flags : {(DWORD)0, kPlain}) {  // FileDispositionInfo, then ...Ex without POSIX semantics
        SCOPED_TRACE(flags);
        WriteFile("C:\\d\\f.txt", "old");
        int holder = open(Host("C:\\d\\f.txt").c_str(), O_RDONLY);
        ASSERT_GE(holder, 0);
        // Marking succeeds while holder is open. The mark's own handle closes inside the helper,
        // so only holder keeps the name.
        ASSERT_TRUE(mark("C:\\d\\f.txt", flags ? FileDispositionInfoEx : FileDispositionInfo, flags));
        DWORD err = 0;
        EXPECT_FALSE(create_new(&err));
        EXPECT_EQ(err, (DWORD)ERROR_ACCESS_DENIED);
        WIN32_FILE_ATTRIBUTE_DATA data;
        // While holder is open, attributes, moves and CREATE_NEW are refused with
        // ERROR_ACCESS_DENIED. A search still lists f.txt, and the folder cannot be deleted
        // (ERROR_DIR_NOT_EMPTY).
        EXPECT_FALSE(GetFileAttributesExA("C:\\d\\f.txt", GetFileExInfoStandard, &data));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
        EXPECT_FALSE(MoveFileExA("C:\\d\\f.txt", "C:\\d\\g.txt", 0));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
        WIN32_FIND_DATAA fd;
        HANDLE hFind = FindFirstFileA("C:\\d\\*.txt", &fd);
        ASSERT_NE(hFind, INVALID_HANDLE_VALUE);
        EXPECT_STREQ(fd.cFileName, "f.txt");
        FindClose(hFind);
        EXPECT_FALSE(mark("C:\\d", FileDispositionInfo, 0));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIR_NOT_EMPTY);
        close(holder);
        // The last holder has gone: so has the name.
        EXPECT_TRUE(create_new(&err));
        ASSERT_TRUE(mark("C:\\d\\f.txt", FileDispositionInfo, 0));
    }
    WriteFile("C:\\d\\f.txt", "old");
    int holder = open(Host("C:\\d\\f.txt").c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    // With POSIX semantics the name goes at once. CREATE_NEW succeeds while holder still reads
    // "old" from offset 0 of the deleted file.
    ASSERT_TRUE(mark("C:\\d\\f.txt", FileDispositionInfoEx, kPlain | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS));
    DWORD err = 0;
    EXPECT_TRUE(create_new(&err));
    char buf[4] = {};
    EXPECT_EQ(pread(holder, buf, 3, 0), 3);
    EXPECT_STREQ(buf, "old");
    close(holder);
    // A flag the stand-in does not model is refused; read-only goes with
    // IGNORE_READONLY_ATTRIBUTE only.
    EXPECT_FALSE(mark("C:\\d\\f.txt", FileDispositionInfoEx, kPlain | 0x4));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    // Once the host mode is read-only, POSIX semantics alone get ERROR_ACCESS_DENIED. Adding
    // FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE deletes the file.
    chmod(Host("C:\\d\\f.txt").c_str(), 0444);
    EXPECT_FALSE(mark("C:\\d\\f.txt", FileDispositionInfoEx, kPlain | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_TRUE(mark("C:\\d\\f.txt", FileDispositionInfoEx,
                     kPlain | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS | FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE));
    EXPECT_FALSE(Exists("C:\\d\\f.txt"));
    // C:\d is now empty, so the plain disposition deletes the folder.
    EXPECT_TRUE(mark("C:\\d", FileDispositionInfo, 0));
}
