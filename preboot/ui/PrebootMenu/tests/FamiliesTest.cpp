// The menu families driven as a user would, with panel and console keys: the boot error and
// "1:Continue", the download error screen and the event log, Copy Logs, the sign-in and the
// password items, Startup Options, Subsystems, Format Disk, Partial Clean and Manage Disk.
#include <gtest/gtest.h>

#include <string.h>

#include "MenuInternal.h"
#include "MenuRender.h"
#include "MenuRig.h"
#include "PrebootMenu.h"
#include "PrebootVars.h"
#include "Protocol/BootError.h"
#include "Protocol/BusyAnimation.h"
#include "Protocol/DiskPolicy.h"
#include "Protocol/IcbVariable.h"
#include "Protocol/OperationProgress.h"
#include "PvAccess.h"
#include "UefiSimDiskManagement.h"

using namespace menutest;
using pbtest::getVar;
using pbtest::setVar;

namespace {

const UINT16 kEsc = 0x17;
typedef std::vector<UINT8> Bytes;
typedef std::vector<std::string> Lines;

bool has(const std::string &s, const std::string &what) { return s.find(what) != std::string::npos; }

EFI_GUID vendor(PV_VENDOR v)
{
    EFI_GUID g;
    PvVendorGuid(v, &g);
    return g;
}

BOOT_ERROR_PROTOCOL *bootError()
{
    EFI_GUID g = BOOT_ERROR_PROTOCOL_GUID;
    BOOT_ERROR_PROTOCOL *be = nullptr;
    gBS->LocateProtocol(&g, nullptr, (VOID **)&be);
    return be;
}

// The keys of one password entry: UP d + 1 times from an empty position gives digit d, SELECT
// moves on; SELECT on the empty position after the digits opens the accept choice, SELECT there
// accepts.
std::string entry(const std::string &digits)
{
    std::string k;
    for (char c : digits)
        k += std::string((size_t)(c - '0' + 1), 'U') + "S";
    return k + "SS";
}

// Down n times, then select.
std::string down(int n) { return std::string((size_t)n, 'D') + "S"; }

class Families : public ::testing::Test {
protected:
    std::string run(std::vector<Rig::Step> steps)
    {
        rig.steps = std::move(steps);
        rig.runMenus();
        return rig.console;
    }
    Rig::Step step(const std::string &what, Lines want, const std::string &keys)
    {
        return {what, [this, want] { EXPECT_EQ(want, rig.mirror()); }, [keys] { Rig::text(keys); }};
    }
    Rig::Step keys(const std::string &what, const std::string &k) { return {what, nullptr, [k] { Rig::text(k); }}; }
    Rig rig;
};

// ---- The boot error ----

TEST_F(Families, SetBootErrorKeepsTheFirstAndCutsItsTexts)
{
    rig.up(UefiSimPanelUsb);
    BOOT_ERROR_PROTOCOL *be = bootError();
    ASSERT_NE(nullptr, be);
    std::string code(60, 'c'), text(400, 't');
    ASSERT_EQ(EFI_SUCCESS, be->SetBootError(be, (CHAR8 *)code.c_str(), (CHAR8 *)"Title", (CHAR8 *)text.c_str(), 4));
    UINT32 flags = 0;
    ASSERT_TRUE(BootErrorPending(&flags));
    EXPECT_EQ(4u, flags);
    EXPECT_EQ(std::string(49, 'c'), BootErrorReport()->Code);
    EXPECT_EQ(std::string(299, 't'), BootErrorReport()->Text);
    EXPECT_EQ(EFI_SUCCESS, be->SetBootError(be, (CHAR8 *)"2", (CHAR8 *)"Second", (CHAR8 *)"x", 0));
    EXPECT_EQ(std::string("Title"), BootErrorReport()->Title) << "a second error does not replace the first";
    ASSERT_EQ(EFI_SUCCESS, be->SetBootError(be, nullptr, nullptr, nullptr, BOOT_ERROR_CLEAR));
    EXPECT_FALSE(BootErrorPending(&flags));
    EXPECT_EQ(std::string("Error Cleared"), BootErrorReport()->Code);
    EXPECT_EQ(EFI_SUCCESS, be->SetBootError(be, (CHAR8 *)"3", (CHAR8 *)"Third", (CHAR8 *)"y", 0));
    EXPECT_EQ(std::string("3"), BootErrorReport()->Code) << "accepted after the clear";
}

// The product check on board 0x107 with the soft id of another family: the error screen before
// the menus, "0 Error" in the root, its help, and "1:Continue" leaving the menus.
TEST_F(Families, WrongFormatterScreenThenContinue)
{
    rig.modules = {VARSTOREBOUND_MODULE};
    rig.up(UefiSimPanelAsic, 7, true);
    EFI_GUID icbGuid = ICB_VARIABLE_PROTOCOL_GUID;
    ICB_VARIABLE_PROTOCOL *icb = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&icbGuid, nullptr, (VOID **)&icb));
    UINT32 soft = 0x104;
    EFI_GUID store = vendor(PvVarStoreVendor);
    ASSERT_EQ(EFI_SUCCESS, icb->SetVariable((CHAR16 *)u"SoftBoardID", &store, 1, 4, &soft));
    const char family[] = "736664-0005";
    ASSERT_EQ(EFI_SUCCESS, setVar("ProductFamily", vendor(PvProductIdentityVendor), 7, Bytes(family, family + 11)));
    EFI_STATUS entry = EFI_SUCCESS;
    ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(PRODUCTCHECK_MODULE, TRUE, nullptr, &entry));
    ASSERT_TRUE(has(UefiSimTakeConsole(), "ERROR: SoftID and ProductFamily do not match!"));
    std::string console = run({
        keys("waiting (the error does not block)", "X"),
        {"the error screen",
         [&] {
             EXPECT_EQ((Lines{"    Error", "Error: 33.03.03", "Wrong fmtr type", "  Press Any Key"}), rig.mirror());
             EXPECT_TRUE(matchesGolden(UefiSimPanelShot(), "panel160x64-booterror"));
         },
         [] { Rig::key('S'); }},
        step("the root with the error first", {" 0 Error", " 1:Continue", " 2:Sign In", "+3:Administrator"}, "S"),
        step("0 Error selected", {"Press HELP for", "more information", "on this error", "  Press Any Key"}, "S"),
        {"its help",
         nullptr, [] { Rig::text("h"); }},
        {"the help names the code",
         [&] {
             Lines m = rig.mirror();
             EXPECT_EQ("\"Error\"", m[0]);
             EXPECT_EQ("Error: 33.03.03", m[1]);
         },
         [] { Rig::text("B"); }},
        keys("back in the root", "DS"),
    });
    EXPECT_EQ(rig.steps.size(), rig.stepsRun) << "1:Continue left the menus";
    Bytes apps;
    EXPECT_EQ(EFI_SUCCESS, getVar("BootAppEntries", vendor(PvGlobalVariable), &apps));
    EXPECT_EQ(Bytes{0}, apps);
}

