// Test interface of the Linux stand-in. Unit tests call these directly; the
// built programs read the same settings from QOREX_TEST_* environment variables
// when the stand-in first needs them (see standin/README.md). The
// launcher's own code never includes this header.
#pragma once

#include "platform/winapi.h"

// Make calls of the operation `op` (its Windows name, e.g. "CreateFileA") fail
// with `err`: the first `skip` calls still succeed, then `count` calls fail
// (count < 0: every later call fails). With `path_part`, only calls on a path
// that contains it count (for handle calls, the path the handle was opened
// with). A new arming of `op` replaces the old one.
void qx_test_fail(const char *op, int count, DWORD err, int skip = 0, const char *path_part = nullptr);
// Forget every armed failure and every fixed value set below.
void qx_test_reset(void);
// How many calls of `op` the stand-in has seen since the last reset.
int qx_test_calls(const char *op);

// Fix the local clock (GetLocalTime); null returns to the real clock. The day of
// the week is computed from the date.
void qx_test_set_clock(const SYSTEMTIME *pst);

// Objects handed out and not yet released: files, searches, snapshots, events,
// tokens, registry keys, SIDs, file mappings.
int qx_test_open_handles(void);
// Views of file mappings mapped and not yet unmapped (MapViewOfFile).
int qx_test_mapped_views(void);

// Machine facts that the host cannot give on demand; -1 (or null) means "ask
// the host". The admin flag 2 lists the Administrators group as deny-only.
void qx_test_set_admin(int bAdmin);
void qx_test_set_free_bytes(long long llFree);
void qx_test_set_lang(int nLangId);
// The logon session of the machine's processes (0: the services' session),
// and whether the window station can be seen (0: nobody sees its windows).
void qx_test_set_session(int nSession);
void qx_test_set_winsta_visible(int bVisible);

// Waits until process `pid`, which has passed its exec, shows its new
// program's arguments and environment, as Windows lists a new process whole;
// false when it ended first.
bool qx_test_wait_program_loaded(int pid);

// The folder that stands for the Windows machine (drive folders, registry).
const char *qx_test_winroot(void);
// Use another machine root from now on (null: back to $QOREX_WINROOT).
void qx_test_set_winroot(const char *pszRoot);
// Map a Windows path to the host path the stand-in uses for it.
int qx_test_host_path(const char *pszWinPath, char *pszOut, size_t cbOut);

// Calls fn with the host path of each folder NtCreateFile makes, right after
// making it and before opening it (null: no call), so that a test can put
// something else in its place at that moment.
void qx_test_after_mkdir(void (*fn)(const char *pszHostPath));

// The access rights of the last RegOpenKeyExA call.
DWORD qx_test_reg_last_access(void);

// The password dialog on the terminal: the answers are read from nInFd and the
// dialog is shown on nOutFd; -1 means standard input / standard error.
void qx_test_set_dialog_io(int nInFd, int nOutFd);
// Live windows: dialogs and their controls (the desktop is not counted).
int qx_test_open_windows(void);
// 1 when EndDialog has ended the dialog, with its result in *pnResult.
int qx_test_dialog_ended(HWND hDlg, INT_PTR *pnResult);
// The window that has the keyboard focus (null when none).
HWND qx_test_focus(void);
// 1 when the window is shown, 0 when hidden or not a window.
int qx_test_window_visible(HWND hWnd);
