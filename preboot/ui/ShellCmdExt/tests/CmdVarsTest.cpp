// nvmgmt and setvar in the stand-in's shell, on VarStore over the board's flash and, for "icb", on
// an EEPROM-encoded store the test installs as IcbVariable.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "NvStore.h"
#include "PbBoard.h"
#include "PrebootVars.h"
#include "Protocol/IcbVariable.h"
#include "ShellCmdExt.h"
#include "UefiSimShell.h"

using namespace pbtest;

namespace {

const EFI_GUID kPlatform = PV_PLATFORM_VENDOR_GUID;
const EFI_GUID kMfg = PV_MFG_VARS_VENDOR_GUID;
const EFI_GUID kLogo = PV_LOGO_VENDOR_GUID;
const EFI_GUID kStore = PV_VAR_STORE_VENDOR_GUID;
const EFI_GUID kBoot = PV_BOOT_CONTROL_VENDOR_GUID;
EFI_GUID kIcb = ICB_VARIABLE_PROTOCOL_GUID;

// The board's EEPROM store: the engine with the EEPROM encoding over bytes in memory.
struct Eeprom {
    NV_DEVICE dev;
    std::vector<UINT8> mem;
    NV_STORE *store = nullptr;
};
Eeprom *g_eeprom;

EFI_STATUS eRead(NV_DEVICE *d, UINT32 block, UINT32 off, UINT32 len, VOID *buf)
{
    memcpy(buf, g_eeprom->mem.data() + (size_t)block * d->BlockSize + off, len);
    return EFI_SUCCESS;
}
EFI_STATUS eWrite(NV_DEVICE *d, UINT32 block, UINT32 off, UINT32 len, const VOID *buf)
{
    memcpy(g_eeprom->mem.data() + (size_t)block * d->BlockSize + off, buf, len);
    return EFI_SUCCESS;
}
VOID *eAlloc(UINTN n) { return calloc(1, n ? n : 1); }
VOID eFree(VOID *p) { free(p); }

EFI_STATUS EFIAPI icbGet(CHAR16 *n, EFI_GUID *g, UINT32 *a, UINTN *s, VOID *d)
{
    return NvStoreGetVariable(g_eeprom->store, n, g, a, s, d);
}
EFI_STATUS EFIAPI icbNext(UINTN *s, CHAR16 *n, EFI_GUID *g)
{
    return NvStoreGetNextVariableName(g_eeprom->store, s, n, g);
}
EFI_STATUS EFIAPI icbSet(CHAR16 *n, EFI_GUID *g, UINT32 a, UINTN s, VOID *d)
{
    return NvStoreSetVariable(g_eeprom->store, n, g, a, s, d);
}
EFI_STATUS EFIAPI icbQuery(UINT32, UINT64 *m, UINT64 *r, UINT64 *v)
{
    return NvStoreQueryVariableInfo(g_eeprom->store, m, r, v);
}
ICB_VARIABLE_PROTOCOL g_icb = {icbGet, icbNext, icbSet, icbQuery};

// One line of the dump: two blanks, the offset, 16 byte columns (a dash after the eighth when more
// follow), the printable characters between stars.
std::string dumpLine(unsigned offset, const std::vector<UINT8> &b)
{
    char buf[128];
    std::string hex, text;
    for (size_t i = 0; i < 16; ++i) {
        if (i < b.size()) {
            snprintf(buf, sizeof buf, "%02X", b[i]);
            hex += buf;
            text += b[i] >= 0x20 && b[i] < 0x7F ? (char)b[i] : '.';
        } else {
            hex += "  ";
        }
        hex += i == 7 && b.size() > 8 ? '-' : ' ';
    }
    snprintf(buf, sizeof buf, "  %08X: ", offset);
    return buf + hex.substr(0, 48) + " *" + text + "*\n";
}

class CmdVars : public ::testing::Test {
protected:
    void SetUp() override { boot(); }
    void TearDown() override
    {
        board.stop();
        if (eeprom.store)
            NvStoreFree(eeprom.store);
        g_eeprom = nullptr;
    }
    void boot()
    {
        board.boot({VARSTORE_MODULE});
        ASSERT_EQ(EFI_SUCCESS, board.entries[0]);
        ASSERT_EQ(EFI_SUCCESS, ShellCmdExtEntry(UefiSimCoreImage(), gST));
        ASSERT_EQ(EFI_SUCCESS, UefiSimShellStart());
        UefiSimTakeConsole();
    }
    void fitEeprom()
    {
        memset(&eeprom.dev, 0, sizeof eeprom.dev);
        eeprom.dev.Read = eRead;
        eeprom.dev.Write = eWrite;
        eeprom.dev.Allocate = eAlloc;
        eeprom.dev.Release = eFree;
        eeprom.dev.Encoding = NV_ENCODING_EEPROM;
        eeprom.dev.BoardRecordInBlock0 = TRUE;
        eeprom.dev.BlockCount = 4;
        eeprom.dev.BlockSize = 8179;
        eeprom.dev.HeaderOffset = 32;
        eeprom.mem.assign(5 * 8179, 0xFF);
        g_eeprom = &eeprom;
        ASSERT_EQ(EFI_SUCCESS, NvStoreLoad(&eeprom.dev, &eeprom.store));
        EFI_HANDLE h = nullptr;
        ASSERT_EQ(EFI_SUCCESS, gBS->InstallProtocolInterface(&h, &kIcb, EFI_NATIVE_INTERFACE, &g_icb));
    }
    std::string sh(const std::string &line, EFI_STATUS *status = nullptr)
    {
        UefiSimTakeConsole();
        EFI_STATUS s = UefiSimShellLine(line);
        if (status)
            *status = s;
        std::string out = UefiSimTakeConsole();
        // the shell's line ends are CR LF on the console: compare with LF
        std::string t;
        for (char c : out)
            if (c != '\r')
                t += c;
        return t;
    }
    UINT32 icbU32(const char16_t *name, const EFI_GUID &g, EFI_STATUS *s)
    {
        UINT32 v = 0;
        UINTN size = 4;
        *s = NvStoreGetVariable(eeprom.store, (const CHAR16 *)name, &g, nullptr, &size, &v);
        return v;
    }
    BoardBoot board;
    Eeprom eeprom;
};

TEST_F(CmdVars, NvmgmtUsageAndStores)
{
    std::string out = sh("nvmgmt");
    EXPECT_EQ(0u, out.find("nvmgmt <intf> <cmd> [parms]\n intf: specifies nv interface"));
    EXPECT_NE(std::string::npos,
              out.find("   clean <name> - Delete variable, wildcards accepted (protected bypassed)\n"));
    EXPECT_EQ(out, sh("nvmgmt xx stat")) << "an unknown store shows the usage";
    EXPECT_EQ(out, sh("nvmgmt vs frob"));
    EFI_STATUS s = EFI_SUCCESS;
    EXPECT_EQ("Error IcbVariable protocol not found\n", sh("nvmgmt icb stat", &s));
    EXPECT_EQ(EFI_NOT_FOUND, s);
}

TEST_F(CmdVars, NvmgmtStatAndContig)
{
    ASSERT_EQ(EFI_SUCCESS, setVar("Some", kPlatform, 7, std::vector<UINT8>(50, 1)));
    ASSERT_EQ(EFI_SUCCESS, setVar("Some", kPlatform, 7, std::vector<UINT8>(60, 1)));
    UINT32 c[6];
    UINTN size = sizeof c;
    ASSERT_EQ(EFI_SUCCESS, gRT->GetVariable((CHAR16 *)u"NvCounters", (EFI_GUID *)&kStore, nullptr, &size, c));
    char want[512];
    snprintf(want, sizeof want,
             "       Bytes Free: %u\n       Bytes Used: %u\n    Bytes Deleted: %u\n       Bytes Dead: %u\n"
             "Physical Capacity: %u\n Logical Capacity: %u\n  Var Header Size: 0x1a\n",
             c[1], c[2], c[3], c[4], c[1] + c[2] + c[3] + c[4], c[5]);
    EXPECT_EQ(want, sh("nvmgmt vs stat"));
    EXPECT_EQ(26u + 10 + 60, c[2]);
    UINT32 contig = 0;
    size = 4;
    gRT->GetVariable((CHAR16 *)u"NvMaxContigFree", (EFI_GUID *)&kStore, nullptr, &size, &contig);
    EXPECT_EQ("Max Contiguous Free Space: " + std::to_string(contig) + " bytes\n", sh("nvmgmt vs contig"));
    EFI_STATUS s;
    EXPECT_EQ("Error: Unsupported (0x80000003)\n", sh("nvmgmt vs err", &s));
    EXPECT_EQ(EFI_UNSUPPORTED, s);
    EXPECT_EQ("Setting error injection mask to 0x0000001f\nError: Unsupported (0x80000003)\n", sh("nvmgmt vs err 1F"));
}

TEST_F(CmdVars, NvmgmtGet)
{
    EFI_STATUS s;
    EXPECT_EQ("Variable Store is empty\n", sh("nvmgmt vs get", &s));
    EXPECT_EQ(EFI_SUCCESS, s);
    ASSERT_EQ(EFI_SUCCESS, setVar("BootFlags", kBoot, 7, {1, 0, 0, 0}));
    ASSERT_EQ(EFI_SUCCESS, setVar("Mac", kPlatform, 0x87, {'A', 'B', 0x01, 0x7F, '~', 0x20}));
    EXPECT_EQ("Variable Zz* not found\n", sh("nvmgmt vs get Zz*", &s));
    EXPECT_EQ(EFI_SUCCESS, s);
    EXPECT_EQ(
        "Variable NV+RT+BS '21c46dd4-678d-48c6-aa37-387bfcfbd0fa:BootFlags' DataSize = 4\n" + dumpLine(0, {1, 0, 0, 0}),
        sh("nvmgmt vs get boot*"));
    EXPECT_EQ("Variable WP+NV+RT+BS '845e3285-c67c-4f4b-9aa4-0ae91bd35089:Mac' DataSize = 6\n" +
                  dumpLine(0, {'A', 'B', 0x01, 0x7F, '~', 0x20}),
              sh("nvmgmt vs get M?c"));
    EXPECT_EQ("  00000000: 41 42 01 7F 7E 20" + std::string(32, ' ') + "*AB..~ *\n",
              dumpLine(0, {'A', 'B', 0x01, 0x7F, '~', 0x20}));
    std::vector<UINT8> big(20);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = (UINT8)('a' + i);
    ASSERT_EQ(EFI_SUCCESS, setVar("Big", kPlatform, 7, big));
    EXPECT_EQ(
        "Variable NV+RT+BS '845e3285-c67c-4f4b-9aa4-0ae91bd35089:Big' DataSize = 14\n"
        "  00000000: 61 62 63 64 65 66 67 68-69 6A 6B 6C 6D 6E 6F 70  *abcdefghijklmnop*\n" +
            dumpLine(16, {'q', 'r', 's', 't'}),
        sh("nvmgmt vs get Big"));
}

TEST_F(CmdVars, NvmgmtCleanDeletesMatchesInAnyCase)
{
    ASSERT_EQ(EFI_SUCCESS, setVar("BootFlags", kBoot, 7, {1}));
    ASSERT_EQ(EFI_SUCCESS, setVar("bootorder", kPlatform, 7, {1}));
    ASSERT_EQ(EFI_SUCCESS, setVar("BOOTX", kPlatform, 6, {1}));
    ASSERT_EQ(EFI_SUCCESS, setVar("Keep", kPlatform, 7, {1}));
    ASSERT_EQ(EFI_SUCCESS, setVar("BootMac", kPlatform, 0x87, {1}));
    EFI_STATUS s;
    EXPECT_EQ("Cleaning NVRAM...\n", sh("nvmgmt vs clean Boot*", &s));
    EXPECT_EQ(EFI_SUCCESS, s);
    std::vector<std::string> names;
    for (auto &n : varNames())
        names.push_back(n.first);
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"BootMac", "Keep"}), names) << "a write-protected one stays";
    sh("nvmgmt vs clean");
    EXPECT_EQ(1u, varNames().size());
}

