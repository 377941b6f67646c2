// The launcher's file-safety primitives, in one place. They log nothing and
// call nothing else of ours; the file helpers, the payload reader, the log and
// the sequence build on them.
//
// Trusted: the running image, and folders the administrators made exactly as
// the launcher makes them. Everything else found on disk is treated as
// someone else's: it is opened as itself (a link is never followed), and a
// folder of someone else's is never reused or taken over.
#pragma once

#include "platform/winapi.h"

#ifndef FILE_ATTRIBUTE_DEVICE
#define FILE_ATTRIBUTE_DEVICE 0x00000040
#endif

// The attributes of an open file or folder and its number of names (hard
// links), from the handle alone.
BOOL utl_GetHandleInfo(HANDLE h, DWORD *pdwAttributes, DWORD *pdwLinks);
// True for a plain file with no other name: not a folder, a link or a device.
BOOL utl_IsSingleFile(HANDLE h);
// The size of an open file as two 32-bit halves.
BOOL utl_GetHandleSize(HANDLE h, DWORD *pdwHigh, DWORD *pdwLow);
// Closes h and leaves the last error as it was.
void utl_CloseKeepError(HANDLE h);

// Deletes the entry at pszPath itself: a link goes as the link, never what it
// points to; a file with other names (hard links) loses this name only and
// keeps its attributes; a read-only file with no other name is made writable
// first. False, with the last error, when it stays.
BOOL utl_DeleteEntry(const char *pszPath);

// Holds the real folder pszDir (not a link) without delete sharing:
// INVALID_HANDLE_VALUE when there is none.
HANDLE utl_HoldRealDir(const char *pszDir);
// Holds a folder that is everybody's (C:\tmp): made with default security
// when missing, held as found otherwise, never taken over. A link there is
// followed only when the administrators own it. On failure *ppszWhy says why.
HANDLE utl_HoldSharedDir(const char *pszDir, const char **ppszWhy);
// Holds the folder pszDir as the administrators' own: owner Administrators and
// a protected access list (SYSTEM and Administrators full control, Users read
// and execute, inherited by what is made inside). One found so is reused
// (*pbReused); anything else under the name (someone else's folder, a link, a
// file) is moved aside as itself and a new folder made with that list, held
// from its creation on. A process that cannot make such a folder (not an
// administrator) holds a real folder found there, or makes one with default
// security, unless bMustOwn. On failure *ppszWhy says why, the last error the cause.
HANDLE utl_HoldAdminDir(const char *pszDir, BOOL bMustOwn, BOOL *pbReused, const char **ppszWhy);

// The running program's full path in pszOut (MAX_PATH bytes, zeroed first);
// false, with pszOut empty, when it cannot be read whole.
BOOL utl_GetOwnPath(char *pszOut);
// The same in Unicode (MAX_PATH characters), as the system names the file.
BOOL utl_GetOwnPathW(WCHAR *pwszOut);
// Opens the file pwszPath for reading, sharing read only, and keeps it only
// when it is the very image Windows started this process from.
// INVALID_HANDLE_VALUE otherwise, with ERROR_FILE_INVALID when some other
// file stands there.
HANDLE utl_OpenRunningImage(const WCHAR *pwszPath);
