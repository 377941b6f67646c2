// The installed client's customization store: "QorexCustom.ini" and
// "QorexUninstallInfo.ini" with their digest files ("*.vrf": 240 bytes of salt
// and the MD5 digest of ini bytes + salt + marker block + derived salt).
#pragma once

#include "platform/winapi.h"

#define QX_VRF_SIZE 256u
#define QX_VRF_SALT_LEN 240u
#define QX_INI_MAX_SIZE 3724u

enum VrfKind { VRF_CUSTOM = 0, VRF_UNINSTALL = 1 };

// The store's file names by kind: [kind][0] the ini file, [kind][1] its
// digest file. The backup copies in the system folder bear the same names.
enum { kStoreIni = 0, kStoreVrf = 1 };
extern const char *const g_kStoreFiles[2][2];

// Current store: <Common Files>\Qorex\Velmarsh\reginfo; the old one lives under
// <Common Files>\Tamsor-9Nel. Both formed into a MAX_PATH buffer; false when the
// Common Files folder is unavailable or the path does not fit.
BOOL utl_GetStoreFolder(char *pszOut, BOOL bOldStore);

// True when the ini file of that kind in pszFolder matches its digest file.
BOOL CusIniVerify(const char *pszFolder);
BOOL UninstallInfoVerify(const char *pszFolder);

// True when the current store holds a genuine customization file on return,
// migrating the old store's files first when only those are genuine.
BOOL utl_LoadCusIniFile(const char *pszTag);

// Five bytes of the salt table per input byte (6 to 20 input bytes).
BOOL ExpandSaltBytes(const BYTE *pIn, DWORD dwInLen, BYTE *pOut, DWORD *pdwCapacity);

// Writes the digest file beside the ini file of that kind in pszFolder (null:
// the "custom" folder beside the running program). False with *pdwErr set to
// one of QX_ERR_VRF_* (pack/errcodes.h) on failure.
BOOL MakeVrfFile(VrfKind kind, const char *pszFolder, DWORD *pdwErr);
