/*
 * qxacl: shows or sets the owner and access list of a file or folder, as
 * SDDL, for the scenarios that check who may touch the launcher's files.
 *
 *   qxacl PATH               prints the owner and DACL as one SDDL line
 *                            ("O:BAD:P(A;OICI;FA;;;SY)...")
 *   qxacl --set PATH SDDL    sets what SDDL names: its owner (O:) when given,
 *                            its DACL (D:) when given; a DACL with the P flag
 *                            is set protected, one without it inherits from
 *                            the parent as usual
 *
 * Exit status: 0 done, 1 a system call failed (the call and its error code
 * on stderr), 2 usage error.
 */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <stdio.h>
#include <string.h>

enum { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

static int Failed(const char *pszCall, DWORD dwErr, const char *pszPath) {
    fprintf(stderr, "qxacl: %s failed with error %lu for %s\n", pszCall, (unsigned long)dwErr, pszPath);
    return kExitFailed;
}

static int Show(const char *pszPath) {
    PSECURITY_DESCRIPTOR pSd = NULL;
    PSID pOwner = NULL;
    PACL pDacl = NULL;
    const SECURITY_INFORMATION si = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD dwErr = GetNamedSecurityInfoA(pszPath, SE_FILE_OBJECT, si, &pOwner, NULL, &pDacl, NULL, &pSd);
    if (dwErr != ERROR_SUCCESS) return Failed("GetNamedSecurityInfoA", dwErr, pszPath);

    LPSTR pszSddl = NULL;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(pSd, SDDL_REVISION_1, si, &pszSddl, NULL)) {
        dwErr = GetLastError();
        LocalFree(pSd);
        return Failed("ConvertSecurityDescriptorToStringSecurityDescriptorA", dwErr, pszPath);
    }
    printf("%s\n", pszSddl);
    LocalFree(pszSddl);
    LocalFree(pSd);
    return kExitOk;
}

static int Set(const char *pszPath, const char *pszSddl) {
    PSECURITY_DESCRIPTOR pSd = NULL;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(pszSddl, SDDL_REVISION_1, &pSd, NULL))
        return Failed("ConvertStringSecurityDescriptorToSecurityDescriptorA", GetLastError(), pszSddl);

    SECURITY_INFORMATION si = 0;
    PSID pOwner = NULL;
    PACL pDacl = NULL;
    BOOL bDefaulted = FALSE, bPresent = FALSE;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD dwRevision = 0;
    if (!GetSecurityDescriptorOwner(pSd, &pOwner, &bDefaulted) ||
        !GetSecurityDescriptorDacl(pSd, &bPresent, &pDacl, &bDefaulted) ||
        !GetSecurityDescriptorControl(pSd, &control, &dwRevision)) {
        DWORD dwErr = GetLastError();
        LocalFree(pSd);
        return Failed("reading the parsed descriptor", dwErr, pszSddl);
    }
    if (pOwner) si |= OWNER_SECURITY_INFORMATION;
    if (bPresent) {
        si |= DACL_SECURITY_INFORMATION;
        si |= (control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                            : UNPROTECTED_DACL_SECURITY_INFORMATION;
    }
    if (si == 0) {
        LocalFree(pSd);
        fprintf(stderr, "qxacl: %s names neither an owner nor a DACL\n", pszSddl);
        return kExitUsage;
    }
    DWORD dwErr = SetNamedSecurityInfoA((LPSTR)pszPath, SE_FILE_OBJECT, si, pOwner, NULL, pDacl, NULL);
    LocalFree(pSd);
    if (dwErr != ERROR_SUCCESS) return Failed("SetNamedSecurityInfoA", dwErr, pszPath);
    return kExitOk;
}

int main(int argc, char **argv) {
    if (argc == 2 && argv[1][0] != '-') return Show(argv[1]);
    if (argc == 4 && strcmp(argv[1], "--set") == 0) return Set(argv[2], argv[3]);
    fprintf(stderr, "usage: qxacl PATH | qxacl --set PATH SDDL\n");
    return kExitUsage;
}
