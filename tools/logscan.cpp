// qorexkit logs: the line reader, the line parser and the run scanner.
#include "tools/logscan.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "launcher/limits.h"
#include "pack/errcodes.h"
#include "util/logtext.h"

const char *const g_logStreamPrefix[kLogStreams] = {
    QX_LOG_SETUP_FILE,
    QX_LOG_MODULE_FILE QX_TAG_SETUP,
    QX_LOG_MODULE_FILE QX_TAG_UTLFILE,
    QX_LOG_MODULE_FILE QX_TAG_WAIT_SETUP,
    QX_LOG_MODULE_FILE QX_TAG_WAIT_CPD,
    QX_LOG_MODULE_FILE QX_TAG_UTLPACK,
};

// --- Lines

void logreader_open(LogReader *pReader, LogReadFn pfnRead, void *pCtx) {
    pReader->pfnRead = pfnRead;
    pReader->pCtx = pCtx;
    if (pReader->buf.size() != kLogBlock) pReader->buf.assign(kLogBlock, 0);
    pReader->nPos = pReader->nEnd = 0;
    pReader->bEof = pfnRead == nullptr;
}

// Moves what is left to the start of the buffer and reads more behind it;
// false when nothing more came.
static bool Refill(LogReader *r) {
    if (r->bEof) return false;
    if (r->nPos > 0) {
        memmove(r->buf.data(), r->buf.data() + r->nPos, r->nEnd - r->nPos);
        r->nEnd -= r->nPos;
        r->nPos = 0;
    }
    if (r->nEnd == r->buf.size()) return true;  // full: the caller cuts the line
    size_t n = r->pfnRead(r->pCtx, r->buf.data() + r->nEnd, r->buf.size() - r->nEnd);
    if (n == 0 || n > r->buf.size() - r->nEnd) {
        r->bEof = true;
        return false;
    }
    r->nEnd += n;
    return true;
}

static void TrimCr(const char *p, size_t *pcb) {
    if (*pcb > 0 && p[*pcb - 1] == '\r') (*pcb)--;
}

// Cuts a line to the bytes kept of it.
static void CutLong(LogReader *r, size_t *pcb) {
    if (*pcb > kLogLineKeep) {
        *pcb = kLogLineKeep;
        r->ullLongLines++;
    }
}

static bool HandOut(LogReader *r, const char *pLine, size_t cbLine, const char **ppLine, size_t *pcbLine) {
    *ppLine = pLine;
    *pcbLine = cbLine;
    r->ullLines++;
    return true;
}

// A line longer than the buffer, which the buffer holds the start of: keeps
// that start, skips to the line's end.
static bool TakeOverlong(LogReader *r, const char **ppLine, size_t *pcbLine) {
    memcpy(r->szLong, r->buf.data() + r->nPos, kLogLineKeep);
    r->nPos = r->nEnd = 0;
    for (;;) {
        if (!Refill(r)) break;
        const char *pEol = (const char *)memchr(r->buf.data(), '\n', r->nEnd);
        if (pEol) {
            r->nPos = (size_t)(pEol - r->buf.data()) + 1;
            break;
        }
        r->nPos = r->nEnd = 0;
    }
    r->ullLongLines++;
    return HandOut(r, r->szLong, kLogLineKeep, ppLine, pcbLine);
}

// What is left at the stream's end: a last line without a line end (a crash,
// a power loss), or nothing.
static bool TakeUnended(LogReader *r, const char **ppLine, size_t *pcbLine) {
    if (r->nPos == r->nEnd) return false;
    size_t cb = r->nEnd - r->nPos;
    const char *pStart = r->buf.data() + r->nPos;
    r->nPos = r->nEnd;
    TrimCr(pStart, &cb);  // as for a line that ends: its CR first, then the cut
    CutLong(r, &cb);
    return HandOut(r, pStart, cb, ppLine, pcbLine);
}

