// Payload container reader and writer. One 4096-byte work buffer carries the
// marker, each name and each data chunk in turn; data never goes through the heap.
#include "pack/container.h"

#include <inttypes.h>
#include <stdio.h>
#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "pack/fileutil.h"
#include "util/log.h"
#include "util/logtext.h"

#define UNPACK_TAG QX_TAG_UTLFILE
#define PACK_TAG QX_TAG_UTLPACK

// Windows paths formed here are folder + '\' + name with folder + name below 260
// bytes: room for that, the separator and the terminator.
#define QX_PATH_BUF (MAX_PATH + 2)

HANDLE utl_OpenFileRead(const char *pszPath) {
    return CreateFileA(pszPath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
}

HANDLE utl_OpenFileReadWrite(const char *pszPath) {
    return CreateFileA(pszPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, NULL);
}

// Eight bytes at a time: -b = ~b + 1 in each byte, with the carry kept
// inside the byte (add to the low seven bits, then fix the top bit).
[[maybe_unused]] static DWORD NegateWords(BYTE *pBuf, DWORD n) {
    const unsigned long long kLow7 = 0x7F7F7F7F7F7F7F7FULL, kTop = 0x8080808080808080ULL,
                             kOnes = 0x0101010101010101ULL;
    DWORD i = 0;
    for (; i + 8 <= n; i += 8) {
        unsigned long long w;
        memcpy(&w, pBuf + i, 8);
        w = ~w;
        w = ((w & kLow7) + kOnes) ^ (w & kTop);
        memcpy(pBuf + i, &w, 8);
    }
    for (; i < n; i++) pBuf[i] = (BYTE)(0u - pBuf[i]);
    return n;
}

#if defined(__i386__) || defined(__x86_64__)
// Negation is one psubb from zero, sixteen bytes at a time, four of them per
// turn of the main loop (one per turn runs at half the speed under -Os). The
// attribute turns SSE2 on for these two functions only: the rest of the
// 32-bit build runs on any processor.
static inline __attribute__((target("sse2"), always_inline)) void Negate16(BYTE *p, __m128i zero) {
    _mm_storeu_si128((__m128i *)p, _mm_sub_epi8(zero, _mm_loadu_si128((const __m128i *)p)));
}

static __attribute__((target("sse2"))) DWORD NegateSse2(BYTE *pBuf, DWORD n) {
    const __m128i zero = _mm_setzero_si128();
    DWORD i = 0;
    for (; i + 64 <= n; i += 64) {
        Negate16(pBuf + i, zero);
        Negate16(pBuf + i + 16, zero);
        Negate16(pBuf + i + 32, zero);
        Negate16(pBuf + i + 48, zero);
    }
    for (; i + 16 <= n; i += 16) Negate16(pBuf + i, zero);
    for (; i < n; i++) pBuf[i] = (BYTE)(0u - pBuf[i]);
    return n;
}
#endif

#if defined(__i386__) && defined(_WIN32)
#ifndef PF_XMMI64_INSTRUCTIONS_AVAILABLE
#define PF_XMMI64_INSTRUCTIONS_AVAILABLE 10
#endif
// A 32-bit Windows may run on a processor without SSE2: asked once.
DWORD utl_NegateBuffer(BYTE *pBuf, DWORD n) {
    static int s_nSse2 = -1;
    if (s_nSse2 < 0) s_nSse2 = IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) ? 1 : 0;
    return s_nSse2 ? NegateSse2(pBuf, n) : NegateWords(pBuf, n);
}
#elif defined(__i386__) || defined(__x86_64__)
// Every x86_64 processor has SSE2; a 32-bit build elsewhere is compiled for it.
DWORD utl_NegateBuffer(BYTE *pBuf, DWORD n) { return NegateSse2(pBuf, n); }
#else
DWORD utl_NegateBuffer(BYTE *pBuf, DWORD n) { return NegateWords(pBuf, n); }
#endif

BOOL utl_ReadNegated(HANDLE hFile, BYTE *pBuf, DWORD n) {
    DWORD dwRead = 0;
    if (!ReadFile(hFile, pBuf, n, &dwRead, NULL) || dwRead != n) return FALSE;
    utl_NegateBuffer(pBuf, n);
    return TRUE;
}