TEST_F(CmdVars, NvmgmtBoardValuesOnlyOnIcb)
{
    struct Case {
        const char *cmd, *message;
    } cases[] = {
        {"getsoftid", "Getting SoftID only valid for 'icb'\n"},
        {"setsoftid 104", "Setting SoftID only valid for 'icb'\n"},
        {"getmisc", "Getting MiscInfo only valid for 'icb'\n"},
        {"setmisc AB", "Setting MiscInfo only valid for 'icb'\n"},
        {"clrmisc", "Setting MiscInfo only valid for 'icb'\n"},
    };
    for (auto &c : cases) {
        EFI_STATUS s;
        EXPECT_EQ(std::string(c.message) + "Error: Invalid Parameter (0x80000002)\n",
                  sh(std::string("nvmgmt vs ") + c.cmd, &s))
            << c.cmd;
        EXPECT_EQ(EFI_INVALID_PARAMETER, s);
    }
}

TEST_F(CmdVars, NvmgmtIcbSoftBoardIdAndMiscInfo)
{
    fitEeprom();
    EFI_STATUS s;
    EXPECT_EQ("SoftBoardID is either not set or invalid\nError: Not Found (0x8000000e)\n",
              sh("nvmgmt icb getsoftid", &s));
    EXPECT_EQ(EFI_NOT_FOUND, s);
    struct Case {
        const char *arg;
        UINT32 id;
    } cases[] = {{"Ossel", 0x104}, {"104", 0x104}, {"Tresk", 0x105}, {"0x107", 0x107}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.arg);
        char want[64];
        snprintf(want, sizeof want, "SoftBoardID: 0x%08x\n", c.id);
        EXPECT_EQ(want, sh(std::string("nvmgmt icb setsoftid ") + c.arg));
        EXPECT_EQ(c.id, icbU32(u"SoftBoardID", kStore, &s));
    }
    EXPECT_EQ("SoftBoardID: 0x00000000\n", sh("nvmgmt icb setsoftid ossel")) << "names match in their case";
    EXPECT_EQ(EFI_NOT_FOUND, (icbU32(u"SoftBoardID", kStore, &s), s)) << "0 clears it";
    sh("nvmgmt icb setsoftid 104");
    EXPECT_EQ("SoftBoardID: 0x     104 Ossel\n", sh("nvmgmt icb getsoftid"));
    EXPECT_EQ("Specify Soft Board ID\nError: Invalid Parameter (0x80000002)\n", sh("nvmgmt icb setsoftid"));

    EXPECT_EQ("MiscInfo is not set\nError: Not Found (0x8000000e)\n", sh("nvmgmt icb getmisc"));
    EXPECT_EQ("MiscInfo: 'AB'\n", sh("nvmgmt icb setmisc AB"));
    UINT8 raw[4] = {9, 9, 9, 9};
    UINTN size = 4;
    ASSERT_EQ(EFI_SUCCESS, NvStoreGetVariable(eeprom.store, (const CHAR16 *)u"MiscInfo", &kStore, nullptr, &size, raw));
    EXPECT_EQ(0, memcmp(raw, "AB\0\0", 4));
    EXPECT_EQ("MiscInfo: 'AB'\n", sh("nvmgmt icb getmisc"));
    EXPECT_EQ("MiscInfo: 'WXYZ'\n", sh("nvmgmt icb setmisc WXYZ1"));
    EXPECT_EQ("", sh("nvmgmt icb clrmisc"));
    EXPECT_EQ("MiscInfo is not set\nError: Not Found (0x8000000e)\n", sh("nvmgmt icb getmisc"));
}

