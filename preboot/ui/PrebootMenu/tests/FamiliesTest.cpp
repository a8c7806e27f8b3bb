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
#include "Protocol/PasswordStore.h"
#include "PvAccess.h"
#include "UefiSimAta.h"
#include "UefiSimDiskManagement.h"

using namespace menutest;
using pbtest::getVar;
using pbtest::setVar;

namespace {

const UINT16 kEsc = 0x17;
typedef std::vector<UINT8> Bytes;
typedef std::vector<std::string> Lines;

bool has(const std::string &s, const std::string &what) { return s.find(what) != std::string::npos; }

// PvVendorGuid fills a GUID through a pointer; returning it by value lets a test use it inline or
// keep it in a local whose address UEFI calls can take.
EFI_GUID vendor(PV_VENDOR v)
{
    EFI_GUID g;
    PvVendorGuid(v, &g);
    return g;
}

// Call it after rig.up, since it needs gBS and the installed protocol. The result is null when the
// protocol is not found; the first test asserts on that, and the later ones use the pointer
// directly.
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
    // The empty position comes before 0, so even a 0 takes one UP. "21" becomes UUUS for the 2,
    // UUS for the 1, then the closing SS. Only the characters 0 to 9 fit: one well below '0' would
    // make the count negative and, after the cast, huge.
    for (char c : digits)
        k += std::string((size_t)(c - '0' + 1), 'U') + "S";
    return k + "SS";
}

// Down n times, then select.
std::string down(int n) { return std::string((size_t)n, 'D') + "S"; }

// Base for the scripted tests. A test brings up the simulated firmware with rig.up, prepares
// variables, protocols and disks, then hands run() a list of steps. A step has a name, an optional
// check of the current screen and an action that sends keys. The check runs before the keys, so
// the keys of one step produce the screen the next one checks. Variables and disk images are
// examined after run() returns.
class Families : public ::testing::Test {
protected:
    // Replaces any earlier script, so one test can call it again after rig.reboot. It returns a
    // copy of the console text; the same text stays readable in rig.console.
    std::string run(std::vector<Rig::Step> steps)
    {
        rig.steps = std::move(steps);
        rig.runMenus();
        return rig.console;
    }
    // Compares all the mirrored panel rows at once, so every row must be given, blank ones as "".
    // Leading spaces count, because they are how the panel centres its text.
    Rig::Step step(const std::string &what, Lines want, const std::string &keys)
    {
        // The expected rows and the keys are captured by value: the lambdas run later, inside
        // runMenus, when the arguments of this call are gone.
        return {what, [this, want] { EXPECT_EQ(want, rig.mirror()); }, [keys] { Rig::text(keys); }};
    }
    // A step without a check, for screens that another test covers or that only lie on the way.
    Rig::Step keys(const std::string &what, const std::string &k)
    {
        return {what, nullptr, [k] { Rig::text(k); }};
    }
    Rig rig;
};

// ---- The boot error ----

TEST_F(Families, SetBootErrorKeepsTheFirstAndCutsItsTexts)
{
    rig.up(UefiSimPanelUsb);
    BOOT_ERROR_PROTOCOL *be = bootError();
    ASSERT_NE(nullptr, be);
    // Both are longer than the report can hold: the assertions below expect 49 characters of the
    // code and 299 of the text to survive.
    std::string code(60, 'c'), text(400, 't');
    ASSERT_EQ(EFI_SUCCESS, be->SetBootError(be, (CHAR8 *)code.c_str(), (CHAR8 *)"Title", (CHAR8 *)text.c_str(), 4));
    UINT32 flags = 0;
    // The flags come back as they were passed, here 4, next to the answer that an error is
    // pending.
    ASSERT_TRUE(BootErrorPending(&flags));
    EXPECT_EQ(4u, flags);
    EXPECT_EQ(std::string(49, 'c'), BootErrorReport()->Code);
    EXPECT_EQ(std::string(299, 't'), BootErrorReport()->Text);
    // The second call still reports success although its texts are dropped, so a caller cannot
    // tell from the status whether its error was stored.
    EXPECT_EQ(EFI_SUCCESS, be->SetBootError(be, (CHAR8 *)"2", (CHAR8 *)"Second", (CHAR8 *)"x", 0));
    EXPECT_EQ(std::string("Title"), BootErrorReport()->Title) << "a second error does not replace the first";
    // The flag alone makes this a clear; the three texts may be null. The report is not emptied
    // but gets "Error Cleared" as its code, and the next error is accepted again.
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
    // Revision 7 gives the board 0x107 that the product check compares with the soft id set below.
    rig.up(UefiSimPanelAsic, 7, true);
    EFI_GUID icbGuid = ICB_VARIABLE_PROTOCOL_GUID;
    ICB_VARIABLE_PROTOCOL *icb = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&icbGuid, nullptr, (VOID **)&icb));
    UINT32 soft = 0x104;
    EFI_GUID store = vendor(PvVarStoreVendor);
    ASSERT_EQ(EFI_SUCCESS, icb->SetVariable((CHAR16 *)u"SoftBoardID", &store, 1, 4, &soft));
    const char family[] = "736664-0005";
    // The range covers the eleven characters and leaves out the terminating zero, so the variable
    // holds bare text.
    ASSERT_EQ(EFI_SUCCESS, setVar("ProductFamily", vendor(PvProductIdentityVendor), 7, Bytes(family, family + 11)));
    // This local hides the entry() helper for the rest of the test, so the script below spells out
    // its keys.
    EFI_STATUS entry = EFI_SUCCESS;
    // The module runs its check when it is loaded, so the soft id and the product family must both
    // be stored first. The mismatch it finds is the boot error that the script then meets.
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
        {"its help", nullptr, [] { Rig::text("h"); }},
        {"the help names the code",
         [&] {
             Lines m = rig.mirror();
             EXPECT_EQ("\"Error\"", m[0]);
             EXPECT_EQ("Error: 33.03.03", m[1]);
         },
         [] { Rig::text("B"); }},
        keys("back in the root", "DS"),
    });
    // The script has no "q": the menus end because DOWN moves from "0 Error" to "1:Continue" and
    // SELECT takes it. Equal counts show that every step was reached before that happened.
    EXPECT_EQ(rig.steps.size(), rig.stepsRun) << "1:Continue left the menus";
    Bytes apps;
    EXPECT_EQ(EFI_SUCCESS, getVar("BootAppEntries", vendor(PvGlobalVariable), &apps));
    EXPECT_EQ(Bytes{0}, apps);
}