// A write that stores fewer bytes than asked is a failure too: the container
// would no longer match its recorded lengths.
static BOOL WriteAll(HANDLE hFile, const BYTE *pBuf, DWORD n) {
    DWORD dwWritten = 0;
    return WriteFile(hFile, pBuf, n, &dwWritten, NULL) && dwWritten == n;
}

BOOL utl_WriteNegated(HANDLE hFile, BYTE *pBuf, DWORD n) {
    utl_NegateBuffer(pBuf, n);
    return WriteAll(hFile, pBuf, n);
}

static DWORD GetLe32(const BYTE *p) {
    return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}

static void PutLe32(BYTE *p, DWORD v) {
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
    p[2] = (BYTE)(v >> 16);
    p[3] = (BYTE)(v >> 24);
}

DWORD utl_CheckEntryName(const char *pName, DWORD dwLen) {
    if (dwLen > QX_MAX_NAME_LEN) return QX_NAME_TOO_LONG;
    if (memchr(pName, 0, dwLen)) return QX_NAME_ZERO_BYTE;
    if (dwLen && (pName[0] == '\\' || pName[0] == '/')) return QX_NAME_OUTSIDE;
    if (memchr(pName, ':', dwLen)) return QX_NAME_OUTSIDE;
    // Windows drops trailing dots and blanks of a component, so ".. " and "..."
    // climb like "..": a component made only of dots and blanks with two dots
    // or more leads out. One with fewer (".", " ", or none) is the folder it
    // stands in: harmless inside the name, the folder itself at its end.
    DWORD i = 0;
    for (;;) {
        DWORD nDots = 0;
        BOOL bOnlyDotsBlanks = TRUE;
        for (; i < dwLen && pName[i] != '\\' && pName[i] != '/'; i++) {
            if (pName[i] == '.') nDots++;
            else if (pName[i] != ' ') bOnlyDotsBlanks = FALSE;
        }
        if (bOnlyDotsBlanks && nDots >= 2) return QX_NAME_OUTSIDE;
        if (i >= dwLen) return bOnlyDotsBlanks ? QX_NAME_FOLDER : QX_NAME_OK;
        i++;
    }
}

DWORD utl_WalkBegin(QxWalk *w, DWORD dwSizeHigh, DWORD dwSizeLow, DWORD dwOffset, DWORD dwDstLen, BYTE *pNameBuf,
                    QxReadFn pfnRead, QxNoteFn pfnNote, void *pCtx) {
    memset(w, 0, sizeof *w);
    w->pfnRead = pfnRead;
    w->pfnNote = pfnNote;
    w->pCtx = pCtx;
    w->pName = pNameBuf;
    w->dwDstLen = dwDstLen;
    if (dwSizeHigh != 0 || dwOffset >= dwSizeLow) return QX_ERR_SIZE;
    w->ullLen = dwSizeLow - dwOffset;
    return 0;
}

DWORD utl_WalkMarker(QxWalk *w) {
    DWORD dwGot = 0;
    if (!w->pfnRead(w->pCtx, w->pName, QX_MARKER_LEN, &dwGot) || dwGot != QX_MARKER_LEN) return QX_ERR_MARKERREAD;
    utl_NegateBuffer(w->pName, QX_MARKER_LEN);
    if (memcmp(w->pName, QX_MARKER, QX_MARKER_LEN) != 0) return QX_ERR_MARKER;
    w->ullTotal = QX_MARKER_LEN;
    return 0;
}

BOOL utl_WalkMore(const QxWalk *w) { return !w->bEnd && w->ullTotal < w->ullLen; }

static void WalkNote(QxWalk *w, int nStep) {
    if (w->pfnNote) w->pfnNote(w->pCtx, nStep, w);
}