int g_resets;
VOID onReset(EFI_RESET_TYPE, EFI_STATUS) { ++g_resets; }

TEST_F(CmdVars, NvmgmtInitReinitialisesTheStore)
{
    ASSERT_EQ(EFI_SUCCESS, setVar("Old", kPlatform, 7, {1}));
    g_resets = 0;
    UefiSimOnReset(onReset);
    EXPECT_EQ("Reinitializing NVRAM...\n", sh("nvmgmt vs init"));
    EXPECT_EQ(1, g_resets);
    boot();
    std::vector<UINT8> v;
    EXPECT_EQ(EFI_NOT_FOUND, getVar("Old", kPlatform, &v));
}

TEST_F(CmdVars, SetvarUsage)
{
    std::string usage = sh("setvar");
    EXPECT_EQ(
        "setvar <-v <Var> | -d <Var> | -s <Var> <Value>>\n    -v - Verify Var\n    -d - delete Var\n"
        "    -s - Set Var value\n    -m x - Set Manu Vars\n value - interger value of Var \n\n",
        usage);
    EXPECT_EQ(usage, sh("setvar -o")) << "-o needs a further argument";
    EXPECT_EQ(usage, sh("setvar -q 1"));
}

TEST_F(CmdVars, SetvarSetVerifyDelete)
{
    EXPECT_EQ("Var set arg count 4\nVar Mode  = 5\nRead Back Var Mode  = 5\n", sh("setvar -s Mode 5"));
    std::vector<UINT8> v;
    UINT32 attr = 0;
    ASSERT_EQ(EFI_SUCCESS, getVar("Mode", kPlatform, &v, &attr));
    EXPECT_EQ(u32(5), v);
    EXPECT_EQ(7u, attr);
    EXPECT_EQ("Read Var Mode  = 5\n", sh("setvar -v Mode"));
    EXPECT_EQ("Var Verify error \n", sh("setvar -v Mode extra"));
    EXPECT_EQ("Var Mode Delete\n", sh("setvar -d Mode"));
    EFI_STATUS s;
    EXPECT_EQ("Error: Read Back Var Mode\nError: Reading back varaible: Not Found (8000000e)\n",
              sh("setvar -v Mode", &s));
    EXPECT_EQ(EFI_NOT_FOUND, s);
    ASSERT_EQ(EFI_SUCCESS, setVar("Wide", kPlatform, 7, std::vector<UINT8>(8, 1)));
    EXPECT_EQ("Error: Read Back Var Wide\nError: Reading back varaible: Buffer Too Small (80000005)\n",
              sh("setvar -v Wide"));
}