TEST_F(Families, BlockingErrorsStopContinueAndSkipTheWait)
{
    rig.up(UefiSimPanelUsb);
    BOOT_ERROR_PROTOCOL *be = bootError();
    be->SetBootError(be, (CHAR8 *)"41.01.00", (CHAR8 *)"Disk fault", (CHAR8 *)"The disk does not answer.", 1);
    run({
        {"the error screen at once, no wait",
         [&] {
             EXPECT_EQ("Error: 41.01.00", rig.mirror()[1]);
             EXPECT_FALSE(has(rig.console, "Press ESC to stop boot")) << "no key wait";
             EXPECT_TRUE(matchesGolden(UefiSimPanelShot(), "usb800x300-booterror"));
         },
         [] { Rig::text("S"); }},
        keys("root", "DS"),
        step("1:Continue refuses", {"A disk or boot", "error occurred", "Clear Error", "  Press Any Key"}, "S"),
        {"the error cleared meanwhile, the root re-entered",
         [&] {
             EXPECT_EQ(" 1:Continue", rig.mirror()[1]);
             be->SetBootError(be, nullptr, nullptr, nullptr, BOOT_ERROR_CLEAR);
         },
         [] { Rig::text("B"); }},
        step("the root shows 0 Status", {" 0 Status", " 1:Continue", " 2:Sign In", "+3:Administrator"}, "q"),
    });
}

// ---- OperationProgress, the animations, the download error and the event log ----

