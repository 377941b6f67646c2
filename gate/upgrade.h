// Upgrade detection: is an installed, password-protected client being upgraded,
// and what is its stored uninstall password text?
#pragma once

#include "platform/winapi.h"

#define QX_PWD_BUF 128

// The stored uninstall password text (as PwdEncrypt makes it) that the
// password dialog compares against.
extern char g_szUninstallPwd[QX_PWD_BUF];

// True when the password prompt is needed. Fills pszPwd (at least 128 bytes)
// with the stored password text; logs under pszTag.
BOOL IsUninstallPrompt(const char *pszTag, char *pszPwd);