DWORD utl_WalkEntry(QxWalk *w) {
    BYTE field[4] = {0, 0, 0, 0};
    DWORD dwGot = 0;
    w->dwEntry++;
    w->dwGot = w->dwNameLen = w->dwDataLen = 0;
    WalkNote(w, QX_WALK_ENTRY);
    if (!w->pfnRead(w->pCtx, field, 4, &dwGot)) {
        WalkNote(w, QX_WALK_READFAIL);
        return QX_ERR_NAME;
    }
    w->dwGot = dwGot;
    w->dwNameLen = GetLe32(field);
    WalkNote(w, QX_WALK_NAMELEN);
    if (dwGot < 4 || w->dwNameLen > QX_MAX_NAME_LEN || w->dwNameLen + w->dwDstLen >= MAX_PATH) return QX_ERR_NAME;
    if (!w->pfnRead(w->pCtx, field, 4, &dwGot) || dwGot < 4) return QX_ERR_DATALEN;
    w->dwDataLen = GetLe32(field);
    w->ullTotal += 8ull + w->dwNameLen + w->dwDataLen;
    WalkNote(w, QX_WALK_TOTAL);
    if (w->ullTotal > w->ullLen) return QX_ERR_PASTEND;
    if (!w->pfnRead(w->pCtx, w->pName, w->dwNameLen, &dwGot) || dwGot != w->dwNameLen) return QX_ERR_NAMEREAD;
    utl_NegateBuffer(w->pName, w->dwNameLen);
    w->pName[w->dwNameLen] = 0;
    WalkNote(w, QX_WALK_NAME);
    if (w->dwNameLen == sizeof QX_END_NAME - 1 && memcmp(w->pName, QX_END_NAME, w->dwNameLen) == 0) {
        w->bEnd = TRUE;
        return 0;
    }
    // An empty name is refused as the launcher always did: with the code of a
    // file that cannot be created (its path is the working folder itself).
    if (w->dwNameLen == 0) return QX_ERR_CREATE;
    if (utl_CheckEntryName((const char *)w->pName, w->dwNameLen) != QX_NAME_OK) return QX_ERR_NAME;
    return 0;
}

static BOOL UnpackFail(DWORD *pdwErr, DWORD dwErr) {
    utl_WriteLogF(UNPACK_TAG, QX_LOG_UNPACK_ERR "%u.", (unsigned)dwErr);
    if (pdwErr) *pdwErr = dwErr;
    return FALSE;
}

// Copies D data bytes from the host file to a new destination file.
static BOOL CopyEntryData(HANDLE hSrc, HANDLE hDst, BYTE *pBuf, DWORD dwDataLen, DWORD *pdwErr) {
    DWORD dwDone = 0;
    while (dwDone < dwDataLen) {
        DWORD dwChunk = dwDataLen - dwDone < QX_WORK_BUF ? dwDataLen - dwDone : QX_WORK_BUF;
        if (!utl_ReadNegated(hSrc, pBuf, dwChunk)) return UnpackFail(pdwErr, QX_ERR_DATAREAD);
        if (!WriteAll(hDst, pBuf, dwChunk)) return UnpackFail(pdwErr, QX_ERR_WRITE);
        dwDone += dwChunk;
    }
    return TRUE;
}

// What the reader's walk reads from and logs into.
typedef struct {
    HANDLE hSrc;
    const char *pszDstPath;
    char szDstAbsFile[QX_PATH_BUF];
} UnpackWalk;

static BOOL ReadHost(void *pCtx, BYTE *pBuf, DWORD n, DWORD *pdwGot) {
    *pdwGot = 0;
    return ReadFile(((UnpackWalk *)pCtx)->hSrc, pBuf, n, pdwGot, NULL);
}

