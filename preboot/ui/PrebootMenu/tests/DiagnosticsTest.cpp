// "9:Diagnostics" over the real dispatcher and test modules, driven from the console: the test
// list, the memory and disk tests' modes (a mode the drive cannot run refused), a run of the
// selected tests and the results with their explanations, a run cancelled, the screen with no
// test module loaded.
#include <gtest/gtest.h>

#include "MenuRig.h"
#include "Protocol/PanelLed.h"
#include "UefiSimDiskManagement.h"

using namespace menutest;

namespace {

typedef std::vector<std::string> Lines;

class Diagnostics : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig.modules = {DIAGRUN2_MODULE, MEMTRAWL_MODULE, DISKTRAWL_MODULE, CPBTEST_MODULE};
        rig.up(UefiSimPanelAsic);
    }
    // Into "3:Administrator" and its "9:Diagnostics".
    std::vector<Rig::Step> toDiagnostics()
    {
        return {{"waiting", nullptr, [] { Rig::text("X"); }},
                {"root", nullptr, [] { Rig::text("DDS"); }},
                {"Administrator", nullptr, [] { Rig::text("DDDDDDDD"); }},
                {"on Diagnostics",
                 [this] { EXPECT_NE(std::string::npos, rig.mirror()[3].find("9:Diagnostics")) << dump(); },
                 [] { Rig::text("S"); }}};
    }
    // The four lines without their trailing blanks (icons show as "[x]", "( )" and so on).
    Lines shown() const
    {
        Lines out;
        for (std::string l : rig.mirror()) {
            while (!l.empty() && l.back() == ' ')
                l.pop_back();
            out.push_back(l);
        }
        return out;
    }
    // A step that expects these lines, then types Keys.
    Rig::Step showing(const std::string &what, Lines want, const std::string &keys)
    {
        return {what, [this, want] { EXPECT_EQ(want, shown()) << dump(); }, [keys] { Rig::text(keys); }};
    }
    std::string all() const
    {
        std::string s;
        for (const std::string &l : shown())
            s += l + "\n";
        return s;
    }
    std::string dump() const
    {
        std::string s;
        for (const std::string &l : rig.mirror())
            s += "[" + l + "]\n";
        return s;
    }
    Rig rig;
};

TEST_F(Diagnostics, ModesAreChosenAndAModeTheDriveCannotRunIsRefused)
{
    rig.steps = toDiagnostics();
    rig.steps.push_back(
        {"the list",
         [&] {
             EXPECT_EQ((Lines{"   Diagnostics", "[x]1)Memory      >", "[x]2)Disk        >", "[x]3)CPB"}), shown());
         },
         [] { Rig::text("S"); }}); // expand Memory
    rig.steps.push_back(
        {"memory's modes",
         [&] {
             EXPECT_EQ((Lines{"   Diagnostics", "[x]1)Memory      v", "  ( ) a) Do Not Run", "  (o) b) Short"}),
                       shown());
         },
         [] { Rig::text("DS"); }}); // a) Do Not Run
    rig.steps.push_back(
        {"memory collapsed and off",
         [&] {
             EXPECT_EQ((Lines{"   Diagnostics", "[ ]1)Memory      >", "[x]2)Disk        >", "[x]3)CPB"}), shown())
                 << "unchecked, the modes gone";
         },
         [] { Rig::text("DS"); }}); // expand Disk
    rig.steps.push_back(
        {"disk's modes",
         [&] {
             EXPECT_EQ((Lines{"[ ]1)Memory      >", "[x]2)Disk        v", "  ( ) a) Do Not Run", "  ( ) b) Short"}),
                       shown())
                 << "without SMART the optimized read is chosen";
         },
         [] { Rig::text("DDS"); }}); // b) Short without SmartSupport
    rig.steps.push_back({"refused",
                         [&] {
                             std::string all;
                             for (const std::string &l : rig.mirror())
                                 all += l + "\n";
                             EXPECT_NE(std::string::npos, all.find("Selection not")) << all;
                             EXPECT_NE(std::string::npos, all.find("Available")) << all;
                         },
                         [] { Rig::text("S"); }});
    rig.steps.push_back({"back", nullptr, [] { Rig::text("qq"); }});
    rig.runMenus();
}

TEST_F(Diagnostics, TheSelectedTestsRunAndTheirResultsExplain)
{
    rig.steps = toDiagnostics();
    rig.steps.push_back({"memory", nullptr, [] { Rig::text("SDS"); }}); // Memory: a) Do Not Run
    rig.steps.push_back({"disk", nullptr, [] { Rig::text("DSDS"); }}); // Disk: a) Do Not Run
    rig.steps.push_back({"run", nullptr, [] { Rig::text("DDS"); }}); // CPB stays on: Run Selected
    rig.steps.push_back({"results",
                         [&] {
                             EXPECT_EQ((Lines{"     Results", "P CPB", "", ""}), shown())
                                 << "a pass, and no line for the tests not run";
                         },
                         [] { Rig::text("S"); }});
    rig.steps.push_back({"explained",
                         [&] {
                             std::string all;
                             for (const std::string &l : rig.mirror())
                                 all += l + "\n";
                             EXPECT_NE(std::string::npos, all.find("CPB Results")) << all;
                             EXPECT_NE(std::string::npos, all.find("Pass - The")) << all;
                         },
                         [] { Rig::text("S"); }});
    rig.steps.push_back({"back", nullptr, [] { Rig::text("qqq"); }});
    rig.runMenus();
    EXPECT_NE(std::string::npos, rig.console.find("CpbExecuteTest: Executing Test...")) << "the test ran";
}