TEST_F(Families, BlockingErrorsStopContinueAndSkipTheWait)
{
    rig.up(UefiSimPanelUsb);
    BOOT_ERROR_PROTOCOL *be = bootError();
    // Flag 1 makes the error blocking. The error of the product check in the test above lets the
    // boot go on, while this one turns "1:Continue" into a refusal.
    be->SetBootError(be, (CHAR8 *)"41.01.00", (CHAR8 *)"Disk fault", (CHAR8 *)"The disk does not answer.", 1);
    // There is no "waiting" step here: with a blocking error the first screen is already the
    // error, so a leading key would dismiss it and shift all the later steps by one.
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
             // Clearing from inside the check changes the state while the root is on show. The row
             // becomes "0 Status" once BACK has made the menu enter the root again, which is what
             // the last step looks at.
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
    // Discards the output of the start-up, so that the console text taken further down comes from
    // the status calls alone.
    UefiSimTakeConsole();
    // The title goes to row 0. The mirror keeps its leading spaces and drops the trailing ones.
    op->StatusBegin(op, 0, (CHAR16 *)u"  USB Downloading   ");
    // The percentage is right-aligned in three places on the last row, hence " 42%" with one
    // leading space.
    op->StatusProgress(op, 42, nullptr);
    EXPECT_EQ("  USB Downloading", rig.mirror()[0]);
    EXPECT_EQ(" 42%", rig.mirror()[3]);
    // The first character selects the row and is not shown: 0x81 lands in row 2 here, and 0x80 in
    // row 1 below. In this UEFI format %s takes a wide string, so the argument has to be
    // u"second"; the narrow one below goes through %a.
    op->StatusPrint(op, (CHAR16 *)u"\x81%s %d", u"second", 7);
    EXPECT_EQ("second 7", rig.mirror()[2]);
    std::string console = UefiSimTakeConsole();
    EXPECT_TRUE(has(console, "\x81second 7") || has(console, "second 7")) << console;
    op->StatusPrintAscii(op, (CHAR8 *)"\x80%a:%d", "first", 3);
    EXPECT_EQ("first:3", rig.mirror()[1]);
    // Completion overwrites the percentage on row 3 and leaves the other rows to the caller.
    op->StatusComplete(op);
    EXPECT_EQ("---->Complete<----", rig.mirror()[3]);
}

TEST_F(Families, BusyAnimationTimer)
{
    rig.up(UefiSimPanelAsic);
    EFI_GUID g = BUSY_ANIMATION2_PROTOCOL_GUID;
    BUSY_ANIMATION2_PROTOCOL *a = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&g, nullptr, (VOID **)&a));
    // The top byte of the argument becomes the state: 0x05000000 gives 5. Configuring draws no
    // conclusion about running; the timer begins with AnimationStart.
    a->AnimationConfigure(a, 0x05000000, 0);
    EXPECT_EQ(5u, a->State);
    a->AnimationStart(a);
    // Taken after Start, so the picture that Start itself draws is not counted as a timer step.
    UINT32 before = UefiSimPanelShot().Sequence;
    // Stall counts microseconds and lets simulated timers fire. With a period of 1.5 s the steps
    // fall at 1.5 s and 3 s; the next would come at 4.5 s, after the stall.
    gBS->Stall(4000000); // 4 s: two steps of 1.5 s
    UINT32 during = UefiSimPanelShot().Sequence;
    EXPECT_GE(during - before, 2u) << "the disk-analysis animation advances";
    a->AnimationStop(a);
    // Stopping moves the state on from 5 to 6 and ends the timer, which the unchanged panel
    // sequence after another 4 s confirms.
    EXPECT_EQ(6u, a->State);
    UINT32 stopped = UefiSimPanelShot().Sequence;
    gBS->Stall(4000000);
    EXPECT_EQ(stopped, UefiSimPanelShot().Sequence) << "no timer after Stop";
    // State 0 has no period. The sequence is again read after Start, so the single drawing is
    // already in it and any further change would mean a timer is running.
    a->AnimationConfigure(a, 0, 1);
    a->AnimationStart(a);
    UINT32 once = UefiSimPanelShot().Sequence;
    gBS->Stall(4000000);
    EXPECT_EQ(once, UefiSimPanelShot().Sequence) << "without a period Start draws once";
}

