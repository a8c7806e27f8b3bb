// The preboot menus on the four displays: golden pictures of the logo and the root menu, the
// key-or-timer wait, walks through the tree with panel and console keys, the access screens,
// Ctrl-F, the help viewer and the engine's registration rules.
#include <gtest/gtest.h>

#include "MenuInternal.h"
#include "MenuRender.h"
#include "MenuRig.h"
#include "PrebootMenu.h"
#include "PrebootVars.h"
#include "PvAccess.h"
#include "UefiSimShell.h"

using namespace menutest;

namespace {

const UINT16 kEsc = 0x17;
const UINT64 kSecond = 10000000;

bool has(const std::string &s, const std::string &what) { return s.find(what) != std::string::npos; }

const std::vector<std::string> kRoot = {" 1:Continue", " 2:Sign In", "+3:Administrator", "+4:Service Tools"};

struct Display {
    const char *name;
    UefiSimPanelKind kind;
    UINT32 straps, width, height;
};

class Menus : public ::testing::Test {
protected:
    Rig rig;
};

TEST_F(Menus, LogoAndRootMenuPixelForPixel)
{
    const Display displays[] = {
        {"panel160x64", UefiSimPanelAsic, 0, 160, 64},
        {"usb800x300", UefiSimPanelUsb, 0, 800, 300},
        {"usb800x600", UefiSimPanelUsb, 5, 800, 600},
        {"touch480x272", UefiSimPanelTouchDisplay, 0, 480, 272},
    };
    for (const Display &d : displays) {
        SCOPED_TRACE(d.name);
        rig.up(d.kind, d.straps, true);
        EXPECT_EQ((UINT16)(0x100 | d.straps), QueryBoardId());
        rig.steps = {
            {"the logo while waiting",
             [&] {
                 UefiSimPanelPicture p = UefiSimPanelShot();
                 EXPECT_EQ(d.width, p.Width);
                 EXPECT_EQ(d.height, p.Height);
                 EXPECT_TRUE(matchesGolden(p, std::string(d.name) + "-logo"));
             },
             [] { Rig::consoleKey(kEsc, 0); }},
            {"the root menu",
             [&] {
                 EXPECT_TRUE(matchesGolden(UefiSimPanelShot(), std::string(d.name) + "-root"));
                 EXPECT_EQ(kRoot, rig.mirror());
             },
             [] { Rig::text("q"); }},
        };
        rig.runMenus();
        EXPECT_TRUE(has(rig.console, "Press ESC to stop boot and enter PreBoot menus.")) << rig.console;
        EXPECT_TRUE(has(rig.console, "Press Ctrl-F to break into EFI Shell")) << "the first menu screen";
        auto line = [](std::string s) { return s + std::string(19 - s.size(), ' ') + "\n"; };
        EXPECT_TRUE(has(rig.console, line(" 1:Continue") + line(" 2:Sign In      ") + line("+3:Administrator")))
            << rig.console;
        rig.down();
    }
}

// What ends the wait: C, X, Esc and a touch in the centre; S is counted and the timer ends it.
TEST_F(Menus, TheKeyOrTimerWait)
{
    struct Case {
        const char *what;
        UefiSimPanelKind kind;
        std::function<void()> input;
        bool enters;
    } cases[] = {
        {"C on the console", UefiSimPanelAsic, [] { Rig::text("C"); }, true},
        {"X on the panel", UefiSimPanelUsb, [] { Rig::key('X'); }, true},
        {"Esc", UefiSimPanelUsb, [] { Rig::consoleKey(kEsc, 0); }, true},
        {"a touch in the centre", UefiSimPanelTouchDisplay, [] { UefiSimPanelTouch(240, 136, true); }, true},
        {"a touch off the centre", UefiSimPanelTouchDisplay, [] { UefiSimPanelTouch(20, 20, true); }, false},
        {"S", UefiSimPanelAsic, [] { Rig::text("S"); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rig.up(c.kind);
        rig.steps = {{"waiting", nullptr, c.input}};
        if (c.enters)
            rig.steps.push_back({"in the menus", [&] { EXPECT_EQ(kRoot, rig.mirror()); },
                                 [] {
                                     UefiSimPanelTouch(240, 136, false);
                                     Rig::text("q");
                                 }});
        UINT64 took = rig.runMenus();
        if (!c.enters) {
            EXPECT_GE(took, 4 * kSecond);
            EXPECT_LT(took, 4 * kSecond + kSecond / 5);
            EXPECT_FALSE(has(rig.console, "Sign In")) << rig.console;
        }
        rig.down();
    }
}

TEST_F(Menus, TheTimeoutVariable)
{
    struct Case {
        const char *what;
        int seconds; // -1: missing
        UINT64 least, most;
    } cases[] = {
        {"missing", -1, 4 * kSecond, 4 * kSecond + kSecond / 10},
        {"0", 0, 0, kSecond / 10},
        {"2", 2, 2 * kSecond, 2 * kSecond + kSecond / 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rig.up(UefiSimPanelUsb);
        if (c.seconds >= 0) {
            EFI_GUID g;
            PvVendorGuid(PvGlobalVariable, &g);
            std::vector<UINT8> v = {(UINT8)c.seconds, 0};
            ASSERT_EQ(EFI_SUCCESS, pbtest::setVar("Timeout", g, 7, v));
        }
        UINT64 took = rig.runMenus();
        EXPECT_GE(took, c.least);
        EXPECT_LE(took, c.most);
        EXPECT_TRUE(has(rig.console, "Continue\n"));
        rig.down();
    }
}

TEST_F(Menus, PanelLedThreeWhileWaiting)
{
    rig.up(UefiSimPanelAsic);
    auto lastLed = [] {
        UINT16 led = 0;
        for (UINT16 w : UefiSimAsicPanelWords())
            if ((w & 0xFF00) == 0x9000)
                led = w;
        return led;
    };
    rig.steps = {
        {"waiting", [&] { EXPECT_EQ(0x9078, lastLed()) << "state 3"; }, [] { Rig::text("X"); }},
        {"in the menus", [&] { EXPECT_EQ(0x9008, lastLed()) << "state 0"; }, [] { Rig::text("q"); }},
    };
    rig.runMenus();
}

// Down twice and Select with the panel's keys enter the Administrator menu, Select its download
// menu; MENU from there lands in the root with the first item selected.
TEST_F(Menus, MenuFromTheThirdLevelLandsInTheRoot)
{
    rig.up(UefiSimPanelUsb);
    rig.steps = {
        {"waiting", nullptr, [] { Rig::consoleKey(kEsc, 0); }},
        {"root", nullptr, [] { Rig::key('D'); }},
        {"root, 2 selected", nullptr, [] { Rig::key('D'); }},
        {"root, 3 selected", [&] { EXPECT_EQ(kRoot, rig.mirror()); }, [] { Rig::key('S'); }},
        {"the Administrator menu",
         [&] {
             EXPECT_EQ(
                 (std::vector<std::string>{"+1:Download", " 2:Format Disk", " 3:Partial Clean", " 4:Change Password"}),
                 rig.mirror());
         },
         [] { Rig::key('S'); }},
        {"the download menu",
         [&] {
             EXPECT_EQ((std::vector<std::string>{" 1:Network", " 2:USB Device", " 3:USB Thumbdrive", ""}),
                       rig.mirror());
         },
         [] { Rig::key('M'); }},
        // 1:Continue with no error pending leaves the menus: the boot goes on
        {"the root again", [&] { EXPECT_EQ(kRoot, rig.mirror()); }, [] { Rig::key('S'); }},
    };
    rig.runMenus();
    EXPECT_TRUE(has(rig.console, "ProcessMenuNode:(BACK) MenuState.MenuId = 0"));
}

// A selected line is inverted on the panel and marked in the mirror.
TEST_F(Menus, TheSelectionMovesAndScrolls)
{
    rig.up(UefiSimPanelAsic, 0, false); // development mode: "5:Developer Tools" is there
    std::vector<UINT32> first;
    rig.steps = {
        {"waiting", nullptr, [] { Rig::text("X"); }},
        {"root", [&] { first = UefiSimPanelShot().Pixels; }, [] { Rig::text("DDDD"); }},
        {"5 selected, the window moved",
         [&] {
             EXPECT_EQ(
                 (std::vector<std::string>{" 2:Sign In", "+3:Administrator", "+4:Service Tools", "+5:Developer Tools"}),
                 rig.mirror());
             EXPECT_NE(first, UefiSimPanelShot().Pixels);
         },
         [] { Rig::text("D"); }},
        {"Down at the last item stays", [&] { EXPECT_EQ(" 2:Sign In", rig.mirror()[0]); }, [] { Rig::text("UUUUU"); }},
        {"Up to the first item", [&] { EXPECT_EQ(kRoot, rig.mirror()); }, [] { Rig::text("q"); }},
    };
    rig.runMenus();
}

TEST_F(Menus, PasswordRequiredForServiceTools)
{
    rig.up(UefiSimPanelUsb);
    rig.steps = {
        {"waiting", nullptr, [] { Rig::consoleKey(kEsc, 0); }},
        {"root", nullptr, [] { Rig::text("DDD"); }},
        {"4 selected", nullptr, [] { Rig::text("S"); }},
        {"the password screen",
         [&] {
             EXPECT_EQ((std::vector<std::string>{"    Password", "    Required", " Please Sign In", " Press Any Key"}),
                       rig.mirror());
         },
         [] { Rig::text("S"); }},
        {"back in the root", [&] { EXPECT_EQ(kRoot, rig.mirror()); }, [] { Rig::text("q"); }},
    };
    rig.runMenus();
}

TEST_F(Menus, AccessDeniedDuringRemoteAdministration)
{
    rig.up(UefiSimPanelUsb);
    MenuAccess()->RemoteAdminActive = TRUE;
    rig.steps = {
        {"waiting", nullptr, [] { Rig::consoleKey(kEsc, 0); }},
        {"root", nullptr, [] { Rig::text("DDS"); }},
        {"the Administrator menu", nullptr, [] { Rig::text("DDD"); }},
        {"4:Change Password selected", [&] { EXPECT_EQ(" 4:Change Password", rig.mirror()[3]); },
         [] { Rig::text("S"); }},
        {"the access-denied screen",
         [&] {
             EXPECT_EQ(
                 (std::vector<std::string>{" Access Denied", "Disabled during", "remote admin.", " Press Any Key"}),
                 rig.mirror());
         },
         [] { Rig::text("S"); }},
        {"back", nullptr, [] { Rig::text("q"); }},
    };
    rig.runMenus();
    EXPECT_TRUE(has(rig.console, "   QV Remote Admin"));
    EXPECT_FALSE(has(rig.console, "Press Ctrl-F")) << "not offered to the remote user";
}

// Ctrl-F starts the EFI shell of the firmware volume; in production only with service mode.
TEST_F(Menus, ControlF)
{
    struct Case {
        const char *what;
        bool production, service, runs;
    } cases[] = {
        {"development", false, false, true},
        {"production, not signed in", true, false, false},
        {"production, service mode", true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rig.up(UefiSimPanelUsb, 0, c.production);
        UefiSimShellStart();
        MenuAccess()->ServiceSignedIn = c.service;
        rig.steps = {
            {"waiting", nullptr, [] { Rig::consoleKey(kEsc, 0); }},
            {"root", nullptr,
             [&] {
                 Rig::consoleKey(0, 6);
                 if (c.runs)
                     Rig::text("echo from the shell\rexit\r");
             }},
        };
        if (!c.runs)
            rig.steps.push_back(
                {"the password screen", [&] { EXPECT_EQ("    Required", rig.mirror()[1]); }, [] { Rig::text("S"); }});
        rig.steps.push_back({"the root again", [&] { EXPECT_EQ(kRoot, rig.mirror()); }, [] { Rig::text("q"); }});
        rig.runMenus();
        EXPECT_EQ(c.runs, has(rig.console, "GOT A CONTROL F #1")) << rig.console;
        EXPECT_EQ(c.runs, has(rig.console, "Shell> echo from the shell\nfrom the shell")) << rig.console;
        EXPECT_EQ(c.runs, has(rig.console, "   EFI SHELL")) << rig.console;
        rig.down();
    }
}

TEST_F(Menus, HelpViewerWrapsAndScrolls)
{
    rig.up(UefiSimPanelAsic);
    rig.steps = {
        {"waiting", nullptr, [] { Rig::text("X"); }},
        {"root", nullptr, [] { Rig::text("Dh"); }},
        {"the help of 2:Sign In",
         [&] {
             EXPECT_EQ((std::vector<std::string>{"Select \"Sign In\"", "to enter a", "password to enter",
                                                 "the Administrator"}),
                       rig.mirror());
         },
         [] { Rig::text("DDDD"); }},
        {"scrolled to its end",
         [&] {
             EXPECT_EQ(
                 (std::vector<std::string>{"password to enter", "the Administrator", "or Service Tools", "menus."}),
                 rig.mirror());
         },
         [] { Rig::text("b"); }},
        {"back in the root", [&] { EXPECT_EQ(" 2:Sign In", rig.mirror()[1]); }, [] { Rig::text("q"); }},
    };
    rig.runMenus();
}

TEST_F(Menus, AShortHelpGetsItsHeading)
{
    rig.up(UefiSimPanelAsic);
    rig.steps = {
        {"waiting", nullptr, [] { Rig::text("X"); }},
        {"root", nullptr, [] { Rig::text("DDS"); }},
        {"Administrator", nullptr, [] { Rig::text("DDDDDDDDDDDDDDDDDDDDh"); }}, // to E:CP Diagnostics
        {"its help",
         [&] {
             EXPECT_EQ((std::vector<std::string>{"      Help", "Not Supported on", "this product.", ""}), rig.mirror());
         },
         [] { Rig::text("bq"); }},
    };
    rig.runMenus();
}

TEST(MenuEngine, RegistrationRules)
{
    UefiSimStart();
    PbLibInit(UefiSimCoreImage(), UefiSimSystemTable());
    PrebootMenuReset();
    InitMenuEntries();
    UefiSimTakeConsole();
    // menu 13 holds its three download items: 28 more fit, the 32nd is refused and left out
    for (int i = 0; i < 28; ++i)
        ASSERT_NE(nullptr, RegisterNewMenuItem(13, MENU_MARK_ACTION, SUB_EXE_NODE, 0)) << i;
    EXPECT_EQ(nullptr, RegisterNewMenuItem(13, MENU_MARK_ACTION, SUB_EXE_NODE, 0));
    EXPECT_TRUE(has(UefiSimTakeConsole(), "Error: RegisterNewMenuItem: SUB_EXE_NODE SubMenuNodes[13] is FULL"));
    EXPECT_NE(nullptr, MenuById(13)->Children[31]);

    EXPECT_EQ(nullptr, RegisterNewMenuItem(25, 26, MENU_SUBMENU, 0));
    EXPECT_TRUE(has(UefiSimTakeConsole(), "Error: RegisterNewMenuItem: SubMenuNodes[25] is NULL"));
    EXPECT_EQ(nullptr, RegisterNewMenuItem(0, 0, 7, 0));
    EXPECT_TRUE(has(UefiSimTakeConsole(), "Error: RegisterNewMenuItem: Unknown Type 7"));
    MENU_NODE *again = RegisterNewMenuItem(0, 1, MENU_SUBMENU, 0);
    EXPECT_NE(nullptr, again) << "appended all the same";
    EXPECT_NE(again, MenuById(1)) << "the old table entry stays";
    EXPECT_TRUE(has(UefiSimTakeConsole(), "SubMenuNodes[1] is not NULL (Should be)"));

    // texts are cut at 28 and 560 characters
    MENU_NODE *n = RegisterNewMenuItem(0, MENU_MARK_HEADING, SUB_EXE_NODE, 0);
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(1, n->FirstLineNotSelectable);
    EXPECT_EQ(0u, SetNodeStrings(n, 0, std::string(30, 'm').c_str(), std::string(600, 'h').c_str()));
    EXPECT_EQ(28u, strlen(n->Strings->MenuText));
    EXPECT_EQ(560u, strlen(n->Strings->HelpText));
    std::string out = UefiSimTakeConsole();
    EXPECT_TRUE(has(out, "Warning: Menu string Truncated on Node = " + std::to_string(n->Id)));
    EXPECT_TRUE(has(out, "Warning: Help string Truncated on Node = " + std::to_string(n->Id)));
    EXPECT_EQ(1u, SetNodeStrings(nullptr, 0, "x", "y"));

    // the action ids follow registration order from 100
    EXPECT_EQ(100u, MenuById(0)->Children[1]->Id);
    EXPECT_EQ(101u, MenuById(0)->Children[2]->Id);
    PrebootMenuReset();
    UefiSimStop();
}

// A wrong build of the tree ends the menu run with its message, instead of an endless loop.
TEST(MenuEngine, StopsEndTheRun)
{
    struct Case {
        const char *what;
        std::function<void()> fault;
        const char *message;
    } cases[] = {
        {"no node", [] { RegisterExeToNode(nullptr, nullptr, MEC_INIT, nullptr); },
         "ERROR::RegisterExeToNode: NULL NodePtr pointer(Stopped)."},
        {"no function", [] { RegisterExeToNode(MenuById(0), nullptr, MEC_INIT, nullptr); },
         "ERROR::RegisterExeToNode: NodePtr->pFunct = NULL(Stopped)."},
        {"no menu", [] { RunLateInit(30); }, "RunLateInit:NULL:1"},
        {"no menu to go back to", [] { RunBackLate(29); }, "RunBackLate:NULL:1"},
    };
    for (const Case &c : cases) {
        UefiSimStart();
        PbLibInit(UefiSimCoreImage(), UefiSimSystemTable());
        PrebootMenuReset();
        InitMenuEntries();
        UefiSimTakeConsole();
        EXPECT_FALSE(MenuStopped());
        c.fault();
        EXPECT_TRUE(MenuStopped()) << c.what;
        EXPECT_TRUE(has(UefiSimTakeConsole(), c.message)) << c.what;
        PrebootMenuReset();
        UefiSimStop();
    }
}

// A list whose start index lies past its entries draws and leaves without dividing by zero or
// reading past the list.
TEST_F(Menus, ListScreenBounds)
{
    rig.up(UefiSimPanelAsic);
    ASSERT_EQ(EFI_SUCCESS, PreBootMenuMain());
    const char texts[] =
        "first entry          second entry         third entry          fourth entry         "
        "fifth entry          ";
    MENU_NODE *nodes[6] = {};
    MakeListNodes(texts, 5, nodes);
    LIST_STATE st = {4, 0, FALSE};
    Rig::text("Db");
    EXPECT_EQ(EFI_SUCCESS, ListScreen(nodes, &st, 5));
    EXPECT_EQ("fifth entry", rig.mirror()[3]) << "Down scrolled the last entry into view";
    for (UINT32 start : {5u, 9u}) {
        st = {start, 0, FALSE};
        Rig::text("DUSHSb");
        EXPECT_EQ(EFI_SUCCESS, ListScreen(nodes, &st, 5)) << start;
        EXPECT_EQ("first entry", rig.mirror()[0]) << start;
    }
}

} // namespace
