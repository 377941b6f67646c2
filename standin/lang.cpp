// The system's default language from the host's locale settings.
#include <stdlib.h>
#include <strings.h>

#include "standin/internal.h"
#include "standin/machine.h"

namespace qx {
namespace {

// The locale that names the language: LC_ALL, then LC_MESSAGES, then LANG
// (an empty variable counts as unset).
const char *host_locale() {
    static const char *const kVars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char *name : kVars) {
        const char *v = getenv(name);
        if (v && *v) return v;
    }
    return "";
}

// True when `locale` is `lang_territory`, alone or followed by a code set or modifier.
bool is_locale(const char *locale, const char *lang_territory) {
    size_t n = strlen(lang_territory);
    if (strncasecmp(locale, lang_territory, n) != 0) return false;
    return locale[n] == 0 || locale[n] == '.' || locale[n] == '@';
}

}  // namespace
}  // namespace qx

using namespace qx;

LANGID GetSystemDefaultLangID(void) {
    long long fixed = fixed_fact(kFactLang);
    if (fixed >= 0) return (LANGID)fixed;
    const char *loc = host_locale();
    if (is_locale(loc, "zh_CN")) return 2052;
    if (is_locale(loc, "zh_TW")) return 1028;
    if (is_locale(loc, "zh_HK")) return 3076;
    return 1033;
}
