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
// Creates or empties C:\tmp\<prefix><number> and puts its path in pszOut.
BOOL utl_CreateTmpDir(char *pszOut, DWORD cbOut, const char *pszPrefix, BOOL bUseTick);
// The file's size as two 32-bit halves; the outputs are written only on success.
BOOL utl_GetFileSize(const char *pszPath, DWORD *pdwHigh, DWORD *pdwLow);

// Makes pszDir a real folder: a link (junction or symbolic link) standing in its
// place is removed, never what it points to, and the folder is created. True
// when a real folder is there afterwards.
BOOL utl_EnsureRealDir(const char *pszDir);