TEST_F(Families, DownloadErrorScreenAndEventLog)
{
    rig.up(UefiSimPanelAsic);
    // This test has no script: it runs the menu entry itself and then calls the screen and log
    // functions one by one.
    ASSERT_EQ(EFI_SUCCESS, PreBootMenuMain());
    EFI_GUID log = vendor(PvLogRotationVendor);
    // One download status with the screen it gives and the log record it leaves. The code is the
    // last pair of the shown error number read as hex, so "99.02.28" goes with 0x28. The cases run
    // in order, because each takes the next log slot.
    struct Case {
        EFI_STATUS status;
        Lines screen;
        std::string slot;
        UINT8 code;
    } cases[] = {
        {EFI_UNSUPPORTED,
         {"  Download Error", "Unsupported Bundle", "Error: 99.02.28", "     Press OK"},
         "Log00",
         0x28},
        {(EFI_STATUS)0x90000002u,
         {"No USB Thumbdrive", "or Files found", "Error: 99.02.30", "     Press OK"},
         "Log01",
         0x30},
        {EFI_WARN_DELETE_FAILURE,
         {"  Download Error", "Unknown Error", "Error: 99.02.20", "     Press OK"},
         "Log02",
         0x20},
    };
    for (const Case &c : cases) {
        // The key is queued before the call, because the screen asks for OK and the test has no
        // second thread that could press it.
        Rig::text("S");
        ShowDownloadError(c.status);
        EXPECT_EQ(c.screen, rig.mirror());
        Bytes r;
        ASSERT_EQ(EFI_SUCCESS, getVar(c.slot, log, &r)) << c.slot;
        // A record has 15 fixed bytes, followed by the text if there is one.
        ASSERT_EQ(15u, r.size());
        // The three parts of the error number are stored last part first: 99.02.28 becomes 28 02
        // 99, followed by a zero byte.
        EXPECT_EQ((Bytes{c.code, 0x02, 0x99, 0x00}), Bytes(r.begin() + 9, r.begin() + 13));
        // Bytes 13 and 14 hold the text length, low byte first; the OR is zero only when both are.
        EXPECT_EQ(0, r[13] | r[14]) << "no text";
    }
    // the rotation: 9 writes Log09, 10 writes Log10, 32 nothing
    struct Next {
        UINT32 next;
        const char *name;
    } nexts[] = {{9, "Log09"}, {10, "Log10"}, {31, "Log31"}};
    for (const Next &n : nexts) {
        // NextLog holds the slot to write next, so setting it jumps straight to the boundary
        // without filling the slots before it.
        ASSERT_EQ(EFI_SUCCESS, setVar("NextLog", log, 7, pbtest::u32(n.next)));
        WriteEventLog(1, 2, 3, 4, "text");
        Bytes r;
        ASSERT_EQ(EFI_SUCCESS, getVar(n.name, log, &r)) << n.name;
        // The text is stored with its terminating zero: "text" takes 5 bytes and the record 20.
        ASSERT_EQ(15u + 5u, r.size());
        // The first three arguments appear in reverse order as 3, 2, 1, then the fourth, then the
        // length 5 as two bytes, then the text from byte 15 on.
        EXPECT_EQ((Bytes{3, 2, 1, 4, 5, 0, 't'}), Bytes(r.begin() + 9, r.begin() + 16));
        ASSERT_EQ(EFI_SUCCESS, getVar("NextLog", log, &r));
        EXPECT_EQ(pbtest::u32(n.next + 1), r);
    }
    // The last round left NextLog at 32. From there a call changes nothing: the index stays and no
    // Log32 appears, so the oldest records are kept and new ones are dropped.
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
    // From the first row, down(2) picks Administrator and down(10) the eleventh item there. The
    // disclosure opens at its end, so the two boxes are on the lower rows from the start and UP
    // scrolls back into the text.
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
             // Visiting the screen is enough to create both variables with their defaults:
             // CopyLogs as one byte, ShellDiagnostics as four bytes.
             EXPECT_EQ(EFI_SUCCESS, getVar("CopyLogs", p, &v));
             EXPECT_EQ(Bytes{1}, v) << "created with 1";
             EXPECT_EQ(EFI_SUCCESS, getVar("ShellDiagnostics", p, &v));
             EXPECT_EQ(pbtest::u32(0), v) << "created with 0";
         },
         [] { Rig::text("UUU"); }},
        {"the text scrolls into view above the boxes", [&] { EXPECT_EQ("of the product", rig.mirror()[3]); },
         [] { Rig::text("DD"); }},
        {"down: the boxes come back", [&] { EXPECT_TRUE(has(rig.mirror()[3], "Show Next Time")) << rig.mirror()[3]; },
         [] { Rig::text("S"); }},
        {"Show Next Time unchecked",
         [&] {
             Bytes v;
             // Read while the screen is still open: the box is stored when it is toggled, not when
             // the user leaves.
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
             // BACK and SELECT re-enter the item. CopyLogs is 0 by now, so the disclosure text is
             // left out and just its heading remains, while both boxes show the stored values.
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
    // Must be set before rig.up, which prepares the stored passwords. Without a service password
    // the Service Tools item opens its menu with no sign-in.
    rig.factoryService = false;
    rig.up(UefiSimPanelUsb, 0, true);
    run({
        keys("waiting", "X"),
        keys("root", down(3)),
        step("Service Tools without a password", {" 1:Reset Admin Pwd", " 2:Subsystems", "", ""}, "q"),
    });
}

// Only the store's "no such password" opens an area: without the store both stay closed.
TEST_F(Families, WithoutThePasswordStoreNothingOpens)
{
    rig.factoryService = false;
    rig.up(UefiSimPanelUsb, 0, true);
    EFI_GUID g = PASSWORD_STORE_PROTOCOL_GUID;
    EFI_HANDLE h = nullptr;
    // The buffer has room for one handle. LocateHandle would answer EFI_BUFFER_TOO_SMALL if there
    // were more, so success also shows that a single password store exists and that removing it
    // leaves none.
    UINTN size = sizeof h;
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateHandle(ByProtocol, &g, nullptr, &size, &h));
    VOID *ps = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->HandleProtocol(h, &g, &ps));
    // Uninstalling needs the exact interface pointer along with the handle and the GUID, which is
    // why it is fetched first. This has to happen between rig.up and run(), so that the menus
    // start without the store.
    ASSERT_EQ(EFI_SUCCESS, gBS->UninstallProtocolInterface(h, &g, ps));
    Lines required = {"    Password", "    Required", " Please Sign In", " Press Any Key"};
    // The cursor stays on Administrator after the first refusal, so a single DOWN reaches Service
    // Tools.
    run({
        keys("waiting", "X"),
        keys("root", down(2)),
        step("Administrator closed", required, "S"),
        keys("root", down(1)),
        step("Service Tools closed", required, "Sq"),
    });
}

