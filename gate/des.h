// DES (FIPS 46-3) in ECB mode with the padding of the stored password text.
// No logging, no state: the caller keeps the key schedule.
#pragma once

#include "platform/winapi.h"

// The 16 round keys, each packed as two words whose 6-bit fields line up with
// the rotated right half in the block function: even words feed S-boxes 1, 3,
// 5, 7, odd words S-boxes 2, 4, 6, 8. dec holds enc's rounds in reverse order.
struct DesKeySchedule {
    DWORD enc[32];
    DWORD dec[32];
};

// Fills both schedules from the 8-byte key. The least significant bit of each
// key byte (the parity bit) is ignored and not checked. Always returns 0.
int DesSetKey(const BYTE key[8], DesKeySchedule *pks);

// Encrypts the n bytes of pIn, padded with 8 - (n mod 8) bytes of that value
// (PKCS #5), into pOut. Returns the padded length P = 8 * (n / 8 + 1), or -1
// (nothing written) when dwCapacity is less than P or P exceeds INT_MAX.
// pOut may equal pIn when the buffer holds P bytes.
int DesEcbEncrypt(const BYTE *pIn, DWORD n, BYTE *pOut, DWORD dwCapacity, const DesKeySchedule *pks);

// Decrypts the m bytes of pIn into pOut, all m of them, padding included.
// Returns m minus the value of the last decrypted byte (no other padding byte
// is checked, so the result may lie outside m-8 .. m-1), or -1 (nothing
// written) when m is 0, not a multiple of 8, or more than (dwCapacity rounded
// down to a multiple of 8) + 8. pOut must hold m bytes: dwCapacity counts the
// plaintext a caller can take, the padding block comes on top of it.
int DesEcbDecrypt(const BYTE *pIn, DWORD m, BYTE *pOut, DWORD dwCapacity, const DesKeySchedule *pks);
