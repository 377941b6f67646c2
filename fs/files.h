// File and folder helpers that log nothing: existence tests, paths, deletions,
// new files and copies. Beside safefs, below the log.
#pragma once

#include "fs/safefs.h"
#include "platform/winapi.h"

// Forms folder + '\' + name in pszOut (cbOut bytes); false, with pszOut cut,
// when it does not fit.
BOOL utl_JoinPath(char *pszOut, size_t cbOut, const char *pszDir, const char *pszName);

// The rest of pszText after pszHead, or NULL when it does not begin so; ASCII
// letters compare without regard to case, other bytes (GBK's) as they are.
const char *utl_AfterHeadNoCase(const char *pszText, const char *pszHead);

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
// The same, telling whether any stayed: true when none did, else pszStuck
// (cbStuck bytes, may be null) names the first that stayed and the last error
// is that of its deletion.
BOOL utl_TryDeleteDirFiles(const char *pszDir, const char *pszPattern, const char *pszKeep, char *pszStuck,
                           size_t cbStuck);
// Deletes everything inside the real folder pszDir, depth first. Each
// sub-folder is held while it is emptied, so that it cannot be swapped for a
// link meanwhile; a link found anywhere goes as the link.
void utl_EmptyDirTree(const char *pszDir);
// Removes the folder and everything below it; true when it is gone (also when it was missing).
BOOL utl_RemoveDirTree(const char *pszDir);
// Deletes the folder's files, then tries to remove the folder.
void utl_RemoveDir(const char *pszDir);
// A new file for writing, others reading only; a file or link standing under
// the name is deleted first (never written into or followed), a folder never.
HANDLE utl_OpenFileNew(const char *pszPath);
// Copies pszFrom to a new file pszTo, made as utl_OpenFileNew makes it; a
// source that is a link, a folder or a device is refused.
BOOL utl_CopyFileNew(const char *pszFrom, const char *pszTo);
