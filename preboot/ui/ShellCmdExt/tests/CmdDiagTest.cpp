// diag and udm over the diagnostics dispatcher and the memory test on the stand-in's RAM arena
// (a fault injected fails the run, and the result says so), and devmode's variable.
#include <gtest/gtest.h>

#include "PbTestEnv.h"
#include "PvAccess.h"
#include "ShellCmdFixture.h"
#include "UefiSimMemory.h"
#include "UefiSimMp.h"

using namespace pbtest;

namespace {

// Fixture whose tests choose the modules to load, so that a missing dispatcher or an empty list of
// tests can be tried as well as the full set.
class DiagCmd : public ShellCmdFixture {
protected:
    // Sets up a 4 MiB RAM arena and the simulated processors, then the modules, then the shell.
    // The dispatcher loads before the memory test, which reports to it. A failed ASSERT in here
    // returns only from this helper, and the calling test carries on.
    void boot(bool dispatcher, bool memoryTest)
    {
        ASSERT_EQ(EFI_SUCCESS, UefiSimCreateArena(4ull << 20));
        ASSERT_EQ(EFI_SUCCESS, UefiSimInstallMp(2));
        EFI_STATUS entry = EFI_DEVICE_ERROR;
        if (dispatcher) {
            ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(DIAGRUN2_MODULE, TRUE, nullptr, &entry));
        }
        if (memoryTest) {
            ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(MEMTRAWL_MODULE, TRUE, nullptr, &entry));
        }
        startShell();
    }
    // Queues keys on the console ahead of time. The answer must be typed before sh() is called,
    // because sh() returns only when the command has finished reading it.
    static void type(const std::string &text)
    {
        for (char c : text)
            UefiSimConsoleKey(0, (CHAR16)c);
    }
};

