// The launcher's limits that `qorexkit logs` reads its lines by: the free
// space it asks for and the polls of its waits. Plain constants, no platform.
#pragma once

// The numbers that texts name as well (qorexkit's help), as macros: QX_STR
// spells one out as a string literal.
#define QX_STR_(x) #x
#define QX_STR(x) QX_STR_(x)
#define QX_MIN_FREE_MEGABYTES 50
#define QX_SETUP_APPEAR_MAX_POLLS 600

// Megabytes free on C: below which the launcher refuses to install.
enum { kMinFreeMegabytes = QX_MIN_FREE_MEGABYTES };

// Milliseconds and poll limits of the waits for the children.
enum {
    kHelperStartWait = 300,
    kHelperPoll = 500,
    kHelperMaxPolls = 600,
    kSetupAppearPoll = 50,       // the waits logged as "is-stp started at N"
    kSetupAppearMaxPolls = QX_SETUP_APPEAR_MAX_POLLS,  // N at this: the inner setup was never seen running
    kSetupEndPoll = 500,
};