TEST_F(Families, SignInScreens)
{
    rig.up(UefiSimPanelUsb, 0, true);
    // The first entry is 1, 2, 3: each digit takes one more UP than its value. SELECT after only
    // three digits brings the length message and then an empty field. The second entry is sixteen
    // zeros, the longest allowed, and fails because it is wrong, not because of its length.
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
    // The small panel shows the digit under the cursor, while the mirror masks it. The second
    // digit here is still being chosen, yet the mirror already counts it as a star. One BACK
    // returns to the first position and the next one leaves the entry.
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

TEST_F(Families, ServiceMenuLockAndWrongEntries)
{
    rig.up(UefiSimPanelUsb, 0, true);
    // With the lock at 1 even the right factory password gets the ordinary "Wrong Password"
    // screen, so the user is not told that a lock is the reason.
    ASSERT_EQ(EFI_SUCCESS, setVar("ServiceMenuLock", vendor(PvPlatformVendor), 7, {1}));
    std::vector<Rig::Step> steps = {keys("waiting", "X"), keys("root", "DS" + entry(kFactoryService))};
    steps.push_back(step("locked: the service password is not checked",
                         {"  Password Error", "  Wrong Password", "", " Reenter Password"}, "S"));
    // With the locked attempt before the loop this makes five refusals. Each round opens Sign In
    // again, since the cursor stays on it, and then dismisses the error.
    for (int i = 0; i < 4; ++i) {
        steps.push_back(keys("again", "S" + entry("11111111")));
        steps.push_back(keys("wrong", "S"));
    }
    // Wrong entries are not counted: the sixth is checked as the first was.
    steps.push_back(keys("a sixth try", "S" + entry("11111111")));
    steps.push_back(step("wrong again", {"  Password Error", "  Wrong Password", "", " Reenter Password"}, "S"));
    // Two downs lead from 2:Sign In to 4:Service Tools, which still asks for a sign-in after all
    // the refusals.
    steps.push_back(keys("root", "DDS"));
    steps.push_back(step("Service Tools stays closed",
                         {"    Password", "    Required", " Please Sign In", " Press Any Key"}, "Sq"));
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
    // What is stored has a fixed 32 bytes, whatever the number of digits typed; here there were
    // four.
    EXPECT_EQ(32u, d.size());
    // Non-volatile and boot-service access only: without the runtime attribute the variable is not
    // reachable after the boot services end.
    EXPECT_EQ(PV_ATTR_NV | PV_ATTR_BS, attributes);
    EXPECT_EQ(EFI_SUCCESS, getVar("ServicePwd_256", p, &d));
    // The comma expression first lets getVar overwrite d and then compares d itself. Without that
    // read, d would still hold the new service digest from the line above.
    EXPECT_EQ(factoryDigest(), (getVar("ServicePwd", p, &d), d)) << "the factory digest stays";
    EXPECT_EQ(EFI_NOT_FOUND, getVar("ServicePwdT_256", p, &d)) << "the temporary copy is gone";
    // 87654321 ends in 4321, so this one search covers both new passwords.
    EXPECT_FALSE(has(rig.console, "4321")) << "no digit on the console";
    // the next boot: the administrator area needs its password; the new service password signs in
    rig.reboot();
    // Sign-ins do not survive the reboot, but the stored passwords do. ServicePwd_256 now takes
    // the place of the factory digest, although that is still stored. Clearing moves the cursor
    // back to the first item, hence twelve downs to item D, the thirteenth. The confirmations
    // start on Cancel, so one UP comes before SELECT.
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
    // Clear and reset delete the variables and do not write an empty password. That is why the
    // next boot finds the administrator area open and falls back to the factory digest for the
    // service password.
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
    // Five downs from option 1 check option 6. The menu is then redrawn with the cursor on option
    // 1 again, so the next count starts at the top: eight downs go past option 8 to the
    // continuation row below it, which can be selected like a row of its own.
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
             // 7 is the sum of the UEFI attribute bits 1, 2 and 4: non-volatile, boot service and
             // runtime access.
             EXPECT_EQ(7u, attributes);
         },
         [] { Rig::text(std::string(8, 'D')); }},
        step("the lower rows", {" 6[x]Skip FSCK", " 7[ ]First Power", " 8[ ]Embedded", "   Netvora Off"}, "S"),
        {"Netvora Off sets the embedded card's state",
         [&] {
             Bytes v;
             // Selecting the continuation row sets the option it belongs to; the check mark
             // appears on row 8, and the row itself has no box.
             ASSERT_EQ(EFI_SUCCESS, getVar("NetvoraEmbeddedOff", p, &v));
             EXPECT_EQ(Bytes{1}, v);
         },
         [] { Rig::text(std::string(8, 'D')); }},
        step("shown on row 8 only", {" 6[x]Skip FSCK", " 7[ ]First Power", " 8[x]Embedded", "   Netvora Off"}, "q"),
    });
}

