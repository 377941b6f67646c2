// The reader of qorexkit logs on any bytes: a day's files (and a second day's)
// read in pieces of any size.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tools/logscan.h"

namespace {

struct Piece {
    const uint8_t *p;
    size_t cb, nPos, nChunk;
};

size_t ReadPiece(void *pCtx, char *pBuf, size_t cbBuf) {
    Piece *s = (Piece *)pCtx;
    size_t n = s->cb - s->nPos;
    if (n > cbBuf) n = cbBuf;
    if (n > s->nChunk) n = s->nChunk;
    memcpy(pBuf, s->p + s->nPos, n);
    s->nPos += n;
    return n;
}

// Every string of a run, escaped, is valid: no control bytes, and any byte
// from 0x80 on belongs to valid UTF-8 (the escaper's own check).
void CheckEscaped(const std::string &text) {
    std::string json, plain;
    log_json_escape(&json, text.data(), text.size());
    log_text_escape(&plain, text.data(), text.size());
    for (unsigned char c : json)
        if (c < 0x20) abort();
    for (unsigned char c : plain)
        if (c < 0x20 || c == 0x7F) abort();
    // Nor a C1 control or a direction override written as UTF-8.
    for (const std::string *out : {&json, &plain})
        for (size_t i = 0; i + 1 < out->size(); i++) {
            unsigned char a = (unsigned char)(*out)[i], b = (unsigned char)(*out)[i + 1];
            if (a == 0xC2 && b >= 0x80 && b <= 0x9F) abort();
            if (a == 0xE2 && i + 2 < out->size() && b == 0x80 && (unsigned char)(*out)[i + 2] >= 0xAA &&
                (unsigned char)(*out)[i + 2] <= 0xAE)
                abort();
        }
}

struct Sink {
    LogScanner *pScan;
    size_t nRuns = 0;
};

void CheckRun(const LogRun &run, void *pCtx) {
    Sink *s = (Sink *)pCtx;
    s->nRuns++;
    if (s->pScan->open.size() > 64) abort();  // memory stays bounded
    if (run.llEnd < run.llStart || run.outcome >= kOutCount) abort();
    if (run.outcome == kOutFailed && run.lCode < 0) abort();
    if (run.outcome != kOutFailed && run.outcome != kOutInstalled && run.reasons.empty()) abort();
    if (run.reasons.size() > 5) abort();
    for (const std::string &r : run.reasons) {
        if (r.size() > 400) abort();
        CheckEscaped(r);
    }
    CheckEscaped(run.fromVersion);
    CheckEscaped(run.toVersion);
    CheckEscaped(run.versionNote);
    for (const std::string &w : run.warnings) CheckEscaped(w);
    if (log_format_time(run.llStart).size() < 19) abort();
}

}  // namespace

// The first byte gives the size of the reads; the rest is split at 0x1E into
// the streams of a day (setup, stp_setup, stp_UtlFile, stp_waitSetup,
// stp_waitCpd, stp_UtlPack), and from the seventh piece on, of the next day.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    size_t nChunk = data[0] ? data[0] : 65536;
    data++;
    size--;
    std::vector<Piece> pieces;
    size_t nStart = 0;
    for (size_t i = 0; i <= size; i++)
        if (i == size || data[i] == 0x1E) {
            pieces.push_back({data + nStart, i - nStart, 0, nChunk});
            nStart = i + 1;
        }
    static LogScanner *s_pScan = new LogScanner;  // reused, as for the machines of a fleet
    Sink sink;
    sink.pScan = s_pScan;
    logscan_begin(s_pScan, CheckRun, &sink);
    for (size_t nDay = 0; nDay * kLogStreams < pieces.size() && nDay < 2; nDay++) {
        LogReadFn fn[kLogStreams] = {};
        void *ctx[kLogStreams] = {};
        for (int k = 0; k < kLogStreams && nDay * kLogStreams + k < pieces.size(); k++) {
            fn[k] = ReadPiece;
            ctx[k] = &pieces[nDay * kLogStreams + k];
        }
        logscan_day(s_pScan, 20795 + (long)nDay, "setup2026120802.log", fn, ctx);
    }
    logscan_end(s_pScan);
    if (!s_pScan->open.empty()) abort();
    return 0;
}
