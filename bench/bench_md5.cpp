// Benchmark (not a test): Md5Digest over 256 MiB in memory, and 10,000
// PwdEncrypt calls with a count of the DES key schedule preparations.
//
//   bench_md5 [--runs N]          timings, one "key=value" line per measure
//   bench_md5 --write-data FILE   writes the same 256 MiB to FILE and exits,
//                                 so that md5sum can digest identical bytes
//
// DesSetKey is counted through the linker (-Wl,--wrap on its mangled name,
// see bench/CMakeLists.txt): the library's own objects run unchanged.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "gate/des.h"
#include "gate/md5.h"
#include "gate/pwdcipher.h"

static unsigned long g_ulSetKeyCalls;

extern "C" int __real__Z9DesSetKeyPKhP14DesKeySchedule(const BYTE *key, DesKeySchedule *pks);
extern "C" int __wrap__Z9DesSetKeyPKhP14DesKeySchedule(const BYTE *key, DesKeySchedule *pks) {
    g_ulSetKeyCalls++;
    return __real__Z9DesSetKeyPKhP14DesKeySchedule(key, pks);
}

static const size_t kDataSize = 256u << 20;

// Deterministic, not compressible-looking bytes (xorshift), the same every run.
static void FillData(BYTE *p, size_t n) {
    unsigned long long x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < n; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        memcpy(p + i, &x, std::min<size_t>(8, n - i));
    }
}

static double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

int main(int argc, char **argv) {
    int nRuns = 5;
    const char *pszWrite = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc) nRuns = std::max(1, atoi(argv[++i]));
        else if (strcmp(argv[i], "--write-data") == 0 && i + 1 < argc) pszWrite = argv[++i];
        else {
            fprintf(stderr, "usage: bench_md5 [--runs N] | --write-data FILE\n");
            return 2;
        }
    }

    std::vector<BYTE> data(kDataSize);
    FillData(data.data(), data.size());

    if (pszWrite) {
        FILE *f = fopen(pszWrite, "wb");
        if (!f || fwrite(data.data(), 1, data.size(), f) != data.size() || fclose(f) != 0) {
            fprintf(stderr, "bench_md5: cannot write %s\n", pszWrite);
            return 1;
        }
        return 0;
    }

    // MD5: best and median of nRuns passes over the whole buffer.
    std::vector<double> times;
    BYTE digest[16];
    for (int r = 0; r < nRuns; r++) {
        auto t0 = std::chrono::steady_clock::now();
        Md5Digest(digest, data.data(), (DWORD)data.size());
        times.push_back(Seconds(t0, std::chrono::steady_clock::now()));
    }
    std::sort(times.begin(), times.end());
    char szDigest[33];
    for (int i = 0; i < 16; i++) snprintf(szDigest + 2 * i, 3, "%02x", digest[i]);
    printf("md5 bytes=%zu runs=%d best_s=%.4f median_s=%.4f best_MBps=%.1f median_MBps=%.1f digest=%s\n",
           data.size(), nRuns, times.front(), times[times.size() / 2], data.size() / times.front() / 1e6,
           data.size() / times[times.size() / 2] / 1e6, szDigest);

    // PwdEncrypt: 10,000 calls; the key schedule must be prepared once.
    const int kCalls = 10000;
    char szText[64];
    const BYTE pwd[] = "Qorex@2026";
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; i++) {
        if (PwdEncrypt(szText, sizeof szText, pwd, (DWORD)(i % 11)) != 0) {
            fprintf(stderr, "bench_md5: PwdEncrypt failed\n");
            return 1;
        }
    }
    double dSec = Seconds(t0, std::chrono::steady_clock::now());
    printf("pwdencrypt calls=%d seconds=%.4f us_per_call=%.3f dessetkey_calls=%lu\n", kCalls, dSec,
           dSec * 1e6 / kCalls, g_ulSetKeyCalls);
    if (g_ulSetKeyCalls != 1) {
        fprintf(stderr, "bench_md5: DesSetKey ran %lu times for %d calls (expected once%s)\n", g_ulSetKeyCalls,
                kCalls, g_ulSetKeyCalls == 0 ? "; is the --wrap link option in place?" : "");
        return 1;
    }
    return 0;
}
