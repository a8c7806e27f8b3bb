// A configuration stored with the old Bonjour switch: its value passes into mirlKeyMDNSCtrl at
// creation and the old object is gone, from the store too.
#include <gtest/gtest.h>

#include "discoveryTestSupport.h"
#include "dmInternal.h"
#include "dmKeys01.h"
#include "dmKeys47.h"
#include "dmLib.h"

namespace {

TEST(MdnsMigration, TheOldSwitchPassesItsValueAndGoes)
{
    discoveryUp([] {
        // The card of an older firmware: the old switch, off, in the persistence image.
        static uint32_t old = 1;
        ASSERT_GE(dmCreateUint32(mirlKeyMDNSCtrl_removed, dmGetDefault, dmSetDefault, nullptr, 1, &old, 1), 0);
        ASSERT_GE(dmSetUint32(mirlKeyMDNSCtrl_removed, 0, 0), 0);
        Dm::pToMe->persKeyTable->save();
        ASSERT_EQ(dmShutdown(), 0);
        ASSERT_EQ(dmInit(DM_START_COLD, 4), 0);
        ASSERT_EQ(dmGetParsKeyInfo(mirlKeyMDNSCtrl_removed, nullptr, nullptr), 0) << "stored";
    });
    EXPECT_EQ(word(mirlKeyMDNSCtrl), 0u) << "the stored value, not the default 1";
    uint32_t v;
    EXPECT_LT(dmGetUint32(mirlKeyMDNSCtrl_removed, &v, 0), 0) << "the old object is gone";
    EXPECT_EQ(dmCheckPersKey(mirlKeyMDNSCtrl_removed), 0);
}

} // namespace