// ---- Subsystems ----

std::string sh(const std::string &command)
{
    int st = 0;
    std::string out = pbtest::run(command, &st);
    EXPECT_EQ(0, st) << command << ": " << out;
    return out;
}

TEST_F(Families, SubsystemsWithThreePackages)
{
    pbtest::TempDir tmp;
    // 64 << 20 bytes is 64 MiB. The image is filled with host tools before the firmware sees it,
    // so the menus find a finished repository.
    std::string img = pbtest::makeImage(tmp, "preboot.img", 64ull << 20);
    std::string i = " -i " + pbtest::quote(img) + " ";
    sh("mkfs.fat -F 32 -n PREBOOT " + pbtest::quote(img));
    sh("mmd" + i + "::Repository ::Repository/5 ::Repository/G ::Repository/G/A ::Repository/G/B ::Repository/G/C");
    // Copies through one scratch file that each call overwrites. The bytes are written by size,
    // because the flag files contain zeros.
    auto put = [&](const std::string &path, const std::string &bytes) {
        std::string f = tmp.file("put");
        FILE *o = fopen(f.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), o);
        fclose(o);
        sh("mcopy -o" + i + pbtest::quote(f) + " ::" + path);
    };
    // The explicit length is needed: without it the string would end at the first zero byte. The
    // value is 5, low byte first, and it selects the folder Repository/5 whose package list is
    // written next.
    put("Repository/current", std::string("\x05\0\0\0\0\0\0\0", 8));
    // Each line names a package: G\A\1 belongs to the folder Repository/G/A. C is listed but gets
    // no flags file, which covers the default.
    put("Repository/5/packages", "G\\A\\1\r\nG\\B\\1\r\nG\\C\\1\r\n");
    // 7 is none of the values the menu has a name for, so it is shown as a number until SELECT
    // moves it on.
    put("Repository/G/A/installflags", std::string("\x07\0\0\0", 4));
    put("Repository/G/B/installflags", std::string("\x01\0\0\0", 4));
    rig.factoryService = false;
    rig.up(UefiSimPanelUsb);
    EFI_HANDLE disk = nullptr;
    ASSERT_EQ(EFI_SUCCESS, UefiSimAttachDisk(img, 512, &disk));
    pbtest::connectAll();
    // The rows are A, B and C, then three Set All rows. Two downs from C reach "Set All" disabled,
    // the fifth row. Of the three downs that follow, one reaches the sixth row and the others
    // change nothing, so the list stops at its end and does not wrap.
    run({
        keys("waiting", "X"),
        keys("root", down(3)),
        keys("Service Tools", down(1)),
        step("a value of 7 shown as it is", {" Install Options", "A", "Unknown 7", "  Set(OK)- U/D"}, "S"),
        step("7 advances to automatic", {" Install Options", "A", "   <Automatic>", "  Set(OK)- U/D"}, "D"),
        step("B", {" Install Options", "B", "   <Disabled>", "  Set(OK)- U/D"}, "D"),
        step("C without a file", {" Install Options", "C", "   <Automatic>", "  Set(OK)- U/D"}, "DD"),
        step("Set All: disabled", {" Install Options", " Set All Options", "   <Disabled>", "  Set(OK)- U/D"}, "DDD"),
        step("six rows: the last is Set All forced",
             {" Install Options", " Set All Options", "    <Forced>", "  Set(OK)- U/D"}, "S"),
        keys("all forced", "Bq"),
    });
    // Three lines give three packages: the line end after the last one does not add an empty
    // fourth.
    EXPECT_TRUE(has(rig.console, "GetPackagesInCurrentBundle:  PackageCount = 3")) << rig.console.substr(0, 3000);
    // The simulation is shut down before the host tools read the image. All three files then hold
    // 2, including the one for C, which Set All had to create.
    rig.down();
    for (const char *p : {"A", "B", "C"})
        EXPECT_EQ(std::string("\x02\0\0\0", 4), sh("mtype" + i + "::Repository/G/" + p + "/installflags")) << p;
}

// ---- Format Disk and Partial Clean ----

