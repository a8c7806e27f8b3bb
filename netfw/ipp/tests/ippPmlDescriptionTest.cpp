// The description of a device without a print path, from PML alone: the formatter's printer
// identifies as device class 5 and answers the card's PML requests from its own object table
// over the whole backplane; the printer object built with PML as its source answers a
// Get-Printer-Attributes for everything with the make and model, the defaults, the up-time, the
// URI schemes and the printer's UUID that table gives; the ready media and the media-col
// database, which only the printer's web service gives, are absent.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bpData.h"
#include "cardUp.h"
#include "dmKeys66.h"
#include "dmLib.h"
#include "formatter.h"
#include "ippApp.h"
#include "ippOperation.h"
#include "ippKeys.h"
#include "ippPipes.h"
#include "ippPrinter.h"
#include "linkBringUp.h"
#include "pmlPrinter.h"
#include "runFolder.h"
#include "steppedClock.h"
#include "valLib.h"
#include "ippTestMessages.h"

namespace {

using formatter::Formatter;
using formatter::PmlPrinter;

Formatter *peer;
std::string uuid; // the printer's, as its table keeps it

class PmlDescription : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (peer != nullptr)
            return;
        static RunFolder folder("ipppmldesc");
        ASSERT_TRUE(folder.ready());
        ASSERT_TRUE(cardUpTo(CardLevel::Notifications));
        IppCreatePkgKey();
        createPipes();
        static PmlPrinter table;
        std::string error;
        ASSERT_TRUE(table.load(PmlPrinter::defaultObjects(), &error)) << error;
        uuid = table.keepUuid(folder / "printer-uuid");
        ASSERT_FALSE(uuid.empty());
        Formatter::Options options;
        options.bringUp = true;
        options.spoolDir = folder / "spool";
        options.peripheralClass = 5;
        options.pmlPrinter = &table;
        ASSERT_NO_FATAL_FAILURE(bringUpLink(
            options,
            [] {
                uint32_t s = 0;
                return dmGetUint32(cKeyBpState, &s, 0) >= 0 && s == 4;
            },
            &peer));
    }
};

TEST_F(PmlDescription, ADeviceWithoutAPrintPathDescribesItselfFromPml)
{
    ASSERT_EQ(isPrintCapable(), 0) << "the printer's identify gave the class of a device that does not print";
    // The full selection, as the task start of a device that prints leaves it (a device of
    // class 5 gets the basic set, which asks none of the defaults below).
    ASSERT_EQ(dmSetUint32(cKeyIppMobileCaps, 3, 0), 0);
    IppApp app;
    ASSERT_EQ(app.createPrinters(0), 0);
    app.registerBpState(0);
    {
        HeldClock held;
        clockStep(2000); // the printer up for two seconds of the card's clock
    }
    IppConnection c(app);
    c.setIppServiceType("/ipp/print");
    c.address.family = 1;
    strcpy(c.address.local, "127.0.0.1");
    strcpy(c.address.client, "10.0.0.7");
    std::string body =
        Body(0x000B).ops().attr(0x44, "requested-attributes", "all").more(0x44, "media-col-database").end();
    c.getRequest().feed((const uint8_t *)body.data(), (int)body.size());
    c.getRequest().feed(nullptr, 0);
    c.requestCompleted();
    IppRspEncoder &e = c.getResponse().encoder();
    Decoded d = decode(e.data(), e.length());
    ASSERT_EQ(d.status, 0);
    ASSERT_TRUE(d.ended);

    // The values as encoded.
    const std::vector<std::pair<const char *, std::string>> wants = {
        {"printer-make-and-model", "QV LaserPrinter 4100"},
        {"media-default", "iso_a4_210x297mm"},
        {"sides-default", "one-sided"},
        {"orientation-requested-default", be32(3)},
        {"print-quality-default", be32(4)},
        {"reference-uri-schemes-supported", "http"},
        {"printer-uuid", "urn:uuid:" + uuid},
    };
    for (const auto &w : wants)
        EXPECT_EQ(d.value(4, w.first), w.second) << w.first;
    auto integer = [&](const char *name) {
        std::string v = d.value(4, name);
        return v.size() == 4 ? (int32_t)((uint8_t)v[0] << 24 | (uint8_t)v[1] << 16 | (uint8_t)v[2] << 8 | (uint8_t)v[3])
                             : -1;
    };
    EXPECT_GT(integer("copies-default"), 0);
    EXPECT_GT(integer("printer-up-time"), 0);
    // The ready media and the media-col database come from the printer's web service alone.
    EXPECT_EQ(d.value(4, "media-ready"), "(absent)");
    EXPECT_EQ(d.value(4, "media-col-database"), "(absent)");
}

} // namespace
