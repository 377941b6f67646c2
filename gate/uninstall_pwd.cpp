#include "gate/uninstall_pwd.h"

char g_szUninstallPwd[128];