class Disks : public Families {
protected:
    void SetUp() override { makeDisk("disk.img"); }
    // Three partitions, the first a FAT volume.
    void makeDisk(const std::string &name)
    {
        img = pbtest::makeImage(tmp, name, 64ull << 20);
        // The partitions follow each other without a gap: 2048 + 20480 = 22528 and 22528 + 20480 =
        // 43008; the third takes the rest.
        sh("printf 'start=2048,size=20480,type=c\\nstart=22528,size=20480,type=83\\nstart=43008,type=83\\n' | "
           "sfdisk -q " +
           pbtest::quote(img));
        // The offset is in sectors and the size in blocks of 1 KiB: 10240 blocks are the 20480
        // sectors of the first partition, so the volume fills it exactly.
        sh("mkfs.fat -F 16 --offset=2048 " + pbtest::quote(img) + " 10240");
    }
    // The board of a revision with the disk where it has its boot disk, marked by the board's rules.
    void bootRevision(UINT32 rev)
    {
        rig.modules = {PARTITIONER_MODULE, DISKRULES_MODULE};
        rig.up(UefiSimPanelUsb, rev);
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachAtaDisk(img, UefiSimAtaBootSlot(rev), UefiSimAtaSetup(), nullptr, nullptr));
        pbtest::connectAll();
    }
    // The simpler way to a boot disk: the test marks the disk itself, without the board's rules
    // module.
    void boot()
    {
        rig.modules = {PARTITIONER_MODULE};
        rig.up(UefiSimPanelUsb);
        EFI_HANDLE disk = nullptr;
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachDisk(img, 512, &disk));
        pbtest::connectAll();
        EFI_GUID policy = DISK_POLICY_PROTOCOL_GUID;
        // The protocol carries no interface, so its presence on the handle is the whole mark. It
        // can be installed only once the attach call has supplied the handle.
        ASSERT_EQ(EFI_SUCCESS, gBS->InstallProtocolInterface(&disk, &policy, EFI_NATIVE_INTERFACE, nullptr));
    }
    int partitions()
    {
        std::string d = sh("sfdisk -d " + pbtest::quote(img));
        int n = 0;
        // The dump has one "start=" for each partition. Stepping one character past a match is
        // enough to find the next; a fresh disk from makeDisk gives 3.
        for (size_t at = 0; (at = d.find("start=", at)) != std::string::npos; ++at)
            ++n;
        return n;
    }
    pbtest::TempDir tmp;
    std::string img;
};

TEST_F(Disks, PartialCleanKeepsTheFirstPartition)
{
    boot();
    // SELECT alone takes Cancel and returns to the menu with the cursor still on item 3, so the
    // next SELECT opens the same confirmation, and UP then moves to the accepting choice.
    run({
        keys("waiting", "X"),
        keys("root", down(2)),
        keys("Administrator", down(2)),
        step("the confirmation starts on Cancel", {"Proceed with", "Partial Clean", "     Cancel", ""}, "S"),
        keys("cancelled: the Administrator menu", "S"),
        keys("again", "US"),
        step("done", {"+1:Download", " 2:Format Disk", " 3:Partial Clean", " 4:Change Password"}, "q"),
    });
    rig.down();
    EXPECT_EQ(1, partitions());
    std::string part = tmp.file("p1");
    // Cuts out the 20480 sectors from 2048 on, the first partition as makeDisk laid it out.
    // fsck.fat with -n only reads, and its exit status shows that the volume itself was left
    // intact, not just its table entry.
    sh("dd if=" + pbtest::quote(img) + " of=" + pbtest::quote(part) + " bs=512 skip=2048 count=20480 status=none");
    sh("fsck.fat -n " + pbtest::quote(part));
}

TEST_F(Disks, FormatDiskLeavesAnEmptyTable)
{
    boot();
    run({
        keys("waiting", "X"),
        keys("root", down(2)),
        keys("Administrator", down(1)),
        step("the confirmation", {"Will require new", "firmware install", "     Cancel", ""}, "US"),
        step("done", {"+1:Download", " 2:Format Disk", " 3:Partial Clean", " 4:Change Password"}, "q"),
    });
    rig.down();
    // sfdisk fails on a disk without a partition table, and sh() would report that. So 0 means a
    // table that is there and empty.
    EXPECT_EQ(0, partitions());
}

// Every board revision, its disk at the chipset's primary master or behind the ASIC's PCI
// Express port: Partial Clean keeps the first partition, Format Disk leaves an empty table.
TEST_F(Disks, EveryRevisionCleansAndFormatsItsBoardsDisk)
{
    // the Administrator item at Item (2 Format Disk, 3 Partial Clean), accepted
    auto clean = [this](UINT32 rev, int item) {
        bootRevision(rev);
        run({
            keys("waiting", "X"),
            keys("root", down(2)),
            keys("Administrator", down(item - 1)),
            keys("the confirmation", "US"),
            step("done", {"+1:Download", " 2:Format Disk", " 3:Partial Clean", " 4:Change Password"}, "qqq"),
        });
        rig.down();
    };
    for (UINT32 rev = 0; rev < 16; ++rev) {
        SCOPED_TRACE(rev);
        // A new image for each revision, because the format at the end of the previous round left
        // no partitions.
        makeDisk("rev" + std::to_string(rev) + ".img");
        // The order matters: partial clean takes the three partitions to one, and the format then
        // takes that one to none on the same image.
        clean(rev, 3);
        EXPECT_EQ(1, partitions()) << "partial clean";
        clean(rev, 2);
        EXPECT_EQ(0, partitions()) << "format";
    }
}

