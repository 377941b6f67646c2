// Negation of the container's 4096-byte chunks against the former 64-bit-word
// negation and against a plain memcpy of the same chunks, in interleaved rounds.
//   negate_bench [MiB per round, default 256] [rounds, default 9]
// Two cases: "hot" works on one 4096-byte buffer again and again (the
// negation's own cost: the reader negates its buffer right after ReadFile
// filled it); "stream" first copies each chunk of a large source into the
// buffer, as ReadFile does, so the copy alone is the peer.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>

#include "pack/container.h"

#define CHUNK 4096u

// The negation as it was before the SSE2 version: eight bytes at a time.
__attribute__((noinline)) static DWORD NegateWords64(BYTE *pBuf, DWORD n) {
    const unsigned long long kLow7 = 0x7F7F7F7F7F7F7F7FULL, kTop = 0x8080808080808080ULL,
                             kOnes = 0x0101010101010101ULL;
    DWORD i = 0;
    for (; i + 8 <= n; i += 8) {
        unsigned long long w;
        memcpy(&w, pBuf + i, 8);
        w = ~w;
        w = ((w & kLow7) + kOnes) ^ (w & kTop);
        memcpy(pBuf + i, &w, 8);
    }
    for (; i < n; i++) pBuf[i] = (BYTE)(0u - pBuf[i]);
    return n;
}

// Called through volatile pointers, so that no loop below is folded or
// specialised away and the C runtime's own memcpy is the one timed.
static DWORD (*volatile g_pOld)(BYTE *, DWORD) = NegateWords64;
static DWORD (*volatile g_pNew)(BYTE *, DWORD) = utl_NegateBuffer;
static void *(*volatile g_pMemcpy)(void *, const void *, size_t) = memcpy;

static BYTE g_buf[CHUNK];
static BYTE g_other[CHUNK];

enum { OLD, NEW, COPY, NKIND };
static const char *const kNames[NKIND] = {"old (64-bit words)", "new (SSE2)", "memcpy"};

static double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One pass over nChunks chunks; src is NULL for the hot case.
static double Pass(int kind, const BYTE *src, size_t nChunks) {
    double t0 = Now();
    for (size_t c = 0; c < nChunks; c++) {
        if (src) g_pMemcpy(g_buf, src + c * CHUNK, CHUNK);
        if (kind == OLD) g_pOld(g_buf, CHUNK);
        else if (kind == NEW) g_pNew(g_buf, CHUNK);
        else if (!src) g_pMemcpy(g_other, g_buf, CHUNK);
    }
    return Now() - t0;
}

static double Median(double *v, int n) {
    std::sort(v, v + n);
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char **argv) {
    size_t mib = argc > 1 ? (size_t)atoi(argv[1]) : 256;
    int rounds = argc > 2 ? atoi(argv[2]) : 9;
    if (mib == 0 || rounds <= 0 || rounds > 99) {
        fprintf(stderr, "usage: negate_bench [MiB per round] [rounds (1..99)]\n");
        return 2;
    }
    size_t nChunks = mib * 1048576 / CHUNK;

    // Both negations must agree with each other and with the definition.
    for (DWORD start = 0; start < 16; start++) {
        BYTE a[CHUNK + 16], b[CHUNK + 16];
        for (DWORD i = 0; i < sizeof a; i++) a[i] = b[i] = (BYTE)(i * 7 + start);
        NegateWords64(a + start, CHUNK - start);
        utl_NegateBuffer(b + start, CHUNK - start);
        for (DWORD i = 0; i < sizeof a; i++) {
            BYTE v = (BYTE)(i * 7 + start);
            BYTE want = i >= start && i < CHUNK ? (BYTE)(0u - v) : v;
            if (a[i] != want || b[i] != want) {
                fprintf(stderr, "negation wrong at start %u byte %u\n", (unsigned)start, (unsigned)i);
                return 1;
            }
        }
    }

    BYTE *src = (BYTE *)malloc(nChunks * CHUNK);
    if (!src) {
        fprintf(stderr, "out of memory\n");
        return 1;
    }
    for (size_t i = 0; i < nChunks * CHUNK; i++) src[i] = (BYTE)(i * 131 + (i >> 12));
    for (DWORD i = 0; i < CHUNK; i++) g_buf[i] = (BYTE)(i * 29);

    printf("%u MiB per pass in %u-byte chunks, %d interleaved rounds, median\n", (unsigned)mib, CHUNK, rounds);
    for (int stream = 0; stream < 2; stream++) {
        double t[NKIND][99];
        for (int r = 0; r < rounds; r++)
            for (int k = 0; k < NKIND; k++) {
                int kind = (k + r) % NKIND;  // a different kind goes first in each round
                t[kind][r] = Pass(kind, stream ? src : NULL, nChunks);
            }
        double m[NKIND];
        for (int k = 0; k < NKIND; k++) m[k] = Median(t[k], rounds);
        printf("\n%s\n", stream ? "stream: memcpy of each chunk from the source into the buffer, then"
                                : "hot: one 4096-byte buffer, in cache");
        for (int k = 0; k < NKIND; k++)
            printf("  %-20s time / memcpy's %.2f\n", stream && k == COPY ? "nothing" : kNames[k], m[k] / m[COPY]);
        printf("  old / new time: %.2f\n", m[OLD] / m[NEW]);
    }
    // Keeps the buffers' contents alive.
    unsigned sum = 0;
    for (DWORD i = 0; i < CHUNK; i++) sum += g_buf[i] + g_other[i];
    printf("\n(checksum %u)\n", sum);
    free(src);
    return 0;
}
