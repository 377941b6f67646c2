// Customization store: verification, migration from the old store, digest
// files.
#include "gate/custom_store.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "gate/md5.h"
#include "pack/errcodes.h"
#include "pack/fileutil.h"
#include "util/log.h"
#include "util/sysquery.h"

// The secret of the digest scheme: digest files are exchangeable only between
// programs that share this table and the derived-salt input below.
static const BYTE VrfSaltTable[128] = {
    0xD9, 0xCE, 0xDC, 0x65, 0xBD, 0x6A, 0x16, 0x64, 0x60, 0xA7, 0x73, 0x08, 0x0B, 0x24, 0x8B, 0x09,
    0xD0, 0xF3, 0xA1, 0xFA, 0x41, 0x69, 0x17, 0x39, 0x85, 0x20, 0x41, 0xAC, 0x4E, 0x1B, 0x72, 0x21,
    0xA4, 0xB2, 0x3A, 0x28, 0x3A, 0x85, 0x15, 0x46, 0xFA, 0xC6, 0xF0, 0x59, 0xC2, 0x4B, 0xBE, 0x3D,
    0xC8, 0x5E, 0x58, 0x75, 0x3B, 0x85, 0x5C, 0xEA, 0x1C, 0x6F, 0x60, 0x80, 0x74, 0xBC, 0x77, 0x9C,
    0x02, 0x2F, 0xD2, 0x80, 0xF3, 0xB9, 0xA5, 0x5B, 0x6F, 0xD2, 0x38, 0xA7, 0x6D, 0x0A, 0xFC, 0x6B,
    0x4E, 0x7A, 0x41, 0xDD, 0xAA, 0x39, 0x99, 0xCC, 0x77, 0xB7, 0xEF, 0x2D, 0x40, 0xAE, 0xB4, 0x8B,
    0xCF, 0xE4, 0x36, 0x58, 0xFA, 0x4C, 0x23, 0xF6, 0x5B, 0xE3, 0xD3, 0x44, 0x4A, 0xC8, 0x1B, 0x65,
    0x57, 0xA3, 0x02, 0x7A, 0xFE, 0xC6, 0x62, 0x62, 0x95, 0xC7, 0x26, 0xE4, 0x9A, 0xC4, 0x45, 0xBB,
};
static const BYTE kDerivedSaltInput[6] = {0x48, 0x67, 0x02, 0x2F, 0x58, 0x92};

#define DIGEST_BUF_SIZE 4096u
#define MARKER_BLOCK_LEN 32u
#define DERIVED_SALT_ROOM 100u
#define DIGEST_INPUT_EXTRA (QX_VRF_SALT_LEN + MARKER_BLOCK_LEN + 30u)

// One digest buffer per kind of file.
static BYTE g_abCusDigestBuf[DIGEST_BUF_SIZE];
static BYTE g_abUninstallDigestBuf[DIGEST_BUF_SIZE];

const char *const g_kStoreFiles[2][2] = {{"QorexCustom.ini", "QorexCustom.vrf"},
                                          {"QorexUninstallInfo.ini", "QorexUninstallInfo.vrf"}};

BOOL ExpandSaltBytes(const BYTE *pIn, DWORD dwInLen, BYTE *pOut, DWORD *pdwCapacity) {
    if (!pIn || !pOut || !pdwCapacity || dwInLen < 6 || dwInLen > 20 || *pdwCapacity < 5 * dwInLen) return FALSE;
    for (DWORD i = 0; i < dwInLen; i++)
        for (DWORD k = 0; k < 5; k++) pOut[5 * i + k] = VrfSaltTable[(pIn[i] + (k + 1) * i) % 128];
    *pdwCapacity = 5 * dwInLen;
    return TRUE;
}

BOOL utl_GetStoreFolder(char *pszOut, BOOL bOldStore) {
    const char *pszCf = utl_GetCommonProgramFiles();
    if (!pszCf) return FALSE;
    int n = snprintf(pszOut, MAX_PATH, "%s\\%s\\Velmarsh\\reginfo", pszCf, bOldStore ? "Tamsor-9Nel" : "Qorex");
    return n > 0 && n < MAX_PATH;
}

// Reads exactly cb bytes at offset of a file; false on any shortfall.
static BOOL ReadFileBytes(const char *pszPath, long lOffset, BYTE *pBuf, size_t cb) {
    FILE *f = qx_fopen(pszPath, "rb");
    if (!f) return FALSE;
    BOOL bOk = fseek(f, lOffset, SEEK_SET) == 0 && fread(pBuf, 1, cb, f) == cb;
    fclose(f);
    return bOk;
}