TEST_F(DiagCmd, DiagRunsTheChosenTestAndPrintsItsResult)
{
    boot(true, true);
    std::string out;
    // The backspace takes the x away again, so the name read is "Memory". This covers line editing
    // as well as the choice.
    type("Memoryx\b\r");
    ASSERT_EQ(EFI_SUCCESS, sh("diag", &out)) << out;
    // The fragments are looked for one by one, because the progress text printed between them
    // isn't fixed.
    for (const char *want : {"Try to Locate the Protocol.\n", "Correctly got BUFFER TOO SMALL - now set up the call\n",
                             "Choose a test to run...\n0: Memory\n> ", "\n\nUser selected: Memory\n",
                             "PercentComplete=", "Result: 1 (Passed), error code: 0x0\n"})
        EXPECT_NE(std::string::npos, out.find(want)) << want << "\n" << out;

    // Flips a bit 0x1010 bytes into the arena. The command still returns EFI_SUCCESS when the test
    // finds it: a failed test shows in the printed result, not in the status.
    ASSERT_EQ(EFI_SUCCESS, UefiSimInjectFault({UefiSimFaultKind::FlippedBit, UefiSimArenaBase() + 0x1010, 1}));
    type("Memory\r");
    ASSERT_EQ(EFI_SUCCESS, sh("diag", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("Result: 3 (Failed), error code: 0x")) << out;
    // Without this the fault would stay in the arena for the runs that follow.
    UefiSimClearFaults();

    // A name the dispatcher doesn't know differs from a failed test: it gives a result line and an
    // error status too.
    type("Nothing\r");
    EXPECT_EQ(EFI_NOT_FOUND, sh("diag", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("Result: 5 (Not available)")) << out;

    EXPECT_EQ(EFI_SUCCESS, sh("diag -?", &out));
    EXPECT_EQ("diag\n  This command simulates what the preboot diagnostic menus would do.\n", out);
}

TEST_F(DiagCmd, DiagWithoutServiceOrTests)
{
    boot(false, false);
    std::string out;
    EXPECT_EQ(EFI_NOT_FOUND, sh("diag", &out));
    EXPECT_EQ("Try to Locate the Protocol.\nError: Diagnostic Service not available\n", out);
    EFI_STATUS entry;
    // The dispatcher is added to the running shell without any test, so the service is now found
    // but has nothing to list. The size query then doesn't answer "buffer too small", and the
    // command stops there.
    ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(DIAGRUN2_MODULE, TRUE, nullptr, &entry));
    EXPECT_TRUE(EFI_ERROR(sh("diag", &out))) << "no test to run is no success";
    EXPECT_NE(std::string::npos, out.find("Failed to get BUFFER TOO SMALL - exit\n")) << out;
}

TEST_F(DiagCmd, UdmListsDescribesAndExecutes)
{
    boot(true, true); // the module reports to the dispatcher's manager
    std::string out;
    EXPECT_EQ(EFI_SUCCESS, sh("udm list", &out));
    EXPECT_EQ("Tests loaded:\n    Memory\n", out);
    EXPECT_EQ(EFI_SUCCESS, sh("udm info Memory", &out));
    // Position 0 means the output must begin with this text. The run time that follows is left
    // open.
    EXPECT_EQ(0u, out.find("Test Info for: Memory\n  Test Run Time: ")) << out;
    EXPECT_NE(std::string::npos, out.find("\n  Test Major Ver: 1\n  Test Minor Ver: 5\n")) << out;
    // The status tells whether the test could be started, the text how it ended: leaving out -test
    // gives EFI_SUCCESS together with a software error result.
    EXPECT_EQ(EFI_SUCCESS, sh("udm exec Memory", &out));
    EXPECT_NE(std::string::npos, out.find("Result: 8 (Software error)")) << "no test named" << out;
    EXPECT_EQ(EFI_SUCCESS, sh("udm exec Memory -test=custom -march=10", &out));
    EXPECT_NE(std::string::npos, out.find("Result: 1 (Passed), error code: 0x0\n")) << out;
    ASSERT_EQ(EFI_SUCCESS, UefiSimInjectFault({UefiSimFaultKind::FlippedBit, UefiSimArenaBase() + 0x2010, 3}));
    EXPECT_EQ(EFI_SUCCESS, sh("udm exec Memory -test=short", &out));
    EXPECT_NE(std::string::npos, out.find("Result: 3 (Failed)")) << out;
    UefiSimClearFaults();

    EXPECT_EQ(EFI_NOT_FOUND, sh("udm info memory", &out)) << "names are case-sensitive";
    EXPECT_EQ("Test memory not loaded\n", out);
    const std::string usage =
        "udm <exec | info | list>\n   exec <test name> [options] - execute loaded test\n"
        "   info <test name> - return information on loaded test\n   list - list loaded tests\n";
    // A missing or unknown sub-command, or exec without a name, prints the usage and nothing else,
    // so the whole output is compared.
    for (const char *line : {"udm", "udm exec", "udm run Memory"}) {
        EXPECT_EQ(EFI_SUCCESS, sh(line, &out)) << line;
        EXPECT_EQ(usage, out) << line;
    }
}

TEST_F(DiagCmd, UdmWithoutModules)
{
    boot(false, false);
    std::string out;
    EXPECT_EQ(EFI_NOT_FOUND, sh("udm list", &out));
    EXPECT_EQ("No tests loaded\n", out);
    // exec on a test that isn't loaded reports through its status alone and prints nothing, while
    // list says why it failed.
    EXPECT_EQ(EFI_NOT_FOUND, sh("udm exec Memory", &out));
    EXPECT_EQ("", out);
}

TEST_F(DiagCmd, DevmodeSwitchesTheVariable)
{
    boot(false, false);
    const std::string banner = "QV Developer Mode Enabler Utility\n";
    const std::string usage = banner +
                              "Usage: devmode <enable> \n enable - one of 'e', or 'd'\n"
                              "        e - Enable developer mode menu\n"
                              "        d - Disable developer mode menu\n";
    // The rows run in order on one variable. Without it, a bare devmode prints DISABLED and
    // returns EFI_NOT_FOUND. After "devmode d" it prints the same text with EFI_SUCCESS, because d
    // stores a 0 instead of deleting the variable.
    struct Step {
        const char *line;
        EFI_STATUS want;
        std::string text;
        int value; // the variable's byte afterwards, -1 absent
    } steps[] = {
        {"devmode", EFI_NOT_FOUND, banner + "Developer Mode is DISABLED\n", -1},
        {"devmode x", EFI_INVALID_PARAMETER, usage, -1},
        {"devmode e d", EFI_INVALID_PARAMETER, usage, -1},
        {"devmode e", EFI_SUCCESS, banner + "Enabling Developer Mode\n", 1},
        {"devmode", EFI_SUCCESS, banner + "Developer Mode is ENABLED\n", 1},
        {"devmode d", EFI_SUCCESS, banner + "Disabling Developer Mode\n", 0},
        {"devmode", EFI_SUCCESS, banner + "Developer Mode is DISABLED\n", 0},
    };
    EFI_GUID vendor;
    // DevMode is stored under the drive lock vendor's GUID, so the check has to read it there.
    PvVendorGuid(PvDriveLockVendor, &vendor);
    for (const Step &s : steps) {
        std::string out;
        EXPECT_EQ(s.want, sh(s.line, &out)) << s.line;
        EXPECT_EQ(s.text, out) << s.line;
        // Starts as a value that is neither 0 nor 1, so a byte that was never filled in can't pass
        // for a stored one.
        UINT8 v = 0xEE;
        UINTN size = sizeof v;
        UINT32 attributes = 0;
        EFI_STATUS g = gRT->GetVariable((CHAR16 *)u"DevMode", &vendor, &attributes, &size, &v);
        if (s.value < 0) {
            EXPECT_EQ(EFI_NOT_FOUND, g) << s.line;
        } else {
            ASSERT_EQ(EFI_SUCCESS, g) << s.line;
            EXPECT_EQ(s.value, v) << s.line;
            // 7 is non-volatile (1) + boot service access (2) + runtime access (4).
            EXPECT_EQ(7u, attributes);
        }
    }
}

} // namespace
