// The language of the launcher's texts, chosen in one place for the refusals
// and the password dialog.
#include "support/machine.h"
#include "util/sysquery.h"

namespace {

class UiLanguage : public MachineTest {};

// Chinese (PRC) only; Chinese of Taiwan or Hong Kong and every other language
// get English. Asked afresh on each call.
TEST_F(UiLanguage, ChineseOnlyForChinesePrc) {
    const struct {
        LANGID lang;
        BOOL bChinese;
    } cases[] = {{2052, TRUE}, {1033, FALSE}, {1028, FALSE}, {3076, FALSE}, {4100, FALSE}, {1031, FALSE}};
    for (const auto &c : cases) {
        qx_test_set_lang(c.lang);
        EXPECT_EQ(utl_IsChineseUi(), c.bChinese) << c.lang;
    }
}

}  // namespace
