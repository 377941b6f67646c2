// Payload container: a flat archive of named files carried inside a host file.
//
//   offset 0   17 bytes  start marker "^-=Qorex=-^ Tolv "        negated
//   then, per entry:
//              4 bytes   name length N (little-endian)           plain
//              4 bytes   data length D (little-endian)           plain
//              N bytes   name (no terminator, at most 64 bytes)  negated
//              D bytes   file data                               negated
//
// The container runs to the end of the host file, or to the end entry, whose
// name is "^Qorex_end^": nothing after it is read. Negation is stored =
// (256 - plain) mod 256, its own inverse.
#pragma once

#include "pack/errcodes.h"
#include "platform/winapi.h"

#define QX_PAYLOAD_OFFSET 307200u
#define QX_MARKER "^-=Qorex=-^ Tolv "
#define QX_MARKER_LEN 17u
#define QX_END_NAME "^Qorex_end^"
#define QX_MAX_NAME_LEN 64u
#define QX_WORK_BUF 4096u

// Unpacks the container at dwOffset of pszSrcPath\pszSrcFile into the existing
// folder pszDstPath. 1 on success; 0 with *pdwErr set to 150..166 on failure.
BOOL utl_FileUnpack(const char *pszSrcPath, const char *pszSrcFile, const char *pszDstPath, DWORD *pdwErr,
                    DWORD dwOffset);

// The same, reading the host file through hSrc, which the caller holds open
// for reading: its size and payload come from that file, whatever stands
// under its name meanwhile. The names are for the log only.
BOOL utl_FileUnpackHeld(HANDLE hSrc, const char *pszSrcPath, const char *pszSrcFile, const char *pszDstPath,
                        DWORD *pdwErr, DWORD dwOffset);

// Adds pszSrcPath\pszSrcFile as one entry to the container pszDstPath\pszDstFile:
// bAdd = 0 starts a new container, otherwise appends to an existing one.
// 1 on success; 0 with *pdwErr set to 150..157 on failure.
BOOL utl_FilePack(const char *pszSrcPath, const char *pszSrcFile, const char *pszDstPath, const char *pszDstFile,
                  DWORD *pdwErr, BOOL bAdd);

// Container I/O primitives.
HANDLE utl_OpenFileRead(const char *pszPath);
HANDLE utl_OpenFileReadWrite(const char *pszPath);
DWORD utl_NegateBuffer(BYTE *pBuf, DWORD n);
BOOL utl_ReadNegated(HANDLE hFile, BYTE *pBuf, DWORD n);
BOOL utl_WriteNegated(HANDLE hFile, BYTE *pBuf, DWORD n);

// True when an entry name would write outside the destination folder: absolute,
// with a drive or stream colon, or with a ".." component ('\' or '/' separated).
// (The reader also refuses a name with a zero byte inside.)
BOOL utl_IsUnsafeEntryName(const char *pszName);
