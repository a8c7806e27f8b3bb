// PanelConsoleIn on the board's ASIC panel: the words it sends for set-up, drawing and LEDs, the
// key queue, the picture on the panel, and the bounds it keeps.
#include <gtest/gtest.h>

#include "PbBoard.h"
#include "Protocol/PanelLed.h"
#include "UefiSimPanels.h"

using namespace pbtest;

namespace {

EFI_GUID kGop = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
EFI_GUID kLed = PANEL_LED_PROTOCOL_GUID;
EFI_GUID kTextIn = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;
EFI_GUID kTag = CONSOLE_TAG_PROTOCOL_GUID;
EFI_GUID kPresent = PANEL_PRESENT_PROTOCOL_GUID;

// The status is dropped on purpose of the result: a null pointer is how a test sees that the
// protocol is absent.
template <typename T> T *find(EFI_GUID &g)
{
    T *p = nullptr;
    gBS->LocateProtocol(&g, nullptr, (VOID **)&p);
    return p;
}

class PanelConsoleIn : public ::testing::Test {
protected:
    // The panel has to be attached between board.boot and connectAll, because the drivers look for
    // their hardware while they are being connected. With panel false the same modules are loaded
    // and connected against a board without one.
    void boot(bool panel = true)
    {
        board.boot({ASICBUS_MODULE, PANEL_CONSOLE_IN_MODULE});
        if (panel) {
            UefiSimPanelOptions o;
            o.Kind = UefiSimPanelAsic;
            o.FrameBuffer = board.dir() + "/preboot/panel.fb";
            ASSERT_EQ(EFI_SUCCESS, UefiSimAttachPanel(o));
        }
        connectAll();
        gop = find<EFI_GRAPHICS_OUTPUT_PROTOCOL>(kGop);
        led = find<PANEL_LED_PROTOCOL>(kLed);
        in = (EFI_SIMPLE_TEXT_INPUT_PROTOCOL *)protocolBeside(kTag, kTextIn);
    }
    // the data words of one drawn row: after the six words of its head
    static std::vector<std::vector<UINT16>> rows(const std::vector<UINT16> &w)
    {
        std::vector<std::vector<UINT16>> out;
        // The bound keeps w[i + 5] inside the vector. Each entry of the result starts with the two
        // address words w[i + 2] and w[i + 3], so a row of 4 pixels takes 6 + 8 = 14 sent words
        // and comes back as 2 + 8 = 10.
        for (size_t i = 0; i + 6 <= w.size(); ++i)
            if (w[i] == 0x2000 && w[i + 1] == 0x2021 && w[i + 4] == 0x2000 && w[i + 5] == 0x2022) {
                std::vector<UINT16> r(w.begin() + i + 2, w.begin() + i + 4);
                size_t j = i + 6;
                // Data words carry 0x60 in their high byte, so the 0x2000 that opens the next
                // row's head ends the run.
                while (j < w.size() && (w[j] & 0xFF00) == 0x6000)
                    r.push_back(w[j++]);
                out.push_back(r);
                // The loop's own ++i then lands on j, the first word after this row.
                i = j - 1;
            }
        return out;
    }
    BoardBoot board;
    EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = nullptr;
    PANEL_LED_PROTOCOL *led = nullptr;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *in = nullptr;
};

TEST_F(PanelConsoleIn, StartSetsUpThePanelAndClearsIt)
{
    boot();
    ASSERT_NE(nullptr, gop);
    ASSERT_NE(nullptr, led);
    ASSERT_NE(nullptr, in);
    EXPECT_EQ(1u, handlesWith(kTag));
    EXPECT_EQ(1u, handlesWith(kPresent));
    std::vector<UINT16> w = UefiSimAsicPanelWords();
    // Guards the read of w[57] below.
    ASSERT_GE(w.size(), 58u);
    EXPECT_EQ(0xA000, w[0]);
    EXPECT_EQ((std::vector<UINT16>{0x2000, 0x2007, 0x6000, 0x6000}), std::vector<UINT16>(w.begin() + 1, w.begin() + 5));
    EXPECT_EQ(0x9018, w[57]);
    // Simulated time counts in units of 100 ns, so 600 ms is 6,000,000 units.
    EXPECT_GE(UefiSimNow(), 600ull * 10000) << "600 ms of pauses";
    EXPECT_EQ(64u, rows(w).size()) << "the whole display cleared";
    UefiSimPanelPicture p = UefiSimPanelShot();
    ASSERT_EQ(160u, p.Width);
    // 160 * 64 = 10240 pixels, each of them white.
    EXPECT_EQ(std::vector<UINT32>(160 * 64, 0xFFFFFF), p.Pixels);
    EXPECT_EQ(160u, gop->Mode->Info->HorizontalResolution);
    EXPECT_EQ(64u, gop->Mode->Info->VerticalResolution);
    // With one mode, 0 is the only valid number and 1 is the first that SetMode must refuse.
    EXPECT_EQ(1u, gop->Mode->MaxMode);
    EXPECT_EQ(EFI_UNSUPPORTED, gop->SetMode(gop, 1));
}

TEST_F(PanelConsoleIn, WithoutThePanelNothingStarts)
{
    boot(false);
    EXPECT_EQ(nullptr, gop);
    EXPECT_EQ(nullptr, in);
}

TEST_F(PanelConsoleIn, DrawingWords)
{
    boot();
    // The address words hold x + 2 and y + 34 in their low bytes: x 150 and y 10 give 152 and 44,
    // x 0 and y 60 give 2 and 94. Clipping follows the 160 x 64 panel, so x 150 leaves 160 - 150 =
    // 10 pixels and y 60 leaves 4 rows. The last case ends exactly at 800 x 600, which is still
    // accepted though none of it is visible.
    struct Case {
        const char *what;
        UINTN x, y, w, h;
        size_t rows, pixels; // rows sent, pixels a row
        UINT16 first, second; // the address words of the first row
    } cases[] = {
        {"a fill at x 150 of width 20 sends 10 pixels a row", 150, 10, 20, 2, 2, 10, 0x6000 | 152, 0x6000 | 44},
        {"rows below the panel are not sent", 0, 60, 4, 10, 4, 4, 0x6002, 0x6000 | 94},
        {"a rectangle beside the panel sends nothing", 200, 0, 10, 10, 0, 0, 0, 0},
        {"inside the shadow buffer at its corner", 790, 590, 10, 10, 0, 0, 0, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the words of set-up and of the case before, so that the count below belongs to
        // this one Blt.
        UefiSimAsicPanelClearWords();
        // The members run blue, green, red, reserved.
        EFI_GRAPHICS_OUTPUT_BLT_PIXEL px = {0x10, 0x20, 0xF8, 0}; // red
        ASSERT_EQ(EFI_SUCCESS, gop->Blt(gop, &px, EfiBltVideoFill, 0, 0, c.x, c.y, c.w, c.h, 0));
        std::vector<std::vector<UINT16>> r = rows(UefiSimAsicPanelWords());
        ASSERT_EQ(c.rows, r.size());
        if (!c.rows)
            continue;
        EXPECT_EQ(c.first, r[0][0]);
        EXPECT_EQ(c.second, r[0][1]);
        // Two address words, then two words a pixel: 22 for the row of 10 pixels.
        ASSERT_EQ(2 + 2 * c.pixels, r[0].size());
        // Packs the colour as 5 bits red, 6 green and 5 blue: 0xF800 | 0x0100 | 0x0002 = 0xF902,
        // which goes out as 0x60F9 and then 0x6002.
        UINT16 rgb = (UINT16)(((0xF8 >> 3) << 11) | ((0x20 >> 2) << 5) | (0x10 >> 3));
        EXPECT_EQ(0x6000 | (rgb >> 8), r[0][2]) << "high byte first";
        EXPECT_EQ(0x6000 | (rgb & 0xFF), r[0][3]);
    }
    UefiSimPanelPicture p = UefiSimPanelShot();
    // The mask keeps the bits that survive the 5-6-5 packing. Column 155 lies inside the first
    // case's fill and column 149 just left of it; the later cases do not touch row 10.
    EXPECT_EQ(0xF82010u & 0xF8FCF8u, p.Pixels[10 * 160 + 155] & 0xF8FCF8u);
    EXPECT_EQ(0xFFFFFFu, p.Pixels[10 * 160 + 149]);
}

TEST_F(PanelConsoleIn, BltKeepsItsBoundsAndHonoursDelta)
{
    boot();
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL px = {0, 0, 0, 0};
    UefiSimAsicPanelClearWords();
    // The bounds are those of the 800 x 600 shadow buffer, not of the panel: 795 + 10 = 805 is too
    // wide, 599 + 2 = 601 too low, and for the copy the source's 595 + 10 = 605 is refused as
    // well.
    EXPECT_EQ(EFI_INVALID_PARAMETER, gop->Blt(gop, &px, EfiBltVideoFill, 0, 0, 795, 0, 10, 1, 0));
    EXPECT_EQ(EFI_INVALID_PARAMETER, gop->Blt(gop, &px, EfiBltVideoFill, 0, 0, 0, 599, 1, 2, 0));
    EXPECT_EQ(EFI_INVALID_PARAMETER, gop->Blt(gop, nullptr, EfiBltVideoToVideo, 0, 595, 0, 0, 1, 10, 0));
    // The refusals must come before the first word is sent.
    EXPECT_TRUE(UefiSimAsicPanelWords().empty());
    // a 2 x 2 picture out of rows of 3 pixels
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL buf[6] = {{0, 0, 0xFF, 0}, {0, 0xFF, 0, 0}, {0xFF, 0xFF, 0xFF, 0},
                                            {0xFF, 0, 0, 0}, {0, 0, 0, 0},    {0xFF, 0xFF, 0xFF, 0}};
    // Delta is in bytes: 3 pixels of 4 bytes make 12, so the second row starts at buf[3], and the
    // white buf[2] and buf[5] must not show up.
    ASSERT_EQ(EFI_SUCCESS, gop->Blt(gop, buf, EfiBltBufferToVideo, 0, 0, 5, 5, 2, 2, 3 * sizeof buf[0]));
    UefiSimPanelPicture p = UefiSimPanelShot();
    EXPECT_EQ(0xF80000u, p.Pixels[5 * 160 + 5] & 0xF8FCF8u);
    EXPECT_EQ(0x00FC00u, p.Pixels[5 * 160 + 6] & 0xF8FCF8u);
    EXPECT_EQ(0x0000F8u, p.Pixels[6 * 160 + 5] & 0xF8FCF8u);
    EXPECT_EQ(0x000000u, p.Pixels[6 * 160 + 6]);
    // video to video copies inside the shadow buffer
    ASSERT_EQ(EFI_SUCCESS, gop->Blt(gop, nullptr, EfiBltVideoToVideo, 5, 5, 6, 6, 2, 2, 0));
    // Source and destination overlap at (6, 6). It was black from buf[4] and must now hold the red
    // of (5, 5).
    p = UefiSimPanelShot();
    EXPECT_EQ(0xF80000u, p.Pixels[6 * 160 + 6] & 0xF8FCF8u);
    EXPECT_EQ(EFI_SUCCESS, gop->Blt(gop, buf, EfiBltVideoToBltBuffer, 0, 0, 0, 0, 1, 1, 0)) << "not provided";
}

TEST_F(PanelConsoleIn, LedStates)
{
    boot();
    // States 1 and 4 share one word, and an unknown state such as 7 succeeds without sending any.
    struct Case {
        UINT32 state;
        std::vector<UINT16> words;
    } cases[] = {{0, {0x9008}}, {1, {0x9048}}, {2, {0x9028}}, {3, {0x9078}}, {4, {0x9048}}, {5, {0x9018}}, {7, {}}};
    for (auto &c : cases) {
        UefiSimAsicPanelClearWords();
        EXPECT_EQ(EFI_SUCCESS, led->SetState(led, c.state));
        EXPECT_EQ(c.words, UefiSimAsicPanelWords()) << c.state;
    }
    // The low byte of state 5's 0x9018 is still in force, since state 7 sent nothing.
    EXPECT_EQ(0x18, UefiSimPanelShot().Leds[0]);
}

TEST_F(PanelConsoleIn, Keys)
{
    boot();
    EFI_INPUT_KEY k;
    EXPECT_EQ(EFI_NOT_READY, in->ReadKeyStroke(in, &k));
    // held and released: one key
    UefiSimPanelKey('S', true);
    UefiSimPanelKey('S', false);
    UefiSimAdvance(50000);
    ASSERT_EQ(EFI_SUCCESS, in->ReadKeyStroke(in, &k));
    EXPECT_EQ(u'S', k.UnicodeChar);
    EXPECT_EQ(0, k.ScanCode);
    // The release of S is still queued here and must be swallowed without giving a key.
    EXPECT_EQ(EFI_NOT_READY, in->ReadKeyStroke(in, &k));
    // ten events without a reader: the newest eight stay (presses and releases alike)
    const char keys[] = "MCBUD";
    // Five keys make ten events, two more than the queue holds, so the first two are lost.
    for (int i = 0; i < 5; ++i) {
        UefiSimPanelKey(keys[i], true);
        UefiSimPanelKey(keys[i], false);
    }
    UefiSimAdvance(200000);
    std::string got;
    while (in->ReadKeyStroke(in, &k) == EFI_SUCCESS)
        got += (char)k.UnicodeChar;
    EXPECT_EQ("CBUD", got) << "M's press and release were dropped";
    // WaitForKey ends with a press
    UefiSimPanelKey('H', true);
    UINTN index = 9;
    ASSERT_EQ(EFI_SUCCESS, gBS->WaitForEvent(1, &in->WaitForKey, &index));
    // Waiting must not consume the key: it is still there for the read.
    ASSERT_EQ(EFI_SUCCESS, in->ReadKeyStroke(in, &k));
    EXPECT_EQ(u'H', k.UnicodeChar);
    UefiSimPanelKey('U', true);
    // 2 ms of simulated time let the press reach the queue, so that Reset has something to empty.
    UefiSimAdvance(20000);
    EXPECT_EQ(EFI_SUCCESS, in->Reset(in, FALSE));
    EXPECT_EQ(EFI_NOT_READY, in->ReadKeyStroke(in, &k)) << "reset empties the queue";
}

TEST_F(PanelConsoleIn, APanelThatNeverAnswersIsNotWaitedForForEver)
{
    boot();
    UefiSimAsicPanelStuck(true);
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL px = {0, 0, 0, 0};
    UINT64 t0 = UefiSimNow();
    EXPECT_EQ(EFI_DEVICE_ERROR, gop->Blt(gop, &px, EfiBltVideoFill, 0, 0, 0, 0, 4, 1, 0));
    // Two seconds in units of 100 ns: the upper limit for giving up on the panel.
    EXPECT_LE(UefiSimNow() - t0, 2ull * 10000000);
    UefiSimAsicPanelStuck(false);
}

} // namespace
