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

// Why the reader refuses an entry name (it then fails with 161), or
// QX_NAME_OK. Looks at the dwLen bytes only; '\\' and '/' both separate
// components, as on Windows.
#define QX_NAME_OK 0
#define QX_NAME_TOO_LONG 1   // longer than QX_MAX_NAME_LEN bytes
#define QX_NAME_ZERO_BYTE 2  // a zero byte inside: the name would look shorter than it is
#define QX_NAME_OUTSIDE 3    // absolute, a drive or stream colon, or a component of two dots or more
#define QX_NAME_FOLDER 4     // empty, or its last component only dots and blanks: the folder itself
DWORD utl_CheckEntryName(const char *pName, DWORD dwLen);
// What such a reason means, in a few words; null for QX_NAME_OK. For the
// tools (beside utl_ErrorMeaning, out of Setup).
const char *utl_EntryNameMeaning(DWORD dwWhy);

// The container's header walk, the one set of rules for its layout: the
// reader runs it and unpacks, qorexkit runs it and only looks. The caller
// does the reading through pfnRead, and the data: after each entry but the
// end entry it reads (or skips) dwDataLen bytes.
struct QxWalk;
// Reads n bytes at the current position; FALSE when the read call fails,
// else the number delivered in *pdwGot.
typedef BOOL (*QxReadFn)(void *pCtx, BYTE *pBuf, DWORD n, DWORD *pdwGot);
// Told of each step, for a caller that logs them (null: nobody is told).
typedef void (*QxNoteFn)(void *pCtx, int nStep, const struct QxWalk *pWalk);
#define QX_WALK_ENTRY 1     // entry dwEntry is about to be read at ullTotal
#define QX_WALK_READFAIL 2  // the read call of its name length failed (the last error says why)
#define QX_WALK_NAMELEN 3   // its name length was read: dwGot bytes delivered, dwNameLen
#define QX_WALK_TOTAL 4     // its data length was read and counted into ullTotal
#define QX_WALK_NAME 5      // its name was read into pName

typedef struct QxWalk {
    QxReadFn pfnRead;
    QxNoteFn pfnNote;
    void *pCtx;
    BYTE *pName;                  // caller's buffer of QX_MAX_NAME_LEN + 1 bytes at least: the name, terminated
    unsigned long long ullLen;    // the container's length: host file size - offset
    unsigned long long ullTotal;  // bytes accounted for; 64 bits, so that no length can wrap it
    DWORD dwDstLen;               // length of the destination folder's path
    DWORD dwEntry;                // 1-based number of the entry being read
    DWORD dwGot;                  // bytes delivered by the last name-length read
    DWORD dwNameLen, dwDataLen;
    BOOL bEnd;                    // the end entry was met: nothing after it is read
} QxWalk;

// Starts a walk of the container at dwOffset in a host file of the given
// size, to be unpacked into a folder whose path has dwDstLen bytes: 0, or 155
// when the file is 4 GiB or more or dwOffset is not below its size.
DWORD utl_WalkBegin(QxWalk *w, DWORD dwSizeHigh, DWORD dwSizeLow, DWORD dwOffset, DWORD dwDstLen, BYTE *pNameBuf,
                    QxReadFn pfnRead, QxNoteFn pfnNote, void *pCtx);
// Reads the start marker at the current position: 0, 159 or 160.
DWORD utl_WalkMarker(QxWalk *w);
// True while an entry is left to read: the end entry not met, and the
// running total below the container's length.
BOOL utl_WalkMore(const QxWalk *w);
// Reads the next entry's header and name and checks them: 0 with the entry in
// w (bEnd for the end entry), or 161, 162, 163 or 164.
DWORD utl_WalkEntry(QxWalk *w);
