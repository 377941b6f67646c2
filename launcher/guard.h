// One launcher per machine: a guard across all sessions that only the
// administrators can make, beside the single-instance event of the session.
#pragma once

#include "platform/winapi.h"

enum {
    kGuardHeld,   // this launcher holds it
    kGuardTaken,  // another launcher holds it
    kGuardNone,   // it cannot be had (logged): the launcher goes on without it
};

// Takes the machine's launcher guard: a mutex in a private namespace bound to
// the Administrators group, or where the system has no private namespaces a
// machine-wide (Global\) one whose owner tells the administrators' from
// someone else's.
int HoldMachineGuard(void);
// Lets it go; harmless when it is not held.
void ReleaseMachineGuard(void);
// True when the object held by h was made by the administrators, the system
// or the owner of what this process makes; also when the system keeps no
// owner for it (nothing then tells a launcher's from someone else's).
BOOL IsAdminsObject(HANDLE h);
