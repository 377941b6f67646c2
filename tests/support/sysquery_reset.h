// Starts the system queries afresh, as a new process would: the Common Files
// folder is looked up again at its next use.
#pragma once

#include "util/sysquery.h"

inline void ResetSysQuery() { g_szCommonFiles[0] = 0; }
