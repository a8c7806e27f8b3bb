// PanelOut on the board's USB panel: the command lines and transfers of each Blt, the LED and
// backlight lines, the mode by board, and the driver after a Stop.
#include <gtest/gtest.h>

#include "PbBoard.h"
#include "Protocol/PanelLed.h"
#include "UefiSimPanels.h"

using namespace pbtest;

namespace {

// The GUIDs are not const because LocateProtocol and LocateHandle take a pointer to a plain
// EFI_GUID.
EFI_GUID kGop = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
EFI_GUID kLed = PANEL_LED_PROTOCOL_GUID;

// Every test boots its own board through boot(); gop and led stay null until the driver's
// protocols have been located there.
class PanelOut : public ::testing::Test {
protected:
    void boot(UINT32 straps = 0, UINT32 height = 300)
    {
        // The straps are set before the module is loaded and go back to 0 after the protocols are
        // located, so that one case's board does not carry over to the next boot.
        UefiSimBoardSetStraps(straps);
        board.boot({PANEL_OUT_MODULE});
        UefiSimPanelOptions o;
        o.Kind = UefiSimPanelUsb;
        // The simulated panel's height has to agree with the straps of the case, as the driver's
        // mode is compared with the same number.
        o.UsbHeight = height;
        o.FrameBuffer = board.dir() + "/preboot/panel.fb";
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachPanel(o));
        connectAll();
        gBS->LocateProtocol(&kGop, nullptr, (VOID **)&gop);
        gBS->LocateProtocol(&kLed, nullptr, (VOID **)&led);
        UefiSimBoardSetStraps(0);
    }
    BoardBoot board;
    EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = nullptr;
    PANEL_LED_PROTOCOL *led = nullptr;
};

// Of the strap values tried, 5 stands for the 600-line panel, while 0, 4 and 7 all give 300 lines;
// the width is 800 throughout.
TEST_F(PanelOut, TheModeFollowsTheBoard)
{
    struct Case {
        UINT32 straps, height;
    } cases[] = {{0, 300}, {5, 600}, {4, 300}, {7, 300}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.straps);
        boot(c.straps, c.height);
        ASSERT_NE(nullptr, gop);
        EXPECT_EQ(800u, gop->Mode->Info->HorizontalResolution);
        EXPECT_EQ(c.height, gop->Mode->Info->VerticalResolution);
        EXPECT_EQ(0u, gop->Mode->Mode) << "mode 0 set at start";
        EXPECT_EQ(EFI_SUCCESS, gop->SetMode(gop, 0));
        EXPECT_EQ(EFI_UNSUPPORTED, gop->SetMode(gop, 1));
        EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info = nullptr;
        UINTN size = 0;
        ASSERT_EQ(EFI_SUCCESS, gop->QueryMode(gop, 0, &size, &info));
        // The size of the mode information structure: four 32-bit fields, a 16-byte pixel mask and
        // the scan line length, 16 + 16 + 4 = 36.
        EXPECT_EQ(36u, size);
        // QueryMode hands over a pool buffer that the caller frees.
        gBS->FreePool(info);
        // The same bad mode number gives a different error from each call: EFI_UNSUPPORTED from
        // SetMode, EFI_INVALID_PARAMETER here.
        EXPECT_EQ(EFI_INVALID_PARAMETER, gop->QueryMode(gop, 1, &size, &info));
        EXPECT_EQ(1u, UefiSimUsbPanelLineStates()) << "SET_CONTROL_LINE_STATE at start";
    }
}