TEST_F(CmdVars, SetvarPrebootLogoAndServicePassword)
{
    struct Case {
        const char *line, *out;
        const char16_t *name;
        const EFI_GUID *guid;
        INT64 value; // -1: not written
    } cases[] = {
        {"setvar -p 3", "Preboot Var is Enabled\n", u"Preboot", &kPlatform, 3},
        {"setvar -o x", "Preboot Var is Disabled\n", u"Preboot", &kPlatform, 0},
        {"setvar -p 10", "Setting Energy Star On -- Success (0)\n", u"CREngyLogo", &kLogo, 1},
        {"setvar -p 11", "Setting Blue Angel On -- Success (0)\n", u"CREngyLogo", &kLogo, 2},
        {"setvar -p 12", "Clearing Energy Star and Blue Angel -- Success (0)\n", u"CREngyLogo", &kLogo, 0},
        {"setvar -p 20", "", u"Preboot", &kPlatform, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.line);
        EFI_STATUS s;
        EXPECT_EQ(c.out, sh(c.line, &s));
        EXPECT_EQ(EFI_SUCCESS, s);
        UINT32 v = 99;
        UINTN size = 4;
        ASSERT_EQ(EFI_SUCCESS, gRT->GetVariable((CHAR16 *)c.name, (EFI_GUID *)c.guid, nullptr, &size, &v));
        EXPECT_EQ(c.value, (INT64)v);
    }
    std::string out = sh("setvar -p 50");
    std::vector<UINT8> digest;
    ASSERT_EQ(EFI_SUCCESS, getVar("ServicePwd", kPlatform, &digest));
    ASSERT_EQ(20u, digest.size());
    char hex[41];
    for (int i = 0; i < 20; ++i)
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_EQ(std::string(PB_FACTORY_SERVICE_PWD_SHA1), hex);
    EXPECT_EQ(std::string::npos, out.find(hex)) << "the stored form is not shown";
    EXPECT_NE(std::string::npos, out.find("factory default"));
    EXPECT_EQ("Deleting Service Password - Status (0)\n", sh("setvar -p 51"));
    EXPECT_EQ(EFI_NOT_FOUND, getVar("ServicePwd", kPlatform, &digest));
}

