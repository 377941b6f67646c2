// Payload container: format, reader and writer, every error code.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "pack/container.h"
#include "support/machine.h"

namespace {

// Negates each byte modulo 256, the transform the container stores names and data in. For example
// 0x41 becomes 0xBF, while 0x00 and 0x80 map to themselves. Applying it twice gives the input
// back, so the same helper both encodes expected bytes and mirrors decoding.
std::string Negated(std::string s) {
    for (char &c : s) c = (char)(unsigned char)(0u - (unsigned char)c);
    return s;
}

// Encodes v as four little-endian bytes, low byte first. For example 0x01020304 becomes
// "\x04\x03\x02\x01", the byte order the container uses for its two length fields.
std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[i] = (char)(v >> (8 * i));
    return s;
}

// One stored entry; dataLen overrides the recorded data length.
std::string Entry(const std::string &name, const std::string &data, long long dataLen = -1) {
    // Builds one entry: name length, data length, then the negated name and the negated data.
    // Entry("A.txt", "AB") is 4 + 4 + 5 + 2 = 15 bytes. A dataLen of zero or more replaces only
    // the recorded data length, so tests can make a length disagree with the bytes that follow.
    return Le32((uint32_t)name.size()) + Le32(dataLen < 0 ? (uint32_t)data.size() : (uint32_t)dataLen) +
           Negated(name) + Negated(data);
}

// The stored marker is the negated QX_MARKER. The log and offset cases show it is 17 bytes long:
// dwCurTotalLen starts at 17, and an offset of 17 on a marker-only host is already past the end.
const std::string kMarker = Negated(QX_MARKER);

}  // namespace