TEST_F(PanelOut, BltLinesAndTransfers)
{
    boot();
    std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> buf(20 * 16);
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = {(UINT8)i, (UINT8)(i >> 8), 0x40, 0};
    struct Case {
        const char *what;
        UINTN w, h;
        // Four bytes a pixel, cut at 512: 20 x 10 is 800 bytes, so 512 and 288, while 16 x 16 is
        // 1024 and ends on a full transfer with no empty one after it.
        std::vector<UINT32> transfers; // after the line
    } cases[] = {
        {"10 x 10: one transfer of 400 bytes", 10, 10, {400}},
        {"16 x 16: two of 512", 16, 16, {512, 512}},
        {"20 x 10: 512 and 288", 20, 10, {512, 288}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Start-up and earlier cases have sent lines too, so the log is emptied to leave this
        // Blt's traffic alone in it.
        UefiSimUsbPanelClearLog();
        ASSERT_EQ(EFI_SUCCESS, gop->Blt(gop, buf.data(), EfiBltBufferToVideo, 0, 0, 7, 3, c.w, c.h, 0));
        std::vector<std::string> lines = UefiSimUsbPanelLines();
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ("7 3 " + std::to_string(c.w) + " " + std::to_string(c.h) + " 32 scrn", lines[0]);
        std::vector<UINT32> t = UefiSimUsbPanelTransfers();
        // The first transfer carries the command line itself, hence one more than the pixel
        // transfers listed.
        ASSERT_EQ(c.transfers.size() + 1, t.size());
        EXPECT_EQ(std::vector<UINT32>(t.begin() + 1, t.end()), c.transfers);
    }
    UefiSimUsbPanelClearLog();
    // Blue 0x10, green 0x20 and red 0x30 make 0x302010, which the fill line carries in decimal as
    // 3153936.
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL px = {0x10, 0x20, 0x30, 0};
    ASSERT_EQ(EFI_SUCCESS, gop->Blt(gop, &px, EfiBltVideoFill, 0, 0, 1, 2, 3, 4, 0));
    ASSERT_EQ(EFI_SUCCESS, gop->Blt(gop, nullptr, EfiBltVideoToVideo, 5, 6, 7, 8, 9, 10, 0));
    // Reading back from the panel succeeds but adds no line, so the list below has two entries for
    // three calls.
    EXPECT_EQ(EFI_SUCCESS, gop->Blt(gop, buf.data(), EfiBltVideoToBltBuffer, 0, 0, 0, 0, 1, 1, 0));
    EXPECT_EQ((std::vector<std::string>{"1 2 3 4 3153936 fill", "5 6 7 8 9 10 v2v"}), UefiSimUsbPanelLines());
    UefiSimPanelPicture p = UefiSimPanelShot();
    // Pixel (1, 2) lies in the filled 3 x 4 area and outside the copy's target, which starts at
    // (7, 8).
    EXPECT_EQ(0x302010u, p.Pixels[2 * 800 + 1]);
}

TEST_F(PanelOut, BltHonoursDelta)
{
    boot();
    // a 2 x 2 picture out of a 4-pixel-wide buffer, from its second column
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL buf[8] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {0, 0, 0, 0},
                                            {0, 0, 0, 0}, {3, 0, 0, 0}, {4, 0, 0, 0}, {0, 0, 0, 0}};
    // Delta is the buffer's row length in bytes, 4 pixels of 4 bytes = 16. With source column 1
    // the rows start at buf[1] and buf[5], which gives 1, 2 and 3, 4.
    ASSERT_EQ(EFI_SUCCESS, gop->Blt(gop, buf, EfiBltBufferToVideo, 1, 0, 100, 50, 2, 2, 4 * sizeof buf[0]));
    UefiSimPanelPicture p = UefiSimPanelShot();
    EXPECT_EQ(1u, p.Pixels[50 * 800 + 100]);
    EXPECT_EQ(2u, p.Pixels[50 * 800 + 101]);
    EXPECT_EQ(3u, p.Pixels[51 * 800 + 100]);
    EXPECT_EQ(4u, p.Pixels[51 * 800 + 101]);
}

TEST_F(PanelOut, LedLines)
{
    boot();
    ASSERT_NE(nullptr, led);
    // The steps run in order on one driver, so a step's lines can depend on those before it: state
    // 5 sends the backlight line the first time and not the second.
    struct Step {
        UINT32 state;
        std::vector<std::string> lines;
    } steps[] = {
        {5, {"0 backlight", "0 0 nled"}},
        {5, {"0 0 nled"}},
        {9, {}},
        {0, {"1 3 nled", "1 0 nled", "1 2 nled"}},
        {3, {"0 3 nled", "0 0 nled", "0 2 nled"}},
        {1, {"0 3 nled"}},
        {2, {"0 2 nled"}},
        {4, {"0 3 nled"}},
    };
    for (auto &s : steps) {
        // Cleared for each step; state 9 must succeed and still leave the log empty.
        UefiSimUsbPanelClearLog();
        EXPECT_EQ(EFI_SUCCESS, led->SetState(led, s.state));
        EXPECT_EQ(s.lines, UefiSimUsbPanelLines()) << s.state;
    }
    UefiSimPanelPicture p = UefiSimPanelShot();
    EXPECT_TRUE(p.Backlight);
    EXPECT_EQ(0, p.Leds[3]);
}

TEST_F(PanelOut, AfterAStopNothingIsSentAgain)
{
    boot();
    EFI_HANDLE h[4];
    UINTN size = sizeof h;
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateHandle(ByProtocol, &kGop, nullptr, &size, h));
    // Disconnecting the handle that carries the graphics protocol runs the driver's Stop, after
    // which no handle may offer it.
    ASSERT_EQ(EFI_SUCCESS, gBS->DisconnectController(h[0], nullptr, nullptr));
    EXPECT_EQ(0u, handlesWith(kGop));
    connectAll();
    // The old pointer belonged to the stopped instance, so the protocol is located afresh before
    // use.
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&kGop, nullptr, (VOID **)&gop)) << "started again";
    UefiSimUsbPanelClearLog();
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL px = {0, 0, 0, 0};
    // The protocol is there again after the second start, but drawing and the LED call both report
    // EFI_NO_MEDIA and no line reaches the panel.
    EXPECT_EQ(EFI_NO_MEDIA, gop->Blt(gop, &px, EfiBltVideoFill, 0, 0, 0, 0, 1, 1, 0));
    gBS->LocateProtocol(&kLed, nullptr, (VOID **)&led);
    EXPECT_EQ(EFI_NO_MEDIA, led->SetState(led, 0));
    EXPECT_TRUE(UefiSimUsbPanelLines().empty());
}

} // namespace
