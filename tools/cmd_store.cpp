// qorexkit make-vrf and verify: digest files of the customization store.
#include <stdio.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "gate/custom_store.h"
#include "tools/kit.h"

static bool ParseKind(const std::string &text, VrfKind *pKind) {
    if (text == "custom") *pKind = VRF_CUSTOM;
    else if (text == "uninstall") *pKind = VRF_UNINSTALL;
    else return false;
    return true;
}

static const char *IniName(VrfKind kind) { return g_kStoreFiles[kind][kStoreIni]; }
static const char *VrfName(VrfKind kind) { return g_kStoreFiles[kind][kStoreVrf]; }

// A host folder as the launcher's code takes it: a relative one must not read
// as a Windows drive ("c:x").
static std::string HostFolder(const std::string &folder) {
#ifndef _WIN32
    if (!folder.empty() && folder[0] != '/') return "./" + folder;
#endif
    return folder;
}

// The folder "custom" beside qorexkit, as a host path: the folder make-vrf
// writes into when none is given.
static std::string DefaultFolder() {
#ifdef _WIN32
    char sz[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, sz, sizeof sz);
    if (n == 0 || n >= sizeof sz) return std::string();
    std::string own(sz, n);
#else
    char sz[4096];
    ssize_t n = readlink("/proc/self/exe", sz, sizeof sz - 1);
    if (n <= 0) return std::string();
    std::string own(sz, (size_t)n);
#endif
    std::string folder, name;
    kit_split_path(own, &folder, &name);
    return folder + "/custom";
}

int cmd_make_vrf(const std::vector<std::string> &args) {
    VrfKind kind;
    if (args.empty() || args.size() > 2 || !ParseKind(args[0], &kind))
        return kit_usage("make-vrf", "expects custom|uninstall [FOLDER]");
    std::string given = args.size() == 2 ? args[1] : DefaultFolder();
    if (given.empty()) return kit_fail("make-vrf", "cannot find the folder of qorexkit; give FOLDER");
    std::string folder = HostFolder(given);
    DWORD dwErr = 0;
    if (!MakeVrfFile(kind, folder.c_str(), &dwErr))
        return kit_fail_code("make-vrf", dwErr, given + "/" + IniName(kind));
    printf("wrote %s\n", (given + "/" + VrfName(kind)).c_str());
    return 0;
}

int cmd_verify(const std::vector<std::string> &args) {
    VrfKind kind;
    if (args.size() != 2 || !ParseKind(args[0], &kind)) return kit_usage("verify", "expects custom|uninstall FOLDER");
    std::string folder = HostFolder(args[1]);
    BOOL bOk = kind == VRF_CUSTOM ? CusIniVerify(folder.c_str()) : UninstallInfoVerify(folder.c_str());
    if (bOk) {
        printf("%s/%s matches %s\n", args[1].c_str(), IniName(kind), VrfName(kind));
        return 0;
    }
    // Say why, as far as the files on disk tell.
    struct stat stIni, stVrf;
    std::string ini = args[1] + "/" + IniName(kind), vrf = args[1] + "/" + VrfName(kind);
    std::string why;
    if (stat(ini.c_str(), &stIni) != 0) why = ini + " is missing";
    else if (stat(vrf.c_str(), &stVrf) != 0) why = vrf + " is missing";
    else if (stVrf.st_size != (off_t)QX_VRF_SIZE) why = vrf + " is not 256 bytes long";
    else if (stIni.st_size > (off_t)QX_INI_MAX_SIZE) why = ini + " is larger than 3724 bytes";
    else why = ini + " does not match " + vrf;
    return kit_fail("verify", why);
}
