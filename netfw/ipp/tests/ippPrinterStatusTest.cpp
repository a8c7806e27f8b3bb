// The printer's state and reasons from what the formatter's printer reports: asynchronous
// status rows over the whole backplane, which the IIO manager turns into the status keys.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bpData.h"
#include "bpFixture.h"
#include "cardUp.h"
#include "dmLib.h"
#include "iioMgr.h"
#include "iosLib.h"
#include "ippApp.h"
#include "ippKeys.h"
#include "ippPipes.h"
#include "ippPrinter.h"
#include "pmlAccess.h"
#include "runFolder.h"
#include "linkBringUp.h"
#include "steppedClock.h"
#include "zvkhost.h"

namespace {

using formatter::Formatter;
// Null until bringUpLink fills it. The suite setup returns early once it is set, so a link that is
// already up is not brought up a second time.
Formatter *peer;

class PrinterStatus : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (peer != nullptr)
            return;
        static RunFolder folder("ippstatus");
        ASSERT_TRUE(folder.ready());
        ASSERT_TRUE(cardUpTo(CardLevel::Notifications));
        IppCreatePkgKey();
        createPipes();
        Formatter::Options options;
        options.bringUp = true;
        options.spoolDir = folder / "spool";
        // The link up and the channels registered.
        ASSERT_NO_FATAL_FAILURE(bringUpLink(
            options,
            [] {
                // The condition handed to bringUpLink: the backplane state key must be readable
                // and hold 4, the value the test later expects registerBpState to have copied into
                // the printer.
                uint32_t s = 0;
                return dmGetUint32(cKeyBpState, &s, 0) >= 0 && s == 4;
            },
            &peer));
    }
};

// Status bytes by index: 0 offline, 1 intervention needed, 2 paper out, 8 jam, 9 toner,
// 15 cover open.
TEST_F(PrinterStatus, StatusRowsGiveStateAndReasons)
{
    struct Row {
        const char *what;
        std::vector<std::pair<int, uint8_t>> bytes;
        int32_t state;
        std::vector<std::string> reasons;
    };
    // The rows run in order against one printer and each sends a complete status, so a byte set by
    // one row is zero again in the next unless that row names it. Paper out hides a jam sent with
    // it. Toner byte 1 adds a warning beside "none" and leaves state 3, while toner byte 2 gives
    // state 5. The last row shows that earlier reasons do not linger.
    const std::vector<Row> rows = {
        {"nothing to report", {}, 3, {"none"}},
        {"paper out and jammed", {{1, 1}, {2, 1}, {8, 1}}, 5, {"media-empty-error"}},
        {"jammed", {{1, 1}, {8, 1}}, 5, {"media-jam-error"}},
        {"cover open without intervention or attention: ignored", {{15, 1}}, 3, {"none"}},
        {"cover open, intervention needed", {{1, 1}, {15, 1}}, 5, {"door-open-error"}},
        {"offline", {{0, 1}, {1, 1}}, 5, {"paused-error"}},
        {"toner low", {{1, 1}, {9, 1}}, 3, {"none", "toner-low-warning"}},
        {"toner out", {{1, 1}, {9, 2}}, 5, {"toner-empty-error"}},
        {"back to nothing", {}, 3, {"none"}},
    };
    IppApp app;
    ASSERT_EQ(app.createPrinters(), 0);
    app.registerBpState(0);
    IppPrinter &p = *app.getPrinter();
    EXPECT_EQ(p.backplaneState, 4u);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Indexes a row does not name stay 0; {{1, 1}, {9, 2}} for example sets bytes 1 and 9 of
        // the twenty.
        std::vector<uint8_t> status(20, 0);
        for (const auto &b : r.bytes)
            status[(size_t)b.first] = b.second;
        bool ok = false;
        // The attributes are fetched after the card has answered, because the reasons come from
        // keys this status must reach first.
        peer->status(status, &ok);
        ASSERT_TRUE(ok) << "the card answered the status";
        prnt_attrib_rsp rsp{};
        IppBitmap state{{0xC00, 0, 0, 0}}, none{};
        EXPECT_EQ(p.getAttributes(state, none, none, rsp), 0);
        EXPECT_EQ((int32_t)p.state, r.state);
        std::vector<std::string> reasons;
        for (char **s = p.pPrinterStateReasons->begin(); s != p.pPrinterStateReasons->end(); s++)
            reasons.push_back(*s);
        EXPECT_EQ(reasons, r.reasons);
    }
}

} // namespace
