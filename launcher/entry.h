// The launcher's entry: single instance, administrator, free space, no running
// customization update, the uninstall password; then the unpack-and-launch
// sequence. Always returns 0, the process exit code.
#pragma once

#include "platform/winapi.h"

int LauncherMain(void);

// 1 when the process token's groups hold the built-in Administrators group.
BOOL IsUserAdmin(void);
// Bytes free for the caller on the drive of pszRoot, or -1 when the query fails.
LONGLONG GetDiskFreeBytes(const char *pszRoot);