// Lays out ini bytes (already at the start of pBuf), salt, marker block and
// derived salt, and digests them.
static void DigestIni(BYTE *pBuf, DWORD dwIniLen, const BYTE *pSalt, const BYTE *pDerived, BYTE abDigest[16]) {
    BYTE *p = pBuf + dwIniLen;
    memcpy(p, pSalt, QX_VRF_SALT_LEN);
    p += QX_VRF_SALT_LEN;
    memset(p, 0, MARKER_BLOCK_LEN);
    p[0] = 0xFF;
    p += MARKER_BLOCK_LEN;
    memcpy(p, pDerived, 30);
    Md5Digest(abDigest, pBuf, dwIniLen + DIGEST_INPUT_EXTRA);
}

static BOOL VerifyKind(VrfKind kind, const char *pszFolder, BYTE *pBuf) {
    char szIni[MAX_PATH], szVrf[MAX_PATH];
    BYTE abSalt[QX_VRF_SALT_LEN], abStored[16], abDerived[DERIVED_SALT_ROOM], abDigest[16];
    DWORD dwHigh = 0, dwLow = 0, dwDerived = DERIVED_SALT_ROOM;

    if (!pszFolder || !utl_JoinPath(szIni, sizeof szIni, pszFolder, g_kStoreFiles[kind][kStoreIni]) ||
        !utl_JoinPath(szVrf, sizeof szVrf, pszFolder, g_kStoreFiles[kind][kStoreVrf]))
        return FALSE;
    if (!utl_GetFileSize(szVrf, &dwHigh, &dwLow) || dwHigh != 0 || dwLow != QX_VRF_SIZE) return FALSE;
    if (!ReadFileBytes(szVrf, 0, abSalt, QX_VRF_SALT_LEN) ||
        !ReadFileBytes(szVrf, QX_VRF_SALT_LEN, abStored, sizeof abStored))
        return FALSE;
    if (!utl_GetFileSize(szIni, &dwHigh, &dwLow) || dwHigh != 0 || dwLow > QX_INI_MAX_SIZE) return FALSE;
    if (!ExpandSaltBytes(kDerivedSaltInput, sizeof kDerivedSaltInput, abDerived, &dwDerived)) return FALSE;
    if (!ReadFileBytes(szIni, 0, pBuf, dwLow)) return FALSE;
    DigestIni(pBuf, dwLow, abSalt, abDerived, abDigest);
    return memcmp(abDigest, abStored, sizeof abDigest) == 0;
}

BOOL CusIniVerify(const char *pszFolder) { return VerifyKind(VRF_CUSTOM, pszFolder, g_abCusDigestBuf); }

BOOL UninstallInfoVerify(const char *pszFolder) {
    return VerifyKind(VRF_UNINSTALL, pszFolder, g_abUninstallDigestBuf);
}

BOOL utl_LoadCusIniFile(const char *pszTag) {
    char szCurrent[MAX_PATH], szOld[MAX_PATH], szPath[MAX_PATH];

    if (!utl_GetStoreFolder(szCurrent, FALSE)) {
        utl_WriteLogF(pszTag, "utl_LoadCusIniFile: utl_GetCommonProgramFiles failed!");
        return FALSE;
    }
    if (!utl_IsDirExist(szCurrent)) {
        int n = snprintf(szPath, sizeof szPath, "%s\\", szCurrent);
        if (n <= 0 || n >= (int)sizeof szPath || !MakeSureDirectoryPathExists(szPath)) {
            utl_WriteLogF(pszTag, "utl_LoadCusIniFile:Create directory \"reginfo\" failed with ErrNo: %u.",
                          (unsigned)GetLastError());
            return FALSE;
        }
    }
    if (CusIniVerify(szCurrent)) return TRUE;
    utl_WriteLog(pszTag, "utl_LoadCusIniFile:CusIniVerify new failed,try for old.", 0);

    if (!utl_GetStoreFolder(szOld, TRUE) || !CusIniVerify(szOld)) {
        utl_WriteLog(pszTag, "utl_LoadCusIniFile:CusIniVerify old failed,return false.", 0);
        return FALSE;
    }
    utl_WriteLog(pszTag, "utl_LoadCusIniFile:CusIniVerify old true,so copy files.", 0);

    for (int i = 0; i < 4; i++) {
        const char *pszName = g_kStoreFiles[i / 2][i % 2];
        char szFrom[MAX_PATH];
        if (!utl_JoinPath(szFrom, sizeof szFrom, szOld, pszName) ||
            !utl_JoinPath(szPath, sizeof szPath, szCurrent, pszName) ||
            !utl_CopyFileNew(szFrom, szPath)) {
            utl_WriteLogF(pszTag, "utl_LoadCusIniFile:CopyFile %s return false!", pszName);
            return FALSE;
        }
    }
    // The old store's top folder goes with everything under it.
    int n = snprintf(szPath, sizeof szPath, "%s\\Tamsor-9Nel", utl_GetCommonProgramFiles());
    if (n > 0 && n < (int)sizeof szPath) utl_RemoveDirTree(szPath);
    return TRUE;
}