// Fixture on MachineTest. Paths such as C:\out are mapped to host directories through Host().
// SetUp creates the destination folder because unpacking into a missing folder fails with 158.
class ContainerTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        MakeDir("C:\\out");
    }
    // Writes the host file C:\in\host.bin and unpacks it into C:\out.
    BOOL Unpack(const std::string &host, DWORD *pdwErr, DWORD dwOffset = 0) {
        WriteFile("C:\\in\\host.bin", host);
        return utl_FileUnpack("C:\\in", "host.bin", "C:\\out", pdwErr, dwOffset);
    }
    // Expects the unpack to fail and returns only its error code. dwErr starts at 0, so a call
    // that never sets it shows up as code 0.
    DWORD UnpackError(const std::string &host, DWORD dwOffset = 0) {
        DWORD dwErr = 0;
        EXPECT_FALSE(Unpack(host, &dwErr, dwOffset));
        return dwErr;
    }
    // The reader's log file. The writer also appends a line to it, as the pack layout test shows.
    // Tests that check log.back() delete it before each case so the last line belongs to that
    // case.
    std::vector<std::string> UnpackLog() { return LogTexts(std::string("stp_UtlFile") + kStamp + ".log"); }
    std::vector<std::string> OutFiles() {
        std::vector<std::string> names;
        // Lists C:\out sorted by name, so comparisons do not depend on the order of directory
        // iteration.
        for (auto &e : std::filesystem::directory_iterator(Host("C:\\out"))) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(ContainerTest, NegationExamples) {
    BYTE b[] = {0x41, 0x00, 0x80, 0xFF, 0x01};
    // Every byte of the five is transformed, so the count returned equals the length.
    EXPECT_EQ(utl_NegateBuffer(b, 5), 5u);
    EXPECT_EQ(std::vector<BYTE>(b, b + 5), (std::vector<BYTE>{0xBF, 0x00, 0x80, 0x01, 0xFF}));
}

TEST_F(ContainerTest, PackThenUnpackIsByteIdentical) {
    // Covers empty data, a one-byte file, a full block and a name with a blank. The two empty
    // files show that zero-length entries survive the round trip.
    std::vector<std::pair<std::string, std::string>> files = {
        {"empty.bin", ""}, {"one", "x"}, {"block.bin", std::string(4096, '\xAB')}, {"Setup Data.dat", ""}};
    std::string big;
    // Bytes cycle through (i * 7 + 3) mod 256, so the large file holds varied values rather than
    // one repeated byte.
    for (int i = 0; i < 10000; i++) big += (char)(i * 7 + 3);
    files.push_back({"big.exe", big});
    MakeDir("C:\\pk");
    // The first pack creates the container and every later one appends to it. Passing TRUE before
    // the container exists fails with 153.
    BOOL bAdd = FALSE;
    for (auto &f : files) {
        WriteFile("C:\\src\\" + f.first, f.second);
        DWORD dwErr = 0;
        ASSERT_TRUE(utl_FilePack("C:\\src", f.first.c_str(), "C:\\pk", "payload.bin", &dwErr, bAdd)) << dwErr;
        bAdd = TRUE;
    }
    DWORD dwErr = 0;
    ASSERT_TRUE(utl_FileUnpack("C:\\pk", "payload.bin", "C:\\out", &dwErr, 0)) << dwErr;
    // The count must match exactly. The writer adds no end entry, and the reader stops cleanly
    // when the last entry ends at end of file.
    ASSERT_EQ(OutFiles().size(), files.size());
    for (auto &f : files) EXPECT_EQ(ReadFile("C:\\out\\" + f.first), f.second) << f.first;
}

TEST_F(ContainerTest, WriterStoresTheExactLayoutAndLogs) {
    WriteFile("C:\\src\\A.txt", "AB");
    MakeDir("C:\\pk");
    DWORD dwErr = 0;
    ASSERT_TRUE(utl_FilePack("C:\\src", "A.txt", "C:\\pk", "c.bin", &dwErr, FALSE));
    // The writer's output is exactly the marker followed by one entry, with no end entry and no
    // padding.
    EXPECT_EQ(ReadFile("C:\\pk\\c.bin"), kMarker + Entry("A.txt", "AB"));
    // dwLenSrcFile = 5 is the name length of "A.txt" and dwSizeLow = 2 is its data length. These
    // are the two fields written before the name and the data.
    EXPECT_EQ(LogTexts(std::string("stp_UtlPack") + kStamp + ".log"),
              (std::vector<std::string>{"utl_FilePack: pszSrcPath = C:\\src pszSrcFile = A.txt pszDstPath = C:\\pk "
                                        "pszDstFile = c.bin",
                                        "utl_FilePack: C:\\src\\A.txt dwSizeHigh = 0 dwSizeLow = 2",
                                        "utl_FilePack: C:\\src\\A.txt !bAdd.",
                                        "utl_FilePack: C:\\src\\A.txt dwLenSrcFile = 5 sizeof(DWORD) = 4",
                                        "utl_FilePack: C:\\src\\A.txt dwSizeLow = 2 sizeof(DWORD) = 4"}));
    EXPECT_EQ(UnpackLog(),
              std::vector<std::string>{"utl_FilePack: szSrcAbsFile = C:\\src\\A.txt szDstAbsFile = C:\\pk\\c.bin"});
    // Create again: the old container goes first.
    ASSERT_TRUE(utl_FilePack("C:\\src", "A.txt", "C:\\pk", "c.bin", &dwErr, FALSE));
    // Identical bytes after a second create with bAdd FALSE show the old container was removed,
    // not appended to.
    EXPECT_EQ(ReadFile("C:\\pk\\c.bin"), kMarker + Entry("A.txt", "AB"));
}

TEST_F(ContainerTest, ReaderLogsEveryStep) {
    DWORD dwErr = 0;
    // The size of 51 traces as 17 for the marker, plus 8 + 5 + 2 = 15 for a.txt (running total
    // 32), plus 8 + 11 = 19 for the end entry (running total 51). The end entry's path is logged,
    // but no file is created for it.
    ASSERT_TRUE(Unpack(kMarker + Entry("a.txt", "hi") + Entry(QX_END_NAME, ""), &dwErr));
    EXPECT_EQ(UnpackLog(), (std::vector<std::string>{
                               "utl_FileUnpack: pszSrcPath = C:\\in pszSrcFile = host.bin pszDstPath = C:\\out",
                               "utl_FileUnpack: szSrcAbsFile = C:\\in\\host.bin",
                               "utl_FileUnpack: dwSizeHigh = 0 dwSizeLow = 51",
                               "utl_FileUnpack: dwSizeLow = dwSizeLow - dwOffset= 51",
                               "utl_FileUnpack: dwCurTotalLen = 17",
                               "utl_FileUnpack: unpack time = 1",
                               "utl_FileUnpack: dwBufDataLen = 4 dwCurFileNameLen = 5 sizeof(DWORD) = 4",
                               "utl_FileUnpack: dwCurTotalLen = 32",
                               "utl_FileUnpack: szDstAbsFile = C:\\out\\a.txt",
                               "utl_FileUnpack: unpack time = 2",
                               "utl_FileUnpack: dwBufDataLen = 4 dwCurFileNameLen = 11 sizeof(DWORD) = 4",
                               "utl_FileUnpack: dwCurTotalLen = 51",
                               "utl_FileUnpack: szDstAbsFile = C:\\out\\^Qorex_end^",
                               "utl_FileUnpack: The file is end.",
                           }));
    // Only a.txt is present, confirming the end entry's name never becomes a file.
    EXPECT_EQ(OutFiles(), std::vector<std::string>{"a.txt"});
}

TEST_F(ContainerTest, ContainerAtAnOffset) {
    // The 1000 leading zero bytes stand before the marker. An offset of 1000 makes the reader
    // start at the marker, and it logs the remaining size as the size minus the offset.
    std::string host = std::string(1000, '\0') + kMarker + Entry("x.bin", "data");
    DWORD dwErr = 0;
    ASSERT_TRUE(Unpack(host, &dwErr, 1000));
    EXPECT_EQ(ReadFile("C:\\out\\x.bin"), "data");
}

// Shapes of container that succeed.
TEST_F(ContainerTest, AcceptedShapes) {
    // Each case pairs a container with the exact set of files it must leave in C:\out.
    struct Case {
        const char *what;
        std::string container;
        std::vector<std::string> files;
    } cases[] = {
        {"marker only", kMarker, {}},
        {"last entry ends at end of file", kMarker + Entry("a", "1") + Entry("b", "22"), {"a", "b"}},
        {"anything after the end entry", kMarker + Entry("a", "1") + Entry(QX_END_NAME, "zz") + "zz\x01\x02garbage",
         {"a"}},
        {"empty data", kMarker + Entry("zero.bin", ""), {"zero.bin"}},
        {"64-byte name", kMarker + Entry(std::string(64, 'n'), "d"), {std::string(64, 'n')}},
        {"harmless dots", kMarker + Entry("..name", "d") + Entry("a..b", "d"), {"..name", "a..b"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // C:\out is emptied per case so files from an earlier case cannot satisfy a later one.
        std::filesystem::remove_all(Host("C:\\out"));
        MakeDir("C:\\out");
        DWORD dwErr = 0;
        EXPECT_TRUE(Unpack(c.container, &dwErr)) << dwErr;
        // A successful unpack leaves the error code at 0.
        EXPECT_EQ(dwErr, 0u);
        std::vector<std::string> want = c.files;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(OutFiles(), want);
    }
}

TEST_F(ContainerTest, EntryIntoExistingSubFolder) {
    MakeDir("C:\\out\\sub");
    DWORD dwErr = 0;
    // Both separators reach the existing sub-folder. When the folder is missing, creation fails
    // with 165, as a refused case shows.
    ASSERT_TRUE(Unpack(kMarker + Entry("sub\\f.txt", "in sub") + Entry("sub/g.txt", "slash"), &dwErr));
    EXPECT_EQ(ReadFile("C:\\out\\sub\\f.txt"), "in sub");
    EXPECT_EQ(ReadFile("C:\\out\\sub\\g.txt"), "slash");
}

// Malformed containers: the code, and the last line logged.
TEST_F(ContainerTest, RefusedShapes) {
    // A well-formed container of one entry. The trailing-byte cases append to it.
    std::string one = kMarker + Entry("a", "1");
    struct Case {
        const char *what;
        std::string container;
        DWORD err;
    } cases[] = {
        {"shorter than the marker", kMarker.substr(0, 16), 159},
        {"wrong marker", Negated("^-=Qorex=-^ TolV ") + Entry("a", "1"), 160},
        {"1 trailing byte", one + "\x01", 161},
        {"3 trailing bytes", one + "abc", 161},
        {"name of 65 bytes", kMarker + Entry(std::string(65, 'n'), "d"), 161},
        {"5 trailing bytes", one + std::string("\x01\0\0\0\x01", 5), 162},
        {"7 trailing bytes", one + std::string(7, '\0'), 162},
        {"data past the end", kMarker + Entry("a", "12", 3), 163},
        {"end entry data past the end", kMarker + Entry(QX_END_NAME, "", 1), 163},
        {"data length wraps the total", kMarker + Entry("a", "12", 0xFFFFFFF0u), 163},
        {"folder that does not exist", kMarker + Entry("nosuch\\f", "d"), 165},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Deleting the log first makes log.back() the line this case wrote.
        std::filesystem::remove(Host("c:\\QorexLog\\stp_UtlFile" + std::string(kStamp) + ".log"));
        EXPECT_EQ(UnpackError(c.container), c.err);
        auto log = UnpackLog();
        ASSERT_FALSE(log.empty());
        // Every refusal ends the log with the code in this exact form.
        EXPECT_EQ(log.back(), "utl_FileUnpack:Err: " + std::to_string(c.err) + ".");
    }
}

TEST_F(ContainerTest, FailureKeepsFilesAlreadyUnpacked) {
    // Entries are written as they are read, so a.txt is complete before b's length is found to run
    // past the end, and it stays.
    EXPECT_EQ(UnpackError(kMarker + Entry("a", "1") + Entry("b", "2", 5)), 163u);
    EXPECT_EQ(ReadFile("C:\\out\\a"), "1");
}

// Names that would write outside the destination folder are refused before
// anything is opened.
TEST_F(ContainerTest, UnsafeNamesAreRefused) {
    MakeDir("C:\\out\\sub");
    // Covers parent steps with either separator, rooted names, drive prefixes, a dot-and-blank
    // parent, and a stream suffix. Each must fail with 161.
    for (const char *name : {"..\\evil.txt", "../evil.txt", "sub\\..\\..\\evil.txt", "\\evil.txt", "/evil.txt",
                             "C:evil.txt", "c:\\evil.txt", ".. \\evil.txt", "...\\evil.txt", "sub/../../evil.txt",
                             "a.txt:stream"}) {
        SCOPED_TRACE(name);
        std::filesystem::remove(Host("c:\\QorexLog\\stp_UtlFile" + std::string(kStamp) + ".log"));
        EXPECT_EQ(UnpackError(kMarker + Entry(name, "evil")), 161u);
        EXPECT_EQ(UnpackLog().back(), "utl_FileUnpack:Err: 161.");
        // Nothing may appear above the destination folder.
        EXPECT_FALSE(Exists("C:\\evil.txt"));
        // The stream name must not create its base file a.txt either.
        EXPECT_FALSE(Exists("C:\\out\\a.txt"));
    }
    // The traversal through sub must not leave anything inside sub.
    EXPECT_TRUE(std::filesystem::is_empty(Host("C:\\out\\sub")));
}

// A name that is empty, or whose last component is made only of dots and
// blanks, stands for the destination folder (or a sub-folder) itself: refused
// as unsafe, and the folder stays as it was. The empty name keeps the code
// the launcher always gave it, 165 (no file can be created under it).
TEST_F(ContainerTest, NamesOfTheFolderItselfAreRefused) {
    MakeDir("C:\\out\\sub");
    WriteFile("C:\\out\\sub\\keep.txt", "kept");
    for (const char *name : {"", ".", " ", ". ", " .", "sub\\", "sub\\.", "sub/ ", "sub\\. "}) {
        SCOPED_TRACE(std::string("'") + name + "'");
        std::filesystem::remove(Host("c:\\QorexLog\\stp_UtlFile" + std::string(kStamp) + ".log"));
        // The empty name keeps 165 while every other name here gets 161.
        DWORD dwWant = *name ? 161u : 165u;
        // The entry after the refused one must never be written, because reading stops at the
        // first error.
        EXPECT_EQ(UnpackError(kMarker + Entry(name, "data") + Entry("after.txt", "x")), dwWant);
        EXPECT_EQ(UnpackLog().back(), "utl_FileUnpack:Err: " + std::to_string(dwWant) + ".");
        EXPECT_TRUE(std::filesystem::is_directory(Host("C:\\out\\sub")));
        // Only the pre-existing sub-folder remains, with its file untouched.
        EXPECT_EQ(OutFiles(), std::vector<std::string>{"sub"});
        EXPECT_EQ(ReadFile("C:\\out\\sub\\keep.txt"), "kept");
    }
}

// The one name check that the reader and qorexkit share, with its reasons.
TEST_F(ContainerTest, EntryNameCheckGivesItsReason) {
    struct Case {
        std::string name;
        DWORD why;
    } cases[] = {
        {"a.txt", QX_NAME_OK},
        {"sub\\a.txt", QX_NAME_OK},
        {"sub\\.\\a.txt", QX_NAME_OK},
        {"..name", QX_NAME_OK},
        {"a..b", QX_NAME_OK},
        {std::string(64, 'n'), QX_NAME_OK},
        {std::string(65, 'n'), QX_NAME_TOO_LONG},
        {std::string("a\0b", 3), QX_NAME_ZERO_BYTE},
        {"..", QX_NAME_OUTSIDE},
        {"sub\\. .", QX_NAME_OUTSIDE},
        {"/a", QX_NAME_OUTSIDE},
        {"c:a", QX_NAME_OUTSIDE},
        {"", QX_NAME_FOLDER},
        {".", QX_NAME_FOLDER},
        {"  ", QX_NAME_FOLDER},
        {"sub/", QX_NAME_FOLDER},
        {"sub\\ .", QX_NAME_FOLDER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("'" + c.name + "'");
        // The length is passed explicitly, so an embedded zero byte counts as part of the name
        // instead of ending it.
        EXPECT_EQ(utl_CheckEntryName(c.name.data(), (DWORD)c.name.size()), c.why);
        // A meaning string exists for every refusal reason, and there is none for QX_NAME_OK.
        EXPECT_EQ(utl_EntryNameMeaning(c.why) == nullptr, c.why == QX_NAME_OK);
    }
}

// Whatever stands under an entry's name goes and the entry is written into a
// new file of its own: an old file leaves nothing behind, and a link (or a
// hard link) is never written through.
TEST_F(ContainerTest, WhatStandsUnderTheNameIsReplaced) {
    struct Case {
        const char *what;
        int kind;  // 0 an older, longer file; 1 a link; 2 a hard link
    } cases[] = {{"older file", 0}, {"link", 1}, {"hard link", 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(Host("C:\\out"));
        MakeDir("C:\\out");
        WriteFile("D:\\victim.txt", "outside, longer than the entry");
        if (c.kind == 0) WriteFile("C:\\out\\a.txt", "old content that is longer");
        if (c.kind == 1) {
            // A symbolic link at the entry's name points at a file outside the destination.
            ASSERT_EQ(symlink(Host("D:\\victim.txt").c_str(), Host("C:\\out\\a.txt").c_str()), 0);
        } else if (c.kind == 2) {
            // A hard link shares the victim's data, so writing through it would change the file
            // outside.
            ASSERT_EQ(link(Host("D:\\victim.txt").c_str(), Host("C:\\out\\a.txt").c_str()), 0);
        }
        DWORD dwErr = 0;
        ASSERT_TRUE(Unpack(kMarker + Entry("a.txt", "new"), &dwErr));
        EXPECT_EQ(ReadFile("C:\\out\\a.txt"), "new");
        // The outside file keeps its longer content, so nothing was written through the link.
        EXPECT_EQ(ReadFile("D:\\victim.txt"), "outside, longer than the entry");
        struct stat st;
        // lstat inspects the name itself without following a link. A regular file with one link
        // shows the entry went into a new file.
        ASSERT_EQ(lstat(Host("C:\\out\\a.txt").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // A link count of 1 also shows the old content was replaced, not truncated in place. A
        // hard link would leave a count of 2.
        EXPECT_EQ(st.st_nlink, 1u);
    }
}

// The end entry is exactly its 11 characters: a longer name that starts with
// them and a zero byte is no end, and a name with a zero byte inside is refused.
TEST_F(ContainerTest, NameWithAZeroByteIsRefused) {
    // The first name is the 11-character end name followed by a zero byte and "X", 13 bytes in
    // all. It is not taken as the end, and like "a\0b" it is refused with 161.
    for (const std::string &name : {std::string("^Qorex_end^\0X", 13), std::string("a\0b", 3)}) {
        SCOPED_TRACE(name.size());
        EXPECT_EQ(UnpackError(kMarker + Entry(name, "") + Entry("after.txt", "skipped?")), 161u);
        EXPECT_EQ(UnpackLog().back(), "utl_FileUnpack:Err: 161.");
        // Reading stops at the refused name, so the following entry is not written and no file
        // named after the part before the zero byte appears.
        EXPECT_FALSE(Exists("C:\\out\\after.txt"));
        EXPECT_FALSE(Exists("C:\\out\\a"));
    }
}

TEST_F(ContainerTest, ArgumentAndHostFileErrors) {
    DWORD dwErr = 0;
    // A missing argument gives 150, and the log then holds just the error line.
    EXPECT_FALSE(utl_FileUnpack(NULL, "host.bin", "C:\\out", &dwErr, 0));
    EXPECT_EQ(dwErr, 150u);
    EXPECT_EQ(UnpackLog(), std::vector<std::string>{"utl_FileUnpack:Err: 150."});

    // Overlong source and destination folder paths both give 151.
    std::string longDir = "C:\\" + std::string(250, 'd');
    EXPECT_FALSE(utl_FileUnpack(longDir.c_str(), "host.bin", "C:\\out", &dwErr, 0));
    EXPECT_EQ(dwErr, 151u);
    EXPECT_FALSE(utl_FileUnpack("C:\\in", "host.bin", ("C:\\" + std::string(257, 'd')).c_str(), &dwErr, 0));
    EXPECT_EQ(dwErr, 151u);

    EXPECT_FALSE(utl_FileUnpack("C:\\in", "missing.bin", "C:\\out", &dwErr, 0));
    EXPECT_EQ(dwErr, 152u);

    WriteFile("C:\\in\\host.bin", kMarker);
    // A host that exists but a destination folder that does not gives 158.
    EXPECT_FALSE(utl_FileUnpack("C:\\in", "host.bin", "C:\\nosuch", &dwErr, 0));
    EXPECT_EQ(dwErr, 158u);

    // An offset at or beyond the host size leaves nothing to read and gives 155.
    EXPECT_EQ(UnpackError(kMarker, 17), 155u);  // offset equal to the size
    EXPECT_EQ(UnpackError(kMarker, 18), 155u);

    // Arms a failure of the next matching call, here opening the host, so the open fails with 156.
    qx_test_fail("CreateFileA", 1, ERROR_ACCESS_DENIED, 0, "host.bin");
    EXPECT_EQ(UnpackError(kMarker + Entry("a", "1")), 156u);
}

TEST_F(ContainerTest, HostFileOfFourGiBIsRefused) {
    WriteFile("C:\\in\\huge.bin", kMarker);
    // Extends the file sparsely to 4 GiB plus 17 bytes. Its size no longer fits the low 32-bit
    // part the reader works with, so it is refused with 155.
    ASSERT_EQ(truncate(Host("C:\\in\\huge.bin").c_str(), (4LL << 30) + 17), 0);
    DWORD dwErr = 0;
    EXPECT_FALSE(utl_FileUnpack("C:\\in", "huge.bin", "C:\\out", &dwErr, 0));
    EXPECT_EQ(dwErr, 155u);
}

// Errors the file system will not produce on demand come from armed failures,
// aimed at the host file or the destination file.
TEST_F(ContainerTest, ReadAndWriteFailures) {
    // Data of 10000 bytes is read and written in more than one chunk, so the second chunk's read
    // and write can be failed separately.
    WriteFile("C:\\in\\host.bin", kMarker + Entry("a.bin", std::string(10000, 'z')));
    struct Case {
        const char *op;
        const char *path;
        int skip;
        DWORD err;
    } cases[] = {
        {"ReadFile", "host.bin", 0, 159},    // marker
        {"ReadFile", "host.bin", 1, 161},    // name length
        {"ReadFile", "host.bin", 2, 162},    // data length
        {"ReadFile", "host.bin", 3, 164},    // name
        {"ReadFile", "host.bin", 5, 166},    // second data chunk
        {"WriteFile", "a.bin", 1, 157},      // second data chunk
        {"SetFileInformationByHandle", "a.bin", 0, 165},  // a file left from before stays
        {"CreateFileA", "a.bin", 0, 165},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.op) + " skip " + std::to_string(c.skip));
        // The error passed is ERROR_READ_FAULT, whose value 30 appears in the reader's log.
        qx_test_fail(c.op, 1, ERROR_READ_FAULT, c.skip, c.path);
        DWORD dwErr = 0;
        EXPECT_FALSE(utl_FileUnpack("C:\\in", "host.bin", "C:\\out", &dwErr, 0));
        EXPECT_EQ(dwErr, c.err);
        EXPECT_EQ(UnpackLog().back(), "utl_FileUnpack:Err: " + std::to_string(c.err) + ".");
    }
}

TEST_F(ContainerTest, NameLengthReadFailureIsLogged) {
    WriteFile("C:\\in\\host.bin", kMarker + Entry("a", "1"));
    qx_test_fail("ReadFile", 1, ERROR_READ_FAULT, 1, "host.bin");
    DWORD dwErr = 0;
    EXPECT_FALSE(utl_FileUnpack("C:\\in", "host.bin", "C:\\out", &dwErr, 0));
    auto log = UnpackLog();
    ASSERT_GE(log.size(), 2u);
    // The failing read is logged with its system error just before the code line.
    EXPECT_EQ(log[log.size() - 2], "utl_FileUnpack: ReadFile failed with err. 30");
    EXPECT_EQ(log.back(), "utl_FileUnpack:Err: 161.");
}

TEST_F(ContainerTest, WriterErrors) {
    DWORD dwErr = 0;
    // A missing argument gives 150 before any log folder is created.
    EXPECT_FALSE(utl_FilePack("C:\\src", NULL, "C:\\pk", "c.bin", &dwErr, FALSE));
    EXPECT_EQ(dwErr, 150u);
    EXPECT_FALSE(Exists("c:\\QorexLog"));  // no line for a missing argument

    std::string longName(200, 'n');
    // 60 + 200 characters of folder and name exceed the writer's path limit, giving 151.
    EXPECT_FALSE(utl_FilePack(("C:\\" + std::string(60, 'd')).c_str(), longName.c_str(), "C:\\pk", "c", &dwErr, 0));
    EXPECT_EQ(dwErr, 151u);

    EXPECT_FALSE(utl_FilePack("C:\\src", "missing", "C:\\pk", "c.bin", &dwErr, FALSE));
    EXPECT_EQ(dwErr, 152u);

    WriteFile("C:\\src\\a.txt", "abc");
    MakeDir("C:\\pk");
    // Appending to a container that does not exist gives 153.
    EXPECT_FALSE(utl_FilePack("C:\\src", "a.txt", "C:\\pk", "c.bin", &dwErr, TRUE));
    EXPECT_EQ(dwErr, 153u);

    WriteFile("C:\\pk\\c.bin", "old");
    // Failing the removal of the old container gives 154 and keeps its contents.
    qx_test_fail("SetFileInformationByHandle", 1, ERROR_ACCESS_DENIED, 0, "c.bin");
    EXPECT_FALSE(utl_FilePack("C:\\src", "a.txt", "C:\\pk", "c.bin", &dwErr, FALSE));
    EXPECT_EQ(dwErr, 154u);
    EXPECT_EQ(ReadFile("C:\\pk\\c.bin"), "old");

    // Failing to read the source's attributes, which yield its size, gives 155.
    qx_test_fail("GetFileAttributesExA", 1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(utl_FilePack("C:\\src", "a.txt", "C:\\pk", "c.bin", &dwErr, TRUE));
    EXPECT_EQ(dwErr, 155u);

    // Failing to open the container gives 156.
    qx_test_fail("CreateFileA", 1, ERROR_SHARING_VIOLATION, 0, "c.bin");
    EXPECT_FALSE(utl_FilePack("C:\\src", "a.txt", "C:\\pk", "c.bin", &dwErr, TRUE));
    EXPECT_EQ(dwErr, 156u);
}

TEST_F(ContainerTest, WriterReportsFailedWritesAndShortSources) {
    WriteFile("C:\\src\\a.txt", std::string(10000, 'a'));
    MakeDir("C:\\pk");
    // Writes of a new container: marker, name length, data length, name, chunks.
    for (int skip = 0; skip < 6; skip++) {
        SCOPED_TRACE(skip);
        qx_test_fail("WriteFile", 1, ERROR_DISK_FULL, skip, "c.bin");
        DWORD dwErr = 0;
        EXPECT_FALSE(utl_FilePack("C:\\src", "a.txt", "C:\\pk", "c.bin", &dwErr, FALSE));
        EXPECT_EQ(dwErr, 157u);
    }
    // A source whose read fails part-way: the recorded length would lie.
    qx_test_fail("ReadFile", 1, ERROR_READ_FAULT, 1, "a.txt");
    DWORD dwErr = 0;
    EXPECT_FALSE(utl_FilePack("C:\\src", "a.txt", "C:\\pk", "c.bin", &dwErr, FALSE));
    EXPECT_EQ(dwErr, 157u);
}

// The negation against its byte-wise definition at every length 0..100 (the
// 64- and 16-byte steps and the byte tail) from every start 0..15 into the
// buffer: it returns n and leaves the bytes before and after alone. The fill
// counts on from case to case, so every byte value goes through it.
TEST_F(ContainerTest, NegationMatchesBytewiseAtEveryLengthAndStart) {
    // There are 16 guard bytes on each side of the longest run, so any write outside [start, start
    // + n) shows up as a difference from want.
    std::vector<BYTE> buf(16 + 100 + 16), want;
    std::vector<bool> seen(256);
    unsigned v = 0;
    for (DWORD start = 0; start < 16; start++) {
        for (DWORD n = 0; n <= 100; n++) {
            // v keeps counting across cases, so successive fills shift through all byte values.
            for (BYTE &b : buf) b = (BYTE)v++;
            want = buf;
            for (DWORD i = start; i < start + n; i++) {
                seen[buf[i]] = true;
                // (256 - x) % 256 is the byte-wise definition: 0 stays 0 and 1 becomes 255.
                want[i] = (BYTE)((256 - buf[i]) % 256);
            }
            ASSERT_EQ(utl_NegateBuffer(buf.data() + start, n), n) << "start " << start << ", length " << n;
            ASSERT_EQ(buf, want) << "start " << start << ", length " << n;
        }
    }
    // All 256 values have been negated somewhere in the runs.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);
}

TEST_F(ContainerTest, NegationOfEveryByteValueAtEveryAlignment) {
    std::vector<BYTE> buf(256 + 16);
    // Starts 0 through 8 put the same 256 values at different alignments relative to the buffer
    // start.
    for (size_t start = 0; start < 9; start++) {
        for (int v = 0; v < 256; v++) buf[start + v] = (BYTE)v;
        utl_NegateBuffer(buf.data() + start, 256);
        for (int v = 0; v < 256; v++) ASSERT_EQ(buf[start + v], (BYTE)((256 - v) % 256)) << start << " " << v;
    }
}

// Each named code has its meaning in the one table, the digest file writer's
// as well; a number between the ranges has none.
TEST(ErrorCodes, EachNamedCodeHasItsMeaning) {
    // Covers the container codes together with the digest file writer's and the launcher's.
    const DWORD named[] = {
        QX_ERR_NOARG,      QX_ERR_PATHLEN,     QX_ERR_NOSRC,      QX_ERR_NOCONTAINER, QX_ERR_DELCONTAINER,
        QX_ERR_SIZE,       QX_ERR_OPEN,        QX_ERR_WRITE,      QX_ERR_NODSTDIR,    QX_ERR_MARKERREAD,
        QX_ERR_MARKER,     QX_ERR_NAME,        QX_ERR_DATALEN,    QX_ERR_PASTEND,     QX_ERR_NAMEREAD,
        QX_ERR_CREATE,     QX_ERR_DATAREAD,    QX_ERR_VRF_NOINI,  QX_ERR_VRF_INISIZE, QX_ERR_VRF_INIREAD,
        QX_ERR_VRF_CREATE, QX_ERR_VRF_WRITE,   QX_ERR_VRF_SALT,   QX_ERR_TMPDIR,      QX_ERR_OWNFILE,
        QX_ERR_NOHELPER,   QX_ERR_NOSETUP,     QX_ERR_SETUPSTART, QX_ERR_HELPERSTART,
    };
    for (DWORD dwCode : named) EXPECT_NE(utl_ErrorMeaning(dwCode), nullptr) << dwCode;
    // 149 lies just below the first range and 167 just above the container codes. The other values
    // fall between or beyond the later ranges and have no meaning.
    for (DWORD dwCode : {0u, 149u, 167u, 300u, 307u, 350u, 359u}) EXPECT_EQ(utl_ErrorMeaning(dwCode), nullptr) << dwCode;
}
