// The device status group over the whole backplane against the formatter and its printer: the
// first status row of a printer just started reads online with no condition, and a cover-open
// row shows in gdStatusDoorOpen and gdStatusInterventionState until the cover is closed.
#include <gtest/gtest.h>

#include "agentTestSupport.h"
#include "cardFixture.h"
#include "dmKeys0B.h"
#include "pmlPrinter.h"
#include "snmpPrivMib.h"

namespace {

using formatter::PmlPrinter;
const std::string GD = "E.2.3.9.1.1.2";

PmlPrinter &printer()
{
    static PmlPrinter p;
    return p;
}

// gdStatusLineState .1, gdStatusInterventionState .3, gdStatusDoorOpen .17.
std::vector<int64_t> states()
{
    Reply r = get(SNMP_VERSION_2C, "public", {nul(GD + ".1.0"), nul(GD + ".3.0"), nul(GD + ".17.0")});
    std::vector<int64_t> out;
    for (const Vb &v : r.vbs)
        out.push_back(v.number);
    return out;
}

TEST(PrinterStatus, CoverOpenShowsInTheDeviceStatusGroup)
{
    formatter::Formatter::Options options;
    options.pmlPrinter = &printer();
    ASSERT_TRUE(card::bringUp(options));
    ASSERT_EQ(snmpPrivStatusInit(), 0);
    // reads only, from the test: every community admitted
    snmpdValidateInstall([](SnmpPkt *, const void *, const void *) { return 0; }, nullptr);
    // after the first row (sent by the bring-up): online, no condition, as the printer's objects say
    ASSERT_TRUE(card::waitFor([] { return u32(cKeyBpState) == 4; }, 10));
    EXPECT_EQ(states(), (std::vector<int64_t>{0, 0, 0}));
    EXPECT_EQ(u32(cKeyBpPeriphStatOffline), 0u);

    printer().raise(*card::peer, PmlPrinter::Event::CoverOpen);
    ASSERT_TRUE(card::waitFor([] { return u32(cKeyBpPeriphStatCoverOpen) == 1; }, 10)) << "the row did not arrive";
    EXPECT_EQ(states(), (std::vector<int64_t>{0, 1, 1}));

    printer().raise(*card::peer, PmlPrinter::Event::CoverClosed);
    ASSERT_TRUE(card::waitFor([] { return u32(cKeyBpPeriphStatCoverOpen) == 0; }, 10));
    EXPECT_EQ(states(), (std::vector<int64_t>{0, 0, 0}));
}

} // namespace
