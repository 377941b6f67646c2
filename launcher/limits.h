// The launcher's limits that `qorexkit logs` reads its lines by: the free
// space it asks for and the polls of its waits. Plain constants, no platform.
#pragma once

// Megabytes free on C: below which the launcher refuses to install.
enum { kMinFreeMegabytes = 50 };

// Milliseconds and poll limits of the waits for the children.
enum {
    kHelperStartWait = 300,
    kHelperPoll = 500,
    kHelperMaxPolls = 600,
    kSetupAppearPoll = 50,       // the waits logged as "is-stp started at N"
    kSetupAppearMaxPolls = 600,  // N at this: the inner setup was never seen running
    kSetupEndPoll = 500,
};
