// qorexkit pack, list, unpack, build: payload containers and launcher files.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "pack/container.h"
#include "launcher/unpack_setup.h"
#include "pack/fileutil.h"
#include "tools/kit.h"

#ifdef _WIN32
#include <direct.h>
#define kit_mkdir(p) _mkdir(p)
#else
#include <unistd.h>
#define kit_mkdir(p) mkdir(p, 0777)
#endif

// The end entry comes from a source file of that name: an empty one in a
// private temporary folder.
static bool MakeEndEntrySource(std::string *folder) {
#ifdef _WIN32
    char szTmp[MAX_PATH];
    if (!GetTempPathA(MAX_PATH, szTmp)) return false;
    std::string base = std::string(szTmp) + "qorexkit-" + std::to_string(GetCurrentProcessId());
    if (kit_mkdir(base.c_str()) != 0) return false;
#else
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/qorexkit-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) return false;
    std::string base = buf.data();
#endif
    FILE *f = fopen((base + "/" QX_END_NAME).c_str(), "wb");
    if (!f) return false;
    fclose(f);
    *folder = base;
    return true;
}

static void RemoveEndEntrySource(const std::string &folder) {
    remove((folder + "/" QX_END_NAME).c_str());
    rmdir(folder.c_str());
}

// Adds the files (and, with bEnd, the end entry) to pszContainer in order.
static int PackFiles(const char *pszCmd, const std::string &container, const std::vector<std::string> &files,
                     bool bAppend, bool bEnd) {
    std::string dstFolder, dstName;
    kit_split_path(container, &dstFolder, &dstName);
    bool bAdd = bAppend;
    for (const std::string &file : files) {
        std::string srcFolder, srcName;
        kit_split_path(file, &srcFolder, &srcName);
        if (const char *why = kit_reader_refusal(srcName)) return kit_fail(pszCmd, kit_printable(srcName) + ": " + why);
        DWORD dwErr = 0;
        if (!utl_FilePack(srcFolder.c_str(), srcName.c_str(), dstFolder.c_str(), dstName.c_str(), &dwErr, bAdd))
            return kit_fail_code(pszCmd, dwErr, file);
        bAdd = true;
    }
    if (bEnd) {
        std::string endFolder;
        if (!MakeEndEntrySource(&endFolder)) return kit_fail(pszCmd, "cannot make a temporary file for the end entry");
        DWORD dwErr = 0;
        BOOL bOk = utl_FilePack(endFolder.c_str(), QX_END_NAME, dstFolder.c_str(), dstName.c_str(), &dwErr, bAdd);
        RemoveEndEntrySource(endFolder);
        if (!bOk) return kit_fail_code(pszCmd, dwErr, "end entry");
    }
    return 0;
}

int cmd_pack(const std::vector<std::string> &args) {
    bool bAppend = false, bEnd = false;
    std::vector<std::string> paths;
    for (const std::string &a : args) {
        if (a == "--append") bAppend = true;
        else if (a == "--end") bEnd = true;
        else if (a.size() > 1 && a[0] == '-') return kit_usage("pack", "unknown option " + a);
        else paths.push_back(a);
    }
    if (paths.empty()) return kit_usage("pack", "missing CONTAINER");
    if (paths.size() == 1 && !bEnd) return kit_usage("pack", "missing FILE");
    std::vector<std::string> files(paths.begin() + 1, paths.end());
    return PackFiles("pack", paths[0], files, bAppend, bEnd);
}

// Reads the 17 bytes at the start of the file: true when they are the marker.
static bool StartsWithMarker(FILE *f) {
    unsigned char buf[QX_MARKER_LEN];
    if (fread(buf, 1, QX_MARKER_LEN, f) != QX_MARKER_LEN) return false;
    utl_NegateBuffer(buf, QX_MARKER_LEN);
    return memcmp(buf, QX_MARKER, QX_MARKER_LEN) == 0;
}

// Error 155 for an offset at or past the file's end, saying so rather than
// listing every cause of 155.
static int OffsetPastEnd(const char *pszCmd, const std::string &path, unsigned long long ullSize, DWORD dwOffset,
                         bool bGuessed) {
    char sz[200];
    snprintf(sz, sizeof sz, "error %u: the offset %u is not below the file's size of %llu bytes",
             (unsigned)QX_ERR_SIZE, (unsigned)dwOffset, ullSize);
    std::string msg = std::string("qorexkit ") + pszCmd + ": " + sz;
    if (bGuessed && dwOffset)
        msg += " (the file does not begin with a container, so it was taken as a launcher file, whose payload "
               "begins at 307200; give --offset)";
    fprintf(stderr, "%s (%s)\n", msg.c_str(), kit_printable(path).c_str());
    return 1;
}