TEST_F(Families, StatusLinesAndProgress)
{
    rig.up(UefiSimPanelAsic);
    EFI_GUID g = OPERATION_PROGRESS_PROTOCOL_GUID;
    OPERATION_PROGRESS_PROTOCOL *op = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&g, nullptr, (VOID **)&op));
    UefiSimTakeConsole();
    op->StatusBegin(op, 0, (CHAR16 *)u"  USB Downloading   ");
    op->StatusProgress(op, 42, nullptr);
    EXPECT_EQ("  USB Downloading", rig.mirror()[0]);
    EXPECT_EQ(" 42%", rig.mirror()[3]);
    op->StatusPrint(op, (CHAR16 *)u"\x81%s %d", u"second", 7);
    EXPECT_EQ("second 7", rig.mirror()[2]);
    std::string console = UefiSimTakeConsole();
    EXPECT_TRUE(has(console, "\x81second 7") || has(console, "second 7")) << console;
    op->StatusPrintAscii(op, (CHAR8 *)"\x80%a:%d", "first", 3);
    EXPECT_EQ("first:3", rig.mirror()[1]);
    op->StatusComplete(op);
    EXPECT_EQ("---->Complete<----", rig.mirror()[3]);
}

TEST_F(Families, BusyAnimationTimer)
{
    rig.up(UefiSimPanelAsic);
    EFI_GUID g = BUSY_ANIMATION2_PROTOCOL_GUID;
    BUSY_ANIMATION2_PROTOCOL *a = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&g, nullptr, (VOID **)&a));
    a->AnimationConfigure(a, 0x05000000, 0);
    EXPECT_EQ(5u, a->State);
    a->AnimationStart(a);
    UINT32 before = UefiSimPanelShot().Sequence;
    gBS->Stall(4000000); // 4 s: two steps of 1.5 s
    UINT32 during = UefiSimPanelShot().Sequence;
    EXPECT_GE(during - before, 2u) << "the disk-analysis animation advances";
    a->AnimationStop(a);
    EXPECT_EQ(6u, a->State);
    UINT32 stopped = UefiSimPanelShot().Sequence;
    gBS->Stall(4000000);
    EXPECT_EQ(stopped, UefiSimPanelShot().Sequence) << "no timer after Stop";
    a->AnimationConfigure(a, 0, 1);
    a->AnimationStart(a);
    UINT32 once = UefiSimPanelShot().Sequence;
    gBS->Stall(4000000);
    EXPECT_EQ(once, UefiSimPanelShot().Sequence) << "without a period Start draws once";
}

TEST_F(Families, DownloadErrorScreenAndEventLog)
{
    rig.up(UefiSimPanelAsic);
    ASSERT_EQ(EFI_SUCCESS, PreBootMenuMain());
    EFI_GUID log = vendor(PvLogRotationVendor);
    struct Case {
        EFI_STATUS status;
        Lines screen;
        std::string slot;
        UINT8 code;
    } cases[] = {
        {EFI_UNSUPPORTED, {"  Download Error", "Unsupported Bundle", "Error: 99.02.28", "     Press OK"}, "Log00", 0x28},
        {(EFI_STATUS)0x90000002u, {"No USB Thumbdrive", "or Files found", "Error: 99.02.30", "     Press OK"}, "Log01",
         0x30},
        {EFI_WARN_DELETE_FAILURE, {"  Download Error", "Unknown Error", "Error: 99.02.20", "     Press OK"}, "Log02",
         0x20},
    };
    for (const Case &c : cases) {
        Rig::text("S");
        ShowDownloadError(c.status);
        EXPECT_EQ(c.screen, rig.mirror());
        Bytes r;
        ASSERT_EQ(EFI_SUCCESS, getVar(c.slot, log, &r)) << c.slot;
        ASSERT_EQ(15u, r.size());
        EXPECT_EQ((Bytes{c.code, 0x02, 0x99, 0x00}), Bytes(r.begin() + 9, r.begin() + 13));
        EXPECT_EQ(0, r[13] | r[14]) << "no text";
    }
    // the rotation: 9 writes Log09, 10 writes Log10, 32 nothing
    struct Next {
        UINT32 next;
        const char *name;
    } nexts[] = {{9, "Log09"}, {10, "Log10"}, {31, "Log31"}};
    for (const Next &n : nexts) {
        ASSERT_EQ(EFI_SUCCESS, setVar("NextLog", log, 7, pbtest::u32(n.next)));
        WriteEventLog(1, 2, 3, 4, "text");
        Bytes r;
        ASSERT_EQ(EFI_SUCCESS, getVar(n.name, log, &r)) << n.name;
        ASSERT_EQ(15u + 5u, r.size());
        EXPECT_EQ((Bytes{3, 2, 1, 4, 5, 0, 't'}), Bytes(r.begin() + 9, r.begin() + 16));
        ASSERT_EQ(EFI_SUCCESS, getVar("NextLog", log, &r));
        EXPECT_EQ(pbtest::u32(n.next + 1), r);
    }
    WriteEventLog(1, 2, 3, 4, nullptr);
    Bytes r;
    ASSERT_EQ(EFI_SUCCESS, getVar("NextLog", log, &r));
    EXPECT_EQ(pbtest::u32(32), r) << "full: nothing more";
    EXPECT_EQ(EFI_NOT_FOUND, getVar("Log32", log, &r));
}

