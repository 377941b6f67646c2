// MD5 message digest (RFC 1321). No logging, no state.
#pragma once

#include "platform/winapi.h"

// The working state of one digest; lives on the caller's stack.
struct Md5Context {
    DWORD state[4];    // chaining words A, B, C, D
    DWORD count[2];    // message length in bits, low word first
    BYTE buffer[64];   // the partial block not yet transformed
};

void Md5Init(Md5Context *pCtx);
// Adds dwLen bytes of message (pData may be null when dwLen is 0).
void Md5Update(Md5Context *pCtx, const void *pData, DWORD dwLen);
// Pads, writes the 16-byte digest and wipes the whole context to zeros.
void Md5Final(BYTE digest[16], Md5Context *pCtx);
void Md5Digest(BYTE out[16], const void *pData, DWORD dwLen);
