// The boot screens and the error screens as the panel shows them: golden pictures of each
// layout, the customer logo from the variable (good and damaged), the controls' places.
#include <string.h>

#include <string>
#include <vector>

#include "BootScreen.h"
#include "ErrorDialog.h"
#include "PanelPng.h"
#include "PrebootVars.h"
#include "ShellSettings.h"
#include "ShellWindow.h"
#include "shellRig.h"

namespace {

const std::u16string kQvDisp = u"Drivers\\Display\\QvDisp";

::testing::AssertionResult golden(const std::string &name)
{
    int w, h;
    std::vector<uint32_t> px;
    CeSimScreenPixels(&w, &h, &px);
    std::string why;
    if (panelview::matchesGolden(GOLDEN_DIR, name, uint32_t(w), uint32_t(h), px, &why))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << why;
}

// Handles this thread's messages until nothing is queued or waits for painting.
void pump()
{
    do {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    } while (!CeSimIdle());
}

// The shell window's painting without its threads: a dialog of template 102 and a painter.
struct Host {
    HWND hwnd = nullptr;
    BootPainter *painter = nullptr;
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));

    static BOOL proc(HWND h, UINT msg, WPARAM wp, LPARAM lp)
    {
        if (msg == WM_INITDIALOG)
            SetWindowLongW(h, DWL_USER, LONG(lp));
        auto *self = reinterpret_cast<Host *>(uintptr_t(GetWindowLongW(h, DWL_USER)));
        if (!self || !self->painter)
            return FALSE;
        switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            self->painter->Paint(dc, ps);
            EndPaint(h, &ps);
            return TRUE;
        }
        case WM_ERASEBKGND:
            self->painter->EraseBackground(reinterpret_cast<HDC>(uintptr_t(wp)));
            SetWindowLongW(h, DWL_MSGRESULT, 1);
            return TRUE;
        case WM_CTLCOLORSTATIC: return BOOL(uintptr_t(self->white));
        }
        return FALSE;
    }

    Host(int w, int h, const ShellCommandLine &cmd = ShellCommandLine())
    {
        CeSimSetScreen(w, h);
        WNDCLASSW wc;
        GetClassInfoW(nullptr, u"Dialog", &wc);
        wc.lpszClassName = u"QVShellWindowClass";
        RegisterClassW(&wc);
        hwnd = CreateDialogIndirectParamW(nullptr, ShellWindowTemplate(102), nullptr, proc, LPARAM(uintptr_t(this)));
        DetectDisplay(cmd);
        painter = MakeBootPainter(hwnd, false, 0);
    }
    void show(DWORD logoOption, const char16_t *status, bool animate = true)
    {
        painter->SetLogoOption(logoOption);
        painter->Layout();
        SetDlgItemTextW(hwnd, 1001, status);
        if (animate)
            painter->StartAnimation();
        const RECT &d = Display().desktop;
        SetWindowPos(hwnd, HWND_BOTTOM, 0, 0, d.right, d.bottom, SWP_SHOWWINDOW | SWP_NOACTIVATE);
        pump();
    }
    void stop()
    {
        painter->StopAnimation();
        painter->JoinAnimation();
        pump();
    }
    ~Host()
    {
        painter->Release();
        DestroyWindow(hwnd);
        DeleteObject(white);
        pump();
    }
};

class Screens : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ShellStatics();
        // A frame lasts 200 ms of the platform: 20 s here, so that the pictures hold frame 0.
        CeSimSetClockRate(0.01);
    }
    void SetUp() override
    {
        rig::resetShell();
        cetest::shell("'" + std::string(CETOOL) + "' --root '" + cetest::runFolder() +
                      "' reg delete 'Drivers\\Display\\QvDisp' >/dev/null 2>&1");
        rig::deleteNv(u"CustomLogoLarge", PvVarStoreVendor);
        rig::deleteNv(u"OEMCust", PvPlatformVendor);
    }
};

TEST_F(Screens, StandardRunningAndStopped)
{
    Host host(800, 600);
    host.show(0, u"3 / 7");
    EXPECT_TRUE(host.painter->Animating());
    EXPECT_TRUE(golden("standard-800x600-running"));
    RECT r;
    GetWindowRect(GetDlgItem(host.hwnd, 1001), &r);
    // T = (600 - 200) / 3 = 133: the status line from 600 - 133 + 6, 25 high, the full width.
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 473);
    EXPECT_EQ(r.right, 800);
    EXPECT_EQ(r.bottom, 498);
    GetWindowRect(GetDlgItem(host.hwnd, 1002), &r);
    EXPECT_EQ(r.right - r.left, 0);
    host.stop();
    EXPECT_TRUE(golden("standard-800x600-stopped"));
}

