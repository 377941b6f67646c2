// Test-only controls of the system queries. The launcher never calls these.
#pragma once

#include "platform/winapi.h"

// Empties the Common Files cache and ends a simulated allocation failure, so
// that each test starts as a fresh process would.
void utl_SysQueryTestReset(void);
// While set, allocating the version block in utl_GetFileVersion fails.
void utl_SysQueryTestFailAlloc(BOOL bFail);
