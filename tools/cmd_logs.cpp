// qorexkit logs: what the launcher did, from the log folders of one or many machines.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/kit.h"
#include "tools/logscan.h"

static const char kCmd[] = "logs";

// --- Finding the log files

static bool LowerEquals(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

static bool LowerIs(const std::string &name, const char *pszLower) {
    return name.size() == strlen(pszLower) && LowerEquals(name.c_str(), pszLower, name.size());
}

// The stream kind of a log file's name and its date stamp (YYYYMMDDWW), or -1.
static int LogFileKind(const char *pszName, std::string *pStamp) {
    size_t cb = strlen(pszName);
    if (cb < 14 || !LowerEquals(pszName + cb - 4, ".log", 4)) return -1;
    const char *pStamp10 = pszName + cb - 14;
    for (int i = 0; i < 10; i++)
        if (pStamp10[i] < '0' || pStamp10[i] > '9') return -1;
    size_t cbPrefix = cb - 14;
    for (int k = 0; k < kLogStreams; k++) {
        size_t cbKind = strlen(g_logStreamPrefix[k]);
        if (cbKind == cbPrefix && LowerEquals(pszName, g_logStreamPrefix[k], cbKind)) {
            pStamp->assign(pStamp10, 10);
            return k;
        }
    }
    return -1;
}

// The separators of a path: on Windows both slashes, elsewhere a backslash is
// a character of a name (a folder may be named "pc\").
static bool IsSep(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

static std::string JoinPath(const std::string &folder, const std::string &name) {
    if (!folder.empty() && IsSep(folder.back())) return folder + name;
    return folder + "/" + name;
}

static bool IsFolder(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A log folder's name: "QorexLog", or the launcher's moved-aside and fallback
// folders beside it, "QorexLog." and a suffix (letter case does not count, as
// on Windows).
static bool IsLogFolderName(const std::string &name) {
    return LowerIs(name, "qorexlog") || (name.size() > 9 && LowerEquals(name.c_str(), "qorexlog.", 9));
}

// A drive's folder in a collected copy of a machine: "c" (or "C:") as the
// stand-in and copies name it, "drive_c" in a Wine prefix.
static bool IsDriveFolderName(const std::string &name) {
    return LowerIs(name, "c") || LowerIs(name, "c:") || LowerIs(name, "drive_c");
}

struct LogFile {
    std::string stamp;
    int nKind;
    std::string name;
    size_t nFolder;  // into the machine's folders
};

// The log files of a folder; false when it cannot be listed.
static bool ListLogFiles(const std::string &folder, std::vector<LogFile> *pFiles, size_t nFolder = 0) {
    DIR *d = opendir(folder.c_str());
    if (!d) return false;
    struct dirent *e;
    std::string stamp;
    while ((e = readdir(d)) != nullptr) {
        int k = LogFileKind(e->d_name, &stamp);
        if (k >= 0) pFiles->push_back({stamp, k, e->d_name, nFolder});
    }
    closedir(d);
    return true;
}

// The log folders (QorexLog, QorexLog.*) directly in a folder, sorted.
static std::vector<std::string> LogSubfolders(const std::string &folder) {
    std::vector<std::string> names;
    DIR *d = opendir(folder.c_str());
    if (!d) return names;
    struct dirent *e;
    while ((e = readdir(d)) != nullptr)
        if (IsLogFolderName(e->d_name) && IsFolder(JoinPath(folder, e->d_name))) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

static std::string LastComponent(std::string path) {
    while (path.size() > 1 && IsSep(path.back())) path.pop_back();
    size_t slash = path.size();
    while (slash > 0 && !IsSep(path[slash - 1])) slash--;
    std::string name = path.substr(slash);
#ifdef _WIN32
    if (name.size() == 2 && name[1] == ':') return "";  // a drive: no name
#endif
    return name;
}

static std::string FullPath(const std::string &path) {
#ifdef _WIN32
    char *psz = _fullpath(nullptr, path.c_str(), 0);
#else
    char *psz = realpath(path.c_str(), nullptr);
#endif
    if (!psz) return path;
    std::string full = psz;
    free(psz);
    return full;
}

static std::string ParentPath(const std::string &full) {
    std::string path = full;
    while (path.size() > 1 && IsSep(path.back())) path.pop_back();
    size_t slash = path.size();
    while (slash > 0 && !IsSep(path[slash - 1])) slash--;
    if (slash == 0) return "";
    return slash == 1 ? path.substr(0, 1) : path.substr(0, slash - 1);
}

// The name of the machine whose drive is the folder full ("<machine>/c",
// "<prefix>/drive_c"): the folder above it; "" when there is none.
static std::string NameAboveDrive(const std::string &full) {
    std::string above = ParentPath(full);
    std::string name = above.empty() ? "" : LastComponent(above);
    return name == "/" ? "" : name;
}

// A log folder given directly is named after its parent folder, unless that
// holds log files too (or is the root): then after itself. A parent that is a
// drive's folder in a collected copy gives the folder above it.
static std::string DirectMachineName(const std::string &path) {
    std::string full = FullPath(path);
    std::string own = LastComponent(full);
    std::string parent = ParentPath(full);
    std::string parentName = parent.empty() ? "" : LastComponent(parent);
    std::vector<LogFile> parentFiles;
    if (!parentName.empty() && parentName != "/" && ListLogFiles(parent, &parentFiles) && parentFiles.empty()) {
        if (IsDriveFolderName(parentName)) {
            std::string above = NameAboveDrive(parent);
            if (!above.empty()) return above;
        }
        return parentName;
    }
    return own.empty() || own == "/" ? path : own;
}

// What a PATH or a fleet's sub-folder is.
enum MachineKind {
    kMachineLogFolder,  // a log folder: it, and its QorexLog.* siblings when it is a QorexLog folder
    kMachineDrive,      // a folder that holds QorexLog folders (a machine's drive)
    kMachineFleet,      // a fleet's sub-folder: its own log files, its QorexLog folders, and theirs on c or drive_c
};

// One log folder of a machine and the label its files get when the machine
// has more than one.
struct LogFolder {
    std::string path;
    std::string label;
};

static std::vector<LogFolder> MachineFolders(const std::string &base, MachineKind kind) {
    std::vector<LogFolder> folders;
    if (kind == kMachineLogFolder) {
        folders.push_back({base, LastComponent(base)});
        std::string full = FullPath(base);
        std::string own = LastComponent(full);
        std::string parent = ParentPath(full);
        if (IsLogFolderName(own) && !parent.empty())
            for (const std::string &n : LogSubfolders(parent))
                if (n != own) folders.push_back({JoinPath(parent, n), n});
    } else if (kind == kMachineDrive) {
        for (const std::string &n : LogSubfolders(base)) folders.push_back({JoinPath(base, n), n});
    } else {
        // One pass over the machine's folder: its log folders and its drives.
        folders.push_back({base, ""});
        std::vector<std::string> logs, drives;
        DIR *d = opendir(base.c_str());
        if (d) {
            struct dirent *e;
            while ((e = readdir(d)) != nullptr) {
                bool bLog = IsLogFolderName(e->d_name), bDrive = IsDriveFolderName(e->d_name);
                if ((bLog || bDrive) && IsFolder(JoinPath(base, e->d_name)))
                    (bLog ? logs : drives).push_back(e->d_name);
            }
            closedir(d);
        }
        std::sort(logs.begin(), logs.end());
        std::sort(drives.begin(), drives.end());
        for (const std::string &n : logs) folders.push_back({JoinPath(base, n), n});
        for (const std::string &drive : drives)
            for (const std::string &n : LogSubfolders(JoinPath(base, drive)))
                folders.push_back({JoinPath(JoinPath(base, drive), n), drive + "/" + n});
    }
    return folders;
}

// --- Output

struct Summary {
    bool bJson = false;
    long lSinceDay = -1;
    unsigned long long ullRuns = 0, ullMachines = 0, ullFiles = 0;
    unsigned long long aOutcomes[kOutCount] = {};
    std::map<long, unsigned long long> failures;
    std::string notInstalled;  // JSON objects or text lines, one per machine
    unsigned long long ullNotInstalled = 0;
    unsigned long long ullUnreadable = 0, ullLongLines = 0, ullPathErrors = 0;
    // the machine being read
    std::string machine;
    bool bHasLast = false;
    LogOutcome lastOutcome = kOutInstalled;
    long lLastCode = -1;
    int64_t llLastStart = 0;
    std::string out;
};

static void JsonString(std::string *pOut, const std::string &text) {
    pOut->push_back('"');
    log_json_escape(pOut, text.data(), text.size());
    pOut->push_back('"');
}

static void JsonStringOrNull(std::string *pOut, const std::string &text) {
    if (text.empty()) *pOut += "null";
    else JsonString(pOut, text);
}

static std::string Text(const std::string &s) {
    std::string out;
    log_text_escape(&out, s.data(), s.size());
    return out;
}

static std::string JoinReasons(const LogRun &run) {
    std::string s;
    for (const std::string &r : run.reasons) {
        if (!s.empty()) s += "; ";
        s += r;
    }
    return s;
}

// Counts the run in the summary and keeps it as the machine's last so far.
static void CountRun(Summary *sum, const LogRun &run) {
    sum->ullRuns++;
    sum->aOutcomes[run.outcome]++;
    if (run.outcome == kOutFailed) sum->failures[run.lCode]++;
    sum->bHasLast = true;
    sum->lastOutcome = run.outcome;
    sum->lLastCode = run.lCode;
    sum->llLastStart = run.llStart;
}

// The run as one JSON object on a line.
static void RunJson(std::string *pOut, const Summary *sum, const LogRun &run, const std::string &reason) {
    std::string &o = *pOut;
    o += "{\"type\":\"run\",\"machine\":";
    JsonString(&o, sum->machine);
    o += ",\"file\":";
    JsonStringOrNull(&o, run.file);
    o += ",\"start\":\"" + log_format_time(run.llStart) + "\",\"end\":\"" + log_format_time(run.llEnd) +
         "\",\"outcome\":\"" + log_outcome_name(run.outcome) + "\",\"code\":";
    if (run.outcome == kOutFailed) {
        o += std::to_string(run.lCode) + ",\"meaning\":";
        JsonString(&o, kit_error_meaning((DWORD)run.lCode));
    } else {
        o += "null,\"meaning\":null";
    }
    o += ",\"reason\":";
    JsonStringOrNull(&o, reason);
    o += ",\"from_version\":";
    JsonStringOrNull(&o, run.fromVersion);
    o += ",\"to_version\":";
    JsonStringOrNull(&o, run.toVersion);
    o += ",\"version_note\":";
    JsonStringOrNull(&o, run.versionNote);
    o += ",\"password\":\"";
    o += log_password_name(run.password);
    o += "\",\"files\":" + std::to_string(run.ullFiles) + ",\"bytes\":" + std::to_string(run.ullBytes) +
         ",\"helper_seconds\":" + (run.lHelperSeconds >= 0 ? std::to_string(run.lHelperSeconds) : "null") +
         ",\"setup_seconds\":" + (run.lSetupSeconds >= 0 ? std::to_string(run.lSetupSeconds) : "null") +
         ",\"free_mb\":" + (run.bFreeSeen ? std::to_string(run.lFreeMb) : "null") +
         ",\"partial\":" + (run.bPartial ? "true" : "false") + ",\"warnings\":[";
    for (size_t i = 0; i < run.warnings.size(); i++) {
        if (i) o += ",";
        JsonString(&o, run.warnings[i]);
    }
    o += "]}\n";
}

// The text lines of the versions, when either is known or the run was not a
// plain upgrade.
static void VersionsText(std::string *pOut, const LogRun &run) {
    std::string &o = *pOut;
    if (run.fromVersion.empty() && run.toVersion.empty() && run.versionNote.empty()) return;
    std::string from = run.fromVersion.empty() ? std::string("version not logged") : Text(run.fromVersion);
    std::string to = run.toVersion.empty() ? std::string("version not logged") : Text(run.toVersion);
    if (run.versionNote.empty())
        o += "    upgrade: " + from + " installed, " + to + " in the launcher\n";
    else
        o += "    versions: " + from + " installed, " + to + " in the launcher; " + Text(run.versionNote) + "\n";
}

// The text line of how long the helper program and the inner setup ran, when known.
static void DurationsText(std::string *pOut, const LogRun &run) {
    std::string &o = *pOut;
    if (run.lHelperSeconds < 0 && run.lSetupSeconds < 0) return;
    o += "    ran:";
    if (run.lHelperSeconds >= 0)
        o += " helper program " + std::to_string(run.lHelperSeconds) +
             " s (from the end of the unpacking to the inner setup's start)";
    if (run.lSetupSeconds >= 0)
        o += std::string(run.lHelperSeconds >= 0 ? "," : "") + " inner setup " + std::to_string(run.lSetupSeconds) +
             " s";
    o += "\n";
}

// The run as a heading line and indented lines of its details.
static void RunText(std::string *pOut, const Summary *sum, const LogRun &run, const std::string &reason) {
    std::string &o = *pOut;
    o += Text(sum->machine) + "  " + (run.file.empty() ? "(no setup log)" : Text(run.file)) + "  " +
         log_format_time(run.llStart) + " .. " + log_format_time(run.llEnd) + "  " + log_outcome_name(run.outcome);
    if (run.outcome == kOutFailed)
        o += ": Err " + std::to_string(run.lCode) + ", " + kit_error_meaning((DWORD)run.lCode);
    o += "\n";
    if (!reason.empty()) o += "    " + std::string(run.outcome == kOutFailed ? "reason: " : "") + Text(reason) + "\n";
    VersionsText(&o, run);
    o += std::string("    password: ") +
         (run.bNobodyToAsk ? "needed, nobody could be asked"
          : run.password == kPwdGiven ? "asked and given"
          : run.password == kPwdNotGiven ? "asked and not given"
                                         : "not asked") +
         "\n";
    if (run.ullFiles || run.ullBytes)
        o += "    unpacked: " + std::to_string(run.ullFiles) + " files, " + std::to_string(run.ullBytes) + " bytes\n";
    DurationsText(&o, run);
    for (const std::string &w : run.warnings) o += "    warning: " + Text(w) + "\n";
}

static void PrintRun(const LogRun &run, void *pCtx) {
    Summary *sum = (Summary *)pCtx;
    CountRun(sum, run);
    std::string &o = sum->out;
    o.clear();
    std::string reason = JoinReasons(run);
    if (sum->bJson) RunJson(&o, sum, run, reason);
    else RunText(&o, sum, run, reason);
    fwrite(o.data(), 1, o.size(), stdout);
}

static void EndMachine(Summary *sum) {
    if (sum->bHasLast && sum->lastOutcome != kOutInstalled) {
        sum->ullNotInstalled++;
        std::string &o = sum->notInstalled;
        if (sum->bJson) {
            if (sum->ullNotInstalled > 1) o += ",";
            o += "{\"machine\":";
            JsonString(&o, sum->machine);
            o += ",\"start\":\"" + log_format_time(sum->llLastStart) + "\",\"outcome\":\"" +
                 log_outcome_name(sum->lastOutcome) + "\",\"code\":" +
                 (sum->lastOutcome == kOutFailed ? std::to_string(sum->lLastCode) : "null") + "}";
        } else {
            o += "    " + Text(sum->machine) + "  " + log_format_time(sum->llLastStart) + "  " +
                 log_outcome_name(sum->lastOutcome);
            if (sum->lastOutcome == kOutFailed) o += " (Err " + std::to_string(sum->lLastCode) + ")";
            o += "\n";
        }
    }
    sum->bHasLast = false;
}

static std::string Count(unsigned long long n, const char *pszWhat) {
    return std::to_string(n) + " " + pszWhat + (n == 1 ? "" : "s");
}

static void PrintSummary(const Summary &sum) {
    std::string o;
    if (sum.bJson) {
        o += "{\"type\":\"summary\",\"machines\":" + std::to_string(sum.ullMachines) +
             ",\"runs\":" + std::to_string(sum.ullRuns) + ",\"outcomes\":{";
        for (int i = 0; i < kOutCount; i++)
            o += std::string(i ? "," : "") + "\"" + log_outcome_name((LogOutcome)i) +
                 "\":" + std::to_string(sum.aOutcomes[i]);
        o += "},\"failures\":[";
        bool bFirst = true;
        for (const auto &f : sum.failures) {
            o += std::string(bFirst ? "" : ",") + "{\"code\":" + std::to_string(f.first) + ",\"meaning\":";
            JsonString(&o, kit_error_meaning((DWORD)f.first));
            o += ",\"runs\":" + std::to_string(f.second) + "}";
            bFirst = false;
        }
        o += "],\"not_installed\":[" + sum.notInstalled + "],\"files_read\":" + std::to_string(sum.ullFiles) +
             ",\"unreadable_lines\":" + std::to_string(sum.ullUnreadable) +
             ",\"long_lines\":" + std::to_string(sum.ullLongLines) +
             ",\"unreadable_paths\":" + std::to_string(sum.ullPathErrors) + "}\n";
    } else {
        o += "summary: " + Count(sum.ullRuns, "run") + " on " + Count(sum.ullMachines, "machine") + " (" +
             Count(sum.ullFiles, "log file") + ")\n  ";
        for (int i = 0; i < kOutCount; i++)
            o += std::string(i ? ", " : "") + log_outcome_name((LogOutcome)i) + " " + std::to_string(sum.aOutcomes[i]);
        o += "\n";
        if (!sum.failures.empty()) {
            o += "  failures by code:\n";
            for (const auto &f : sum.failures)
                o += "    Err " + std::to_string(f.first) + "  " + std::to_string(f.second) +
                     (f.second == 1 ? " run   " : " runs  ") + kit_error_meaning((DWORD)f.first) + "\n";
        }
        if (sum.ullNotInstalled) o += "  machines whose last run did not install:\n" + sum.notInstalled;
        if (sum.ullUnreadable || sum.ullLongLines)
            o += "  lines skipped as unreadable: " + std::to_string(sum.ullUnreadable) +
                 "; lines cut to " + std::to_string((int)kLogLineKeep) + " bytes: " +
                 std::to_string(sum.ullLongLines) + "\n";
        o += "  refusals a user saw are not logged and cannot be seen here: another launcher running, not an "
             "administrator\n";
    }
    fwrite(o.data(), 1, o.size(), stdout);
}

// --- Reading

#ifndef O_BINARY
#define O_BINARY 0
#endif

// The size of an open plain file; false for anything else. On Windows the
// 64-bit form: the plain one fails on a file of 2 GiB or more.
static bool PlainFileSize(int fd, unsigned long long *pullSize) {
#ifdef _WIN32
    struct _stati64 st;
    if (_fstati64(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
#else
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
#endif
    *pullSize = (unsigned long long)st.st_size;
    return true;
}

// One log file read to the size it had when it was opened: a file that the
// launcher is still writing is read as it was then, and a small file takes a
// single read.
struct OpenLog {
    int fd = -1;
    unsigned long long ullLeft = 0;
    bool bError = false;
};

static size_t ReadFileBlock(void *pCtx, char *pBuf, size_t cbBuf) {
    OpenLog *f = (OpenLog *)pCtx;
    if (f->ullLeft == 0) return 0;
    if (cbBuf > f->ullLeft) cbBuf = (size_t)f->ullLeft;
    if (cbBuf > (1u << 30)) cbBuf = 1u << 30;
    for (;;) {
        long n = (long)read(f->fd, pBuf, (unsigned)cbBuf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) f->bError = true;
            f->ullLeft = 0;
            return 0;
        }
        f->ullLeft -= (unsigned long long)n;
        return (size_t)n;
    }
}

// One line on standard error about a path, its bytes escaped as in the report.
static int PathError(Summary *sum, const std::string &path, const char *pszWhat, int nErr) {
    fflush(stdout);
    fprintf(stderr, "qorexkit %s: %s: %s%s%s\n", kCmd, Text(path).c_str(), pszWhat, nErr ? ": " : "",
            nErr ? strerror(nErr) : "");
    sum->ullPathErrors++;
    return 1;
}

// Opens a log file to read, never blocking: what is not a plain file (a FIFO,
// a device, a link, a folder) under a log file's name is skipped and named on
// standard error. -1 when it is not read.
static int OpenLogFile(Summary *sum, const std::string &path, unsigned long long *pullSize) {
#ifdef _WIN32
    struct _stati64 st;
    if (_stati64(path.c_str(), &st) != 0) return PathError(sum, path, "cannot be read", errno), -1;
#else
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return PathError(sum, path, "cannot be read", errno), -1;
#endif
    if (!S_ISREG(st.st_mode)) return PathError(sum, path, "not a plain file, skipped", 0), -1;
#ifdef _WIN32
    int fd = open(path.c_str(), O_RDONLY | O_BINARY);
#else
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
#endif
    if (fd < 0) return PathError(sum, path, "cannot be read", errno), -1;
    if (!PlainFileSize(fd, pullSize)) {
        close(fd);
        return PathError(sum, path, "not a plain file, skipped", 0), -1;
    }
    return fd;
}

// Reads one machine's log folders; 1 when something in them could not be
// read. The files of a day in several folders are read as one history.
static int ScanMachine(LogScanner *scan, Summary *sum, const std::vector<LogFolder> &folders,
                       const std::string &name) {
    std::vector<LogFile> files;
    int rc = 0;
    for (size_t n = 0; n < folders.size(); n++)
        if (!ListLogFiles(folders[n].path, &files, n)) rc = PathError(sum, folders[n].path, "cannot be read", errno);
    if (files.empty()) return rc;
    std::sort(files.begin(), files.end(), [](const LogFile &a, const LogFile &b) {
        return a.stamp != b.stamp           ? a.stamp < b.stamp
               : a.nKind != b.nKind        ? a.nKind < b.nKind
               : a.nFolder != b.nFolder    ? a.nFolder < b.nFolder
                                           : a.name < b.name;
    });
    bool bLabels = folders.size() > 1;
    sum->ullMachines++;
    sum->machine = name;
    logscan_begin(scan, PrintRun, sum);
    for (size_t i = 0; i < files.size();) {
        // One day: its files in every folder.
        size_t j = i;
        while (j < files.size() && files[j].stamp.compare(0, 8, files[i].stamp, 0, 8) == 0) j++;
        std::vector<OpenLog> logs(j - i);
        std::vector<LogSource> sources;
        std::vector<std::string> paths;
        for (size_t n = i; n < j; n++) {
            const LogFile &f = files[n];
            std::string path = JoinPath(folders[f.nFolder].path, f.name);
            unsigned long long ullSize;
            int fd = OpenLogFile(sum, path, &ullSize);
            if (fd < 0) {
                rc = 1;
                continue;
            }
            OpenLog &log = logs[sources.size()];
            log.fd = fd;
            log.ullLeft = ullSize;
            LogSource src;
            src.nKind = f.nKind;
            src.pfnRead = ReadFileBlock;
            src.pCtx = &log;
            src.name = bLabels && !folders[f.nFolder].label.empty() ? folders[f.nFolder].label + "/" + f.name : f.name;
            sources.push_back(src);
            paths.push_back(path);
            sum->ullFiles++;
        }
        long lDay = log_parse_day(files[i].stamp.substr(0, 8));
        bool bSkip = lDay < 0 || (sum->lSinceDay >= 0 && lDay < sum->lSinceDay - 1);
        if (!bSkip && !sources.empty()) logscan_day_sources(scan, lDay, sources.data(), sources.size());
        for (size_t k = 0; k < sources.size(); k++) {
            if (logs[k].bError) rc = PathError(sum, paths[k], "read error", EIO);
            close(logs[k].fd);
        }
        i = j;
    }
    logscan_end(scan);
    sum->ullUnreadable += scan->ullUnreadable;
    sum->ullLongLines += scan->ullLongLines;
    scan->ullUnreadable = scan->ullLongLines = 0;
    EndMachine(sum);
    return rc;
}

// A machine to read: its name and folder, in compact form (a fleet may have
// tens of thousands).
struct MachineRef {
    unsigned uRoot;     // index into the roots
    unsigned uNameOff;  // into the names
    unsigned uNameLen;
    MachineKind kind;   // kMachineFleet: the folder is the root's sub-folder of the name
};

// The sub-folders of a fleet folder, each a machine; false when it cannot be listed.
static bool ListMachines(const std::string &path, unsigned uRoot, std::string *pNames,
                         std::vector<MachineRef> *pMachines) {
    DIR *d = opendir(path.c_str());
    if (!d) return false;
    struct dirent *e;
    while ((e = readdir(d)) != nullptr) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        if (!IsFolder(JoinPath(path, e->d_name))) continue;
        size_t cb = strlen(e->d_name);
        pMachines->push_back({uRoot, (unsigned)pNames->size(), (unsigned)cb, kMachineFleet});
        pNames->append(e->d_name, cb);
    }
    closedir(d);
    return true;
}

// Reads the options into *pSum and the folders into *pPaths; 0, or the usage
// error's exit code when the command line is wrong.
static int ParseLogsArgs(const std::vector<std::string> &args, Summary *pSum, std::vector<std::string> *pPaths) {
    bool bOptions = true;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        if (bOptions && a == "--") {
            bOptions = false;
        } else if (bOptions && a == "--json") {
            pSum->bJson = true;
        } else if (bOptions && (a == "--since" || a.compare(0, 8, "--since=") == 0)) {
            std::string date;
            if (a == "--since") {
                if (i + 1 >= args.size()) return kit_usage(kCmd, "--since needs a date YYYY-MM-DD");
                date = args[++i];
            } else {
                date = a.substr(8);
            }
            pSum->lSinceDay = date.size() == 10 ? log_parse_day(date) : -1;
            if (pSum->lSinceDay < 0) return kit_usage(kCmd, "--since needs a date YYYY-MM-DD, not '" + Text(date) + "'");
        } else if (bOptions && a.size() > 1 && a[0] == '-') {
            return kit_usage(kCmd, "unknown option '" + Text(a) + "'");
        } else {
            pPaths->push_back(a);
        }
    }
    if (pPaths->empty()) return kit_usage(kCmd, "no log folder given");
    return 0;
}

// Finds the machines in each folder given: the folder itself (a log folder, or
// a machine's drive or folder holding log folders), else each of its
// sub-folders. Returns 1 when a folder cannot be read, else 0.
static int FindMachines(const std::vector<std::string> &paths, Summary *pSum, std::string *pNames,
                        std::vector<MachineRef> *pMachines) {
    int rc = 0;
    for (unsigned r = 0; r < paths.size(); r++) {
        const std::string &path = paths[r];
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            rc = PathError(pSum, path, "cannot be read", errno);
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            rc = PathError(pSum, path, "cannot be read", ENOTDIR);
            continue;
        }
        std::vector<LogFile> files;
        if (!ListLogFiles(path, &files)) {
            rc = PathError(pSum, path, "cannot be read", errno);
            continue;
        }
        if (!files.empty() || IsLogFolderName(LastComponent(FullPath(path)))) {
            std::string name = DirectMachineName(path);
            pMachines->push_back({r, (unsigned)pNames->size(), (unsigned)name.size(), kMachineLogFolder});
            *pNames += name;
            continue;
        }
        if (!LogSubfolders(path).empty()) {
            // A machine's drive, or a machine's folder holding its log folders.
            std::string full = FullPath(path);
            std::string name = LastComponent(full);
            if (IsDriveFolderName(name) && !NameAboveDrive(full).empty()) name = NameAboveDrive(full);
            if (name.empty()) name = path;
            pMachines->push_back({r, (unsigned)pNames->size(), (unsigned)name.size(), kMachineDrive});
            *pNames += name;
            continue;
        }
        size_t nBefore = pMachines->size();
        if (!ListMachines(path, r, pNames, pMachines)) {
            rc = PathError(pSum, path, "cannot be read", errno);
            continue;
        }
        if (pMachines->size() == nBefore) {
            fflush(stdout);
            fprintf(stderr, "qorexkit %s: %s: no launcher logs here\n", kCmd, Text(path).c_str());
        }
    }
    return rc;
}

// Reads each machine's log folders, none twice; true when one could not be read whole.
static bool ScanMachines(const std::vector<std::string> &paths, const std::string &names,
                         const std::vector<MachineRef> &machines, Summary *pSum) {
    bool bFailed = false;
    LogScanner *scan = new LogScanner;
    if (pSum->lSinceDay >= 0) scan->llSince = (int64_t)pSum->lSinceDay * 86400;
    std::set<std::string> seen;  // the log folders read, so that none is read twice
    for (const MachineRef &m : machines) {
        std::string name = names.substr(m.uNameOff, m.uNameLen);
        std::string base = m.kind == kMachineFleet ? JoinPath(paths[m.uRoot], name) : paths[m.uRoot];
        std::vector<LogFolder> folders;
        for (LogFolder &f : MachineFolders(base, m.kind))
            if (seen.insert(m.kind == kMachineFleet && f.label.empty() ? f.path : FullPath(f.path)).second)
                folders.push_back(f);
        if (folders.empty()) continue;
        if (ScanMachine(scan, pSum, folders, name)) bFailed = true;
    }
    delete scan;
    return bFailed;
}

int cmd_logs(const std::vector<std::string> &args) {
    Summary sum;
    std::vector<std::string> paths;
    int rc = ParseLogsArgs(args, &sum, &paths);
    if (rc) return rc;

    static char s_outBuf[1 << 16];
    setvbuf(stdout, s_outBuf, _IOFBF, sizeof s_outBuf);

    std::string names;
    std::vector<MachineRef> machines;
    rc = FindMachines(paths, &sum, &names, &machines);
    std::stable_sort(machines.begin(), machines.end(), [&names](const MachineRef &a, const MachineRef &b) {
        return names.compare(a.uNameOff, a.uNameLen, names, b.uNameOff, b.uNameLen) < 0;
    });
    if (ScanMachines(paths, names, machines, &sum)) rc = 1;
    PrintSummary(sum);
    fflush(stdout);
    if (ferror(stdout)) return kit_fail(kCmd, "cannot write the report");
    return rc;
}
