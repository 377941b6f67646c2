// Base64 (RFC 4648 section 4: A-Z a-z 0-9 + /, "=" padding, no line breaks)
// for the stored password text. No logging, no state.
#pragma once

#include "platform/winapi.h"

// Writes 4 * ceil(n / 3) characters and a zero byte into pszOut (so it must
// hold that many plus one; for n = 0 only the zero byte). Always returns 0.
int Base64Encode(const BYTE *pIn, DWORD n, char *pszOut);

// Decodes the zero-terminated text group by group into pOut and puts a zero
// byte after the result; stores the decoded length in *pdwLen when pdwLen is
// not null. pOut must hold 3 * (length / 4) + 1 bytes. Returns 0, or -1 for a
// malformed text: length not a multiple of four (a zero byte inside a group),
// a byte outside the alphabet and "=" (128..255 included), or "=" in the first
// or second place of a group. Each "=" in the third or fourth place of any
// group shortens the result by one byte from its end. On -1 pOut may hold
// part of the result and *pdwLen is not written.
int Base64Decode(const char *pszText, BYTE *pOut, DWORD *pdwLen);