// The folder of the running program + "\custom".
static BOOL DefaultIniFolder(char *pszOut) {
    char szOwn[MAX_PATH];
    if (!utl_GetOwnPath(szOwn)) return FALSE;
    char *pszSlash = strrchr(szOwn, '\\');
    if (pszSlash) *pszSlash = 0;
    else strcpy(szOwn, ".");
    int n = snprintf(pszOut, MAX_PATH, "%s\\custom", szOwn);
    return n > 0 && n < MAX_PATH;
}

static BOOL VrfFail(DWORD *pdwErr, DWORD dwErr) {
    if (pdwErr) *pdwErr = dwErr;
    return FALSE;
}

BOOL MakeVrfFile(VrfKind kind, const char *pszFolder, DWORD *pdwErr) {
    char szFolder[MAX_PATH], szIni[MAX_PATH], szVrf[MAX_PATH];
    BYTE abFile[QX_VRF_SIZE], abDerived[DERIVED_SALT_ROOM];
    DWORD dwHigh = 0, dwLow = 0, dwDerived = DERIVED_SALT_ROOM;
    BYTE *pBuf = kind == VRF_CUSTOM ? g_abCusDigestBuf : g_abUninstallDigestBuf;

    if (pszFolder) {
        if (strlen(pszFolder) >= MAX_PATH) return VrfFail(pdwErr, QX_ERR_VRF_NOINI);
        strcpy(szFolder, pszFolder);
    } else if (!DefaultIniFolder(szFolder)) {
        return VrfFail(pdwErr, QX_ERR_VRF_NOINI);
    }
    if (!utl_JoinPath(szIni, sizeof szIni, szFolder, g_kStoreFiles[kind][kStoreIni]) ||
        !utl_JoinPath(szVrf, sizeof szVrf, szFolder, g_kStoreFiles[kind][kStoreVrf]))
        return VrfFail(pdwErr, QX_ERR_VRF_NOINI);
    if (!utl_GetFileSize(szIni, &dwHigh, &dwLow)) return VrfFail(pdwErr, QX_ERR_VRF_NOINI);
    if (dwHigh != 0 || dwLow > QX_INI_MAX_SIZE) return VrfFail(pdwErr, QX_ERR_VRF_INISIZE);
    if (!ExpandSaltBytes(kDerivedSaltInput, sizeof kDerivedSaltInput, abDerived, &dwDerived))
        return VrfFail(pdwErr, QX_ERR_VRF_SALT);

    srand((unsigned)time(NULL));
    for (DWORD i = 0; i < QX_VRF_SALT_LEN; i++) abFile[i] = (BYTE)(rand() % 255);

    if (!ReadFileBytes(szIni, 0, pBuf, dwLow)) return VrfFail(pdwErr, QX_ERR_VRF_INIREAD);
    DigestIni(pBuf, dwLow, abFile, abDerived, abFile + QX_VRF_SALT_LEN);

    utl_DeleteFile(szVrf);
    HANDLE hFile = CreateFileA(szVrf, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (hFile == INVALID_HANDLE_VALUE) return VrfFail(pdwErr, QX_ERR_VRF_CREATE);
    DWORD dwWritten = 0;
    BOOL bOk = WriteFile(hFile, abFile, QX_VRF_SIZE, &dwWritten, NULL) && dwWritten == QX_VRF_SIZE;
    CloseHandle(hFile);
    return bOk ? TRUE : VrfFail(pdwErr, QX_ERR_VRF_WRITE);
}