TEST_F(Screens, PanelLogoOptionUntilGroupFour)
{
    Host host(480, 272);
    host.show(1, u"3 / 7");
    EXPECT_TRUE(golden("panel-480x272-logo-option"));
    host.painter->ClearLogoOption();
    SetDlgItemTextW(host.hwnd, 1001, u"4 / 7");
    pump();
    EXPECT_TRUE(golden("panel-480x272-after-group-4"));
    host.stop();
}

TEST_F(Screens, TwoLineDisplayByTypeInAnyCase)
{
    rig::setString(kQvDisp, u"Type", u"fELDOtLVI");
    Host host(800, 600);
    EXPECT_EQ(Display().kind, 2);
    EXPECT_EQ(Display().size.right, 160);
    EXPECT_EQ(Display().desktop.right, 800);
    host.show(0, u"3 / 7");
    EXPECT_TRUE(golden("small-160x64-on-800x600"));
    host.stop();
}

TEST_F(Screens, SizeFromTheCommandLine)
{
    ShellCommandLine cmd;
    cmd.Parse(u"-res 160x64", nullptr);
    rig::Mark mark;
    Host host(800, 600, cmd);
    EXPECT_EQ(Display().kind, 2);
    EXPECT_EQ(Display().desktop.right, 800); // the real screen stays the desktop
    EXPECT_NE(mark.debug().find("QvShell Size Override! ERROR on hardware!\n"), std::string::npos);
    EXPECT_NE(mark.debug().find("QvShell: DesktopSize is 2, Size=160x64\n"), std::string::npos);
}

// A Windows bitmap file of 24 bits: a blue frame around an orange field.
std::string logoFile(int w, int h)
{
    int stride = (w * 24 + 31) / 32 * 4;
    std::string f(54 + size_t(stride) * size_t(h), '\0');
    auto put = [&](size_t at, uint32_t v, int n) { memcpy(&f[at], &v, size_t(n)); };
    f[0] = 'B';
    f[1] = 'M';
    put(2, uint32_t(f.size()), 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, uint32_t(w), 4);
    put(22, uint32_t(h), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool edge = x < 6 || y < 6 || x >= w - 6 || y >= h - 6;
            size_t at = 54 + size_t(y) * size_t(stride) + size_t(x) * 3;
            f[at] = char(edge ? 150 : 0);
            f[at + 1] = char(edge ? 84 : 140);
            f[at + 2] = char(edge ? 0 : 255);
        }
    return f;
}

void setLogoWithCetool(const std::string &bytes)
{
    std::string path = cetest::runFolder() + "/logo.bmp";
    cetest::writeFile(path, bytes);
    ASSERT_EQ(cetest::shell("'" + std::string(CETOOL) + "' --root '" + cetest::runFolder() +
                            "' nv set CustomLogoLarge VarStoreVendor file '" + path + "'"),
              0);
}

TEST_F(Screens, CustomerLogoOf149Pixels)
{
    setLogoWithCetool(logoFile(149, 64));
    rig::Mark mark;
    Host host(800, 600);
    host.show(0, u"", false);
    EXPECT_NE(mark.debug().find("QvShell:: Logo bitmap details: Width: 149, Height: 64, Planes: 1, Bitcount: 24\r\n"),
              std::string::npos);
    EXPECT_TRUE(golden("standard-800x600-logo-149"));
}

TEST_F(Screens, DamagedLogosGiveTheBuiltInOne)
{
    std::string good = logoFile(149, 64);
    struct Damage {
        const char *what;
        size_t at;
        uint32_t value;
        int bytes;
    } damages[] = {
        {"pixel offset past the end", 10, 0xFFFFFF00u, 4},
        {"header size past the end", 14, 0x7FFFFFFFu, 4},
        {"bit count 7", 28, 7, 2},
        {"wider than the screen", 18, 4000, 4},
        {"width negative", 18, 0xFFFFFF00u, 4},
        {"colours past the end", 46, 200000, 4},
    };
    for (const Damage &d : damages) {
        std::string bad = good;
        memcpy(&bad[d.at], &d.value, size_t(d.bytes));
        setLogoWithCetool(bad);
        rig::Mark mark;
        Host host(800, 600);
        host.show(0, u"", false);
        EXPECT_NE(mark.debug().find("CustomLogoLarge does not hold a usable bitmap"), std::string::npos) << d.what;
        EXPECT_TRUE(golden("standard-800x600-built-in-logo")) << d.what;
    }
    // Rows cut short: what the variable holds is copied, no more.
    setLogoWithCetool(good.substr(0, good.size() - 448 * 20));
    Host host(800, 600);
    host.show(0, u"", false);
    EXPECT_TRUE(golden("standard-800x600-logo-149-cut"));
}

