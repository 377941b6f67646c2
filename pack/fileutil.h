// File and folder helpers shared by the whole launcher.
#pragma once

#include "pack/safefs.h"
#include "platform/winapi.h"

// Forms folder + '\' + name in pszOut (cbOut bytes); false, with pszOut cut,
// when it does not fit.
BOOL utl_JoinPath(char *pszOut, size_t cbOut, const char *pszDir, const char *pszName);

// True when at least one entry matching the path or pattern is not a folder.
BOOL utl_IsFileExist(const char *pszPath);
// True when at least one entry matching the path or pattern is a folder.
BOOL utl_IsDirExist(const char *pszPath);
// True when the file is gone afterwards (also when it was missing).
BOOL utl_DeleteFile(const char *pszPath);
// Deletes every file (not folder) of pszDir that matches pszPattern; failures are ignored.
void utl_DeleteDirFiles(const char *pszDir, const char *pszPattern);
// The same, sparing the file named pszKeep (a name without folder; null spares nothing).
void utl_DeleteDirFilesExcept(const char *pszDir, const char *pszPattern, const char *pszKeep);
// Removes the folder and everything below it; true when it is gone (also when it was missing).
BOOL utl_RemoveDirTree(const char *pszDir);
// Deletes the folder's files, then tries to remove the folder.
void utl_RemoveDir(const char *pszDir);
// Makes C:\tmp\<prefix><number> the launcher's working folder and puts its
// path in pszOut: the administrators' own, held (with C:\tmp) until
// utl_ReleaseTmpDir, so that it cannot be renamed or replaced meanwhile. One an
// earlier run left is reused: its files are deleted, its sub-folders stay.
// Anything else under the name is moved aside and removed, and what earlier
// runs moved aside and could not remove goes too. When the folder cannot be
// had, a numbered one of the administrators' own, C:\tmp\<prefix><random>,
// is made instead; when C:\tmp cannot be used, C:\tmp.<random>\<prefix><number>.
// Either goes when released. Each such step is said in the UtlFile log. False
// only when the path does not fit cbOut or no folder can be made at all.
BOOL utl_CreateTmpDir(char *pszOut, DWORD cbOut, const char *pszPrefix, BOOL bUseTick);
// Lets go of the working folder (and C:\tmp); removes one made for this run only.
void utl_ReleaseTmpDir(void);
// A new file for writing, others reading only; a file or link standing under
// the name is deleted first (never written into or followed), a folder never.
HANDLE utl_OpenFileNew(const char *pszPath);
// Copies pszFrom to a new file pszTo, made as utl_OpenFileNew makes it; a
// source that is a link, a folder or a device is refused.
BOOL utl_CopyFileNew(const char *pszFrom, const char *pszTo);
// The file's size as two 32-bit halves; the outputs are written only on success.
BOOL utl_GetFileSize(const char *pszPath, DWORD *pdwHigh, DWORD *pdwLow);
