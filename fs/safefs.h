// The launcher's file-safety primitives, in one place. They log nothing and
// call nothing else of ours; the file helpers, the payload reader, the log and
// the sequence build on them.
//
// Trusted: the running image, and folders that are the administrators' own
// (utl_IsAdminsOwnSd), whoever made them. Everything else found on disk is treated as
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
BOOL utl_GetHandleSize(HANDLE h, DWORD *pdwHigh, DWORD *pdwLow);
void utl_CloseKeepError(HANDLE h);

// Deletes the entry at pszPath itself: a link goes as the link, never what it
// points to; a file with other names (hard links) loses this name only and
// keeps its attributes; a read-only file with no other name is made writable
// first. False, with the last error, when it stays.
BOOL utl_DeleteEntry(const char *pszPath);

// Why the process token's groups could not be read.
enum TokenGroupsFailure { kTokenNotOpened = 1, kTokenNoMemory, kTokenNotQueried };
// The groups of the process's own token, in a block for the caller to free();
// NULL on failure, with *pnFailure the step that failed (the last error its cause).
TOKEN_GROUPS *utl_ReadTokenGroups(int *pnFailure);
// True when one of the groups is pSid with every bit of dwAttributes set
// (0: any entry, deny-only and disabled ones too).
BOOL utl_HasGroup(const TOKEN_GROUPS *pGroups, PSID pSid, DWORD dwAttributes);

// True when the descriptor pSd makes a folder the administrators' own: its
// owner is Administrators or SYSTEM, and no entry of its list (one for the
// folder itself or one that only what is made inside inherits) lets anyone
// else write, append, add files or folders, delete the folder or its
// children, or change attributes, the list or the owner. A missing or NULL
// list is everyone's; denials are not counted on (see safefs.cpp).
BOOL utl_IsAdminsOwnSd(PSECURITY_DESCRIPTOR pSd);

// Holds the real folder pszDir (not a link) without delete sharing:
// INVALID_HANDLE_VALUE when there is none.
HANDLE utl_HoldRealDir(const char *pszDir);
// Holds a folder that is everybody's (C:\tmp): made with default security
// when missing, held as found otherwise, never taken over. A link there is
// followed only when the administrators own it. On failure *ppszWhy says why.
HANDLE utl_HoldSharedDir(const char *pszDir, const char **ppszWhy);
// Holds the folder pszDir as the administrators' own (utl_IsAdminsOwnSd). One
// found so is reused (*pbReused); anything else under the name (someone
// else's folder, a link, a file) is moved aside as itself, and a new folder
// made with the launcher's list (owner Administrators; SYSTEM and
// Administrators full control, Users read and execute, inherited by what is
// made inside), held from its creation on. What is moved aside goes to
// "<pszDir>.<16 random hex digits>": beside it, kept, with bKeepAside (the
// log's history); else into a new folder of that name of the administrators'
// own, for the caller to remove. pszAside (MAX_PATH bytes, may be null) gets
// that name, or is empty when nothing was moved; also on failure. A process
// that cannot make such a folder (not an administrator) holds a real folder
// found there, or makes one with default security, unless bMustOwn. On
// failure *ppszWhy says why, the last error the cause.
HANDLE utl_HoldAdminDir(const char *pszDir, BOOL bMustOwn, BOOL bKeepAside, char *pszAside, BOOL *pbReused,
                        const char **ppszWhy);
// Makes the new folder pszDir of the administrators' own, held from its
// creation; *pbExists when the name is taken. Fails for a process that cannot
// make the administrators the owner (ERROR_INVALID_OWNER).
HANDLE utl_MakeAdminDir(const char *pszDir, BOOL *pbExists);
// Holds the real folder pszDir (not a link) only when it is the
// administrators' own: INVALID_HANDLE_VALUE otherwise.
HANDLE utl_HoldAdminsOwnDir(const char *pszDir);
// cb random bytes from the system's generator.
BOOL utl_Random(void *pBuf, DWORD cb);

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