// An error screen on its own thread; the test reads it, then ends its loop.
struct Screen {
    ErrorDialog *dialog;
    HANDLE thread;
    static DWORD run(LPVOID p)
    {
        static_cast<ErrorDialog *>(p)->DoModal();
        return 0;
    }
    Screen(LONG kind, DWORD crash, DWORD error) : dialog(MakeErrorDialog(kind, crash, error))
    {
        thread = CreateThread(nullptr, 0, run, dialog, 0, nullptr);
        EXPECT_TRUE(cetest::eventually([&] {
            return dialog->Handle() && IsWindowVisible(dialog->Handle()) &&
                   GetWindowTextLengthW(GetDlgItem(dialog->Handle(), 1005)) > 0;
        }));
        EXPECT_TRUE(cetest::eventually([&] { return CeSimWindowIdle(dialog->Handle()); }));
    }
    RECT rect(int id) const
    {
        RECT r{};
        GetWindowRect(GetDlgItem(dialog->Handle(), id), &r);
        return r;
    }
    std::u16string text(int id) const
    {
        WCHAR buf[128] = {0};
        GetWindowTextW(GetDlgItem(dialog->Handle(), id), buf, 128);
        return buf;
    }
    ~Screen()
    {
        PostMessageW(dialog->Handle(), WM_QUIT, 0, 0);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        delete dialog;
    }
};

void expectRect(const RECT &r, LONG x, LONG y, LONG w, LONG h, const char *what)
{
    EXPECT_EQ(r.left, x) << what;
    EXPECT_EQ(r.top, y) << what;
    EXPECT_EQ(r.right - r.left, w) << what;
    EXPECT_EQ(r.bottom - r.top, h) << what;
}

TEST_F(Screens, LargeErrorScreen800x600)
{
    Host host(800, 600);
    host.show(0, u"3 / 7", false);
    Screen s(1, 0, 0x00330303);
    EXPECT_EQ(s.text(1005), u"33.03.03 DEVICE ERROR");
    EXPECT_EQ(s.text(1004), u"Error");
    EXPECT_EQ(s.text(1006), u"To continue turn off and then on.");
    expectRect(s.rect(1004), 6, 6, 94, 54, "1004");
    expectRect(s.rect(1005), 6, 80, 419, 25, "1005");
    expectRect(s.rect(1006), 6, 115, 494, 25, "1006");
    expectRect(s.rect(1003), 550, 85, 240, 460, "1003");
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(s.dialog->Handle(), IDOK)));
    EXPECT_EQ(s.text(IDOK), u"Restart");
    EXPECT_TRUE(GetWindowLongW(GetDlgItem(s.dialog->Handle(), 1003), GWL_STYLE) & ES_READONLY);
    EXPECT_TRUE(GetWindowLongW(s.dialog->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_FALSE(GetWindowLongW(GetDlgItem(s.dialog->Handle(), 1005), GWL_STYLE) & SS_CENTER);
    EXPECT_TRUE(golden("error-800x600-330303"));
}

TEST_F(Screens, LargeErrorScreen480x272)
{
    Host host(480, 272);
    host.show(0, u"", false);
    Screen s(1, 3, 0xC0000005);
    EXPECT_EQ(s.text(1005), u"00.00.03 DEVICE ERROR (0xC0000005)");
    expectRect(s.rect(1004), 6, 6, 94, 21, "1004"); // c = 27
    expectRect(s.rect(1005), 6, 47, 419, 25, "1005");
    expectRect(s.rect(1003), 230, 52, 240, 165, "1003");
    EXPECT_TRUE(golden("error-480x272-c0000005"));
}

TEST_F(Screens, SmallErrorScreen)
{
    rig::setString(kQvDisp, u"Type", u"FeldoTlvi");
    Host host(160, 64);
    host.show(0, u"", false);
    Screen s(2, 0x00050607, 0x102);
    EXPECT_EQ(s.text(1004), u"05.06.07 Error (102)");
    EXPECT_EQ(s.text(1005), u"Turn power off then on.");
    expectRect(s.rect(1004), 6, 6, 154, 25, "1004");
    expectRect(s.rect(1005), 6, 37, 154, 25, "1005");
    EXPECT_TRUE(golden("error-160x64-small-102"));
}

TEST(ErrorCodes, TheCodeLine)
{
    struct Case {
        LONG kind;
        DWORD crash, error;
        const char16_t *text;
    } cases[] = {
        {1, 0, 0x00330303, u"33.03.03 DEVICE ERROR"},
        {1, 3, 0xC0000005, u"00.00.03 DEVICE ERROR (0xC0000005)"},
        {1, 0x00050607, 0x01330303, u"05.06.07 DEVICE ERROR (0x01330303)"},
        {1, 0x00050607, 0x00003303, u"05.06.07 DEVICE ERROR (0x00003303)"},
        {2, 0x00050607, 0x102, u"05.06.07 Error (102)"},
        {2, 0, 0x00330303, u"33.03.03 Error"},
    };
    for (const Case &c : cases) {
        ErrorDialog *d = MakeErrorDialog(c.kind, c.crash, c.error);
        EXPECT_EQ(d->CodeText(), c.text);
        delete d;
    }
}

} // namespace
