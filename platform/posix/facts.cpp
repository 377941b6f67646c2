// Machine facts that tests may fix: administrator, free space, language.
#include <stdlib.h>

#include "platform/posix/internal.h"
#include "platform/posix/testhooks.h"

namespace qx {
int g_fact_admin = -1;
long long g_fact_free = -1;
int g_fact_lang = -1;
}  // namespace qx

void qx_test_set_admin(int bAdmin) { qx::g_fact_admin = bAdmin; }
void qx_test_set_free_bytes(long long llFree) { qx::g_fact_free = llFree; }
void qx_test_set_lang(int nLangId) { qx::g_fact_lang = nLangId; }

void qx_reset_machine_facts(void) {
    qx::g_fact_admin = -1;
    qx::g_fact_free = -1;
    qx::g_fact_lang = -1;
}