static void LogWalkStep(void *pCtx, int nStep, const QxWalk *w) {
    UnpackWalk *u = (UnpackWalk *)pCtx;
    switch (nStep) {
    case QX_WALK_ENTRY: utl_WriteLogF(UNPACK_TAG, QX_LOG_UNPACK QX_LOG_UNPACK_ENTRY "%d", (int)w->dwEntry); break;
    case QX_WALK_READFAIL:
        utl_WriteLogF(UNPACK_TAG, QX_LOG_UNPACK "ReadFile failed with err. %d", (int)GetLastError());
        break;
    case QX_WALK_NAMELEN:
        utl_WriteLogF(UNPACK_TAG, QX_LOG_UNPACK QX_LOG_UNPACK_BUFLEN "%d" QX_LOG_UNPACK_NAMELEN "%d sizeof(DWORD) = %d",
                      (int)w->dwGot, (int)w->dwNameLen, (int)sizeof(DWORD));
        break;
    case QX_WALK_TOTAL:
        utl_WriteLogF(UNPACK_TAG, QX_LOG_UNPACK QX_LOG_UNPACK_TOTAL "%" PRId64, (int64_t)w->ullTotal);
        break;
    case QX_WALK_NAME:
        utl_JoinPath(u->szDstAbsFile, sizeof u->szDstAbsFile, u->pszDstPath, (const char *)w->pName);
        utl_WriteLogF(UNPACK_TAG, QX_LOG_UNPACK QX_LOG_UNPACK_DST "%s", u->szDstAbsFile);
        break;
    }
}

// Walks the entries from the marker on, each into a new file of its own,
// until the end entry or the end of the container.
static BOOL UnpackEntries(QxWalk *w, UnpackWalk *u, BYTE *pBuf, DWORD *pdwErr) {
    DWORD dwErr = utl_WalkMarker(w);
    if (dwErr) return UnpackFail(pdwErr, dwErr);
    utl_WriteLogF(UNPACK_TAG, QX_LOG_UNPACK QX_LOG_UNPACK_TOTAL "%" PRId64, (int64_t)w->ullTotal);
    while (utl_WalkMore(w)) {
        dwErr = utl_WalkEntry(w);
        if (dwErr) return UnpackFail(pdwErr, dwErr);
        if (w->bEnd) {
            utl_WriteLogF(UNPACK_TAG, QX_LOG_UNPACK QX_LOG_UNPACK_END);
            break;
        }
        HANDLE hDst = utl_OpenFileNew(u->szDstAbsFile);
        if (hDst == INVALID_HANDLE_VALUE) return UnpackFail(pdwErr, QX_ERR_CREATE);
        BOOL bOk = CopyEntryData(u->hSrc, hDst, pBuf, w->dwDataLen, pdwErr);
        CloseHandle(hDst);
        if (!bOk) return FALSE;
    }
    return TRUE;
}

// The reader, on the host file held by hHeld, or opened by its path when
// hHeld is INVALID_HANDLE_VALUE.
static BOOL Unpack(HANDLE hHeld, const char *pszSrcPath, const char *pszSrcFile, const char *pszDstPath, DWORD *pdwErr,
                   DWORD dwOffset) {
    char szSrcAbsFile[QX_PATH_BUF];
    BYTE buf[QX_WORK_BUF];
    DWORD dwSizeHigh = 0, dwSizeLow = 0;
    HANDLE hSrc;
    BOOL bOk;
    BOOL bHeld = hHeld != INVALID_HANDLE_VALUE;
    UnpackWalk u;
    QxWalk w;

    if (!pszSrcPath || !pszSrcFile || !pszDstPath) return UnpackFail(pdwErr, QX_ERR_NOARG);
    utl_WriteLogF(UNPACK_TAG, QX_LOG_UNPACK QX_LOG_UNPACK_SRC "%s pszSrcFile = %s pszDstPath = %s", pszSrcPath,
                  pszSrcFile, pszDstPath);

    size_t nDstLen = strlen(pszDstPath);
    if (strlen(pszSrcPath) + strlen(pszSrcFile) >= MAX_PATH || nDstLen >= MAX_PATH)
        return UnpackFail(pdwErr, QX_ERR_PATHLEN);

    utl_JoinPath(szSrcAbsFile, sizeof szSrcAbsFile, pszSrcPath, pszSrcFile);
    // A held file is the host file whatever stands under its name now.
    BOOL bExists = bHeld || utl_IsFileExist(szSrcAbsFile);
    utl_WriteLogF(UNPACK_TAG, QX_LOG_UNPACK "szSrcAbsFile = %s", szSrcAbsFile);
    if (!bExists) return UnpackFail(pdwErr, QX_ERR_NOSRC);
    if (!utl_IsDirExist(pszDstPath)) return UnpackFail(pdwErr, QX_ERR_NODSTDIR);

    BOOL bSize = bHeld ? utl_GetHandleSize(hHeld, &dwSizeHigh, &dwSizeLow)
                       : utl_GetFileSize(szSrcAbsFile, &dwSizeHigh, &dwSizeLow);
    utl_WriteLogF(UNPACK_TAG, QX_LOG_UNPACK "dwSizeHigh = %d dwSizeLow = %d", (int)dwSizeHigh, (int)dwSizeLow);
    u.hSrc = INVALID_HANDLE_VALUE;
    u.pszDstPath = pszDstPath;
    u.szDstAbsFile[0] = 0;
    if (!bSize || utl_WalkBegin(&w, dwSizeHigh, dwSizeLow, dwOffset, (DWORD)nDstLen, buf, ReadHost, LogWalkStep, &u))
        return UnpackFail(pdwErr, QX_ERR_SIZE);
    utl_WriteLogF(UNPACK_TAG, QX_LOG_UNPACK QX_LOG_UNPACK_LENGTH "%d", (int)(DWORD)w.ullLen);

    hSrc = bHeld ? hHeld : utl_OpenFileRead(szSrcAbsFile);
    if (hSrc == INVALID_HANDLE_VALUE) return UnpackFail(pdwErr, QX_ERR_OPEN);
    u.hSrc = hSrc;
    LONG lHigh = 0;
    SetFilePointer(hSrc, (LONG)dwOffset, &lHigh, FILE_BEGIN);

    bOk = UnpackEntries(&w, &u, buf, pdwErr);
    if (!bHeld) CloseHandle(hSrc);
    return bOk;
}