TEST_F(CmdVars, SetvarManufacturingFlags)
{
    const std::string list =
        "\n\nSupported Manufacturing Vars\n0) SelectDateTime\n1) SelectSetupApp\n"
        "2) SelectLanguage\n3) SkipCalibration\n4) ServiceMenuLock\n5) All of the above\n"
        "Basic usage \n - 'setvar -m d (or number)'  to Display the state of All supported vars\n";
    EXPECT_EQ(
        "0) Enabling SelectDateTime \n1) Enabling SelectSetupApp \n2) Enabling SelectLanguage \n"
        "3) Enabling SkipCalibration \n4) Enabling ServiceMenuLock \nAll Vars Enabled \n",
        sh("setvar -m 5 e"));
    EXPECT_EQ("Disabling SelectLanguage \nSetting Complete\n" + list, sh("setvar -m 2 d"));
    EXPECT_EQ(
        "List dump test \n 'SelectDateTime' = 1\n 'SelectSetupApp' = 1\n 'SelectLanguage' = 0\n"
        " 'SkipCalibration' = 1\n 'ServiceMenuLock' = 1\n" +
            list,
        sh("setvar -m d"));
    std::vector<UINT8> v;
    UINT32 attr = 0;
    ASSERT_EQ(EFI_SUCCESS, getVar("SkipCalibration", kMfg, &v, &attr));
    EXPECT_EQ(std::vector<UINT8>{1}, v);
    EXPECT_EQ(7u, attr);
    EXPECT_EQ(EFI_NOT_FOUND, getVar("SkipCalibration", kPlatform, &v)) << "the other vendor's is another variable";
    EXPECT_EQ(list, sh("setvar -m 1 e extra"));
}

