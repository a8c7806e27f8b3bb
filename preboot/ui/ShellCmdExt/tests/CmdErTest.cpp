// er in the stand-in's shell over a recording error reporting service: the server set and
// cleared, the report sent (its failure shown and returned), and the usage.
#include <gtest/gtest.h>

#include <cstring>

#include "ShellCmdFixture.h"
#include "Protocol/ErrorLog.h"

using namespace pbtest;

namespace {

// Records what the command asked of the service. The protocol's functions get no context argument,
// so the state has to be global, and SetUp() resets it for each test.
struct Service {
    bool enabled = false;
    std::string server; // the four address bytes set, "" when cleared
    int uploads = 0;
    EFI_STATUS upload = EFI_SUCCESS;
} g;

BOOLEAN EFIAPI isEnabled() { return g.enabled; }
EFI_STATUS EFIAPI setServer(VOID *a)
{
    // A null address turns reporting off, any other turns it on.
    g.enabled = a != nullptr;
    // The length of 4 is given, so an address with a zero byte would be kept whole.
    g.server = a ? std::string(static_cast<const char *>(a), 4) : "";
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI uploadFile(CHAR16 *, CHAR8 *, UINTN, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI uploadDebugLog(CHAR16 *name)
{
    EXPECT_EQ(0, name[0]) << "an empty name";
    // Counts attempts, so an upload that is about to fail counts as well.
    ++g.uploads;
    return g.upload;
}

ERROR_LOG_PROTOCOL gLog = {ERROR_LOG_REVISION, isEnabled, setServer, uploadFile, uploadDebugLog};

// Starts the shell without the service. Tests that want it call install(), which leaves the
// missing service to be tested too.
class ErCmd : public ShellCmdFixture {
protected:
    void SetUp() override
    {
        ShellCmdFixture::SetUp();
        g = Service();
        startShell();
    }
    void install()
    {
        EFI_GUID guid = ERROR_LOG_PROTOCOL_GUID;
        // A null handle makes the firmware create a new one for the protocol.
        EFI_HANDLE h = nullptr;
        ASSERT_EQ(EFI_SUCCESS, gBS->InstallProtocolInterface(&h, &guid, EFI_NATIVE_INTERFACE, &gLog));
    }
};

const char kUsage[] =
    "Usage:\ner <cmd> [parms]\n cmd is one of the following:\n"
    "  e <ip> - enable error reporting to server specified by <ip>\n"
    "       d - disable error reporting\n       s - send debug error report now\n";

TEST_F(ErCmd, EnableSendDisable)
{
    install();
    // The rows run in order, and server and uploads give the recorder's state after each. A bad
    // address leaves the server unset, and "er s" while disabled doesn't reach the service, so the
    // count stays 0.
    struct Step {
        const char *line;
        EFI_STATUS upload, want;
        const char *text;
        const char *server;
        int uploads;
    } steps[] = {
        {"er s", EFI_SUCCESS, EFI_SUCCESS, "Cannot send report: error reporting disabled\n", "", 0},
        {"er e 10.1.1.x", EFI_SUCCESS, EFI_INVALID_PARAMETER, "Invalid server ip: 10.1.1.x\n", "", 0},
        {"er e 10.1.1.1", EFI_SUCCESS, EFI_SUCCESS, "Error reporting configured\n", "\x0a\x01\x01\x01", 0},
        {"er s", EFI_SUCCESS, EFI_SUCCESS, "Uploading debug error report...\nError report sent\n", "\x0a\x01\x01\x01",
         1},
        {"er s", EFI_TIMEOUT, EFI_TIMEOUT, "Uploading debug error report...\nError report not sent: Time out\n",
         "\x0a\x01\x01\x01", 2},
        {"er d", EFI_SUCCESS, EFI_SUCCESS, "Error reporting disabled\n", "", 2},
        {"er", EFI_SUCCESS, EFI_SUCCESS, kUsage, "", 2},
        {"er e", EFI_SUCCESS, EFI_SUCCESS, kUsage, "", 2},
        {"er x", EFI_SUCCESS, EFI_SUCCESS, kUsage, "", 2},
    };
    for (const Step &s : steps) {
        // Sets what the service will answer. With EFI_TIMEOUT the command must show the error and
        // return the same status.
        g.upload = s.upload;
        std::string out;
        EXPECT_EQ(s.want, sh(s.line, &out)) << s.line;
        EXPECT_EQ(s.text, out) << s.line;
        EXPECT_EQ(s.server, g.server) << s.line;
        EXPECT_EQ(s.uploads, g.uploads) << s.line;
    }
}

TEST_F(ErCmd, NoService)
{
    std::string out;
    // Nothing was installed, so even disabling has to fail.
    EXPECT_EQ(EFI_NOT_FOUND, sh("er d", &out));
    EXPECT_EQ("Error reporting service not found\n", out);
}

} // namespace
