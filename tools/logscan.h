// qorexkit logs: reads the launcher's log files as streams and finds its runs.
//
// A machine's log folder holds, per day, the setup log (setupYYYYMMDDWW.log,
// lines "[YYYY-MM-DD hh:mm:ss] [%x] text") and the module logs
// (stp_<tag>YYYYMMDDWW.log, lines "[YYYY-MM-DD hh:mm:ss] [DTL] [0x%x] text",
// the [DTL] piece optional). A run of the launcher is one process: its lines
// in all of a day's files carry the same thread number. The scanner merges a
// day's files by time, line by line, and keeps only the few runs that are
// still open, so memory stays bounded whatever the size of the files.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// --- Lines

// Reads a stream in fixed-size blocks and hands out its lines, without the
// line end (LF or CR LF). A line longer than kLogLineKeep bytes is handed out
// cut to that length (the rest is skipped); a last line without a line end
// counts as a line.
typedef size_t (*LogReadFn)(void *pCtx, char *pBuf, size_t cbBuf);

enum { kLogBlock = 64 * 1024, kLogLineKeep = 2048 };

struct LogReader {
    LogReadFn pfnRead = nullptr;
    void *pCtx = nullptr;
    std::vector<char> buf;  // kLogBlock bytes
    size_t nPos = 0, nEnd = 0;
    bool bEof = false;
    char szLong[kLogLineKeep];  // the kept start of an overlong line
    uint64_t ullLines = 0;
    uint64_t ullLongLines = 0;
};

void logreader_open(LogReader *pReader, LogReadFn pfnRead, void *pCtx);
// The next line (not zero-terminated; valid until the next call), or false at
// the end of the stream.
bool logreader_next(LogReader *pReader, const char **ppLine, size_t *pcbLine);

// One line taken apart: its time in seconds (days since 1970-01-01 * 86400 +
// the time of day), the thread number and the text after the prefix.
struct LogLine {
    int64_t llTime = 0;
    unsigned uThread = 0;
    const char *pText = nullptr;
    size_t cbText = 0;
};

// Parses "[YYYY-MM-DD hh:mm:ss] " at p (23 bytes); the time or -1.
int64_t log_parse_time(const char *p, size_t cb);
// "YYYY-MM-DD hh:mm:ss" of a time from log_parse_time.
std::string log_format_time(int64_t llTime);
// The day number (days since 1970-01-01) of a date "YYYY-MM-DD" or
// "YYYYMMDD", or -1 when it is not a valid date.
long log_parse_day(const std::string &date);

// Takes a line's prefix apart. Two writers appending to one file at once can
// mix the pieces of their lines ("[t1] [a] [t2] [b] text" then a line with no
// prefix at all): the text goes with the last thread piece, and the other
// writer's time and thread are kept for the next line without a prefix.
struct LogLineParser {
    bool bOrphan = false;  // a time and thread whose text is still to come
    int64_t llOrphanTime = 0;
    unsigned uOrphanThread = 0;
    bool bPendingTime = false;  // a time whose thread and text are still to come
    int64_t llPendingTime = 0;
    char szCachedDate[10] = {};  // the last date read and its day number
    long lCachedDay = -1;
};

// False for a line that carries no usable prefix (a cut line, another
// program's text).
bool log_parse_line(LogLineParser *pParser, const char *pLine, size_t cbLine, LogLine *pOut);

// --- Runs

enum LogOutcome {
    kOutInstalled,
    kOutFailed,
    kOutNoPassword,
    kOutNoSpace,
    kOutRefused,       // a refusal whose message nobody could see ("Nobody can see the message: ...")
    kOutSetupNotSeen,  // the inner setup was never seen running ("is-stp started at 600")
    kOutUnfinished,
    kOutCount
};
const char *log_outcome_name(LogOutcome outcome);

enum LogPassword { kPwdNotAsked, kPwdGiven, kPwdNotGiven };
const char *log_password_name(LogPassword password);

