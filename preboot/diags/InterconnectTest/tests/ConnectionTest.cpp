// The connection test modules (ICB, Interconnect, CPB) loaded on the stand-in over fakes of the
// ICB store, the ASIC's I2C bus, the panel marker and PCI functions, with the disk-management
// stand-in's status: results, error words, cancels.
#include <gtest/gtest.h>

#include <stdarg.h>
#include <string.h>

#include <map>
#include <vector>

#include "PbTestEnv.h"
#include "Protocol/AsicI2c.h"
#include "Protocol/IcbVariable.h"
#include "Protocol/PanelLed.h"
#include "Protocol/Udm.h"
#include "PvAccess.h"
#include "UefiPciIo.h"
#include "UefiSimDiskManagement.h"

using namespace pbtest;

namespace {

// The ICB store: one value by name; Other makes every read answer another value.
std::map<std::u16string, UINT32> g_store;
bool g_other = false;
// While this holds an error, icbSet returns it for writes and deletes alike and leaves the store
// as it is.
EFI_STATUS g_setFails = EFI_SUCCESS;
// Like the firmware's GetVariable, takes the buffer's capacity in *Size and puts the data's length
// there.
EFI_STATUS EFIAPI icbGet(CHAR16 *Name, EFI_GUID *, UINT32 *, UINTN *Size, VOID *Data)
{
    auto at = g_store.find((const char16_t *)Name);
    if (at == g_store.end())
        return EFI_NOT_FOUND;
    if (*Size < 4)
        return EFI_BUFFER_TOO_SMALL;
    // Flips one bit of the answer and not of the store: 0xDEADBEEF reads as 0xDEADAEEF, with the
    // right length, so only the value compare can notice.
    UINT32 v = g_other ? at->second ^ 0x1000 : at->second;
    memcpy(Data, &v, 4);
    *Size = 4;
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI icbSet(CHAR16 *Name, EFI_GUID *, UINT32, UINTN Size, VOID *Data)
{
    if (EFI_ERROR(g_setFails))
        return g_setFails;
    // erase returns how many entries went, so deleting a name that is not there gives
    // EFI_NOT_FOUND.
    if (!Size)
        return g_store.erase((const char16_t *)Name) ? EFI_SUCCESS : EFI_NOT_FOUND;
    UINT32 v = 0;
    // Shorter data leaves the upper bytes zero and longer data is cut to four bytes.
    memcpy(&v, Data, Size < 4 ? Size : 4);
    g_store[(const char16_t *)Name] = v;
    return EFI_SUCCESS;
}
ICB_VARIABLE_PROTOCOL g_icb = {icbGet, nullptr, icbSet, nullptr};

// g_i2cFailAt is the index, from 0, of the read that fails; the counter never equals -1, so by
// default none does.
int g_i2cReads = 0, g_i2cFailAt = -1;
EFI_STATUS EFIAPI i2cRead(ASIC_I2C_PROTOCOL *, UINT8 Device, UINT16, UINT32 Mode, UINT8 *Byte)
{
    // Accepts only what the module should send, device 0xA0 >> 1 and mode 1; a refused call is not
    // counted.
    if (Device != 0x50 || Mode != 1)
        return EFI_INVALID_PARAMETER;
    *Byte = 0xA5;
    // The failing read is counted too, since the counter moves on before the status is chosen.
    return g_i2cReads++ == g_i2cFailAt ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// The protocol is embedded, so the address of io, which a caller passes as This, identifies the
// fake in pciRead.
struct FakePci {
    EFI_PCI_IO_PROTOCOL io;
    UINT16 vendor, device;
};
std::vector<FakePci *> g_pci;
EFI_STATUS EFIAPI pciRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH, UINT32 Offset, UINTN, VOID *Buffer)
{
    for (FakePci *f : g_pci)
        if (&f->io == This) {
            // Offset 0 answers the vendor and any other offset the device; two bytes are written
            // whatever width was asked for.
            UINT16 v = Offset == 0 ? f->vendor : f->device;
            memcpy(Buffer, &v, 2);
            return EFI_SUCCESS;
        }
    return EFI_DEVICE_ERROR;
}

int g_cancelAt = -1; // the progress report (counted from 0) that the host answers with a cancel
int g_reports = 0;
EFI_STATUS EFIAPI mgrProgress(UINT32, UINT32, UINT32 *Action)
{
    *Action = g_reports++ == g_cancelAt ? UDM_ACTION_CANCEL : 7; // any other answer is dropped
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI mgrValue(const CHAR16 *, const CHAR16 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI mgrLog(const CHAR16 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI mgrFormatted(const CHAR8 *, va_list) { return EFI_SUCCESS; }
UDM_MANAGER_PROTOCOL g_manager = {mgrProgress, mgrValue, mgrLog, mgrFormatted};

// Fixture for the module tests. The fakes are plain functions with no context argument, so their
// state is global and SetUp has to reset it before each test. A test installs the protocols it
// wants present, then loads a module and runs it through exec.
class Connection : public UefiTest {
protected:
    void SetUp() override
    {
        UefiTest::SetUp();
        g_store.clear();
        g_other = false;
        g_setFails = EFI_SUCCESS;
        g_i2cReads = 0;
        g_i2cFailAt = -1;
        g_cancelAt = -1;
        g_reports = 0;
        freePci();
        EFI_HANDLE h = nullptr;
        EFI_GUID m = UDM_MANAGER_PROTOCOL_GUID;
        ASSERT_EQ(EFI_SUCCESS, gBS->InstallMultipleProtocolInterfaces(&h, &m, &g_manager, nullptr));
    }
    void TearDown() override
    {
        UefiTest::TearDown();
        freePci(); // the handle database that held them is gone
    }
    static void freePci()
    {
        for (FakePci *f : g_pci)
            delete f;
        g_pci.clear();
    }
    void install(EFI_GUID guid, VOID *iface)
    {
        EFI_HANDLE h = nullptr;
        ASSERT_EQ(EFI_SUCCESS, gBS->InstallProtocolInterface(&h, &guid, EFI_NATIVE_INTERFACE, iface));
    }
    void icb() { install(ICB_VARIABLE_PROTOCOL_GUID, &g_icb); }
    void fullBoard()
    {
        // The table is a member of the fixture, so it outlives the handle database that points to
        // it, which goes in TearDown.
        i2c.ReadByte = i2cRead;
        install(ASIC_I2C_PROTOCOL_GUID, &i2c);
        install(PANEL_PRESENT_PROTOCOL_GUID, nullptr);
    }
    void pci(UINT16 vendor, UINT16 device)
    {
        auto *f = new FakePci{};
        // Value-initialized, so every function pointer other than Pci.Read is null; a module that
        // calls another one needs a fake for it here.
        f->io.Pci.Read = pciRead;
        f->vendor = vendor;
        f->device = device;
        g_pci.push_back(f);
        install(EFI_PCI_IO_PROTOCOL_GUID, &f->io);
    }
    void boardMfp(UINT32 v)
    {
        EFI_GUID g;
        PvVendorGuid(PvPlatformVendor, &g);
        ASSERT_EQ(EFI_SUCCESS, gRT->SetVariable((CHAR16 *)u"BoardMfp", &g, 7, 4, &v));
    }
    // Loads a module image and returns the test protocol found on its handle. It uses EXPECT
    // because gtest's ASSERT macros need a function returning void; after a failure the pointer
    // may be null.
    UDM_TEST_MODULE_PROTOCOL *load(const char *path)
    {
        EFI_STATUS entry = EFI_DEVICE_ERROR;
        EFI_HANDLE image = nullptr;
        EXPECT_EQ(EFI_SUCCESS, UefiSimLoadModule(path, TRUE, &image, &entry));
        EXPECT_EQ(EFI_SUCCESS, entry);
        EFI_GUID t = UDM_TEST_MODULE_PROTOCOL_GUID;
        UDM_TEST_MODULE_PROTOCOL *m = nullptr;
        EXPECT_EQ(EFI_SUCCESS, gBS->HandleProtocol(image, &t, (VOID **)&m));
        return m;
    }
    // One request: "result/0xerror" for each item.
    std::string exec(UDM_TEST_MODULE_PROTOCOL *m, int items = 1, EFI_STATUS *status = nullptr)
    {
        // Three words each, since the Interconnect module writes three items whatever number the
        // caller wants printed.
        UINT32 r[3] = {0, 0, 0}, e[3] = {0, 0, 0};
        EFI_STATUS s = m->UdmExecuteTest(0, (CHAR16 *)u"", r, e);
        if (status)
            *status = s;
        std::string out;
        for (int i = 0; i < items; ++i) {
            char t[32];
            snprintf(t, sizeof t, "%s%u/0x%x", i ? " " : "", r[i], e[i]);
            out += t;
        }
        return out;
    }
    ASIC_I2C_PROTOCOL i2c{};
};

TEST_F(Connection, IcbRoundTrip)
{
    icb();
    UDM_TEST_MODULE_PROTOCOL *m = load(ICBTEST_MODULE);
    CHAR16 name[8];
    ASSERT_EQ(EFI_SUCCESS, m->UdmGetTestName(name, sizeof name));
    EXPECT_EQ(std::u16string(u"ICB"), std::u16string((const char16_t *)name));
    UINT32 seconds = 0;
    EXPECT_EQ(EFI_SUCCESS, m->UdmGetTestRunTime(0, (CHAR16 *)u"", &seconds));
    EXPECT_EQ(10u, seconds);
    UefiSimTakeConsole();
    EXPECT_EQ("1/0x80000000", exec(m));
    // The module prints the value as a signed int: 0xDEADBEEF - 2^32 = -559038737.
    EXPECT_NE(std::string::npos, UefiSimTakeConsole().find("Read Back Correct. Var ICBNVRAMVarName  = -559038737"));
    EXPECT_TRUE(g_store.empty()) << "the test value is deleted";
    g_other = true; // the store answers another value: failed, though the delete succeeds
    EXPECT_EQ("3/0x80000004", exec(m));
    EXPECT_TRUE(g_store.empty());
    // g_other is still set but has no effect: the write fails first and the read is never reached.
    g_setFails = EFI_DEVICE_ERROR;
    EFI_STATUS s;
    EXPECT_EQ("3/0x80000003", exec(m, 1, &s));
    EXPECT_EQ(EFI_DEVICE_ERROR, s);
}

// icb() is not called, so the protocol cannot be located and the run ends at its first stage.
TEST_F(Connection, IcbWithoutStore)
{
    UDM_TEST_MODULE_PROTOCOL *m = load(ICBTEST_MODULE);
    EFI_STATUS s;
    EXPECT_EQ("3/0x80000002", exec(m, 1, &s));
    EXPECT_EQ(EFI_NOT_FOUND, s);
}

TEST_F(Connection, InterconnectItems)
{
    fullBoard();
    UDM_TEST_MODULE_PROTOCOL *m = load(INTERCONNECT_MODULE);
    EXPECT_EQ("1/0x80000001 1/0x80000003 1/0x80000005", exec(m, 3));
    EXPECT_EQ(8 * 4 * 255, g_i2cReads);
    struct Case {
        UINT32 state;
        const char *disk;
    } cases[] = {{0, "1/0x80000003"}, {3, "7/0x80000003"},  {13, "7/0x80000003"},
                 {8, "3/0x80000004"}, {12, "3/0x80000004"}, {2, "1/0x80000003"}};
    // One state for each way through the switch in diskItem: 0 and 2 fall to the default and pass
    // (1), 3 and 13 warn (7), 8 and 12 fail (3). The outer items must not change with it.
    for (const Case &c : cases) {
        UefiSimDiskDriveAt(0).State = c.state;
        EXPECT_EQ(std::string("1/0x80000001 ") + c.disk + " 1/0x80000005", exec(m, 3)) << c.state;
    }
    // Back to a passing drive, so that the next expectation differs in the I2C item alone.
    UefiSimDiskDriveAt(0).State = 0;
    g_i2cReads = 0;
    // Read 300 lies in the second block, which covers 255 to 509. That block ends after 46 reads
    // and the other 31 run in full, so 31 * 255 + 46 = 7951 reads are made.
    g_i2cFailAt = 300;
    EXPECT_EQ("3/0x80000002 1/0x80000003 1/0x80000005", exec(m, 3));
    EXPECT_LT(g_i2cReads, 8 * 4 * 255) << "a block stops at its first failed read";
}

TEST_F(Connection, InterconnectWithoutPanelOrProtocols)
{
    // The disk protocol is there by default and has to be removed; the I2C and panel protocols are
    // absent because fullBoard is not called.
    UefiSimDiskManagementRemove();
    UDM_TEST_MODULE_PROTOCOL *m = load(INTERCONNECT_MODULE);
    EXPECT_EQ("3/0x80000002 3/0x80000004 3/0x80000006", exec(m, 3));
}

TEST_F(Connection, InterconnectCancel)
{
    fullBoard();
    UDM_TEST_MODULE_PROTOCOL *m = load(INTERCONNECT_MODULE);
    g_cancelAt = 2; // after the disk item
    UefiSimTakeConsole();
    // The whole text is "2/0x80000001 2/0x80000003 0/0x0": the cancel replaces the first two
    // results but keeps their error words.
    std::string r = exec(m, 3);
    EXPECT_EQ("2/", r.substr(0, 2)) << r;
    EXPECT_NE(std::string::npos, UefiSimTakeConsole().find("User cancelled test!"));
    EXPECT_NE(std::string::npos, r.find("0/0x0")) << "the panel item did not run: " << r;
}

TEST_F(Connection, Cpb)
{
    UDM_TEST_MODULE_PROTOCOL *m = load(CPBTEST_MODULE);
    // A function that is not the ASIC, so the passes without BoardMfp and with BoardMfp 0 cannot
    // come from finding it.
    pci(0x8086, 0x1234);
    EXPECT_EQ("1/0x80000000", exec(m)) << "no BoardMfp: passed without PCI";
    boardMfp(0);
    EXPECT_EQ("1/0x80000000", exec(m));
    boardMfp(1);
    pci(0x8086, 0x2000);
    // The right vendor with a device ID one too high: a match on the vendor alone would wrongly
    // pass here.
    pci(ASIC_VENDOR_ID, 0x1131);
    EXPECT_EQ("3/0x80000003", exec(m)) << "three functions, none the ASIC";
    pci(ASIC_VENDOR_ID, 0x1130);
    UefiSimTakeConsole();
    EXPECT_EQ("1/0x80000000", exec(m));
    EXPECT_NE(std::string::npos, UefiSimTakeConsole().find("Ploma Found"));
}

} // namespace
