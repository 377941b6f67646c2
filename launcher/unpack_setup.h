// The launcher's main road: unpack the payload carried in its own file into
// C:\tmp\QorexSetup0, then start and follow the helper program and the inner setup.
#pragma once

#include "pack/errcodes.h"
#include "platform/winapi.h"

// The two programs of the payload, started by these names (letter case does
// not matter on Windows).
#define QX_HELPER_EXE "Ostrevan.exe"    // first, with -setUpdInfo
#define QX_SETUP_EXE "QorexSetup.exe"   // then the inner setup

// The single-instance event, held from the start until the sequence ends; null
// when no handle is held. Whoever closes it clears it.
extern HANDLE g_hSetupEvent;
// Harmless when the event is not held; lets the machine's launcher guard go
// as well.
void CloseSetupEvent(void);
// The working folder, filled by utl_CreateTmpDir.
extern char g_szTmpDir[MAX_PATH];

// Opens the launcher's own file and holds it, when it is the very image that
// was started, until the unpack ends; the process's first step. The sequence
// reads its size and payload through that handle only.
void HoldLauncherFile(void);
// Lets it go (the sequence does so once it has unpacked).
void ReleaseLauncherFile(void);

// 1 when the inner setup was started and the wait for it has ended; 0 with
// *pdwErr set on failure. Closes the single-instance event and posts a quit
// message on every path.
BOOL UnpackAndSetup(DWORD *pdwErr);
