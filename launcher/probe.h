// Process presence probe: is a program of a given name running?
#pragma once

// Takes one snapshot of the process list and compares every process's
// executable name with pszName as a whole, ignoring the case of ASCII letters.
// Returns 0 when such a process runs, 1 when none does, 2 when the list cannot
// be read; the two failures are logged in the module log of pszTag.
int chkProcExist(const char *pszTag, const char *pszName);