// What one run of the launcher did, as far as its lines show.
struct LogRun {
    std::string file;          // the day's setup log where the run was first seen
    int64_t llStart = 0;       // first line seen
    int64_t llEnd = 0;         // "Exit main", else the last line seen
    LogOutcome outcome = kOutUnfinished;
    long lCode = -1;           // "install failed with Err N.", -1 without one
    std::vector<std::string> reasons;  // lines that tell why it failed (a few, each cut)
    std::string fromVersion;   // the installed client's version, when logged
    std::string toVersion;     // the launcher's own version, when logged
    std::string versionNote;   // what the versions mean when it is not a plain upgrade
    LogPassword password = kPwdNotAsked;
    bool bNobodyToAsk = false; // the password was needed and nobody could see the dialog
    bool bFreeSeen = false;    // "The C free space is NM." was seen
    long lFreeMb = 0;          // its N
    uint64_t ullFiles = 0;     // files unpacked
    uint64_t ullBytes = 0;     // their bytes
    long lHelperSeconds = -1;  // the end of the unpacking to the inner setup's start, -1 when not known
    long lSetupSeconds = -1;   // the inner setup's run, -1 when not known
    bool bPartial = false;     // its start is not in the files read
    std::vector<std::string> warnings;
};

// Where the lines of a day come from: the setup log and the module logs.
enum LogStreamKind { kLogSetup, kLogStpSetup, kLogStpUtlFile, kLogStpWaitSetup, kLogStpWaitCpd, kLogStpUtlPack,
                     kLogStreams };
// The file name's prefix of each stream: "setup", "stp_setup", "stp_UtlFile", ...
extern const char *const g_logStreamPrefix[kLogStreams];

typedef void (*LogRunSink)(const LogRun &run, void *pCtx);

struct LogScanOpen;  // a run whose lines may still come

// One file of a day: its kind, its reader and the name its runs are reported
// under. A day may have several files of a kind (a machine's logs spread over
// several log folders): their lines are merged by time.
struct LogSource {
    int nKind = kLogSetup;
    LogReadFn pfnRead = nullptr;
    void *pCtx = nullptr;
    std::string name;
};

// The scanner of one machine's logs. Days are fed in order; every run goes to
// the sink once, in the order of their first lines.
struct LogScanner {
    LogRunSink pfnSink = nullptr;
    void *pSinkCtx = nullptr;
    int64_t llSince = INT64_MIN;      // runs that start before this time are not handed out
    long lLastDay = -2;
    std::vector<LogScanOpen *> open;  // in the order of their first lines
    uint64_t ullLines = 0;            // lines read
    uint64_t ullUnreadable = 0;       // lines without a usable prefix
    uint64_t ullLongLines = 0;        // lines cut to kLogLineKeep bytes
    std::vector<LogReader> readers;   // one per file of the day being read
};

void logscan_begin(LogScanner *pScan, LogRunSink pfnSink, void *pSinkCtx);
// Reads the files of one day: lDay its day number, file the setup log's
// name (used for the runs first seen in it), streams[i] null when the day has
// no file of that kind. Runs of the day before may go on in it.
void logscan_day(LogScanner *pScan, long lDay, const std::string &file, const LogReadFn pfnRead[kLogStreams],
                 void *const pCtx[kLogStreams]);
// The same for any number of files; the runs first seen in a setup log take
// that source's name.
void logscan_day_sources(LogScanner *pScan, long lDay, const LogSource *pSources, size_t nSources);
// Hands out the runs still open; the scanner is then ready for another machine.
void logscan_end(LogScanner *pScan);

// A text as JSON string contents: quotes, backslashes and control characters
// escaped; a text that is not valid UTF-8 (GBK) has every byte from 0x80 on
// as \u00XX (its value as a code point), so that any bytes give valid JSON.
// In valid UTF-8 the C1 controls (U+0080..U+009F) and the characters that
// turn the direction of text or split lines (U+200E, U+200F, U+2028..U+202E,
// U+2066..U+2069) are escaped as \uXXXX too.
void log_json_escape(std::string *pOut, const char *p, size_t cb);
// A text for a terminal: control characters (C0, DEL) as \xNN, every byte
// from 0x80 on of a text that is not valid UTF-8 as \xNN, and in valid UTF-8
// the C1 controls and the direction and line characters above as \uXXXX.
void log_text_escape(std::string *pOut, const char *p, size_t cb);
