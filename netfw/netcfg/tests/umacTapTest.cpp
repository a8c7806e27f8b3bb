// The driver's interface counters as the interface table reads them (what SNMP answers): the
// driver on the model's in-memory wire, the stack's TAP "umac0" bound to it in a namespace of
// the test's own.
#include <net/if.h>

#include "m2Lib.h"
#include "netLib.h"
#include "umacFixture.h"

namespace {

class UmacTap : public Umac {
protected:
    static void SetUpTestSuite()
    {
        Umac::SetUpTestSuite();
        ASSERT_EQ(netDevTapCreate("umac0"), 0) << strerror(errno);
        // the TAP's reader task made once, before any test counts what the card holds
        Stepper stepping;
        END_OBJ *obj = nullptr;
        loadStarted(&obj);
        ASSERT_NE(obj, nullptr);
        ASSERT_EQ(netDevTapBind("umac", 0), 0);
        ASSERT_EQ(muxDevUnload("umac", 0), 0);
    }

    static M2_INTERFACETBL row()
    {
        M2_INTERFACETBL r = {};
        r.ifIndex = (int32_t)if_nametoindex("umac0");
        EXPECT_EQ(m2IfTblEntryGet(M2_EXACT_VALUE, &r), 0);
        return r;
    }
};

// A frame lost for want of a cluster is an interface discard, in the row SNMP reads; the row
// is the driver's, bound again after the unload of the last test's device.
TEST_F(UmacTap, DroppedReceiveIsAnInterfaceDiscard)
{
    up();
    ASSERT_EQ(netDevTapBind("umac", 0), 0);
    std::vector<M_BLK_ID> taken;
    char bytes[60] = {};
    for (M_BLK_ID m; (m = m_devget(&drv()->pool, bytes, 60, 0, nullptr)) != nullptr;)
        taken.push_back(m);
    Bytes f = frame(g_station, 0x88B5, 100);
    EXPECT_EQ(inject(f, 3), 0u);
    EXPECT_EQ(drv()->rxDrops, 3u);
    EXPECT_EQ(row().ifInDiscards, 3u);
    for (M_BLK_ID m : taken)
        m_freem(m);
    uint32_t unicast = row().ifInUcastPkts;
    inject(f);
    M2_INTERFACETBL after = row();
    EXPECT_EQ(after.ifInUcastPkts, unicast + 1);
    EXPECT_EQ(after.ifInDiscards, 3u);
    EXPECT_EQ(after.ifInErrors, 0u);
}

} // namespace