BOOL utl_FileUnpack(const char *pszSrcPath, const char *pszSrcFile, const char *pszDstPath, DWORD *pdwErr,
                    DWORD dwOffset) {
    return Unpack(INVALID_HANDLE_VALUE, pszSrcPath, pszSrcFile, pszDstPath, pdwErr, dwOffset);
}

BOOL utl_FileUnpackHeld(HANDLE hSrc, const char *pszSrcPath, const char *pszSrcFile, const char *pszDstPath,
                        DWORD *pdwErr, DWORD dwOffset) {
    if (hSrc == INVALID_HANDLE_VALUE) return UnpackFail(pdwErr, QX_ERR_OPEN);
    return Unpack(hSrc, pszSrcPath, pszSrcFile, pszDstPath, pdwErr, dwOffset);
}

static BOOL PackFail(DWORD *pdwErr, DWORD dwErr) {
    if (pdwErr) *pdwErr = dwErr;
    return FALSE;
}

// Writes the entry (marker first when creating) to the open container.
static BOOL WriteEntry(HANDLE hSrc, HANDLE hDst, const char *pszSrcAbsFile, const char *pszSrcFile, DWORD dwSizeLow,
                       BOOL bAdd) {
    BYTE buf[QX_WORK_BUF];
    DWORD dwNameLen = (DWORD)strlen(pszSrcFile);
    if (!bAdd) {
        utl_WriteLogF(PACK_TAG, "utl_FilePack: %s !bAdd.", pszSrcAbsFile);
        memcpy(buf, QX_MARKER, QX_MARKER_LEN);
        if (!utl_WriteNegated(hDst, buf, QX_MARKER_LEN)) return FALSE;
    }
    utl_WriteLogF(PACK_TAG, "utl_FilePack: %s dwLenSrcFile = %d sizeof(DWORD) = %d", pszSrcAbsFile, (int)dwNameLen,
                  (int)sizeof(DWORD));
    PutLe32(buf, dwNameLen);
    if (!WriteAll(hDst, buf, 4)) return FALSE;
    utl_WriteLogF(PACK_TAG, "utl_FilePack: %s dwSizeLow = %d sizeof(DWORD) = %d", pszSrcAbsFile, (int)dwSizeLow,
                  (int)sizeof(DWORD));
    PutLe32(buf, dwSizeLow);
    if (!WriteAll(hDst, buf, 4)) return FALSE;
    // The name fits: folder + name < 260 bytes.
    memcpy(buf, pszSrcFile, dwNameLen);
    if (!utl_WriteNegated(hDst, buf, dwNameLen)) return FALSE;
    // Exactly the recorded number of bytes, or a failure: a source that cannot
    // be read to its end, or that changed size, would leave a container whose
    // lengths lie.
    DWORD dwDone = 0;
    while (dwDone < dwSizeLow) {
        DWORD dwWant = dwSizeLow - dwDone < QX_WORK_BUF ? dwSizeLow - dwDone : QX_WORK_BUF;
        DWORD dwRead = 0;
        if (!ReadFile(hSrc, buf, dwWant, &dwRead, NULL) || dwRead == 0) return FALSE;
        if (!utl_WriteNegated(hDst, buf, dwRead)) return FALSE;
        dwDone += dwRead;
    }
    return TRUE;
}

