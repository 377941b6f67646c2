// The uninstall password prompt: dialog procedure of IDD_CHKPWD_DLG.
#pragma once

#include "platform/winapi.h"

// 1 once the user has typed the right password; the entry point installs only then.
extern int g_bExit;
// Wrong passwords typed so far; never reset (the dialog runs once per process).
extern int g_nPwdErrCount;

// Dialog procedure of the modeless dialog IDD_CHKPWD_DLG. Compares the
// encryption of what is typed with g_szUninstallPwd, allows three tries, and
// posts the quit message on every way the dialog ends.
INT_PTR CALLBACK ChkPwdDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
