// Bundles and files printed by the virtual USB host to the device port: the install manager's
// USB source through "fimdl ... usbd", and "usbdl".
#include <gtest/gtest.h>

#include "FimFixture.h"
#include "PbBoard.h"
#include "ShellCmdExt.h"
#include "UefiSimAsic.h"
#include "UefiSimBoard.h"
#include "UefiSimShell.h"

using namespace pbtest;
namespace bm = bundlemaker;

extern "C" EFI_STATUS FimEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

bm::Recipe recipe(const std::string &version, uint8_t flags)
{
    bm::Recipe s;
    s.paks = {{"Sys", "Boot", version, {{"kernel.bin", std::string(300000, 'k')}}},
              {"Sys", "App", version, {{"app.bin", std::string(5 << 20, 'a')}}}};
    s.fingerprintFlags = flags;
    return s;
}

class FimUsb : public FimTest {
protected:
    void TearDown() override
    {
        UefiSimUsbUnplug();
        FimTest::TearDown();
    }
    // The board with its USB device port; the host (when given) waits 2 s before it prints, so
    // that the clean-up of stale data is over.
    void board(const std::string *data)
    {
        if (data) {
            UefiSimUsbHost h;
            h.Data.assign(data->begin(), data->end());
            h.Pauses = {{0, 2000}};
            UefiSimUsbPlug(h);
        } else {
            UefiSimUsbUnplug();
        }
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachBoard(tmp.file("spiflash.bin")));
        for (const char *m : {ASICBUS_MODULE, USBDEVICEPORT_MODULE}) {
            EFI_STATUS entry = EFI_SUCCESS;
            ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(m, TRUE, nullptr, &entry)) << m;
        }
        connectAll();
        ASSERT_EQ(EFI_SUCCESS, FimEntry(UefiSimCoreImage(), gST));
        ASSERT_EQ(EFI_SUCCESS, ShellCmdExtEntry(UefiSimCoreImage(), gST));
        ASSERT_EQ(EFI_SUCCESS, UefiSimShellStart());
        setVar(u"ProductFamily", PvProductIdentityVendor, "6D6670-0005");
        UefiSimTakeConsole();
    }
    EFI_STATUS sh(const std::string &line, std::string *out)
    {
        UefiSimTakeConsole();
        EFI_STATUS s = UefiSimShellLine(line);
        *out = UefiSimTakeConsole();
        return s;
    }
};

TEST_F(FimUsb, SignedBundleFromTheHostInstallsInProduction)
{
    mode(nullptr);
    std::string b = sign(bm::build(recipe("v1", 0x03)), 0x03, SIGNING_KEY), out;
    board(&b);
    ASSERT_EQ(EFI_SUCCESS, sh("fimdl blk1 usbd", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("Starting USB Device download")) << out;
    EXPECT_EQ(std::string(5 << 20, 'a'), repoFile("Repository/Sys/App/v1/app.bin"));
}

TEST_F(FimUsb, UnsignedInProductionIsRefused)
{
    mode(nullptr);
    std::string b = bm::build(recipe("v1", 0x01)), out;
    board(&b);
    EXPECT_EQ(EFI_SECURITY_VIOLATION, sh("fimdl blk1 usbd", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("Error USB Download: Security Violation")) << out;
    EXPECT_FALSE(repoHas("Repository/0/packages"));
}

TEST_F(FimUsb, NoDataOrNoHost)
{
    std::string none, out;
    board(&none);
    UINT64 t0 = UefiSimNow();
    EXPECT_EQ(EFI_TIMEOUT, FimProcess(nullptr, disk, FIM_SOURCE_USB, nullptr));
    EXPECT_GE(UefiSimNow() - t0, 2400000000ull) << "the first read waits 240 s";
    EXPECT_TRUE(snapshot().empty()) << "the repository is untouched";
    UefiSimUsbUnplug();
    EXPECT_EQ(EFI_NO_MEDIA, FimProcess(nullptr, disk, FIM_SOURCE_USB, nullptr));
}

TEST_F(FimUsb, UsbdlWithCrc)
{
    std::string abc = "abc", out;
    board(&abc);
    ASSERT_EQ(EFI_SUCCESS, sh("usbdl -crc fs0:\\abc.txt", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("Download complete, received 3 bytes")) << out;
    EXPECT_NE(std::string::npos, out.find("Crc32: 0x352441c2")) << out;
    EFI_FILE_PROTOCOL *root = openRoot(thumbVolume);
    std::string got;
    ASSERT_EQ(EFI_SUCCESS, getFile(root, "abc.txt", &got));
    root->Close(root);
    EXPECT_EQ("abc", got);
    EXPECT_EQ(EFI_INVALID_PARAMETER, sh("usbdl -crc", &out));
    EXPECT_NE(std::string::npos, out.find("Usage: usbdl [-b <buffer_size_bytes>]")) << out;
    EXPECT_EQ(EFI_INVALID_PARAMETER, sh("usbdl -b 0 fs0:\\x", &out));
    UefiSimUsbUnplug();
    EXPECT_EQ(EFI_NO_MEDIA, sh("usbdl fs0:\\abc.txt", &out)) << "a failed download is no success";
    EXPECT_NE(std::string::npos, out.find("USB device is disconnected")) << out;
}

} // namespace