BOOL utl_FilePack(const char *pszSrcPath, const char *pszSrcFile, const char *pszDstPath, const char *pszDstFile,
                  DWORD *pdwErr, BOOL bAdd) {
    char szSrcAbsFile[QX_PATH_BUF];
    char szDstAbsFile[QX_PATH_BUF];
    DWORD dwSizeHigh = 0, dwSizeLow = 0;

    if (!pszSrcPath || !pszSrcFile || !pszDstPath || !pszDstFile) return PackFail(pdwErr, QX_ERR_NOARG);
    utl_WriteLogF(PACK_TAG, "utl_FilePack: pszSrcPath = %s pszSrcFile = %s pszDstPath = %s pszDstFile = %s",
                  pszSrcPath, pszSrcFile, pszDstPath, pszDstFile);
    if (strlen(pszSrcPath) + strlen(pszSrcFile) >= MAX_PATH || strlen(pszDstPath) + strlen(pszDstFile) >= MAX_PATH)
        return PackFail(pdwErr, QX_ERR_PATHLEN);

    utl_JoinPath(szSrcAbsFile, sizeof szSrcAbsFile, pszSrcPath, pszSrcFile);
    utl_JoinPath(szDstAbsFile, sizeof szDstAbsFile, pszDstPath, pszDstFile);
    utl_WriteLogF(UNPACK_TAG, "utl_FilePack: szSrcAbsFile = %s szDstAbsFile = %s", szSrcAbsFile, szDstAbsFile);

    if (!utl_IsFileExist(szSrcAbsFile)) return PackFail(pdwErr, QX_ERR_NOSRC);
    BOOL bDstExists = utl_IsFileExist(szDstAbsFile);
    if (!bDstExists && bAdd) return PackFail(pdwErr, QX_ERR_NOCONTAINER);
    if (bDstExists && !bAdd && !utl_DeleteFile(szDstAbsFile)) return PackFail(pdwErr, QX_ERR_DELCONTAINER);

    BOOL bSize = utl_GetFileSize(szSrcAbsFile, &dwSizeHigh, &dwSizeLow);
    utl_WriteLogF(PACK_TAG, "utl_FilePack: %s dwSizeHigh = %d dwSizeLow = %d", szSrcAbsFile, (int)dwSizeHigh,
                  (int)dwSizeLow);
    if (!bSize || dwSizeHigh != 0) return PackFail(pdwErr, QX_ERR_SIZE);

    HANDLE hSrc = utl_OpenFileRead(szSrcAbsFile);
    // A new container is made new: never written into something found under its name.
    HANDLE hDst = bAdd ? utl_OpenFileReadWrite(szDstAbsFile) : utl_OpenFileNew(szDstAbsFile);
    BOOL bOk;
    if (hSrc == INVALID_HANDLE_VALUE || hDst == INVALID_HANDLE_VALUE) {
        bOk = PackFail(pdwErr, QX_ERR_OPEN);
    } else {
        LONG lHigh = 0;
        SetFilePointer(hDst, 0, &lHigh, FILE_END);
        bOk = WriteEntry(hSrc, hDst, szSrcAbsFile, pszSrcFile, dwSizeLow, bAdd);
        if (!bOk) PackFail(pdwErr, QX_ERR_WRITE);
    }
    if (hSrc != INVALID_HANDLE_VALUE) CloseHandle(hSrc);
    if (hDst != INVALID_HANDLE_VALUE) CloseHandle(hDst);
    return bOk;
}
