// Folders the launcher works in while it runs elevated: found or made, never
// through a link, and held open without delete sharing, so that nobody can
// rename or replace them until the handle is closed.
#pragma once

#include "platform/winapi.h"

// Holds the real folder pszDir (not a link): INVALID_HANDLE_VALUE when there
// is none. Others may still read and write in it.
HANDLE utl_HoldRealDir(const char *pszDir);

// Holds the folder pszDir, made with default security when missing. A link
// standing in its place is removed (never what it points to) and a real
// folder made. On failure *ppszWhy says why, and the last error the cause.
HANDLE utl_HoldDir(const char *pszDir, const char **ppszWhy);

// The same for a folder that is the administrators' own: owner Administrators;
// a protected access list in which SYSTEM and Administrators have full control
// and Users read and execute, inherited by what is made inside. A new folder
// gets them at its creation; an existing one is taken over. When bMustOwn is
// false, a folder that cannot be taken over is held all the same.
HANDLE utl_HoldAdminDir(const char *pszDir, BOOL bMustOwn, const char **ppszWhy);
