// bmac and kmac on VarStore over the board's flash (the write-protected MAC variables), with
// PCIe NICs the test puts on the PCI I/O list; fmac on the ASIC's I2C bus and the board's MAC
// EEPROM.
#include <gtest/gtest.h>

#include <string.h>

#include "PbBoard.h"
#include "PrebootVars.h"
#include "ShellCmdExt.h"
#include "UefiPciIo.h"
#include "UefiSimAsic.h"
#include "UefiSimShell.h"

using namespace pbtest;

namespace {

const EFI_GUID kMacVendor = PV_MAC_ADDRESS_VENDOR_GUID;
EFI_GUID kPciIo = EFI_PCI_IO_PROTOCOL_GUID;

// A PCI function with only its configuration ids and location.
struct FakePci {
    EFI_PCI_IO_PROTOCOL io;
    UINT16 ids[2];
    UINTN bus, dev, fn;
};

EFI_STATUS EFIAPI fakeConfig(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH W, UINT32 Off, UINTN Count, VOID *Buf)
{
    FakePci *f = (FakePci *)This;
    if (W != EfiPciIoWidthUint16 || Count != 1 || Off > 2)
        return EFI_UNSUPPORTED;
    memcpy(Buf, &f->ids[Off / 2], 2);
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI fakeLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *S, UINTN *B, UINTN *D, UINTN *F)
{
    FakePci *f = (FakePci *)This;
    *S = 0;
    *B = f->bus;
    *D = f->dev;
    *F = f->fn;
    return EFI_SUCCESS;
}

std::vector<UINT8> defaultMacEeprom()
{
    std::vector<UINT8> m(2048, 0xFF);
    const UINT8 station[6] = {0x02, 0x51, 0x50, 0x00, 0x00, 0x01};
    memcpy(m.data() + 1273, station, 6);
    return m;
}

class MacCmd : public ::testing::Test {
protected:
    void SetUp() override
    {
        UefiSimAsicConfigure(UefiSimAsicOptions());
        board.boot({VARSTORE_MODULE});
        ASSERT_EQ(EFI_SUCCESS, board.entries[0]);
        ASSERT_EQ(EFI_SUCCESS, ShellCmdExtEntry(UefiSimCoreImage(), gST));
        ASSERT_EQ(EFI_SUCCESS, UefiSimShellStart());
        UefiSimTakeConsole();
    }
    void TearDown() override
    {
        UefiSimI2cHang(0);
        board.stop();
        UefiSimMacEepromWrite(0, defaultMacEeprom());
    }
    void addNic(FakePci *f, UINTN bus, UINTN dev, UINTN fn)
    {
        memset(f, 0, sizeof *f);
        f->io.Pci.Read = fakeConfig;
        f->io.GetLocation = fakeLocation;
        f->ids[0] = 0x14E4;
        f->ids[1] = 0x16B0;
        f->bus = bus;
        f->dev = dev;
        f->fn = fn;
        EFI_HANDLE h = nullptr;
        ASSERT_EQ(EFI_SUCCESS, gBS->InstallProtocolInterface(&h, &kPciIo, EFI_NATIVE_INTERFACE, &f->io));
    }
    EFI_STATUS sh(const std::string &line, std::string *out)
    {
        UefiSimTakeConsole();
        EFI_STATUS s = UefiSimShellLine(line);
        *out = UefiSimTakeConsole();
        return s;
    }
    std::string var(const std::string &name, UINT32 *attributes = nullptr)
    {
        std::vector<UINT8> d;
        if (EFI_ERROR(getVar(name, kMacVendor, &d, attributes)))
            return "<none>";
        return std::string(d.begin(), d.end());
    }
    // The MAC EEPROM's first 1552 bytes as the controller reads them.
    std::vector<UINT8> area()
    {
        std::vector<UINT8> a;
        std::string out;
        EXPECT_EQ(EFI_SUCCESS, sh("fmac d", &out));
        size_t at = out.find("Raw contents:\n");
        EXPECT_NE(std::string::npos, at);
        for (size_t p = out.find('\n', at + 14); p != std::string::npos && p + 1 < out.size();) {
            size_t end = out.find('\n', p + 1);
            std::string line = out.substr(p + 1, end == std::string::npos ? std::string::npos : end - p - 1);
            for (size_t i = 5; i + 2 <= line.size(); ++i)
                if (isxdigit((unsigned char)line[i]) && isxdigit((unsigned char)line[i + 1])) {
                    a.push_back((UINT8)strtoul(line.substr(i, 2).c_str(), nullptr, 16));
                    ++i;
                }
            p = end;
        }
        return a;
    }
    BoardBoot board;
};

TEST_F(MacCmd, BmacWithoutControllers)
{
    std::string out;
    EXPECT_EQ(EFI_NOT_FOUND, sh("bmac r", &out));
    EXPECT_NE(std::string::npos, out.find("No PCIe NIC MAC/PHY controllers found\n")) << out;
}

TEST_F(MacCmd, BmacOneController)
{
    FakePci nic;
    addNic(&nic, 2, 0, 0);
    struct {
        const char *line;
        EFI_STATUS want;
        const char *text;
        std::string after;
    } steps[] = {
        {"bmac", EFI_SUCCESS, "bmac <r|w> [MAC Addr]\n", "<none>"},
        {"bmac w 02:00:00:AA:BB:CC", EFI_SUCCESS, "Setting PCIe NIC mac address to 02:00:00:aa:bb:cc\n",
         std::string("\x02\x00\x00\xAA\xBB\xCC", 6)},
        {"bmac r", EFI_SUCCESS, "PCIe NIC mac address is 02:00:00:aa:bb:cc\n",
         std::string("\x02\x00\x00\xAA\xBB\xCC", 6)},
        {"bmac w 02:00:00:AA", EFI_INVALID_PARAMETER, "Invalid MAC address",
         std::string("\x02\x00\x00\xAA\xBB\xCC", 6)},
        {"bmac w", EFI_SUCCESS, "  e - erase (delete) SPI flash variable\n",
         std::string("\x02\x00\x00\xAA\xBB\xCC", 6)},
        {"bmac e", EFI_SUCCESS, "MAC address deleted\n", "<none>"},
        {"bmac r", EFI_SUCCESS, "Error getting MAC address: Not Found (0x8000000e)\n", "<none>"},
    };
    for (const auto &s : steps) {
        std::string out;
        EXPECT_EQ(s.want, sh(s.line, &out)) << s.line << "\n" << out;
        EXPECT_NE(std::string::npos, out.find(s.text)) << s.line << "\n" << out;
        EXPECT_EQ(s.after, var("brcmMac")) << s.line;
    }
}

TEST_F(MacCmd, BmacProtectedVariableAndSeveralControllers)
{
    FakePci a, b;
    addNic(&a, 2, 0, 0);
    addNic(&b, 3, 1, 2);
    std::string out;
    EXPECT_EQ(EFI_SUCCESS, sh("bmac 1 w 02:00:00:00:00:07", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("PCIe NIC instance 1 is at Segment 0 Bus 3 Dev 1 Func 2\n")) << out;
    UINT32 attributes = 0;
    EXPECT_EQ(std::string("\x02\0\0\0\0\x07", 6), var("brcmMac_0_3_1_2", &attributes));
    EXPECT_EQ(0x87u, attributes);
    // the store refuses to delete it while it is protected; e lifts the bit first
    EXPECT_NE(EFI_SUCCESS, setVar("brcmMac_0_3_1_2", kMacVendor, 0, {}));
    EXPECT_EQ(EFI_SUCCESS, sh("bmac 1 r", &out));
    EXPECT_NE(std::string::npos, out.find("PCIe NIC mac address is 02:00:00:00:00:07\n")) << out;
    EXPECT_EQ(EFI_SUCCESS, sh("bmac 1 e", &out)) << out;
    EXPECT_EQ("<none>", var("brcmMac_0_3_1_2"));
    EXPECT_EQ(EFI_INVALID_PARAMETER, sh("bmac 2 r", &out));
    EXPECT_NE(std::string::npos, out.find("Invalid instance: 2, valid instances are:\n")) << out;
    EXPECT_NE(std::string::npos, out.find(" 1     00   03   01    02\n")) << out;
    EXPECT_EQ(EFI_SUCCESS, sh("bmac l", &out));
    EXPECT_NE(std::string::npos, out.find(" 0     00   02   00    00\n")) << out;
    EXPECT_EQ(EFI_SUCCESS, sh("bmac r", &out));
    EXPECT_NE(std::string::npos, out.find("Multiple PCIe NIC instances found, please specify instance #\n")) << out;
}

TEST_F(MacCmd, Kmac)
{
    struct {
        const char *line;
        EFI_STATUS want;
        const char *text;
        std::string after;
    } steps[] = {
        {"kmac r", EFI_NOT_FOUND, "Error getting MAC address: Not Found", "<none>"},
        {"kmac w 02:00:0g", EFI_INVALID_PARAMETER, "Invalid MAC address", "<none>"},
        {"kmac w 02-00-00-00-00-01", EFI_INVALID_PARAMETER, "Invalid MAC address", "<none>"},
        {"kmac w 02:00:00:00:00:01", EFI_SUCCESS, "Setting UMAC mac address to 02:00:00:00:00:01\n",
         std::string("\x02\0\0\0\0\x01", 6)},
        {"kmac r", EFI_SUCCESS, "UMAC mac address is 02:00:00:00:00:01\n", std::string("\x02\0\0\0\0\x01", 6)},
        {"kmac e", EFI_SUCCESS, "MAC address deleted\n", "<none>"},
        {"kmac e", EFI_NOT_FOUND, "Error deleting MAC address: Not Found (0x8000000e)\n", "<none>"},
        {"kmac x", EFI_SUCCESS, "QV kmac ver 1.0 -- Program the UMAC MAC address in SPI Flash\n\nUsage:\n", "<none>"},
    };
    for (const auto &s : steps) {
        std::string out;
        EXPECT_EQ(s.want, sh(s.line, &out)) << s.line << "\n" << out;
        EXPECT_NE(std::string::npos, out.find(s.text)) << s.line << "\n" << out;
        EXPECT_EQ(s.after, var("umacMac")) << s.line;
    }
}

TEST_F(MacCmd, FmacProgramsABlankArea)
{
    UefiSimMacEepromWrite(0, std::vector<UINT8>(2048, 0xFF));
    std::string out;
    ASSERT_EQ(EFI_SUCCESS, sh("fmac w 02:11:22:33:44:55", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("Blank MAC detected, reinitializing ZVK area\n")) << out;
    EXPECT_NE(std::string::npos, out.find("   Version 02\n   MAC 02:11:22:33:44:55\n   Size 0x0500 bytes\n")) << out;
    std::vector<UINT8> a = area();
    ASSERT_EQ(1552u, a.size()) << "every byte of the area is dumped";
    UINT8 x = 0;
    for (int i = 0; i <= 1280; ++i)
        x ^= a[i];
    EXPECT_EQ(0, x);
    EXPECT_EQ(std::vector<UINT8>({0x02, 0x11, 0x22, 0x33, 0x44, 0x55}),
              std::vector<UINT8>(a.begin() + 1273, a.begin() + 1279));
    EXPECT_EQ(2, a[1279]);
    EXPECT_EQ(3, a[1281]);
    EXPECT_EQ(0x05, a[1282]);
    EXPECT_EQ(0x00, a[1283]);
    EXPECT_EQ("ZVK0", std::string(a.begin() + 1284, a.begin() + 1288));
    EXPECT_EQ(3, a[1548]);
    for (int i : {0, 1272, 1288, 1547, 1549, 1551})
        EXPECT_EQ(0, a[i]) << i;
    EXPECT_EQ(EFI_SUCCESS, sh("fmac r", &out));
    EXPECT_NE(std::string::npos, out.find("(good)")) << out;
    // a second write keeps the area and changes the MAC and the LRC only
    ASSERT_EQ(EFI_SUCCESS, sh("fmac w 02:11:22:33:44:56", &out)) << out;
    EXPECT_EQ(std::string::npos, out.find("Blank MAC")) << out;
    std::vector<UINT8> b = area();
    ASSERT_EQ(1552u, b.size());
    EXPECT_EQ(0x56, b[1278]);
    EXPECT_EQ(a[1280] ^ 0x55 ^ 0x56, b[1280]);
}

TEST_F(MacCmd, FmacReadChecksTheLrc)
{
    UefiSimMacEepromWrite(0, std::vector<UINT8>(2048, 0xFF));
    std::string out;
    ASSERT_EQ(EFI_SUCCESS, sh("fmac w 02:11:22:33:44:55", &out)) << out;
    std::vector<UINT8> a = area();
    ASSERT_EQ(1552u, a.size());
    UefiSimMacEepromWrite(1280, {(UINT8)(a[1280] ^ 1)});
    EXPECT_EQ(EFI_CRC_ERROR, sh("fmac r", &out));
    char want[64];
    snprintf(want, sizeof want, "Got %02x, calculated %02x\n", a[1280] ^ 1, a[1280]);
    EXPECT_NE(std::string::npos, out.find("ERROR: LRC incorrect\n")) << out;
    EXPECT_NE(std::string::npos, out.find(want)) << out;
    EXPECT_NE(std::string::npos, out.find("(BAD)")) << out;
    EXPECT_EQ(EFI_SUCCESS, sh("fmac e", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("Erase complete\n"));
    a = area();
    EXPECT_EQ(std::vector<UINT8>(1552, 0xFF), a);
}

TEST_F(MacCmd, FmacRefusesBadInputAndASilentBus)
{
    std::string out;
    EXPECT_EQ(EFI_SUCCESS, sh("fmac", &out));
    EXPECT_NE(std::string::npos, out.find("  d - raw hex dump of EEPROM contents\n")) << out;
    UefiSimI2cClearTransfers();
    EXPECT_EQ(EFI_INVALID_PARAMETER, sh("fmac w 02:11:22", &out));
    EXPECT_TRUE(UefiSimI2cTransfers().empty()) << "nothing touched for a bad address";
    // the mux and then every read attempt never complete
    UefiSimI2cHang(21);
    UINT64 before = UefiSimNow();
    EXPECT_EQ(EFI_DEVICE_ERROR, sh("fmac r", &out));
    EXPECT_NE(std::string::npos, out.find("No mux detected, using Brume I2C EEPROM address\n")) << out;
    EXPECT_NE(std::string::npos, out.find("ERROR: I2c Read Timeout\n")) << out;
    EXPECT_EQ(21u, UefiSimI2cTransfers().size());
    EXPECT_LT(UefiSimNow() - before, 60ull * 10000000ull) << "bounded in virtual time";
}

} // namespace
