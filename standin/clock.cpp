// Local time (the machine's, when a test fixed it), tick count, thread id, Sleep.
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "standin/machine.h"

void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
    if (qx::fixed_local_time(lpSystemTime)) return;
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
    qx::count_sleep();
    // Tests of the launcher's long waits shorten every sleep by a divisor.
    dwMilliseconds = (DWORD)(dwMilliseconds / qx::sleep_divisor());
    struct timespec ts;
    ts.tv_sec = dwMilliseconds / 1000;
    ts.tv_nsec = (long)(dwMilliseconds % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0) {
    }
}
