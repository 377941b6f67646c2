// The system's default language from the locale settings.
#include <stdlib.h>

#include "support/machine.h"

namespace {
const char *const kVars[] = {"LC_ALL", "LC_MESSAGES", "LANG", "QOREX_TEST_LANG"};
}

class Lang : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        for (const char *v : kVars) {
            const char *old = getenv(v);
            saved_.push_back(old ? std::make_pair(true, std::string(old)) : std::make_pair(false, std::string()));
            unsetenv(v);
        }
    }
    void TearDown() override {
        for (size_t i = 0; i < saved_.size(); i++) {
            if (saved_[i].first) setenv(kVars[i], saved_[i].second.c_str(), 1);
            else unsetenv(kVars[i]);
        }
        MachineTest::TearDown();
    }
    static void Set(const char *name, const char *value) {
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    std::vector<std::pair<bool, std::string>> saved_;
};

TEST_F(Lang, LocaleChoosesTheLanguage) {
    struct Case {
        const char *lc_all, *lc_messages, *lang;
        LANGID expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, 1033},
        {nullptr, nullptr, "zh_CN.UTF-8", 2052},
        {nullptr, nullptr, "zh_CN", 2052},
        {nullptr, nullptr, "zh_CN.GBK", 2052},
        {nullptr, nullptr, "zh_CN@stroke", 2052},
        {nullptr, nullptr, "zh_cn.utf8", 2052},
        {nullptr, nullptr, "zh_TW.UTF-8", 1028},
        {nullptr, nullptr, "zh_HK.Big5-HKSCS", 3076},
        {nullptr, nullptr, "zh_SG.UTF-8", 1033},
        {nullptr, nullptr, "zh", 1033},
        {nullptr, nullptr, "zh_CNX", 1033},
        {nullptr, nullptr, "C.UTF-8", 1033},
        {nullptr, nullptr, "en_US.UTF-8", 1033},
        {"zh_CN.UTF-8", nullptr, "en_US.UTF-8", 2052},   // LC_ALL first
        {"en_US.UTF-8", "zh_CN.UTF-8", "zh_CN", 1033},   // LC_ALL wins over both
        {nullptr, "zh_TW.UTF-8", "zh_CN.UTF-8", 1028},   // LC_MESSAGES before LANG
        {"", "", "zh_HK.UTF-8", 3076},                   // empty counts as unset
    };
    for (const Case &c : cases) {
        Set("LC_ALL", c.lc_all);
        Set("LC_MESSAGES", c.lc_messages);
        Set("LANG", c.lang);
        EXPECT_EQ(GetSystemDefaultLangID(), c.expected)
            << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

TEST_F(Lang, TestSettingsOverrideTheLocale) {
    Set("LANG", "en_US.UTF-8");
    Set("QOREX_TEST_LANG", "2052");
    EXPECT_EQ(GetSystemDefaultLangID(), 2052);
    Set("QOREX_TEST_LANG", "0x404");
    EXPECT_EQ(GetSystemDefaultLangID(), 1028);
    Set("QOREX_TEST_LANG", "chinese");  // not a number: ignored
    EXPECT_EQ(GetSystemDefaultLangID(), 1033);
    Set("QOREX_TEST_LANG", "3076");
    qx_test_set_lang(2052);  // the test interface wins over the environment
    EXPECT_EQ(GetSystemDefaultLangID(), 2052);
    qx_test_set_lang(-1);
    EXPECT_EQ(GetSystemDefaultLangID(), 3076);
}