TEST_F(Families, FormatDiskWithoutABootDisk)
{
    // No disk is attached. The confirmation still comes first, and the missing disk is reported
    // after it has been accepted.
    rig.up(UefiSimPanelUsb);
    run({
        keys("waiting", "X"),
        keys("root", down(2)),
        keys("Administrator", down(1) + "US"),
        step("no disk", {"", "ERROR: No Disk", "Found", "  Press Any Key"}, "Sq"),
    });
}

// ---- Manage Disk ----

int g_callbacks;
VOID diskCallback(VOID) { ++g_callbacks; }

// The items of a menu that are greyed, by text.
std::vector<std::string> greyed(UINT32 menu)
{
    std::vector<std::string> g;
    MENU_NODE *m = MenuById(menu);
    for (UINT32 k = 1; m && k < MENU_SLOTS && m->Children[k]; ++k)
        if (m->Children[k]->Greyed)
            g.push_back(m->Children[k]->Strings->MenuText);
    return g;
}

TEST_F(Families, ManageDiskAvailabilityByPlatformState)
{
    // A platform state and the texts of the greyed items, in menu order, for menus 11 and 14.
    // State 8 greys everything listed in both; the other states differ in menu 11 only.
    struct Case {
        UINT8 x;
        std::vector<std::string> greyed11, greyed14;
    } cases[] = {
        {0, {"1:Clear Disk", "2:Lock Disk", "3:Leave Unlocked"}, {"3:Get Status"}},
        {5, {"1:Clear Disk", "2:Lock Disk", "3:Leave Unlocked", "5:Retain Password"}, {"3:Get Status"}},
        {3, {"1:Clear Disk", "4:Clear Disk Pwd", "5:Retain Password"}, {"3:Get Status"}},
        {13, {"2:Lock Disk", "3:Leave Unlocked", "4:Clear Disk Pwd", "5:Retain Password"}, {"3:Get Status"}},
        {8,
         {"1:Clear Disk", "2:Lock Disk", "3:Leave Unlocked", "4:Clear Disk Pwd", "5:Retain Password", "6:Boot Device",
          "7:Internal Device", "8:External Device"},
         {"1:Secure Erase", "2:Erase / Unlock", "3:Get Status"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((int)c.x);
        rig.up(UefiSimPanelUsb);
        UefiSimDiskSecurityState(c.x);
        UefiSimDiskDriveAt(0).Capability = 7; // both erases
        UefiSimDiskDriveAt(1).State = 11; // absent
        // The absent drive gets the same capability as the present one, so its greyed erase items
        // can come only from its state.
        UefiSimDiskDriveAt(1).Capability = 7;
        // The menus run once up to the root before the nodes are read, and the reading is done
        // before rig.down.
        run({keys("waiting", "X"), keys("root", "q")});
        EXPECT_EQ(c.greyed11, greyed(11));
        EXPECT_EQ(c.greyed14, greyed(14));
        EXPECT_EQ((std::vector<std::string>{"1:Secure Erase", "2:Erase / Unlock", "3:Get Status"}), greyed(15))
            << "the internal device is absent";
        rig.down();
    }
}

TEST_F(Families, ManageDiskActions)
{
    rig.modules = {VARSTOREBOUND_MODULE}; // the drive lock's copy in the board's store
    rig.up(UefiSimPanelAsic);
    g_callbacks = 0;
    BOOT_ERROR_PROTOCOL *be = bootError();
    be->SetDiskActionCallback(be, diskCallback);
    // State 0 leaves 4:Clear Disk Pwd and 5:Retain Password available and greys 1:Clear Disk, as
    // in the first case of the test above; the script uses all three.
    UefiSimDiskSecurityState(0);
    UefiSimDiskDriveAt(0).State = 1;
    UefiSimDiskDriveAt(0).Capability = 2;
    UefiSimDiskDriveAt(2).State = 11;
    EFI_GUID lock = vendor(PvDriveLockVendor), status = vendor(PvDiskStatusVendor);
    ASSERT_EQ(EFI_SUCCESS, setVar("DriveLock", lock, 7, Bytes(32, 0x33)));
    ASSERT_EQ(EFI_SUCCESS, setVar("FSDB", lock, 7, pbtest::u32(9)));
    // The cursor stays where it was after each screen: 4 is accepted, one DOWN reaches 5, where
    // SELECT takes Cancel, four UPs reach the greyed 1, and five downs from there reach 6. SELECT
    // in the boot device menu then picks its first item.
    run({
        keys("waiting", "X"),
        keys("root", down(2)),
        keys("Administrator", down(5)),
        keys("Manage Disk", down(3)),
        step("confirm", {"Proceed With", "Requested Action", "     Cancel", ""}, "US"),
        keys("cleared", "D" + down(0)),
        step("Retain Password does nothing but asks", {"Proceed With", "Requested Action", "     Cancel", ""}, "S"),
        keys("back in Manage Disk", "UUUUS"),
        step("1:Clear Disk is greyed", {"", "Selection not", "Available", "  Press Any Key"}, "S"),
        keys("Manage Disk", down(5)),
        keys("6:Boot Device", "S"),
        step("confirm the erase", {"Proceed With", "Requested Action", "     Cancel", ""}, "US"),
        keys("done", "q"),
    });
    Bytes v;
    EXPECT_EQ(EFI_NOT_FOUND, getVar("DriveLock", lock, &v));
    ASSERT_EQ(EFI_SUCCESS, getVar("SecureDiskStatus", status, &v));
    EXPECT_EQ(pbtest::u32(6), v);
    ASSERT_EQ(EFI_SUCCESS, getVar("FSDB", lock, &v));
    EXPECT_EQ(pbtest::u32(0), v) << "reset by the erase";
    // The log is in order of execution. Only drives 0 and 2 change state, and the erase goes to
    // drive 0; neither the cancelled item nor the greyed one leaves an entry.
    EXPECT_EQ((std::vector<std::string>{"state 0 0", "state 2 12", "erase 0 2"}), UefiSimDiskLog());
    // Four fits one call each for the accepted password clear, the cancelled Retain Password, the
    // greyed Clear Disk and the erase, with none for opening the device menu.
    EXPECT_EQ(4, g_callbacks) << "after every disk-management item, accepted or not";
}

} // namespace

// ---- The download items ----

class Downloads : public Families {
protected:
    void boot()
    {
        img = pbtest::makeImage(tmp, "disk.img", 1ull << 30);
        thumb = tmp.file("thumb.img");
        // 131072 sectors of 512 bytes make a stick of 64 MiB.
        sh("mformat -C -F -i " + pbtest::quote(thumb) + " -T 131072 -h 16 -s 32 ::"); // FAT32
        // File name and package path of each bundle. The paths differ, so the folder found on the
        // disk afterwards tells which bundle was installed.
        const char *bundles[][2] = {{"a.bdl", "Sys\\A\\1"}, {"b.bdl", "Sys\\B\\1"}, {"C.BDL", "Sys\\C\\1"}};
        for (auto &b : bundles) {
            std::string payload = tmp.file("p.bin"), out = tmp.file(b[0]);
            sh("head -c 5000 /dev/urandom > " + pbtest::quote(payload));
            sh(std::string(MKBUNDLE) + " -o " + pbtest::quote(out) + " --pak '" + b[1] + "' " + pbtest::quote(payload));
            sh("mcopy -i " + pbtest::quote(thumb) + " " + pbtest::quote(out) + " ::/" + b[0]);
        }
        rig.modules = {PARTITIONER_MODULE, FAT32_MODULE, FIM_MODULE};
        rig.up(UefiSimPanelUsb);
        EFI_HANDLE disk = nullptr, stick = nullptr;
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachDisk(img, 512, &disk));
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachDisk(thumb, 512, &stick));
        pbtest::connectAll();
        EFI_GUID policy = DISK_POLICY_PROTOCOL_GUID;
        // Only the internal disk gets the mark; the stick is left without it, which tells the
        // target of the installation from its source.
        ASSERT_EQ(EFI_SUCCESS, gBS->InstallProtocolInterface(&disk, &policy, EFI_NATIVE_INTERFACE, nullptr));
    }
    pbtest::TempDir tmp;
    std::string img, thumb;
};

