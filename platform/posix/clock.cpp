// Local time (fixable by tests), tick count, thread id, Sleep.
#include <stdio.h>
#include <stdlib.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "platform/posix/internal.h"
#include "platform/posix/testhooks.h"

namespace {
std::mutex g_clock_mu;
bool g_fixed = false;
bool g_env_checked = false;
SYSTEMTIME g_fixed_time;

// Day of the week, 0 = Sunday (Sakamoto's method).
WORD day_of_week(int y, int m, int d) {
    static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (m < 3) y -= 1;
    return (WORD)((y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7);
}

void fix(const SYSTEMTIME *pst) {
    g_fixed = pst != nullptr;
    if (pst) {
        g_fixed_time = *pst;
        g_fixed_time.wDayOfWeek = day_of_week(pst->wYear, pst->wMonth, pst->wDay);
    }
}

// QOREX_TEST_CLOCK="YYYY-MM-DD HH:MM:SS"
void load_env_clock() {
    g_env_checked = true;
    const char *v = qx::test_env("CLOCK");
    if (!v) return;
    int y, mo, d, h = 0, mi = 0, s = 0;
    if (sscanf(v, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) < 3) return;
    SYSTEMTIME st = {};
    st.wYear = (WORD)y;
    st.wMonth = (WORD)mo;
    st.wDay = (WORD)d;
    st.wHour = (WORD)h;
    st.wMinute = (WORD)mi;
    st.wSecond = (WORD)s;
    fix(&st);
}
}  // namespace

void qx_test_set_clock(const SYSTEMTIME *pst) {
    std::lock_guard<std::mutex> lock(g_clock_mu);
    g_env_checked = true;
    fix(pst);
}

void qx_reset_clock(void) { qx_test_set_clock(nullptr); }

void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
    {
        std::lock_guard<std::mutex> lock(g_clock_mu);
        if (!g_env_checked) load_env_clock();
        if (g_fixed) {
            *lpSystemTime = g_fixed_time;
            return;
        }
    }
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    localtime_r(&ts.tv_sec, &tm);
    lpSystemTime->wYear = (WORD)(tm.tm_year + 1900);
    lpSystemTime->wMonth = (WORD)(tm.tm_mon + 1);
    lpSystemTime->wDayOfWeek = (WORD)tm.tm_wday;
    lpSystemTime->wDay = (WORD)tm.tm_mday;
    lpSystemTime->wHour = (WORD)tm.tm_hour;
    lpSystemTime->wMinute = (WORD)tm.tm_min;
    lpSystemTime->wSecond = (WORD)tm.tm_sec;
    lpSystemTime->wMilliseconds = (WORD)(ts.tv_nsec / 1000000);
}

DWORD GetTickCount(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (DWORD)((unsigned long long)ts.tv_sec * 1000u + (unsigned long long)ts.tv_nsec / 1000000u);
}

// The thread id is asked of the kernel once per thread (the log writes it on
// every line); a forked child asks again.
static thread_local DWORD t_thread_id = 0;
static void forget_thread_id(void) { t_thread_id = 0; }

DWORD GetCurrentThreadId(void) {
    if (!t_thread_id) {
        static pthread_once_t once = PTHREAD_ONCE_INIT;
        pthread_once(&once, [] { pthread_atfork(nullptr, nullptr, forget_thread_id); });
        t_thread_id = (DWORD)syscall(SYS_gettid);
    }
    return t_thread_id;
}

void Sleep(DWORD dwMilliseconds) {
    // Tests of the launcher's long waits shorten every sleep by a divisor.
    if (const char *divisor = qx::test_env("SLEEP_DIVISOR")) {
        long n = atol(divisor);
        if (n > 1) dwMilliseconds = (DWORD)(dwMilliseconds / n);
    }
    struct timespec ts;
    ts.tv_sec = dwMilliseconds / 1000;
    ts.tv_nsec = (long)(dwMilliseconds % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0) {
    }
}
