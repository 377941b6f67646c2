// The stored uninstall password text of the installed client, as found by the
// upgrade detection; the password dialog compares against it.
#pragma once

extern char g_szUninstallPwd[128];
