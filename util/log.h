// Diagnostic log: dated files in c:\QorexLog, one line per call.
#pragma once

#include "platform/winapi.h"

// Detail switch: while 0, utl_WriteLog drops detail lines. Nothing in the
// launcher sets it.
extern int g_bLogDetail;
// While set, neither writer writes anything: qorexkit's pack, build and unpack
// write no log unless asked. The launcher never sets it.
extern int g_bLogOff;

// Appends a line to the setup log "setup<stamp>.log".
void WriteSetupLog(const char *pszText);
// Appends a line to the module log "stp_<tag><stamp>.log"; bDetail marks a
// detail line, written only while g_bLogDetail is set.
void utl_WriteLog(const char *pszTag, const char *pszText, int bDetail);

// Lets go of the log folder, which a process holds from its first line on
// so that the folder cannot be renamed or replaced; the next line holds it again.
void utl_CloseLog(void);

// printf-style forms of the two writers; the text may be of any length.
void WriteSetupLogF(const char *pszFormat, ...) __attribute__((format(printf, 1, 2)));
void utl_WriteLogF(const char *pszTag, const char *pszFormat, ...) __attribute__((format(printf, 2, 3)));