// The long memory test over 64 MiB on two processors: a 'C' typed as the run starts is read by
// the running indicator's tick, which turns to "Cancelling"; the test ends cancelled, the tests
// after it do not run and the cancelled run shows no results list.
TEST_F(Diagnostics, TheCancelKeyEndsALongTestAndTheRun)
{
    rig.down();
    rig.ramBytes = 64ull << 20;
    rig.processors = 2;
    rig.up(UefiSimPanelAsic);
    rig.steps = toDiagnostics();
    rig.steps.push_back({"memory", nullptr, [] { Rig::text("SDDDS"); }}); // Memory: c) Long
    rig.steps.push_back({"disk", nullptr, [] { Rig::text("DSDS"); }}); // Disk: a) Do Not Run
    // Memory (Long) and CPB: Run Selected, then the cancel key
    rig.steps.push_back({"run", nullptr, [] { Rig::text("DDSC"); }});
    rig.steps.push_back(
        {"back at the list",
         [&] {
             EXPECT_NE(std::string::npos, rig.console.find(" Cancelling")) << rig.console;
             EXPECT_EQ((Lines{"[x]1)Memory      >", "[ ]2)Disk        >", "[x]3)CPB", "  Run Selected"}), shown())
                 << "the list again, no results";
         },
         [] { Rig::text("qqq"); }});
    rig.runMenus();
    EXPECT_NE(std::string::npos, rig.console.find("Memory (Long)")) << "the memory test ran";
    EXPECT_EQ(std::string::npos, rig.console.find("CpbExecuteTest: Executing Test...")) << "CPB did not";
    EXPECT_EQ(std::string::npos, rig.console.find("P Memory")) << "no results";
}

// The panel's presence marker withdrawn (a panel that did not answer at start) and the boot
// disk failing (drive state 8): the interconnect test fails its disk and panel items, code 6,
// and its result line explains both.
TEST_F(Diagnostics, AnInterconnectFailureExplainsItsCode)
{
    rig.down();
    rig.modules = {DIAGRUN2_MODULE, INTERCONNECTTEST_MODULE};
    rig.up(UefiSimPanelAsic);
    EFI_GUID present = PANEL_PRESENT_PROTOCOL_GUID;
    EFI_HANDLE *handles = nullptr;
    UINTN count = 0;
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateHandleBuffer(ByProtocol, &present, nullptr, &count, &handles));
    for (UINTN i = 0; i < count; ++i)
        ASSERT_EQ(EFI_SUCCESS, gBS->UninstallProtocolInterface(handles[i], &present, nullptr));
    gBS->FreePool(handles);
    UefiSimDiskDriveAt(0).State = 8;
    rig.steps = toDiagnostics();
    rig.steps.push_back(showing("the list", {"   Diagnostics", "[x]1)Interconnect", "  Run Selected", ""}, "DS"));
    rig.steps.push_back(showing("results", {"     Results", "F Interconnect", "", ""}, "S"));
    // the title on a line of its own
    rig.steps.push_back(
        showing("explained", {"Interconnect Re", "A boot disk", "failure was", "detected and no"}, "DD"));
    rig.steps.push_back(
        showing("explained, to the end", {"failure was", "detected and no", "control panel was", "detected."}, "qqqq"));
    rig.runMenus();
    EXPECT_NE(std::string::npos, rig.console.find("InterconnectionsExecuteTest: Executing Test..."));
}

// With the dispatcher but no test module the list has only its title and "Run Selected", and a
// run shows no results list.
TEST_F(Diagnostics, WithNoTestModuleTheListIsEmptyAndARunShowsNothing)
{
    rig.down();
    rig.modules = {DIAGRUN2_MODULE};
    rig.up(UefiSimPanelAsic);
    rig.steps = toDiagnostics();
    rig.steps.push_back(showing("the list", {"   Diagnostics", "  Run Selected", "", ""}, "S"));
    rig.steps.push_back(showing("still the list", {"   Diagnostics", "  Run Selected", "", ""}, "q"));
    rig.steps.push_back({"Administrator again",
                         [&] { EXPECT_NE(std::string::npos, all().find("Format Disk")) << dump(); },
                         [] { Rig::text("qq"); }});
    rig.runMenus();
    EXPECT_EQ(std::string::npos, rig.console.find("Results")) << rig.console;
}

} // namespace