bool logreader_next(LogReader *r, const char **ppLine, size_t *pcbLine) {
    size_t nScanned = 0;  // bytes after nPos known to hold no line feed
    for (;;) {
        char *pStart = r->buf.data() + r->nPos;
        size_t cbHave = r->nEnd - r->nPos;
        const char *pLf = cbHave > nScanned ? (const char *)memchr(pStart + nScanned, '\n', cbHave - nScanned) : nullptr;
        if (pLf) {
            size_t cb = (size_t)(pLf - pStart);
            r->nPos += cb + 1;
            TrimCr(pStart, &cb);
            CutLong(r, &cb);
            return HandOut(r, pStart, cb, ppLine, pcbLine);
        }
        nScanned = cbHave;
        if (cbHave == r->buf.size()) return TakeOverlong(r, ppLine, pcbLine);
        if (!Refill(r)) return TakeUnended(r, ppLine, pcbLine);
    }
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
static long DaysFromCivil(long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = (unsigned)(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (long)doe - 719468;
}

static void CivilFromDays(long z, long *py, unsigned *pm, unsigned *pd) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = (unsigned)(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *pd = doy - (153 * mp + 2) / 5 + 1;
    *pm = mp < 10 ? mp + 3 : mp - 9;
    *py = (long)yoe + era * 400 + (*pm <= 2);
}

static bool Digits(const char *p, int n, unsigned *pv) {
    unsigned v = 0;
    for (int i = 0; i < n; i++) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (unsigned)(p[i] - '0');
    }
    *pv = v;
    return true;
}

static bool ValidDate(unsigned y, unsigned m, unsigned d) {
    static const unsigned kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1601 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
    if (m == 2 && d == 29 && !((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return false;
    return true;
}

// pDate caches the last date seen (its ten characters and its day number):
// the lines of a file mostly share one.
static int64_t ParseTime(const char *p, size_t cb, LogLineParser *pDate) {
    // [YYYY-MM-DD hh:mm:ss] and one blank
    if (cb < 22 || p[0] != '[' || p[5] != '-' || p[8] != '-' || p[11] != ' ' || p[14] != ':' || p[17] != ':' ||
        p[20] != ']' || p[21] != ' ')
        return -1;
    unsigned y, mo, d, h, mi, s;
    if (!Digits(p + 12, 2, &h) || !Digits(p + 15, 2, &mi) || !Digits(p + 18, 2, &s) || h > 23 || mi > 59 || s > 60)
        return -1;
    long lDay;
    if (pDate && pDate->lCachedDay >= 0 && memcmp(pDate->szCachedDate, p + 1, 10) == 0) {
        lDay = pDate->lCachedDay;
    } else {
        if (!Digits(p + 1, 4, &y) || !Digits(p + 6, 2, &mo) || !Digits(p + 9, 2, &d) || !ValidDate(y, mo, d))
            return -1;
        lDay = DaysFromCivil((long)y, mo, d);
        if (pDate) {
            memcpy(pDate->szCachedDate, p + 1, 10);
            pDate->lCachedDay = lDay;
        }
    }
    return (int64_t)lDay * 86400 + h * 3600 + mi * 60 + s;
}

int64_t log_parse_time(const char *p, size_t cb) { return ParseTime(p, cb, nullptr); }

std::string log_format_time(int64_t llTime) {
    long lDay = (long)(llTime >= 0 ? llTime / 86400 : (llTime - 86399) / 86400);
    long lSec = (long)(llTime - (int64_t)lDay * 86400);
    long y;
    unsigned m, d;
    CivilFromDays(lDay, &y, &m, &d);
    unsigned uSec = (unsigned)lSec;  // 0 to 86399
    char sz[80];
    snprintf(sz, sizeof sz, "%04ld-%02u-%02u %02u:%02u:%02u", y, m, d, uSec / 3600, uSec / 60 % 60, uSec % 60);
    return sz;
}

long log_parse_day(const std::string &date) {
    unsigned y, m, d;
    const char *p = date.c_str();
    if (date.size() == 10 && p[4] == '-' && p[7] == '-') {
        if (!Digits(p, 4, &y) || !Digits(p + 5, 2, &m) || !Digits(p + 8, 2, &d)) return -1;
    } else if (date.size() == 8) {
        if (!Digits(p, 4, &y) || !Digits(p + 4, 2, &m) || !Digits(p + 6, 2, &d)) return -1;
    } else {
        return -1;
    }
    if (!ValidDate(y, m, d)) return -1;
    return DaysFromCivil((long)y, m, d);
}

// A thread piece "[%x] " or "[0x%x] " at p: its length, or 0.
static size_t ParseThread(const char *p, size_t cb, unsigned *puThread) {
    size_t i = 1;
    if (cb < 4 || p[0] != '[') return 0;
    if (cb > 3 && p[1] == '0' && (p[2] == 'x' || p[2] == 'X')) i = 3;
    size_t nDigits = 0;
    unsigned v = 0;
    while (i < cb && nDigits <= 8) {
        char c = p[i];
        unsigned dig;
        if (c >= '0' && c <= '9') dig = (unsigned)(c - '0');
        else if (c >= 'a' && c <= 'f') dig = (unsigned)(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') dig = (unsigned)(c - 'A' + 10);
        else break;
        v = v * 16 + dig;
        nDigits++;
        i++;
    }
    if (nDigits == 0 || nDigits > 8 || i + 1 >= cb || p[i] != ']' || p[i + 1] != ' ') return 0;
    *puThread = v;
    return i + 2;
}

// The pieces of a line's prefix: up to two times and two threads, and the
// prefix's length.
struct LinePrefix {
    int64_t llTimes[2];
    unsigned uThreads[2];
    int nTimes = 0, nThreads = 0;
    size_t cb = 0;
};

// The prefix: time, optional [DTL], thread; pieces of a second writer may be
// mixed in.
static void ReadPrefix(LogLineParser *pParser, const char *p, size_t cb, LinePrefix *pre) {
    size_t i = 0;
    for (;;) {
        if (i >= cb || p[i] != '[') break;
        int64_t t = ParseTime(p + i, cb - i, pParser);
        if (t >= 0) {
            if (pre->nTimes == 2) break;
            pre->llTimes[pre->nTimes++] = t;
            i += 22;
            continue;
        }
        if (cb - i >= 6 && memcmp(p + i, "[DTL] ", 6) == 0) {
            i += 6;
            continue;
        }
        unsigned u;
        size_t n = ParseThread(p + i, cb - i, &u);
        if (n && (pre->nTimes > pre->nThreads ||
                  (pre->nTimes == 0 && pre->nThreads == 0 && (pParser->bPendingTime || pParser->bOrphan)))) {
            if (pre->nThreads == 2) break;
            pre->uThreads[pre->nThreads++] = u;
            i += n;
            continue;
        }
        break;
    }
    pre->cb = i;
}

// A line with a thread and no time: the thread and text of a writer whose
// time went into the line before.
static void TakeHeldTime(LogLineParser *pParser, LogLine *pOut) {
    if (pParser->bPendingTime) {
        pParser->bPendingTime = false;
        pOut->llTime = pParser->llPendingTime;
    } else {
        pParser->bOrphan = false;
        pOut->llTime = pParser->llOrphanTime;
    }
}

// A line with its own time and thread: the text goes with the last thread;
// the pieces of another writer's prefix mixed in are kept for that writer's
// next line.
static void TakeOwnPrefix(LogLineParser *pParser, const LinePrefix &pre, LogLine *pOut) {
    pOut->llTime = pre.llTimes[pre.nThreads - 1 < pre.nTimes ? pre.nThreads - 1 : pre.nTimes - 1];
    pOut->uThread = pre.uThreads[pre.nThreads - 1];
    if (pre.nTimes == 2 && pre.nThreads == 1) {
        pParser->bPendingTime = true;
        pParser->llPendingTime = pre.llTimes[1];
    }
    if (pre.nThreads == 2) {
        pParser->bOrphan = true;
        pParser->llOrphanTime = pre.llTimes[0];
        pParser->uOrphanThread = pre.uThreads[0];
    }
}

bool log_parse_line(LogLineParser *pParser, const char *p, size_t cb, LogLine *pOut) {
    LinePrefix pre;
    ReadPrefix(pParser, p, cb, &pre);
    if (pre.nThreads == 0) {
        if (pre.nTimes > 0 || !pParser->bOrphan) return false;
        // The text of a writer whose prefix went into the line before: the
        // whole line.
        pParser->bOrphan = false;
        pOut->llTime = pParser->llOrphanTime;
        pOut->uThread = pParser->uOrphanThread;
        pOut->pText = p;
        pOut->cbText = cb;
        return true;
    }
    if (pre.nTimes == 0) {
        TakeHeldTime(pParser, pOut);
        pOut->uThread = pre.uThreads[0];
    } else {
        TakeOwnPrefix(pParser, pre, pOut);
    }
    pOut->pText = p + pre.cb;
    pOut->cbText = cb - pre.cb;
    return true;
}

// --- Runs

const char *log_outcome_name(LogOutcome outcome) {
    switch (outcome) {
    case kOutInstalled: return "installed";
    case kOutFailed: return "failed";
    case kOutNoPassword: return "no-password";
    case kOutNoSpace: return "no-space";
    case kOutRefused: return "refused";
    case kOutSetupNotSeen: return "setup-not-seen";
    default: return "unfinished";
    }
}

const char *log_password_name(LogPassword password) {
    switch (password) {
    case kPwdGiven: return "given";
    case kPwdNotGiven: return "not-given";
    default: return "not-asked";
    }
}

enum {
    kMaxReasons = 4,       // reason lines kept per run
    kMaxReasonBytes = 400, // bytes kept of each
    kMaxOpenRuns = 64,     // runs waiting for lines at once
    kGraceSeconds = 2,     // a run's last lines may follow the next run's start by this much
};
static const int64_t kNoDeadline = INT64_MAX;

// The refusals whose message box nobody could see: the launcher logs the
// message instead ("Nobody can see the message: " and its text).
enum Refusal { kRefNone, kRefRunning, kRefNotAdmin, kRefNoSpace, kRefUpdating, kRefOther };

struct LogScanOpen {
    LogRun run;
    Refusal refusal = kRefNone;
    bool bNobodyToAsk = false;  // "Nobody can see the password dialog: ..."
    bool bReaderEnd = false;    // the reader met the end entry ("The file is end.")
    long long llContainerLen = -1;  // "dwSizeLow = dwSizeLow - dwOffset= N"
    long long llEntryNo = 0;        // "unpack time = N"
    long long llLastTotal = -1;     // the last "dwCurTotalLen = N" 
    unsigned uThread = 0;
    bool bStarted = false;  // its "The C free space" line was seen
    bool bFinal = false;
    int64_t llDeadline = kNoDeadline;  // later lines belong to another run
    bool bBegin = false, bGExit = false, bAsked = false, bExit = false;
    bool bStpStarted = false, bStpEnded = false, bUnpack = false, bReaderDone = false;
    int64_t llStpStarted = 0, llStpEnded = 0, llLastUnpack = 0;
    unsigned long ulAppear = 0;
    // the entry being unpacked
    bool bEntry = false, bEntryNamed = false;
    long long llEntryName = -1, llEntryData = -1;
    long long llPrevTotal = -1;
    std::string lastReaderLine;
    std::string wentOnIn;  // "utl_CreateTmpDir: goes on in X.": the working folder was X
    size_t nMoreReasons = 0;
    unsigned long ulProbeFailures = 0;
    bool bVersionsSeen = false, bUpdate = false, bOldKey = false;
};

#define STARTS(p, cb, lit) ((cb) >= sizeof(lit) - 1 && memcmp((p), (lit), sizeof(lit) - 1) == 0)
#define EQUALS(p, cb, lit) ((cb) == sizeof(lit) - 1 && memcmp((p), (lit), sizeof(lit) - 1) == 0)
#define LEN(lit) (sizeof(lit) - 1)

// A decimal number (an optional minus sign, up to 18 digits) at the start of
// p; false when there is none.
static bool ParseNumber(const char *p, size_t cb, long long *pv, size_t *pcbUsed) {
    size_t i = 0;
    bool bNeg = false;
    if (i < cb && p[i] == '-') {
        bNeg = true;
        i++;
    }
    size_t nStart = i;
    long long v = 0;
    while (i < cb && p[i] >= '0' && p[i] <= '9' && i - nStart < 18) v = v * 10 + (p[i++] - '0');
    if (i == nStart) return false;
    *pv = bNeg ? -v : v;
    if (pcbUsed) *pcbUsed = i;
    return true;
}

// The number that follows a label at the start of the text, and what comes after it.
static bool NumberAfter(const char *p, size_t cb, size_t cbLabel, const char *pszTail, long long *pv) {
    size_t n;
    if (!ParseNumber(p + cbLabel, cb - cbLabel, pv, &n)) return false;
    size_t cbTail = strlen(pszTail);
    return cb - cbLabel - n == cbTail && memcmp(p + cbLabel + n, pszTail, cbTail) == 0;
}

static void AddReason(LogScanOpen *r, const char *p, size_t cb) {
    if (r->run.reasons.size() >= kMaxReasons) {
        r->nMoreReasons++;
        return;
    }
    r->run.reasons.emplace_back(p, std::min(cb, (size_t)kMaxReasonBytes));
}

// The entry being unpacked counts once the reader has gone past it.
static void CommitEntry(LogScanOpen *r) {
    if (r->bEntry && r->bEntryNamed) {
        r->run.ullFiles++;
        if (r->llEntryData > 0) r->run.ullBytes += (uint64_t)r->llEntryData;
    }
    r->bEntry = r->bEntryNamed = false;
    r->llEntryName = r->llEntryData = -1;
}

static const char kNobodySees[] =
    "no user can see the launcher's windows (run as SYSTEM in session 0 or on a hidden window station)";

static std::string RefusalText(Refusal refusal) {
    switch (refusal) {
    case kRefRunning: return "another launcher was running";
    case kRefNotAdmin: return "the user is not an administrator";
    case kRefNoSpace: return "less than " + std::to_string(kMinFreeMegabytes) + " MB free on C:";
    case kRefUpdating: return "a customization update (KorvalUpdater.exe) was running";
    default: return "a message the launcher does not show on a refusal";
    }
}

static void SetNoSpace(LogScanOpen *r) {
    LogRun &run = r->run;
    run.outcome = kOutNoSpace;
    run.reasons.assign(1, std::to_string(run.lFreeMb) + " MB free on C:" +
                              (run.lFreeMb == 0 ? ", or the free-space query failed (it is then logged as 0)" : "") +
                              "; at least " + std::to_string(kMinFreeMegabytes) + " MB needed");
    if (r->refusal != kRefNone)
        run.reasons.push_back(std::string("nobody could see the refusal's message: ") + kNobodySees);
}

// How far a run without "Exit main" got, by the last of its steps seen.
static std::string UnfinishedStage(const LogScanOpen *r) {
    if (r->bStpEnded) return "after the inner setup had ended";
    if (r->bStpStarted) return "while waiting for the inner setup to end";
    if (r->bReaderEnd)
        return "after the payload was unpacked, while the helper program ran or before the inner setup started";
    if (r->bUnpack) return "while unpacking";
    if (r->bBegin || r->bGExit) return "after the password was given";
    if (r->bAsked) return "at the password prompt";
    if (r->bStarted) return "after the free space check";
    return "with its start not in these files";
}

static void SetInstalled(LogScanOpen *r) {
    LogRun &run = r->run;
    run.outcome = kOutInstalled;
    if (!r->wentOnIn.empty())
        run.warnings.push_back("the working folder was " + r->wentOnIn + ", not C:\\tmp\\QorexSetup0" +
                               (run.reasons.empty() ? std::string() : ": " + run.reasons.front()));
    run.reasons.clear();
    if (!r->bStpEnded) run.warnings.push_back("the inner setup's lines (is-stp) are missing from the setup log");
}

// The outcome and the reasons for it, from what the run's lines showed.
static void SetOutcome(LogScanOpen *r, bool bNotSeen) {
    LogRun &run = r->run;
    bool bSequence = r->bUnpack || r->bStpStarted || r->bStpEnded;
    if (run.bFreeSeen && run.lFreeMb < kMinFreeMegabytes) {
        SetNoSpace(r);
    } else if (r->refusal != kRefNone) {
        run.outcome = kOutRefused;
        run.reasons.assign(1, "refused: " + RefusalText(r->refusal));
        run.reasons.push_back(std::string("nobody could see the message: ") + kNobodySees);
    } else if (run.lCode >= 0) {
        run.outcome = kOutFailed;
    } else if (!r->bExit) {
        run.outcome = kOutUnfinished;
        run.reasons.assign(1, "no \"Exit main\" (" + UnfinishedStage(r) +
                                  "): refused because a customization update was running, a crash, a power "
                                  "loss, or a run still going; the log cannot tell which");
    } else if (bNotSeen) {
        run.outcome = kOutSetupNotSeen;
        run.reasons.assign(1, "the inner setup QorexSetup.exe was never seen running (" QX_LOG_STP_STARTED +
                              std::to_string(kSetupAppearMaxPolls) +
                              "): it did not start (blocked by a policy or the antivirus, or not a program Windows can "
                              "run) or ended at once; nothing was installed as far as the launcher knows");
    } else if (r->bStpEnded || r->bBegin || bSequence) {
        SetInstalled(r);
    } else if (r->bStarted) {
        run.outcome = kOutNoPassword;
        if (r->bNobodyToAsk)
            run.reasons.assign(1, std::string("the password was needed and nobody could be asked: ") + kNobodySees);
        else
            run.reasons.assign(1, "the password was not given: cancelled, closed or three wrong passwords (the log "
                                  "does not tell them apart)");
    } else {
        // Only the end of a run whose start is in no file read.
        run.outcome = kOutUnfinished;
        run.reasons.assign(1, "only the end of this run is in these files; how it went cannot be told");
    }
}

// What the two versions mean when the run was not a plain upgrade, and
// whether the password was asked and given.
static void SetVersionsAndPassword(LogScanOpen *r) {
    LogRun &run = r->run;
    if (r->bOldKey && run.fromVersion.empty())
        run.versionNote = "an older client, found under the old product key, whose version is not logged";
    else if (r->bVersionsSeen && !run.toVersion.empty() && !r->bUpdate)
        run.versionNote = "not an upgrade: the installed client is as new as the launcher or newer (no password asked)";
    else if (r->bVersionsSeen && run.toVersion.empty() && !r->bUpdate)
        run.versionNote = "not an upgrade: the launcher's own version could not be read (no password asked)";
    if (r->bGExit || r->bBegin) run.password = kPwdGiven;
    else if (r->bAsked || r->bNobodyToAsk || run.outcome == kOutNoPassword) run.password = kPwdNotGiven;
    else run.password = kPwdNotAsked;
}

// How long the helper program and the inner setup ran, when the lines tell.
static void SetDurations(LogScanOpen *r, bool bNotSeen) {
    LogRun &run = r->run;
    if (r->bStpStarted && r->bStpEnded && r->llStpEnded >= r->llStpStarted && !bNotSeen)
        run.lSetupSeconds = (long)(r->llStpEnded - r->llStpStarted);
    if (r->bStpStarted && r->bUnpack) {
        // From the end of the unpacking to the start of the inner setup: the
        // helper program's start, its run and the last poll of its end. The
        // inner setup itself took ulAppear polls to appear.
        int64_t ll = r->llStpStarted - r->llLastUnpack - (int64_t)((r->ulAppear * kSetupAppearPoll + 500) / 1000);
        run.lHelperSeconds = ll > 0 ? (long)ll : 0;
        if (run.lHelperSeconds >= 300)
            run.warnings.push_back("the helper program still ran after five minutes; the inner setup was started "
                                   "all the same");
    }
}

static void Finalize(LogScanOpen *r) {
    LogRun &run = r->run;
    r->bFinal = true;
    if (!r->bReaderDone) CommitEntry(r);
    bool bNotSeen = r->bStpStarted && r->ulAppear >= kSetupAppearMaxPolls;
    SetOutcome(r, bNotSeen);
    if (run.outcome == kOutFailed && r->nMoreReasons)
        run.reasons.push_back("(" + std::to_string(r->nMoreReasons) + " more lines)");
    run.bNobodyToAsk = r->bNobodyToAsk && run.outcome == kOutNoPassword;
    SetVersionsAndPassword(r);
    SetDurations(r, bNotSeen);
    if (r->ulProbeFailures)
        run.warnings.push_back("the process list could not be read " + std::to_string(r->ulProbeFailures) +
                               " time(s) (chkProcExist)");
    if (run.bPartial) run.warnings.insert(run.warnings.begin(), "the files read begin in the middle of this run");
}

// Hands out the runs at the front that are done, in order.
static void Flush(LogScanner *s, bool bAll) {
    size_t n = 0;
    while (n < s->open.size()) {
        LogScanOpen *r = s->open[n];
        if (!r->bFinal) {
            if (!bAll) break;
            Finalize(r);
        }
        if (r->run.llStart >= s->llSince) s->pfnSink(r->run, s->pSinkCtx);
        delete r;
        n++;
    }
    s->open.erase(s->open.begin(), s->open.begin() + (std::ptrdiff_t)n);
}

static LogScanOpen *FindRun(LogScanner *s, unsigned uThread) {
    for (size_t i = s->open.size(); i-- > 0;) {
        LogScanOpen *r = s->open[i];
        if (!r->bFinal && r->uThread == uThread) return r;
    }
    return nullptr;
}

static LogScanOpen *NewRun(LogScanner *s, unsigned uThread, int64_t llTime, const std::string &file) {
    if (s->open.size() >= kMaxOpenRuns) {
        for (LogScanOpen *r : s->open)
            if (!r->bFinal) {
                Finalize(r);
                break;
            }
        Flush(s, false);
    }
    LogScanOpen *r = new LogScanOpen;
    r->uThread = uThread;
    r->run.file = file;
    r->run.llStart = r->run.llEnd = llTime;
    s->open.push_back(r);
    return r;
}

// Which refusal a message box's text is, in English or in GBK Chinese; the
// start of each text is enough (the text may be cut or broken at its line feed).
static Refusal RefusalOfMessage(const char *p, size_t cb) {
    static const struct {
        const char *pszStart;
        Refusal refusal;
    } kTexts[] = {
        {QX_MSG_RUNNING, kRefRunning},     {QX_MSG_RUNNING_ZH, kRefRunning},
        {QX_MSG_NOT_ADMIN, kRefNotAdmin},  {QX_MSG_NOT_ADMIN_ZH, kRefNotAdmin},
        {QX_MSG_NO_SPACE, kRefNoSpace},    {QX_MSG_NO_SPACE_ZH, kRefNoSpace},
        {QX_MSG_UPDATING, kRefUpdating},   {QX_MSG_UPDATING_ZH, kRefUpdating},
    };
    for (const auto &t : kTexts) {
        size_t n = strlen(t.pszStart);
        if (cb >= n && memcmp(p, t.pszStart, n) == 0) return t.refusal;
    }
    return kRefOther;
}

static bool IsAdminCheckLine(const char *p, size_t cb) {
    return EQUALS(p, cb, QX_LOG_NO_TOKEN) || EQUALS(p, cb, QX_LOG_NO_GROUPS) || EQUALS(p, cb, QX_LOG_NO_GROUPS_MEMORY) ||
           STARTS(p, cb, QX_LOG_NO_ADMINS_SID);
}

// The lines of the single-instance checks, written before a run's first line:
// an object of someone else's under the launcher's names, which the run goes
// on past (a refusal writes none).
static bool IsGuardLine(const char *p, size_t cb) {
    return STARTS(p, cb, QX_SETUP_EVENT " ") || STARTS(p, cb, QX_GUARD_NAMESPACE "\\" QX_GUARD_NAME " ") ||
           STARTS(p, cb, QX_GLOBAL_GUARD " ") || STARTS(p, cb, QX_LOG_GUARD_UNSECURED);
}

static void SetupLine(LogScanOpen *r, const LogLine &l) {
    const char *p = l.pText;
    size_t cb = l.cbText;
    long long v;
    if (EQUALS(p, cb, QX_LOG_EXIT_MAIN)) {
        r->bExit = true;
        r->run.llEnd = std::max(l.llTime, r->run.llStart);
        r->llDeadline = l.llTime;
    } else if (EQUALS(p, cb, QX_LOG_PWD_GIVEN)) {
        r->bGExit = true;
    } else if (EQUALS(p, cb, QX_LOG_BEGIN)) {
        r->bBegin = true;
    } else if (EQUALS(p, cb, QX_LOG_NOBODY_ASKS)) {
        r->bNobodyToAsk = true;
    } else if (STARTS(p, cb, QX_LOG_STP_STARTED) && NumberAfter(p, cb, LEN(QX_LOG_STP_STARTED), "", &v) && v >= 0) {
        r->bStpStarted = true;
        r->llStpStarted = l.llTime;
        r->ulAppear = (unsigned long)std::min(v, 1000000LL);
    } else if (STARTS(p, cb, QX_LOG_STP_ENDED) && NumberAfter(p, cb, LEN(QX_LOG_STP_ENDED), ".", &v)) {
        r->bStpEnded = true;
        r->llStpEnded = l.llTime;
    } else if (STARTS(p, cb, QX_LOG_INSTALL_FAILED) && NumberAfter(p, cb, LEN(QX_LOG_INSTALL_FAILED), ".", &v) && v >= 0 &&
               v <= 0xFFFFFFFFLL) {
        if (r->run.lCode < 0) r->run.lCode = (long)v;
    } else if (EQUALS(p, cb, QX_LOG_MESSAGE_ERROR)) {
    } else if (r->run.lCode < 0) {
        // A line the run wrote before failing: its own path alone, a program
        // that cannot be held, the own file that is not the running image...
        AddReason(r, p, cb);
    }
}

// The reader has stopped: no entry is being unpacked any more.
static void ReaderStopped(LogScanOpen *r) {
    r->bEntry = r->bEntryNamed = false;
    r->bReaderDone = true;
}

// The reader's error "utl_FileUnpack:Err: N.": why it failed goes into the
// run's reasons.
static void UnpackErrorLine(LogScanOpen *r, const char *p, size_t cb) {
    long long v;
    if (NumberAfter(p, cb, LEN(QX_LOG_UNPACK_ERR), ".", &v) && v == QX_ERR_PASTEND && r->llLastTotal >= 0 &&
        r->llContainerLen >= 0 && r->llLastTotal > r->llContainerLen) {
        // The entry's end, as the reader counts it from the container's
        // start, lies past the container's length: a cut file.
        std::string why = "entry " + std::to_string(r->llEntryNo) + " ends at byte " +
                          std::to_string(r->llLastTotal) + " of the container, past the container's length of " +
                          std::to_string(r->llContainerLen) + " bytes (the file is cut, or the entry's length is wrong)";
        AddReason(r, why.data(), why.size());
    } else if (!r->lastReaderLine.empty()) {
        AddReason(r, r->lastReaderLine.data(), r->lastReaderLine.size());
    }
    ReaderStopped(r);
}

// A line of the reader's steps (q: the text after "utl_FileUnpack: "): the
// entry it unpacks, the lengths and totals it counts, its end.
static void ReaderStepLine(LogScanOpen *r, const char *q, size_t cq) {
    long long v;
    if (STARTS(q, cq, QX_LOG_UNPACK_ENTRY)) {
        if (!ParseNumber(q + LEN(QX_LOG_UNPACK_ENTRY), cq - LEN(QX_LOG_UNPACK_ENTRY), &r->llEntryNo, nullptr))
            r->llEntryNo = 0;
        CommitEntry(r);
        r->bEntry = true;
        r->bReaderDone = false;
    } else if (STARTS(q, cq, QX_LOG_UNPACK_BUFLEN)) {
        const size_t cbLabel = LEN(QX_LOG_UNPACK_NAMELEN);
        for (size_t i = LEN(QX_LOG_UNPACK_BUFLEN); i + cbLabel <= cq; i++)
            if (memcmp(q + i, QX_LOG_UNPACK_NAMELEN, cbLabel) == 0) {
                if (ParseNumber(q + i + cbLabel, cq - i - cbLabel, &v, nullptr)) r->llEntryName = v;
                break;
            }
    } else if (STARTS(q, cq, QX_LOG_UNPACK_LENGTH) &&
               ParseNumber(q + LEN(QX_LOG_UNPACK_LENGTH), cq - LEN(QX_LOG_UNPACK_LENGTH), &v, nullptr)) {
        r->llContainerLen = v < 0 ? v + 0x100000000LL : v;  // logged as a signed 32-bit number
    } else if (STARTS(q, cq, QX_LOG_UNPACK_TOTAL) &&
               ParseNumber(q + LEN(QX_LOG_UNPACK_TOTAL), cq - LEN(QX_LOG_UNPACK_TOTAL), &v, nullptr)) {
        r->llLastTotal = v;
        if (r->bEntry && r->llEntryName >= 0 && r->llPrevTotal >= 0)
            r->llEntryData = v - r->llPrevTotal - 8 - r->llEntryName;
        r->llPrevTotal = v;
    } else if (STARTS(q, cq, QX_LOG_UNPACK_DST)) {
        r->bEntryNamed = true;
    } else if (EQUALS(q, cq, QX_LOG_UNPACK_END)) {
        ReaderStopped(r);
        r->bReaderEnd = true;
    } else if (STARTS(q, cq, QX_LOG_UNPACK_SRC)) {
        // a new unpacking: the totals start again
        r->llPrevTotal = r->llLastTotal = r->llContainerLen = -1;
        r->bReaderEnd = false;
    }
}

static void UtlFileLine(LogScanOpen *r, const LogLine &l) {
    const char *p = l.pText;
    size_t cb = l.cbText;
    // The log's own lines (a log folder that could not be had) say nothing of the run's steps.
    if (STARTS(p, cb, QX_LOG_WRITELOG)) return;
    r->bUnpack = true;
    r->llLastUnpack = l.llTime;
    if (STARTS(p, cb, QX_LOG_TMPDIR_WENT_ON)) {
        r->wentOnIn.assign(p + LEN(QX_LOG_TMPDIR_WENT_ON),
                           std::min(cb - LEN(QX_LOG_TMPDIR_WENT_ON), (size_t)kMaxReasonBytes));
        if (!r->wentOnIn.empty() && r->wentOnIn.back() == '.') r->wentOnIn.pop_back();
    } else if (STARTS(p, cb, QX_LOG_UNPACK_ERR)) {
        UnpackErrorLine(r, p, cb);
    } else if (STARTS(p, cb, QX_LOG_UNPACK)) {
        ReaderStepLine(r, p + LEN(QX_LOG_UNPACK), cb - LEN(QX_LOG_UNPACK));
        // The reason for an error that follows, unless it tells more.
        r->lastReaderLine.assign(p, std::min(cb, (size_t)kMaxReasonBytes));
    } else if (STARTS(p, cb, QX_LOG_TMPDIR) || STARTS(p, cb, QX_LOG_FILESIZE)) {
        // The working folder's and the size query's reasons.
        AddReason(r, p, cb);
    }
}

static void StpSetupLine(LogScanOpen *r, const LogLine &l) {
    const char *p = l.pText;
    size_t cb = l.cbText;
    if (!STARTS(p, cb, QX_LOG_PROMPT)) return;
    p += LEN(QX_LOG_PROMPT);
    cb -= LEN(QX_LOG_PROMPT);
    if (STARTS(p, cb, QX_LOG_PROMPT_INSTALLED)) {
        r->run.fromVersion.assign(p + LEN(QX_LOG_PROMPT_INSTALLED),
                                  std::min(cb - LEN(QX_LOG_PROMPT_INSTALLED), (size_t)260));
        r->bVersionsSeen = true;
    } else if (STARTS(p, cb, QX_LOG_PROMPT_OWN)) {
        r->run.toVersion.assign(p + LEN(QX_LOG_PROMPT_OWN), std::min(cb - LEN(QX_LOG_PROMPT_OWN), (size_t)260));
    } else if (STARTS(p, cb, QX_LOG_PROMPT_UPDATE)) {
        r->bAsked = true;
        r->bUpdate = true;
    } else if (EQUALS(p, cb, QX_LOG_PROMPT_OLD_KEY)) {
        r->bAsked = true;
        r->bOldKey = true;
    }
}

// Ends the runs whose time is up at llNow.
static void Expire(LogScanner *s, int64_t llNow) {
    bool bAny = false;
    for (LogScanOpen *r : s->open)
        if (!r->bFinal && r->llDeadline < llNow) {
            Finalize(r);
            bAny = true;
        }
    if (bAny) Flush(s, false);
}

// A new launcher process ("The C free space is NM."). Its thread number names
// it; an earlier run that is not done has at most its last lines to come, as
// only one launcher runs at a time.
static void StartRun(LogScanner *s, const LogLine &l, const std::string &file, long long llFreeMb) {
    LogScanOpen *r = FindRun(s, l.uThread);
    if (r) Finalize(r);
    for (LogScanOpen *o : s->open)
        if (!o->bFinal && o->llDeadline == kNoDeadline) o->llDeadline = l.llTime + kGraceSeconds;
    r = NewRun(s, l.uThread, l.llTime, file);
    r->bStarted = true;
    r->run.bFreeSeen = true;
    r->run.lFreeMb = (long)std::max(std::min(llFreeMb, 0x7FFFFFFFLL), -0x7FFFFFFFLL);
    if (r->run.lFreeMb < kMinFreeMegabytes) r->llDeadline = l.llTime;  // refused: nothing follows
    Flush(s, false);
}

// "Nobody can see the message: " and the text of a refusal, which ends its run.
static void RefusalLine(LogScanner *s, const LogLine &l, const std::string &file) {
    const char *p = l.pText + LEN(QX_LOG_NOBODY_SEES);
    size_t cb = l.cbText - LEN(QX_LOG_NOBODY_SEES);
    Refusal refusal = RefusalOfMessage(p, cb);
    LogScanOpen *r = FindRun(s, l.uThread);
    if (refusal == kRefRunning || refusal == kRefNotAdmin || !r || r->refusal != kRefNone || r->bExit) {
        // The two refusals made before the run's first line: a run of their
        // own. A launcher refused as a second one does not end the first.
        if (r) Finalize(r);
        r = NewRun(s, l.uThread, l.llTime, file);
        r->bStarted = refusal != kRefRunning && refusal != kRefNotAdmin;
    }
    r->refusal = refusal;
    r->llDeadline = l.llTime;  // nothing follows a refusal
    r->run.llEnd = std::max(l.llTime, r->run.llStart);
    Flush(s, false);
}

// A line of the setup log: the run it goes to, or null when the line started
// or ended a run itself or belongs to none.
static LogScanOpen *SetupLogLine(LogScanner *s, const LogLine &l, const std::string &file) {
    const char *p = l.pText;
    size_t cb = l.cbText;
    long long v;
    if (STARTS(p, cb, QX_LOG_FREE_SPACE) && NumberAfter(p, cb, LEN(QX_LOG_FREE_SPACE), QX_LOG_FREE_SPACE_END, &v)) {
        StartRun(s, l, file, v);
        return nullptr;
    }
    if (IsAdminCheckLine(p, cb)) return nullptr;  // a refusal before the run's first line
    if (IsGuardLine(p, cb)) return nullptr;       // before the run's first line, which follows
    if (STARTS(p, cb, QX_LOG_NOBODY_SEES)) {
        RefusalLine(s, l, file);
        return nullptr;
    }
    LogScanOpen *r = FindRun(s, l.uThread);
    if (!r) {
        r = NewRun(s, l.uThread, l.llTime, file);
        r->run.bPartial = true;
    }
    SetupLine(r, l);
    return r;
}

// A line of a module log: the run it goes to, or null when it belongs to
// none (no run of its thread is open, or the line is older than the run).
static LogScanOpen *ModuleLogLine(LogScanner *s, int nStream, const LogLine &l) {
    LogScanOpen *r = FindRun(s, l.uThread);
    if (!r || l.llTime < r->run.llStart) return nullptr;
    if (nStream == kLogStpUtlFile) UtlFileLine(r, l);
    else if (nStream == kLogStpSetup) StpSetupLine(r, l);
    else if ((nStream == kLogStpWaitSetup || nStream == kLogStpWaitCpd) && STARTS(l.pText, l.cbText, QX_LOG_PROBE))
        r->ulProbeFailures++;
    return r;
}

static void ProcessLine(LogScanner *s, int nStream, const LogLine &l, const std::string &file) {
    Expire(s, l.llTime);
    LogScanOpen *r = nStream == kLogSetup ? SetupLogLine(s, l, file) : ModuleLogLine(s, nStream, l);
    if (!r) return;
    if (!r->bExit && l.llTime > r->run.llEnd) r->run.llEnd = l.llTime;
    Flush(s, false);
}

void logscan_begin(LogScanner *pScan, LogRunSink pfnSink, void *pSinkCtx) {
    pScan->pfnSink = pfnSink;
    pScan->pSinkCtx = pSinkCtx;
    pScan->lLastDay = -2;
}

struct StreamHead {
    LogLineParser parser;
    LogLine line;
    bool bValid = false;
    int nKind = 0;
    int nRank = 0;
};

static void Advance(LogScanner *s, size_t i, StreamHead *h) {
    const char *p;
    size_t cb;
    h->bValid = false;
    while (logreader_next(&s->readers[i], &p, &cb)) {
        s->ullLines++;
        if (!log_parse_line(&h->parser, p, cb, &h->line)) {
            s->ullUnreadable++;
            continue;
        }
        h->bValid = true;
        // At one second, the setup log's lines first: they start the runs
        // that the module lines of that second belong to, and a run that
        // ends in that second still takes the lines of its last second.
        h->nRank = h->nKind == kLogSetup ? 0 : 1;
        return;
    }
}

void logscan_day_sources(LogScanner *s, long lDay, const LogSource *pSources, size_t nSources) {
    if (lDay != s->lLastDay + 1) Flush(s, true);
    s->lLastDay = lDay;
    if (s->readers.size() < nSources) s->readers.resize(nSources);
    std::vector<StreamHead> heads(nSources);
    for (size_t i = 0; i < nSources; i++) {
        heads[i].nKind = pSources[i].nKind;
        logreader_open(&s->readers[i], pSources[i].pfnRead, pSources[i].pCtx);
        if (pSources[i].pfnRead) Advance(s, i, &heads[i]);
    }
    for (;;) {
        size_t nBest = nSources;
        for (size_t i = 0; i < nSources; i++) {
            if (!heads[i].bValid) continue;
            if (nBest == nSources || heads[i].line.llTime < heads[nBest].line.llTime ||
                (heads[i].line.llTime == heads[nBest].line.llTime && heads[i].nRank < heads[nBest].nRank))
                nBest = i;
        }
        if (nBest == nSources) break;
        ProcessLine(s, heads[nBest].nKind, heads[nBest].line, pSources[nBest].name);
        Advance(s, nBest, &heads[nBest]);
    }
    for (size_t i = 0; i < nSources; i++) s->ullLongLines += s->readers[i].ullLongLines, s->readers[i].ullLongLines = 0;
}

void logscan_day(LogScanner *s, long lDay, const std::string &file, const LogReadFn pfnRead[kLogStreams],
                 void *const pCtx[kLogStreams]) {
    LogSource sources[kLogStreams];
    size_t n = 0;
    for (int i = 0; i < kLogStreams; i++) {
        if (!pfnRead[i]) continue;
        sources[n].nKind = i;
        sources[n].pfnRead = pfnRead[i];
        sources[n].pCtx = pCtx[i];
        sources[n].name = i == kLogSetup ? file : std::string();
        n++;
    }
    if (n == 0) {
        // A day without files still ends the runs of the day before it.
        if (lDay != s->lLastDay + 1) Flush(s, true);
        s->lLastDay = lDay;
        return;
    }
    logscan_day_sources(s, lDay, sources, n);
}

void logscan_end(LogScanner *pScan) {
    Flush(pScan, true);
    pScan->lLastDay = -2;
}

// --- Output helpers

// The length of the valid UTF-8 sequence at p, or 0.
static size_t Utf8Len(const unsigned char *p, size_t cb) {
    unsigned char c = p[0];
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (cb < n || p[1] < lo || p[1] > hi) return 0;
    for (size_t i = 2; i < n; i++)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return n;
}

static bool ValidUtf8(const unsigned char *p, size_t cb) {
    for (size_t i = 0; i < cb;) {
        if (p[i] < 0x80) {
            i++;
            continue;
        }
        size_t n = Utf8Len(p + i, cb - i);
        if (!n) return false;
        i += n;
    }
    return true;
}

// The code point of a valid UTF-8 sequence of n bytes.
static unsigned CodePoint(const unsigned char *p, size_t n) {
    if (n == 2) return (unsigned)(p[0] & 0x1F) << 6 | (p[1] & 0x3F);
    if (n == 3) return (unsigned)(p[0] & 0x0F) << 12 | (unsigned)(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    return (unsigned)(p[0] & 0x07) << 18 | (unsigned)(p[1] & 0x3F) << 12 | (unsigned)(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
}

// Characters that a terminal or a viewer takes as commands rather than text:
// the C1 controls (U+009B opens a terminal command as ESC [ does), the marks
// and overrides that turn the direction of the text around them, and the line
// and paragraph separators.
static bool IsUnsafeCodePoint(unsigned c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// A text that is valid UTF-8 keeps its characters but the unsafe ones; in any
// other (a GBK path) every byte from 0x80 on is escaped, so that the bytes can
// be told back.
static void Escape(std::string *pOut, const char *p, size_t cb, bool bJson) {
    static const char kHex[] = "0123456789abcdef";
    const unsigned char *u = (const unsigned char *)p;
    bool bUtf8 = ValidUtf8(u, cb);
    for (size_t i = 0; i < cb; i++) {
        unsigned char c = u[i];
        if (bJson && (c == '"' || c == '\\')) {
            pOut->push_back('\\');
            pOut->push_back((char)c);
        } else if (c >= 0x20 && c < 0x7F) {
            pOut->push_back((char)c);
        } else if (c >= 0x80 && bUtf8) {
            size_t n = Utf8Len(u + i, cb - i);
            unsigned cp = CodePoint(u + i, n);
            if (IsUnsafeCodePoint(cp)) {
                char sz[7] = {'\\', 'u', kHex[cp >> 12 & 15], kHex[cp >> 8 & 15], kHex[cp >> 4 & 15], kHex[cp & 15]};
                pOut->append(sz, 6);
            } else {
                pOut->append(p + i, n);
            }
            i += n - 1;
        } else if (bJson) {
            char sz[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            pOut->append(sz, 6);
        } else {
            char sz[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
            pOut->append(sz, 4);
        }
    }
}

void log_json_escape(std::string *pOut, const char *p, size_t cb) { Escape(pOut, p, cb, true); }

void log_text_escape(std::string *pOut, const char *p, size_t cb) { Escape(pOut, p, cb, false); }
