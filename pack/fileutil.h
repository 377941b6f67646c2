// The launcher's working folder and the file helpers that log, above the log;
// the plain ones are in fs/files.h.
#pragma once

#include "fs/files.h"
#include "platform/winapi.h"

// Makes C:\tmp\<prefix><number> the launcher's working folder and puts its
// path in pszOut: the administrators' own, held (with C:\tmp) until
// utl_ReleaseTmpDir, so that it cannot be renamed or replaced meanwhile. One an
// earlier run left is reused: its files are deleted, its sub-folders stay.
// Anything else under the name is moved aside and removed. When the folder
// cannot be had, a numbered one of the administrators' own,
// C:\tmp\<prefix><random>, is made instead; when C:\tmp cannot be used,
// C:\tmp.<random>\<prefix><number>. Either goes when released. What earlier
// runs moved aside or made so and could not remove then goes first (other
// numbered folders of the prefix included): only folders of the
// administrators' own, never through a link. Each such step is said in the
// UtlFile log. False only when the path does not fit cbOut or no folder can
// be made at all.
BOOL utl_CreateTmpDir(char *pszOut, DWORD cbOut, const char *pszPrefix, BOOL bUseTick);
// Lets go of the working folder (and C:\tmp); removes one made for this run only.
void utl_ReleaseTmpDir(void);
// The file's size as two 32-bit halves; the outputs are written only on success.
BOOL utl_GetFileSize(const char *pszPath, DWORD *pdwHigh, DWORD *pdwLow);
