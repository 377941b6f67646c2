// Machine states of an installed client: store files, backup copies, registry.
#pragma once

#include <stdlib.h>

#include <string>

#include "gate/custom_store.h"
#include "support/machine.h"
#include "support/sysquery_reset.h"

class StoreTest : public MachineTest {
protected:
    static constexpr const char *kCf = "C:\\Program Files\\Common Files";
    static constexpr const char *kStore = "C:\\Program Files\\Common Files\\Qorex\\Velmarsh\\reginfo";
    static constexpr const char *kOldStore = "C:\\Program Files\\Common Files\\Tamsor-9Nel\\Velmarsh\\reginfo";
    static constexpr const char *kBackup = "C:\\WINDOWS\\system32";

    void SetUp() override {
        MachineTest::SetUp();
        unsetenv("CommonProgramFiles");
        unsetenv("SystemRoot");
        ResetSysQuery();
    }
    void TearDown() override {
        ResetSysQuery();
        MachineTest::TearDown();
    }
    // An ini file of that kind in the folder, with a digest file made for it.
    void GenuinePair(const std::string &folder, VrfKind kind, const std::string &ini) {
        WriteFile(folder + "\\" + IniName(kind), ini);
        DWORD dwErr = 0;
        ASSERT_TRUE(MakeVrfFile(kind, folder.c_str(), &dwErr)) << dwErr;
    }
    static std::string IniName(VrfKind kind) {
        return kind == VRF_CUSTOM ? "QorexCustom.ini" : "QorexUninstallInfo.ini";
    }
    static std::string VrfName(VrfKind kind) {
        return kind == VRF_CUSTOM ? "QorexCustom.vrf" : "QorexUninstallInfo.vrf";
    }
    static std::string Ini(const std::string &uninstall, const std::string &install) {
        std::string s = "[Functions]\r\n";
        if (!uninstall.empty()) s += "Uninstall=" + uninstall + "\r\n";
        if (!install.empty()) s += "Install=" + install + "\r\n";
        return s;
    }
    // registry.reg of the machine root, from the lines given.
    void Registry(const std::string &body) {
        std::string path = root_ + "/registry.reg";
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::string all = "Windows Registry Editor Version 5.00\r\n\r\n" + body;
        fwrite(all.data(), 1, all.size(), f);
        fclose(f);
    }
    std::vector<std::string> SetupModuleLog() { return LogTexts(std::string("stp_setup") + kStamp + ".log"); }
};
