// File and folder helpers shared by the whole launcher.
#pragma once

#include "platform/winapi.h"

// Forms folder + '\' + name in pszOut (cbOut bytes); false, with pszOut cut,
// when it does not fit.
BOOL utl_JoinPath(char *pszOut, size_t cbOut, const char *pszDir, const char *pszName);

// True when at least one entry matching the path or pattern is not a folder.
BOOL utl_IsFileExist(const char *pszPath);
// True when at least one entry matching the path or pattern is a folder.
BOOL utl_IsDirExist(const char *pszPath);
// The attributes of an open file or folder and its number of names (hard
// links), from the handle alone: GetFileInformationByHandle also asks for the
// volume, which under Wine is a round trip to its mount manager.
BOOL utl_GetHandleInfo(HANDLE h, DWORD *pdwAttributes, DWORD *pdwLinks);
// True for a plain file with no other name: not a folder, not a link, one name.
BOOL utl_IsSingleFile(HANDLE h);
// True when the file is gone afterwards (also when it was missing).
BOOL utl_DeleteFile(const char *pszPath);
// Deletes the entry at pszPath itself: a link goes as the link, never what it
// points to; a file with other names (hard links) loses this name only and
// keeps its attributes; a read-only file with no other name is made writable
// first. False, with the last error, when it stays.
BOOL utl_DeleteEntry(const char *pszPath);
// Deletes every file (not folder) of pszDir that matches pszPattern; failures are ignored.
void utl_DeleteDirFiles(const char *pszDir, const char *pszPattern);
// The same, sparing the file named pszKeep (a name without folder; null spares nothing).
void utl_DeleteDirFilesExcept(const char *pszDir, const char *pszPattern, const char *pszKeep);
// Removes the folder and everything below it; true when it is gone (also when it was missing).
BOOL utl_RemoveDirTree(const char *pszDir);
// Deletes the folder's files, then tries to remove the folder.
void utl_RemoveDir(const char *pszDir);
// Deletes everything inside the folder pszDir, sub-folders too, following no
// link. True when it is empty afterwards; else pszStuck (cbStuck bytes, may
// be null) names what stayed.
BOOL utl_EmptyDir(const char *pszDir, char *pszStuck, size_t cbStuck);
// Makes C:\tmp\<prefix><number> the launcher's working folder and puts its
// path in pszOut: the administrators' own, empty, and held (with C:\tmp) until
// utl_ReleaseTmpDir, so that it cannot be renamed or replaced meanwhile.
// False, with a line in the UtlFile log that says why, when that cannot be made sure.
BOOL utl_CreateTmpDir(char *pszOut, DWORD cbOut, const char *pszPrefix, BOOL bUseTick);
// Lets go of the working folder (and C:\tmp).
void utl_ReleaseTmpDir(void);
// The file's size as two 32-bit halves; the outputs are written only on success.
BOOL utl_GetFileSize(const char *pszPath, DWORD *pdwHigh, DWORD *pdwLow);

// The running program's full path in pszOut (MAX_PATH bytes, zeroed first);
// false, with pszOut empty, when it cannot be read whole.
BOOL utl_GetOwnPath(char *pszOut);