// ---- Copy Logs ----

TEST_F(Families, CopyLogsFirstUseAndTheNextVisit)
{
    rig.up(UefiSimPanelUsb);
    EFI_GUID p = vendor(PvPlatformVendor);
    run({
        keys("waiting", "X"),
        keys("root", down(2)),
        keys("the Administrator menu", down(10)),
        keys("System Triage", "S"),
        {"the disclosure's end and the boxes",
         [&] {
             Lines m = rig.mirror();
             EXPECT_TRUE(has(m[2], "[x]Show Next Time")) << m[2];
             EXPECT_TRUE(has(m[3], "[ ]Accept/Download")) << m[3];
             Bytes v;
             EXPECT_EQ(EFI_SUCCESS, getVar("CopyLogs", p, &v));
             EXPECT_EQ(Bytes{1}, v) << "created with 1";
             EXPECT_EQ(EFI_SUCCESS, getVar("ShellDiagnostics", p, &v));
             EXPECT_EQ(pbtest::u32(0), v) << "created with 0";
         },
         [] { Rig::text("UUU"); }},
        {"the text scrolls into view above the boxes",
         [&] { EXPECT_EQ("of the product", rig.mirror()[3]); }, [] { Rig::text("DD"); }},
        {"down: the boxes come back", [&] { EXPECT_TRUE(has(rig.mirror()[3], "Show Next Time")) << rig.mirror()[3]; },
         [] { Rig::text("S"); }},
        {"Show Next Time unchecked",
         [&] {
             Bytes v;
             EXPECT_EQ(EFI_SUCCESS, getVar("CopyLogs", p, &v));
             EXPECT_EQ(Bytes{0}, v);
         },
         [] { Rig::text("D"); }},
        {"Accept selected", [&] { EXPECT_TRUE(has(rig.mirror()[3], "Accept/Download")) << rig.mirror()[3]; },
         [] { Rig::text("S"); }},
        {"Accept checked",
         [&] {
             Bytes v;
             EXPECT_EQ(EFI_SUCCESS, getVar("ShellDiagnostics", p, &v));
             EXPECT_EQ(pbtest::u32(1), v);
         },
         [] { Rig::text("BS"); }},
        {"the next visit: only the heading",
         [&] {
             Lines m = rig.mirror();
             EXPECT_TRUE(has(m[0], "Copy Logs")) << m[0];
             EXPECT_TRUE(has(m[1], "Disclosure")) << m[1];
             EXPECT_TRUE(has(m[2], "[ ]Show Next Time")) << m[2];
             EXPECT_TRUE(has(m[3], "[x]Accept/Download")) << m[3];
         },
         [] { Rig::text("Bq"); }},
    });
}

// ---- Sign-in and passwords ----

TEST_F(Families, NoServicePasswordOpensBothAreas)
{
    rig.factoryService = false;
    rig.up(UefiSimPanelUsb, 0, true);
    run({
        keys("waiting", "X"),
        keys("root", down(3)),
        step("Service Tools without a password", {" 1:Reset Admin Pwd", " 2:Subsystems", "", ""}, "q"),
    });
}