// FILE [--offset N]: the file, and the offset given or guessed.
static int ParseFileAndOffset(const char *pszCmd, const std::vector<std::string> &args, size_t nPositional,
                              std::vector<std::string> *positional, DWORD *pdwOffset, bool *pbGuessed) {
    bool bOffsetGiven = false;
    for (size_t i = 0; i < args.size(); i++) {
        if (args[i] == "--offset") {
            if (i + 1 >= args.size() || !kit_parse_u32(args[i + 1], pdwOffset))
                return kit_usage(pszCmd, "--offset needs a number of bytes");
            bOffsetGiven = true;
            i++;
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            return kit_usage(pszCmd, "unknown option " + args[i]);
        } else {
            positional->push_back(args[i]);
        }
    }
    if (positional->size() != nPositional) return kit_usage(pszCmd, "wrong number of arguments");
    if (!bOffsetGiven) {
        FILE *f = fopen((*positional)[0].c_str(), "rb");
        if (!f) return kit_fail_code(pszCmd, QX_ERR_NOSRC, (*positional)[0]);
        *pdwOffset = StartsWithMarker(f) ? 0 : QX_PAYLOAD_OFFSET;
        *pbGuessed = true;
        fclose(f);
    }
    return 0;
}

int cmd_list(const std::vector<std::string> &args) {
    std::vector<std::string> pos;
    DWORD dwOffset = 0;
    bool bGuessed = false;
    if (int rc = ParseFileAndOffset("list", args, 1, &pos, &dwOffset, &bGuessed)) return rc;
    unsigned long long ullSize = 0;
    FILE *f = kit_file_size(pos[0], &ullSize) == 0 ? fopen(pos[0].c_str(), "rb") : NULL;
    if (!f) return kit_fail_code("list", QX_ERR_OPEN, pos[0]);
    if (ullSize <= dwOffset) {
        fclose(f);
        return OffsetPastEnd("list", pos[0], ullSize, dwOffset, bGuessed);
    }
    // The launcher's reader's walk, printing instead of writing files.
    KitWalk w = kit_walk_container(f, ullSize, dwOffset);
    fclose(f);
    for (const KitEntry &e : w.entries)
        printf("%u\t%s%s\n", (unsigned)e.dwDataLen, kit_printable(e.name).c_str(),
               e.name == QX_END_NAME ? "\t(end entry)" : "");
    return w.dwErr ? kit_fail_code("list", w.dwErr, pos[0]) : 0;
}

// True when the folder dir holds nothing but "." and "..".
static bool IsEmptyDir(const std::string &dir) {
    WIN32_FIND_DATAA fd;
    std::string pattern = dir + "\\*";
    HANDLE hFind = FindFirstFileA(pattern.c_str(), &fd);
    if (hFind == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    bool empty = true;
    do {
        if (strcmp(fd.cFileName, ".") != 0 && strcmp(fd.cFileName, "..") != 0) empty = false;
    } while (empty && FindNextFileA(hFind, &fd));
    FindClose(hFind);
    return empty;
}

int cmd_unpack(const std::vector<std::string> &args) {
    std::vector<std::string> pos;
    DWORD dwOffset = 0;
    bool bGuessed = false;
    if (int rc = ParseFileAndOffset("unpack", args, 2, &pos, &dwOffset, &bGuessed)) return rc;
    unsigned long long ullSize = 0;
    if (kit_file_size(pos[0], &ullSize) == 0 && ullSize <= dwOffset)
        return OffsetPastEnd("unpack", pos[0], ullSize, dwOffset, bGuessed);
    const std::string &dir = pos[1];
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 && kit_mkdir(dir.c_str()) != 0)
        return kit_fail("unpack", "cannot create folder " + dir);
    // An entry "sub\\file" is written through whatever "sub" is: a folder that
    // already holds something (a link to elsewhere, say) could lead outside.
    if (!IsEmptyDir(dir))
        return kit_fail("unpack", "folder " + dir + " is not empty: give a new or empty folder");
    std::string srcFolder, srcName;
    kit_split_path(pos[0], &srcFolder, &srcName);
    DWORD dwErr = 0;
    if (!utl_FileUnpack(srcFolder.c_str(), srcName.c_str(), dir.c_str(), &dwErr, dwOffset))
        return kit_fail_code("unpack", dwErr, pos[0]);
    return 0;
}

