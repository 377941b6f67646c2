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

static std::string JoinPath(const std::string &folder, const std::string &name) {
    if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) return folder + name;
    return folder + "/" + name;
}

static bool IsFolder(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct LogFile {
    std::string stamp;
    int nKind;
    std::string name;
};

// The log files of a folder; false when it cannot be listed.
static bool ListLogFiles(const std::string &folder, std::vector<LogFile> *pFiles) {
    DIR *d = opendir(folder.c_str());
    if (!d) return false;
    struct dirent *e;
    std::string stamp;
    while ((e = readdir(d)) != nullptr) {
        int k = LogFileKind(e->d_name, &stamp);
        if (k >= 0) pFiles->push_back({stamp, k, e->d_name});
    }
    closedir(d);
    return true;
}

static std::string LastComponent(std::string path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() == 2 && name[1] == ':') return "";  // a drive: no name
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
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return "";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// A log folder given directly is named after its parent folder, unless that
// holds log files too (or is the root): then after itself.
static std::string DirectMachineName(const std::string &path) {
    std::string full = FullPath(path);
    std::string own = LastComponent(full);
    std::string parent = ParentPath(full);
    std::string parentName = parent.empty() ? "" : LastComponent(parent);
    std::vector<LogFile> parentFiles;
    if (!parentName.empty() && parentName != "/" && ListLogFiles(parent, &parentFiles) && parentFiles.empty())
        return parentName;
    return own.empty() || own == "/" ? path : own;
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

static void PrintRun(const LogRun &run, void *pCtx) {
    Summary *sum = (Summary *)pCtx;
    sum->ullRuns++;
    sum->aOutcomes[run.outcome]++;
    if (run.outcome == kOutFailed) sum->failures[run.lCode]++;
    sum->bHasLast = true;
    sum->lastOutcome = run.outcome;
    sum->lLastCode = run.lCode;
    sum->llLastStart = run.llStart;

    std::string &o = sum->out;
    o.clear();
    std::string reason = JoinReasons(run);
    if (sum->bJson) {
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
    } else {
        o += Text(sum->machine) + "  " + (run.file.empty() ? "(no setup log)" : Text(run.file)) + "  " +
             log_format_time(run.llStart) + " .. " + log_format_time(run.llEnd) + "  " +
             log_outcome_name(run.outcome);
        if (run.outcome == kOutFailed)
            o += ": Err " + std::to_string(run.lCode) + ", " + kit_error_meaning((DWORD)run.lCode);
        o += "\n";
        if (!reason.empty()) o += "    " + std::string(run.outcome == kOutFailed ? "reason: " : "") + Text(reason) + "\n";
        if (!run.fromVersion.empty() || !run.toVersion.empty())
            o += "    upgrade: " + (run.fromVersion.empty() ? std::string("?") : Text(run.fromVersion)) + " installed, " +
                 (run.toVersion.empty() ? std::string("?") : Text(run.toVersion)) + " in the launcher\n";
        o += std::string("    password: ") +
             (run.password == kPwdGiven ? "asked and given"
                                        : run.password == kPwdNotGiven ? "asked and not given" : "not asked") +
             "\n";
        if (run.ullFiles || run.ullBytes)
            o += "    unpacked: " + std::to_string(run.ullFiles) + " files, " + std::to_string(run.ullBytes) +
                 " bytes\n";
        if (run.lHelperSeconds >= 0 || run.lSetupSeconds >= 0) {
            o += "    ran:";
            if (run.lHelperSeconds >= 0) o += " helper program " + std::to_string(run.lHelperSeconds) + " s";
            if (run.lSetupSeconds >= 0)
                o += std::string(run.lHelperSeconds >= 0 ? "," : "") + " inner setup " +
                     std::to_string(run.lSetupSeconds) + " s";
            o += "\n";
        }
        for (const std::string &w : run.warnings) o += "    warning: " + Text(w) + "\n";
    }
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
        o += "summary: " + std::to_string(sum.ullRuns) + " runs on " + std::to_string(sum.ullMachines) +
             " machines (" + std::to_string(sum.ullFiles) + " log files)\n  ";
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
        o += "  runs the launcher does not log cannot be seen: another launcher running, not an administrator\n";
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

static int PathError(Summary *sum, const std::string &path, const char *pszWhat, int nErr) {
    fflush(stdout);
    fprintf(stderr, "qorexkit %s: %s: %s: %s\n", kCmd, path.c_str(), pszWhat, strerror(nErr));
    sum->ullPathErrors++;
    return 1;
}

// Reads one machine's log folder; 1 when something in it could not be read.
static int ScanMachine(LogScanner *scan, Summary *sum, const std::string &folder, const std::string &name) {
    std::vector<LogFile> files;
    if (!ListLogFiles(folder, &files)) return PathError(sum, folder, "cannot be read", errno);
    if (files.empty()) return 0;
    std::sort(files.begin(), files.end(), [](const LogFile &a, const LogFile &b) {
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.nKind != b.nKind ? a.nKind < b.nKind : a.name < b.name;
    });
    int rc = 0;
    sum->ullMachines++;
    sum->machine = name;
    logscan_begin(scan, PrintRun, sum);
    for (size_t i = 0; i < files.size();) {
        // One day: its files, at most one of each kind.
        OpenLog af[kLogStreams];
        LogReadFn afn[kLogStreams] = {};
        void *actx[kLogStreams] = {};
        std::string dayFile;
        size_t j = i;
        const std::string stamp = files[i].stamp;
        for (; j < files.size() && files[j].stamp == stamp; j++) {
            const LogFile &f = files[j];
            if (afn[f.nKind]) break;  // a second file of the kind (names that differ in case): the next pass
            std::string path = JoinPath(folder, f.name);
            int fd = open(path.c_str(), O_RDONLY | O_BINARY);
            if (fd < 0) {
                rc = PathError(sum, path, "cannot be read", errno);
                continue;
            }
            unsigned long long ullSize;
            if (!PlainFileSize(fd, &ullSize)) {
                close(fd);
                continue;  // a folder or device under a log file's name
            }
            af[f.nKind].fd = fd;
            af[f.nKind].ullLeft = ullSize;
            afn[f.nKind] = ReadFileBlock;
            actx[f.nKind] = &af[f.nKind];
            if (f.nKind == kLogSetup) dayFile = f.name;
            sum->ullFiles++;
        }
        long lDay = log_parse_day(stamp.substr(0, 8));
        bool bSkip = lDay < 0 || (sum->lSinceDay >= 0 && lDay < sum->lSinceDay - 1);
        if (!bSkip) logscan_day(scan, lDay, dayFile, afn, actx);
        for (int k = 0; k < kLogStreams; k++) {
            if (af[k].fd < 0) continue;
            if (af[k].bError) {
                std::string path;
                for (size_t n = i; n < j; n++)
                    if (files[n].nKind == k) path = JoinPath(folder, files[n].name);
                rc = PathError(sum, path, "read error", EIO);
            }
            close(af[k].fd);
        }
        if (j == i) j++;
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
    bool bDirect;       // the root itself is the log folder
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
        pMachines->push_back({uRoot, (unsigned)pNames->size(), (unsigned)cb, false});
        pNames->append(e->d_name, cb);
    }
    closedir(d);
    return true;
}

int cmd_logs(const std::vector<std::string> &args) {
    Summary sum;
    std::vector<std::string> paths;
    bool bOptions = true;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        if (bOptions && a == "--") {
            bOptions = false;
        } else if (bOptions && a == "--json") {
            sum.bJson = true;
        } else if (bOptions && (a == "--since" || a.compare(0, 8, "--since=") == 0)) {
            std::string date;
            if (a == "--since") {
                if (i + 1 >= args.size()) return kit_usage(kCmd, "--since needs a date YYYY-MM-DD");
                date = args[++i];
            } else {
                date = a.substr(8);
            }
            sum.lSinceDay = date.size() == 10 ? log_parse_day(date) : -1;
            if (sum.lSinceDay < 0) return kit_usage(kCmd, "--since needs a date YYYY-MM-DD, not '" + date + "'");
        } else if (bOptions && a.size() > 1 && a[0] == '-') {
            return kit_usage(kCmd, "unknown option '" + a + "'");
        } else {
            paths.push_back(a);
        }
    }
    if (paths.empty()) return kit_usage(kCmd, "no log folder given");

    static char s_outBuf[1 << 16];
    setvbuf(stdout, s_outBuf, _IOFBF, sizeof s_outBuf);

    int rc = 0;
    std::string names;
    std::vector<MachineRef> machines;
    for (unsigned r = 0; r < paths.size(); r++) {
        const std::string &path = paths[r];
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            rc = PathError(&sum, path, "cannot be read", errno);
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            rc = PathError(&sum, path, "cannot be read", ENOTDIR);
            continue;
        }
        std::vector<LogFile> files;
        if (!ListLogFiles(path, &files)) {
            rc = PathError(&sum, path, "cannot be read", errno);
            continue;
        }
        if (!files.empty()) {
            std::string name = DirectMachineName(path);
            machines.push_back({r, (unsigned)names.size(), (unsigned)name.size(), true});
            names += name;
            continue;
        }
        size_t nBefore = machines.size();
        if (!ListMachines(path, r, &names, &machines)) {
            rc = PathError(&sum, path, "cannot be read", errno);
            continue;
        }
        if (machines.size() == nBefore) {
            fflush(stdout);
            fprintf(stderr, "qorexkit %s: %s: no launcher logs here\n", kCmd, path.c_str());
        }
    }
    std::stable_sort(machines.begin(), machines.end(), [&names](const MachineRef &a, const MachineRef &b) {
        return names.compare(a.uNameOff, a.uNameLen, names, b.uNameOff, b.uNameLen) < 0;
    });

    LogScanner *scan = new LogScanner;
    if (sum.lSinceDay >= 0) scan->llSince = (int64_t)sum.lSinceDay * 86400;
    for (const MachineRef &m : machines) {
        std::string name = names.substr(m.uNameOff, m.uNameLen);
        std::string folder = m.bDirect ? paths[m.uRoot] : JoinPath(paths[m.uRoot], name);
        if (ScanMachine(scan, &sum, folder, name)) rc = 1;
    }
    delete scan;
    PrintSummary(sum);
    fflush(stdout);
    if (ferror(stdout)) return kit_fail(kCmd, "cannot write the report");
    return rc;
}