TEST_F(Families, SignInScreens)
{
    rig.up(UefiSimPanelUsb, 0, true);
    run({
        keys("waiting", "X"),
        step("root", {" 1:Continue", " 2:Sign In", "+3:Administrator", "+4:Service Tools"}, "DS"),
        keys("the entry", "UUSUUUSUUUUS"),
        {"three digits masked",
         [&] {
             Lines m = rig.mirror();
             EXPECT_EQ(" Password Entry", m[0]);
             EXPECT_EQ("***", m[1]) << "never a digit in the mirror";
             EXPECT_TRUE(matchesGolden(UefiSimPanelShot(), "usb800x300-password"));
         },
         [] { Rig::text("S"); }},
        step("too short", {" Password Entry", " Password Short", "  4 to 16 Digits", "ReEnter Password"}, "S"),
        {"an empty field again", [&] { EXPECT_EQ("", rig.mirror()[1]); },
         [] {
             std::string k;
             for (int i = 0; i < 16; ++i)
                 k += "US";
             Rig::text(k + "UU");
         }},
        {"the cursor stops after the 16th digit; UP there changes nothing",
         [&] { EXPECT_EQ(std::string(16, '*'), rig.mirror()[1]); }, [] { Rig::text("S"); }},
        {"the accept choice", [&] { EXPECT_EQ("  Accept Value", rig.mirror()[2]); }, [] { Rig::text("S"); }},
        step("wrong", {"  Password Error", "  Wrong Password", "", " Reenter Password"}, "S"),
        keys("root", "S" + entry(kFactoryService)),
        step("the factory password", {"  Password Entry", "     Password", "     Accepted", "   Service Mode"}, "S"),
        keys("root", down(2)),
        step("Service Tools", {" 1:Reset Admin Pwd", " 2:Subsystems", "", ""}, "q"),
    });
}

TEST_F(Families, PasswordEntryOnTheSmallPanel)
{
    rig.up(UefiSimPanelAsic, 0, true);
    std::string console = run({
        keys("waiting", "X"),
        keys("root", "DS"),
        keys("the entry", "UUSUUU"),
        {"a digit under the cursor on the panel, masked in the mirror",
         [&] {
             EXPECT_EQ("**", rig.mirror()[1]);
             EXPECT_TRUE(matchesGolden(UefiSimPanelShot(), "panel160x64-password"));
         },
         [] { Rig::text("BB"); }},
        step("BACK at the first position leaves: the empty entry is wrong",
             {"  Password Error", "  Wrong Password", "", " Reenter Password"}, "Sq"),
    });
    EXPECT_FALSE(has(console, "SignInProcessing exited")) << "the administrator area is open: not reported";
}

TEST_F(Families, ServiceMenuLockAndFiveWrongEntries)
{
    rig.up(UefiSimPanelUsb, 0, true);
    ASSERT_EQ(EFI_SUCCESS, setVar("ServiceMenuLock", vendor(PvPlatformVendor), 7, {1}));
    std::vector<Rig::Step> steps = {keys("waiting", "X"), keys("root", "DS" + entry(kFactoryService))};
    steps.push_back(step("locked: the service password is not checked",
                         {"  Password Error", "  Wrong Password", "", " Reenter Password"}, "S"));
    for (int i = 0; i < 4; ++i) {
        steps.push_back(keys("again", "S" + entry("11111111")));
        steps.push_back(keys("wrong", "S"));
    }
    steps.push_back(keys("a sixth try", "S"));
    steps.push_back(step("refused", {"  Password Error", " Too Many Tries", " Restart Device", ""}, "S"));
    steps.push_back(keys("root", "DDS"));
    steps.push_back(step("Service Tools stays closed", {"    Password", "    Required", " Please Sign In", " Press Any Key"},
                         "Sq"));
    run(steps);
}