// Refuses a payload the launcher would fail on, or unpack under other names
// than given, before anything is written: a name it cannot unpack or that
// Windows shortens, two names that are one file on Windows, a missing
// program, a launcher file of 4 GiB or more (which it cannot read).
static int CheckPayload(const std::vector<std::string> &files) {
    std::vector<std::string> names;
    unsigned long long ullTotal = QX_PAYLOAD_OFFSET + QX_MARKER_LEN;
    for (const std::string &file : files) {
        std::string folder, name;
        kit_split_path(file, &folder, &name);
        DWORD dwCode = 0;
        std::string problem = kit_entry_name_problem(name, &dwCode);
        if (problem.empty() && kit_windows_name(name) != name)
            problem = "ends in a dot or a blank, which Windows drops";
        if (!problem.empty()) return kit_fail("build", kit_printable(file) + ": " + problem);
        unsigned long long ullSize = 0;
        DWORD dwErr = kit_file_size(file, &ullSize);
        if (dwErr == ERROR_FILE_NOT_FOUND) return kit_fail_code("build", QX_ERR_NOSRC, file);
        if (dwErr) return kit_fail("build", file + " is not a plain file");
        for (const std::string &other : names)
            if (kit_same_name(other, name))
                return kit_fail("build", "'" + other + "' and '" + name +
                                             "' are one file on Windows (letter case does not count): the second would overwrite the first");
        names.push_back(name);
        ullTotal += 8 + name.size() + ullSize;
    }
    for (const char *program : {QX_HELPER_EXE, QX_SETUP_EXE}) {
        bool bFound = false;
        for (const std::string &name : names) bFound = bFound || kit_same_name(name, program);
        if (!bFound)
            return kit_fail("build", std::string("no ") + program + " among the FILEs: the launcher would stop with error " +
                                         std::to_string(strcmp(program, QX_HELPER_EXE) == 0 ? QX_ERR_NOHELPER
                                                                                            : QX_ERR_NOSETUP));
    }
    ullTotal += 8 + (sizeof QX_END_NAME - 1);
    if (ullTotal >= 0x100000000ull)
        return kit_fail("build", "the launcher file would be " + std::to_string(ullTotal) +
                                     " bytes, 4 GiB or more, which the launcher cannot read (error " +
                                     std::to_string(QX_ERR_OWNFILE) + ")");
    return 0;
}

// Moves the finished file over OUT (replacing one that is there).
static bool ReplaceFile(const std::string &from, const std::string &to) {
#ifdef _WIN32
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return rename(from.c_str(), to.c_str()) == 0;
#endif
}

// --stub STUB --out OUT FILE...; 0, or the usage error's exit code.
static int ParseBuildArgs(const std::vector<std::string> &args, std::string *stub, std::string *out,
                          std::vector<std::string> *files) {
    for (size_t i = 0; i < args.size(); i++) {
        if ((args[i] == "--stub" || args[i] == "--out") && i + 1 < args.size()) {
            *(args[i] == "--stub" ? stub : out) = args[i + 1];
            i++;
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            return kit_usage("build", "unknown or incomplete option " + args[i]);
        } else {
            files->push_back(args[i]);
        }
    }
    if (stub->empty() || out->empty()) return kit_usage("build", "--stub STUB and --out OUT are required");
    if (files->empty()) return kit_usage("build", "missing FILE");
    return 0;
}

// Reads the stub, which must fit before the payload offset.
static int ReadStub(const std::string &stub, std::vector<char> *image) {
    FILE *fs = fopen(stub.c_str(), "rb");
    if (!fs) return kit_fail_code("build", QX_ERR_NOSRC, stub);
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, fs)) > 0) {
        image->insert(image->end(), chunk, chunk + n);
        if (image->size() > QX_PAYLOAD_OFFSET) break;
    }
    fclose(fs);
    if (image->size() > QX_PAYLOAD_OFFSET)
        return kit_fail("build", "stub " + stub + " is longer than the payload offset of 307200 bytes");
    return 0;
}

// Writes the image (the stub and its zeros) and then the container to whole;
// false when any of it failed.
static bool WriteWhole(const std::vector<char> &image, const std::string &container, const std::string &whole) {
    FILE *fc = fopen(container.c_str(), "rb");
    FILE *fo = fopen(whole.c_str(), "wb");
    bool bOk = fc && fo && fwrite(image.data(), 1, image.size(), fo) == image.size();
    char chunk[65536];
    size_t n;
    while (bOk && (n = fread(chunk, 1, sizeof chunk, fc)) > 0) bOk = fwrite(chunk, 1, n, fo) == n;
    if (fc && ferror(fc)) bOk = false;
    if (fc) fclose(fc);
    if (fo && fclose(fo) != 0) bOk = false;
    return bOk;
}

int cmd_build(const std::vector<std::string> &args) {
    std::string stub, out;
    std::vector<std::string> files;
    if (int rc = ParseBuildArgs(args, &stub, &out, &files)) return rc;
    std::vector<char> image;
    if (int rc = ReadStub(stub, &image)) return rc;
    if (int rc = CheckPayload(files)) return rc;
    image.resize(QX_PAYLOAD_OFFSET, 0);

    // The container goes to a file beside OUT first, then stub + zeros +
    // container to another, which replaces OUT only when it is complete: a
    // failure leaves no OUT behind, nor a half-written one.
#ifdef _WIN32
    std::string tag = ".qorexkit-" + std::to_string((unsigned long)GetCurrentProcessId());
#else
    std::string tag = ".qorexkit-" + std::to_string((unsigned long)getpid());
#endif
    std::string container = out + tag + ".payload", whole = out + tag + ".tmp";
    if (int rc = PackFiles("build", container, files, false, true)) {
        remove(container.c_str());
        return rc;
    }
    bool bOk = WriteWhole(image, container, whole);
    remove(container.c_str());
#ifndef _WIN32
    if (bOk) chmod(whole.c_str(), 0755);
#endif
    if (!bOk || !ReplaceFile(whole, out)) {
        remove(whole.c_str());
        return kit_fail("build", "cannot write " + out);
    }
    return 0;
}