TEST_F(CmdVars, SetvarOnTheBoardStoreAndTheGuidDump)
{
    EFI_STATUS s;
    EXPECT_EQ("Error IcbVariable protocol not found\n", sh("setvar -z Icb 7", &s));
    EXPECT_EQ(EFI_NOT_FOUND, s);
    fitEeprom();
    EXPECT_EQ("Var set arg count 4\nVar Icb  = 300 (0x12c)\nRead Back ICB Var Icb  = 300\n", sh("setvar -z Icb 300"));
    EXPECT_EQ(300u, icbU32(u"Icb", kPlatform, &s));
    std::vector<UINT8> v;
    EXPECT_EQ(EFI_NOT_FOUND, getVar("Icb", kPlatform, &v)) << "not in the main store";
    ASSERT_EQ(EFI_SUCCESS, setVar("Alpha", kPlatform, 7, {1}));
    std::string out = sh("setvar -g all"); // the further argument is not read
    EXPECT_EQ(0u, out.find("Dump GUID's\nName:Alpha                     :: NameSize:999 :: Guid: 845E3285-c67c-4f4b-"
                           "9aa40ae91bd35089\n"));
    EXPECT_NE(std::string::npos, out.find("Exit Status: Not Found\nTotal GUID Found 1\n"));
}

// A variable set in one boot of the board is read in the next, through the commands.
TEST_F(CmdVars, AValueSetInOneBootIsReadInTheNext)
{
    sh("setvar -s Kept 77");
    boot();
    EXPECT_EQ("Read Var Kept  = 77\n", sh("setvar -v Kept"));
}

} // namespace