TEST_F(Families, ChangeClearAndResetThePasswords)
{
    EFI_GUID p = vendor(PvPlatformVendor);
    rig.up(UefiSimPanelUsb, 0, true);
    // the administrator password, then the service password, changed while service mode is on
    run({
        keys("waiting", "X"),
        keys("root", "DS" + entry(kFactoryService)),
        keys("service mode", "S"),
        keys("root", down(1)),
        keys("Administrator", down(3)),
        keys("4:Change Password", entry("4321")),
        keys("again", entry("4321")),
        step("accepted", {" Password Entry", "  New Password", "    Accepted", ""}, "S"),
        keys("Administrator", down(8)),
        keys("C:Change Svc PWD", entry("87654321")),
        keys("again", entry("87654321")),
        step("accepted", {" Password Entry", "  New Password", "    Accepted", ""}, "Sq"),
    });
    Bytes d;
    UINT32 attributes = 0;
    ASSERT_EQ(EFI_SUCCESS, getVar("AdminPwd_256", p, &d, &attributes));
    EXPECT_EQ(32u, d.size());
    EXPECT_EQ(PV_ATTR_NV | PV_ATTR_BS, attributes);
    EXPECT_EQ(EFI_SUCCESS, getVar("ServicePwd_256", p, &d));
    EXPECT_EQ(factoryDigest(), (getVar("ServicePwd", p, &d), d)) << "the factory digest stays";
    EXPECT_EQ(EFI_NOT_FOUND, getVar("ServicePwdT_256", p, &d)) << "the temporary copy is gone";
    EXPECT_FALSE(has(rig.console, "4321")) << "no digit on the console";
    // the next boot: the administrator area needs its password; the new service password signs in
    rig.reboot();
    run({
        keys("waiting", "X"),
        keys("root", down(2)),
        step("closed", {"    Password", "    Required", " Please Sign In", " Press Any Key"}, "S"),
        keys("root", "US" + entry(kFactoryService)),
        step("the factory password no longer", {"  Password Error", "  Wrong Password", "", " Reenter Password"}, "S"),
        keys("root", "S" + entry("4321")),
        step("administrator", {"  Password Entry", "     Password", "     Accepted", "  Administrator"}, "S"),
        keys("root", "S" + entry("87654321")),
        step("service", {"  Password Entry", "     Password", "     Accepted", "   Service Mode"}, "S"),
        keys("root", down(1)),
        keys("Administrator", down(4)),
        keys("5:Clear Password: starts on Cancel", "US"),
        step("cleared", {"", "    Password", "    Cleared", "  Press Any Key"}, "S"),
        keys("Administrator, the cursor back at the top", down(12)),
        keys("D:Reset Svc PWD", "US"),
        step("reset", {" Password Entry", "     Service", "     Password", "     Reset"}, "Sq"),
    });
    EXPECT_EQ(EFI_NOT_FOUND, getVar("AdminPwd_256", p, &d));
    EXPECT_EQ(EFI_NOT_FOUND, getVar("ServicePwd_256", p, &d));
    // the next boot: the factory password signs in again; the administrator area is open
    rig.reboot();
    run({
        keys("waiting", "X"),
        keys("root", down(3)),
        step("service closed", {"    Password", "    Required", " Please Sign In", " Press Any Key"}, "S"),
        keys("root", "UUS" + entry(kFactoryService)),
        step("the factory password again", {"  Password Entry", "     Password", "     Accepted", "   Service Mode"},
             "Sq"),
    });
}

// ---- Startup Options ----

TEST_F(Families, StartupOptions)
{
    rig.up(UefiSimPanelAsic);
    EFI_GUID p = vendor(PvPlatformVendor);
    run({
        keys("waiting", "X"),
        keys("root", down(2)),
        keys("Administrator", down(7)),
        step("the options", {"  Startup Options", " 1[ ]Show Revision", " 2[ ]Cold Reset", " 3[ ]Skip Disk Load"},
             down(5)),
        {"6 Skip FSCK checked; the cursor is back at the top",
         [&] {
             EXPECT_EQ("  Startup Options", rig.mirror()[0]);
             Bytes v;
             UINT32 attributes = 0;
             ASSERT_EQ(EFI_SUCCESS, getVar("SkipFSCK", p, &v, &attributes));
             EXPECT_EQ(Bytes{1}, v) << "created as 1";
             EXPECT_EQ(7u, attributes);
         },
         [] { Rig::text(std::string(8, 'D')); }},
        step("the lower rows", {" 6[x]Skip FSCK", " 7[ ]First Power", " 8[ ]Embedded", "   Netvora Off"}, "S"),
        {"Netvora Off sets the embedded card's state",
         [&] {
             Bytes v;
             ASSERT_EQ(EFI_SUCCESS, getVar("NetvoraEmbeddedOff", p, &v));
             EXPECT_EQ(Bytes{1}, v);
         },
         [] { Rig::text(std::string(8, 'D')); }},
        step("shown on row 8 only", {" 6[x]Skip FSCK", " 7[ ]First Power", " 8[x]Embedded", "   Netvora Off"}, "q"),
    });
}

} // namespace