TEST_F(Downloads, ThumbdriveListsTheTwoBundlesAndInstallsTheChosenOne)
{
    boot();
    // The list has two entries for three files, since C.BDL is not taken for a bundle. After the
    // installation the list comes back on the entry chosen before.
    std::string console = run({
        keys("waiting", "X"),
        keys("root", down(2)),
        keys("Administrator", "S"),
        step("the download menu", {" 1:Network", " 2:USB Device", " 3:USB Thumbdrive", ""}, down(2)),
        step("the first bundle", {"USB Thumbdrive", "Select File", "a.bdl", "File  1 of  2"}, "D"),
        step("the second; the upper-case decoy is no bundle",
             {"USB Thumbdrive", "Select File", "b.bdl", "File  2 of  2"}, "S"),
        keys("installed: a key", "X"),
        step("the list again", {"USB Thumbdrive", "Select File", "b.bdl", "File  2 of  2"}, "b"),
        keys("the download menu", "q"),
    });
    EXPECT_TRUE(has(console, "Enter to Exit")) << console;
    EXPECT_FALSE(has(console, "Download error")) << console;
    rig.down();
    // mtools takes a byte offset after @@: 1048576 is sector 2048 times 512, the start of the
    // partition that the installation made on the blank disk.
    std::string listing = sh("mdir -/ -b -i " + pbtest::quote(img + "@@1048576") + " ::/Repository/Sys");
    EXPECT_TRUE(has(listing, "/Sys/B/")) << listing;
    EXPECT_FALSE(has(listing, "/Sys/A/")) << listing;
    EXPECT_FALSE(has(listing, "/Sys/C/")) << listing;
}

TEST_F(Families, DownloadItemsWithoutTheInstallManager)
{
    // No install module is loaded, so the network item ends in the "Service not found" screen; any
    // key for OK returns to the download menu.
    rig.up(UefiSimPanelUsb);
    run({
        keys("waiting", "X"),
        keys("root", down(2)),
        keys("Administrator", "S"),
        keys("the download menu", "S"),
        step("network", {"  Download Error", "Service not found", "Error: 99.02.29", "     Press OK"}, "S"),
        keys("back in the menu", "q"),
    });
}
