// The machine the stand-in plays: its root folder and drives, the facts a
// test may fix (administrator, free space, language, local time, the length
// of a sleep), its system folder, the program's own path and image, and the
// variables it lacks. Every fixed value follows one rule: what a test set
// through testhooks.h, else the QOREX_TEST_<NAME> environment variable (for
// the built programs), else the host's own.
#pragma once

#include <string>

#include "platform/winapi.h"

namespace qx {

// The machine root ($QOREX_WINROOT or a folder under the user's data directory),
// absolute.
const std::string &winroot();
// The machine root of a process that has no QOREX_WINROOT.
std::string default_winroot();
// The host folder that stands for a drive ("<root>/c" for 'C'), made the first
// time it is asked for.
std::string drive_folder(char letter);

// The facts a test may fix; fixed_fact gives the fixed value, or -1 when
// nothing fixes it (the caller then asks the host). The admin fact is 0 (not
// admin), 1 (admin), 2 (Administrators present as deny-only) or 3 (enabled
// but not usable as an owner: no SE_GROUP_OWNER). The session is the number
// of the logon session the processes run in (the host has none: 1, a
// user's); the window station is visible (1) or not (0: a service's, or one
// made by a program; the host's: visible).
enum Fact { kFactAdmin, kFactFreeBytes, kFactLang, kFactSession, kFactWinstaVisible, kFactCount };
long long fixed_fact(Fact fact);

// The fixed local time, when one is fixed (the day of the week computed).
bool fixed_local_time(SYSTEMTIME *pst);
// What every sleep is divided by (1: sleeps last as long as asked).
unsigned long sleep_divisor();
// Counts a pause (a Sleep, or a timed wait); at the count
// QOREX_TEST_SLEEP_MARK names, makes its file, so that a test's program can
// wait for the launcher's Nth poll.
void count_sleep();

// The machine's ANSI code page: QOREX_TEST_ACP, else 65001 (the host's UTF-8
// bytes pass the A calls as they are).
unsigned ansi_code_page();
// True when the program plays a 32-bit one on 64-bit Windows: QOREX_TEST_WOW64=1.
bool machine_is_wow64();

// The machine's system folder (a Windows path).
const char *system_dir();
// The machine's Windows folder: the system folder's parent.
std::string windows_dir();
// The program's own path as reported, when one is fixed; null: the start path.
const char *fixed_module_path();
// The file that stands for the running image, when one is fixed (it may differ
// from the reported path); null: /proc/self/exe.
const char *fixed_image_path();
// True when the variable is absent from this machine, host value and default alike.
bool variable_unset(const char *name);
// The machine's value of a variable the host does not set (the Windows
// defaults of CommonProgramFiles and SystemRoot); null when it has none.
const char *variable_default(const char *name);

// The path the program was started by, read once (the first call is made
// when the stand-in is loaded, before main); err is the errno when it could
// not be read.
struct StartPath {
    std::string path;
    int err = 0;
};
const StartPath &start_path();

}  // namespace qx
