// The launcher's entry: single instance, administrator, free space, no running
// customization update, the uninstall password; then the unpack-and-launch
// sequence. Always returns 0, the process exit code.
#pragma once

#include "platform/winapi.h"

int LauncherMain(void);

// 1 when the process token's groups hold the built-in Administrators group.
BOOL IsUserAdmin(void);
// Moves the window to the middle of the desktop, above every window that is
// not topmost, and leaves it hidden until it is shown.
void CenterOnDesktop(HWND hDlg);
// Bytes free for the caller on the drive of pszRoot, or -1 when the query fails.
LONGLONG GetDiskFreeBytes(const char *pszRoot);
