// PanelKeyIn on the board's USB panel: key reports to characters, the queue, and the recovery
// after a stalled endpoint.
#include <gtest/gtest.h>

#include "PbBoard.h"
#include "Protocol/PanelLed.h"
#include "UefiSimPanels.h"

using namespace pbtest;

namespace {

EFI_GUID kTextIn = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;
EFI_GUID kTag = CONSOLE_TAG_PROTOCOL_GUID;
EFI_GUID kPresent = PANEL_PRESENT_PROTOCOL_GUID;

typedef std::vector<UINT8> Bytes;

class PanelKeyIn : public ::testing::Test {
protected:
    // The panel is attached before connectAll so that the driver finds it when the controllers are
    // connected.
    void SetUp() override
    {
        board.boot({PANEL_KEY_IN_MODULE});
        UefiSimPanelOptions o;
        o.Kind = UefiSimPanelUsb;
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachPanel(o));
        connectAll();
        in = (EFI_SIMPLE_TEXT_INPUT_PROTOCOL *)protocolBeside(kTag, kTextIn);
        ASSERT_NE(nullptr, in);
    }
    // Feeds the reports, lets simulated time pass, then reads until the queue is empty, so each
    // call starts the next one with nothing left over.
    std::string keys(const std::vector<Bytes> &reports)
    {
        for (auto &r : reports)
            UefiSimUsbPanelReport(r);
        // 100000 units of 100 ns are 10 ms for each report, with two spare periods.
        UefiSimAdvance((reports.size() + 2) * 100000ull);
        std::string s;
        EFI_INPUT_KEY k;
        while (in->ReadKeyStroke(in, &k) == EFI_SUCCESS) {
            EXPECT_EQ(0, k.ScanCode);
            s += (char)k.UnicodeChar;
        }
        return s;
    }
    BoardBoot board;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *in = nullptr;
};

TEST_F(PanelKeyIn, Reports)
{
    EXPECT_EQ(1u, handlesWith(kPresent));
    // Codes appear in hex and decimal: 0xB1 is 177 and gives '1', while 0x90 is 144, has no entry
    // and gives a blank.
    struct Case {
        const char *what;
        std::vector<Bytes> reports;
        std::string keys;
    } cases[] = {
        {"a press and its release give one key", {{1, 0xB1}, {1, 0}}, "1"},
        {"32 and 129 are G, 0x90 a blank", {{1, 0x20}, {1, 0}, {1, 0x81}, {1, 0}, {1, 0x90}, {1, 0}}, "GG "},
        {"the keys of the table",
         {{1, 130}, {1, 131}, {1, 132}, {1, 152}, {1, 160}, {1, 161}, {1, 163}, {1, 170}, {1, 176}, {1, 185}},
         "XRCS+-#.09"},
        {"two presses without a release: two keys", {{1, 0xB2}, {1, 0xB3}}, "23"},
        {"a release with no key pending adds nothing", {{1, 0}, {1, 0}}, ""},
        {"other reports give no key",
         {{0x80, 0x0D, 0xF0, 0xAD, 0x0B}, {0x80, 0xD0, 0xD0, 0xAD, 0x0B}, {4, 0x97, 0xAC}, {2, 0x81}},
         ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.keys, keys(c.reports));
        // Some cases end with a key still held; this release clears it so that it cannot leak into
        // the next case.
        keys({{1, 0}});
    }
}

TEST_F(PanelKeyIn, TheQueueKeepsTheNewest32)
{
    std::vector<Bytes> r;
    // Presses only, 33 for a queue of 32: the '0' of i = 0 is pushed out, and i = 32 gives 32 % 10
    // = 2 as the last character.
    for (int i = 0; i < 33; ++i)
        r.push_back({1, (UINT8)(176 + i % 10)});
    std::string got = keys(r);
    EXPECT_EQ(32u, got.size());
    EXPECT_EQ('1', got[0]) << "the first press went";
    EXPECT_EQ('2', got.back());
}

TEST_F(PanelKeyIn, OnlyReleasesQueued)
{
    EFI_INPUT_KEY k;
    EXPECT_EQ(EFI_NOT_READY, in->ReadKeyStroke(in, &k));
    UefiSimUsbPanelReport({1, 0xB5});
    // 30 ms, so that the press is queued before the release is offered.
    UefiSimAdvance(300000);
    UefiSimUsbPanelReport({1, 0});
    UefiSimAdvance(300000);
    ASSERT_EQ(EFI_SUCCESS, in->ReadKeyStroke(in, &k));
    EXPECT_EQ(EFI_NOT_READY, in->ReadKeyStroke(in, &k)) << "the release slot was dropped";
}

TEST_F(PanelKeyIn, WaitForKeyEndsWithAPress)
{
    // 0x84 is 132, the code for 'C'.
    UefiSimUsbPanelReport({1, 0x84});
    UINTN index = 7;
    UINT64 t0 = UefiSimNow();
    ASSERT_EQ(EFI_SUCCESS, gBS->WaitForEvent(1, &in->WaitForKey, &index));
    // The wait has to end within 30 ms of simulated time.
    EXPECT_LE(UefiSimNow() - t0, 300000u);
    EFI_INPUT_KEY k;
    ASSERT_EQ(EFI_SUCCESS, in->ReadKeyStroke(in, &k));
    EXPECT_EQ(u'C', k.UnicodeChar);
}

TEST_F(PanelKeyIn, AStalledEndpointIsClearedAndPollingStartsAgain)
{
    EXPECT_TRUE(UefiSimUsbPanelPolling());
    UefiSimUsbPanelStall();
    // 20 ms are enough for the stall to be noticed but far less than the recovery delay, so
    // polling must still be off.
    UefiSimAdvance(200000);
    EXPECT_EQ(1u, UefiSimUsbPanelHaltsCleared());
    EXPECT_FALSE(UefiSimUsbPanelPolling());
    UefiSimAdvance(2500000); // the recovery timer's 200 ms
    EXPECT_TRUE(UefiSimUsbPanelPolling());
    // The restarted transfer must also deliver keys, not just count as running.
    EXPECT_EQ("S", keys({{1, 152}, {1, 0}}));
}

} // namespace
