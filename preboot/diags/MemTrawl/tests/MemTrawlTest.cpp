// MemTrawl loaded as a driver on the stand-in with its RAM arena and MP services: runs over the
// memory map on one and on four processors, the split of a range, refused options, injected
// faults named with their DIMM, a hung processor, and a run through the dispatcher.
#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>

#include "PbBoard.h"
#include "Protocol/Udm.h"
#include "PvAccess.h"
#include "UefiSimDimm.h"
#include "UefiSimMemory.h"
#include "UefiSimMp.h"

using namespace pbtest;

namespace {

// Filled by mgrValue and emptied by boot and execute. Looking up a key that was not reported gives
// an empty string, which then fails the comparison.
std::map<std::string, std::string> g_values;
std::string g_log;
int g_progressReports;

// Keeps the low byte of each character, which is enough for ASCII text; a null pointer gives an
// empty string.
std::string narrow(const CHAR16 *s)
{
    std::string o;
    for (; s && *s; ++s)
        o += (char)*s;
    return o;
}
EFI_STATUS EFIAPI mgrProgress(UINT32, UINT32, UINT32 *)
{
    ++g_progressReports;
    return EFI_SUCCESS;
}
// A key reported twice keeps its last text.
EFI_STATUS EFIAPI mgrValue(const CHAR16 *Key, const CHAR16 *Text)
{
    g_values[narrow(Key)] = narrow(Text);
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI mgrLog(const CHAR16 *Text)
{
    g_log += narrow(Text);
    return EFI_SUCCESS;
}
// The formatted text joins the same log as the plain text, in order of arrival. A message longer
// than 1023 characters is cut to fit buf.
EFI_STATUS EFIAPI mgrFormatted(const CHAR8 *Format, va_list Args)
{
    char buf[1024];
    vsnprintf(buf, sizeof buf, Format, Args);
    g_log += buf;
    return EFI_SUCCESS;
}
UDM_MANAGER_PROTOCOL g_manager = {mgrProgress, mgrValue, mgrLog, mgrFormatted};

class MemTrawl : public UefiTest {
protected:
    // Puts the arena, the processors and the manager in place before the module is loaded, so that
    // its entry point can find them. With dispatcher set, the DIAGRUN2 module is loaded in place
    // of g_manager, and g_log and g_values then get nothing.
    void boot(UINT64 arenaBytes, UINTN processors, bool dispatcher = false)
    {
        g_values.clear();
        g_log.clear();
        g_progressReports = 0;
        ASSERT_EQ(EFI_SUCCESS, UefiSimCreateArena(arenaBytes));
        base = UefiSimArenaBase();
        // With 0 processors no MP services are installed at all, which differs from installing
        // them for 1.
        if (processors) {
            ASSERT_EQ(EFI_SUCCESS, UefiSimInstallMp(processors));
        }
        // Starts as an error, so that a load which does not write the entry point's status cannot
        // look like a success.
        EFI_STATUS entry = EFI_DEVICE_ERROR;
        if (dispatcher) {
            ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(DIAGRUN2_MODULE, TRUE, nullptr, &entry));
        } else {
            EFI_HANDLE h = nullptr;
            EFI_GUID m = UDM_MANAGER_PROTOCOL_GUID;
            ASSERT_EQ(EFI_SUCCESS, gBS->InstallMultipleProtocolInterfaces(&h, &m, &g_manager, nullptr));
        }
        ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(MEMTRAWL_MODULE, TRUE, nullptr, &entry));
        ASSERT_EQ(EFI_SUCCESS, entry);
        EFI_GUID t = UDM_TEST_MODULE_PROTOCOL_GUID;
        ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&t, nullptr, (VOID **)&mod));
    }
    // Empties the log and the values first, so that the checks after it see this run alone.
    // UefiSimMpDispatches is not reset here and keeps adding up over the runs of a test.
    void execute(const std::u16string &options, UINT32 *result, UINT32 *error, UINT32 parm = 0)
    {
        g_log.clear();
        g_values.clear();
        ASSERT_EQ(EFI_SUCCESS, mod->UdmExecuteTest(parm, (CHAR16 *)options.c_str(), result, error));
    }
    UINT64 pagesUsed()
    {
        // The search is from the end, so the last such message counts, and 17 is the length of the
        // searched text. Without a message the answer is all ones, which equals no page count
        // expected here.
        size_t at = g_log.rfind("Memory Test used ");
        return at == std::string::npos ? ~0ull : strtoull(g_log.c_str() + at + 17, nullptr, 10);
    }
    UDM_TEST_MODULE_PROTOCOL *mod = nullptr;
    UINT64 base = 0;
};

TEST_F(MemTrawl, NameVersionAndProcessors)
{
    boot(4ull << 20, 4);
    CHAR16 name[5];
    // The size is in bytes: 10 bytes hold four characters and the terminator, so the name is cut
    // to Memo.
    ASSERT_EQ(EFI_SUCCESS, mod->UdmGetTestName(name, 10));
    EXPECT_EQ("Memo", narrow(name));
    UINT32 major = 0, minor = 0;
    CHAR16 *build = nullptr;
    ASSERT_EQ(EFI_SUCCESS, mod->UdmGetTestVersion(&major, &minor, &build));
    EXPECT_EQ(1u, major);
    EXPECT_EQ(5u, minor);
    // The build text is handed over in pool memory, which the caller has to free.
    gBS->FreePool(build);
    // A value no estimate is likely to have, to show whether the call wrote to it.
    UINT32 seconds = 12345;
    EXPECT_EQ(EFI_INVALID_PARAMETER, mod->UdmGetTestRunTime(0, (CHAR16 *)u"-test=nosuch", &seconds));
    EXPECT_EQ(EFI_SUCCESS, mod->UdmGetTestRunTime(0, (CHAR16 *)u"-help", &seconds));
    EXPECT_EQ(12345u, seconds) << "help writes no estimate";
    EXPECT_EQ(EFI_SUCCESS, mod->UdmGetTestRunTime(0, (CHAR16 *)u"-test=short", &seconds));
}

TEST_F(MemTrawl, ShortTestOnFourProcessorsAndOnOne)
{
    boot(8ull << 20, 4);
    UINT32 result = 0, error = 7;
    execute(u"-test=short", &result, &error);
    EXPECT_EQ(1u, result) << g_log;
    EXPECT_EQ(0u, error);
    // 8 MiB are 8 << 20 bytes, or 8 << 8 = 2048 pages of 4 KiB.
    EXPECT_EQ(8u << 8, pagesUsed()) << "all of the arena";
    // The boot processor takes a share itself, so four processors need three dispatches.
    EXPECT_EQ(3u, UefiSimMpDispatches()) << "one step over three application processors";
    execute(u"-test=short -p=1", &result, &error);
    EXPECT_EQ(1u, result);
    // The count is still the first run's 3, so the second run dispatched nothing.
    EXPECT_EQ(3u, UefiSimMpDispatches()) << "the boot processor alone";
    EXPECT_EQ(8u << 8, pagesUsed());
}

TEST_F(MemTrawl, SplitOfA256MiBRange)
{
    boot(256ull << 20, 4);
    UINT32 result = 0, error = 0;
    // a flipped bit at the start of the last processor's share: its 64 MiB follow the others'
    UINT64 last = base + 3 * (64ull << 20) + 0x10;
    ASSERT_EQ(EFI_SUCCESS, UefiSimInjectFault({UefiSimFaultKind::FlippedBit, last, 1}));
    execute(u"-test=custom -march=10", &result, &error);
    // Result 3 stands for a fault that was found, as opposed to 1 for a pass.
    EXPECT_EQ(3u, result) << g_log;
    EXPECT_EQ(3u, UefiSimMpDispatches()) << "one step";
    char want[32];
    snprintf(want, sizeof want, "0x%08llx", (unsigned long long)last);
    EXPECT_EQ(want, g_values["Memory.PhysicalAddress"]);
    EXPECT_EQ("0x0200000a", g_values["Memory.TestCase"]);
    EXPECT_EQ("65535", g_values["Memory.DIMMIndex"]) << "no DIMM protocols, no known platform";
    // The low part is 0x200 when no DIMM could be named; with a known DIMM it is the DIMM's index,
    // as in the tests below.
    EXPECT_EQ(0x80010200u, error);
    // Bit 1 was flipped, so ffffffff is read as fffffffd. March 10 works on 4 bytes, and the
    // digits in front of them are zeros.
    EXPECT_EQ(
        "0x00000000"
        "00000000fffffffd",
        g_values["Memory.Actual"]);
    EXPECT_EQ(
        "0x00000000"
        "00000000ffffffff",
        g_values["Memory.Expected"]);
    UefiSimClearFaults();

    // a range only up to the end address, a test that finds nothing to test
    execute(u"-test=custom -march=10 -end=" + u16(std::to_string(base + (16ull << 20))), &result, &error);
    EXPECT_EQ(1u, result);
    EXPECT_EQ(16u << 8, pagesUsed());
    // The start lies 4 MiB above the end, so no page is left to test.
    execute(u"-test=custom -march=10 -start=" + u16(std::to_string(base + (8ull << 20))) + u" -end=" +
                u16(std::to_string(base + (4ull << 20))),
            &result, &error);
    EXPECT_EQ(5u, result) << "nothing tested is not a pass";
    // 0x100000000 is 2^32, one more than 32 bits can hold, so the option is refused before any
    // testing.
    execute(u"-test=custom -march=10 -start=0x100000000", &result, &error);
    EXPECT_EQ(8u, result) << "an address the 32-bit parser cannot hold";
}

TEST_F(MemTrawl, SpanModeRunsElementByElement)
{
    boot(8ull << 20, 2);
    UINT32 result = 0, error = 0;
    // Two march tests and one random-address test are three elements. With a single application
    // processor, that gives the three dispatches checked below.
    execute(u"-test=custom -march=9,10 -raddr=1 -m=span", &result, &error);
    EXPECT_EQ(1u, result) << g_log;
    EXPECT_EQ(8u << 8, pagesUsed()) << "each element's walk covers the memory once";
    EXPECT_EQ(3u, UefiSimMpDispatches()) << "one dispatch per element";
    // a fault is found by the element that sees it, in its own walk
    ASSERT_EQ(EFI_SUCCESS, UefiSimInjectFault({UefiSimFaultKind::StuckBit, base + (5ull << 20) + 3, 4, true}));
    // The start is not on a page boundary, yet the fault 5 MiB further up must still be reached.
    execute(u"-test=custom -march=10 -m=span -start=" + u16(std::to_string(base + 100)), &result, &error);
    EXPECT_EQ(3u, result);
    EXPECT_EQ("0x0200000a", g_values["Memory.TestCase"]);
}

TEST_F(MemTrawl, OptionsThatDoNotRun)
{
    boot(4ull << 20, 1);
    UINT32 result = 0, error = 0;
    // Result 8 marks options that were refused, and a test name that does not exist gives 4
    // instead.
    execute(u"-march=1", &result, &error);
    EXPECT_EQ(8u, result);
    execute(u"-test=custom -march=5-5", &result, &error);
    EXPECT_EQ(8u, result);
    EXPECT_NE(std::string::npos, g_log.find("Invalid Test Index"));
    execute(u"-dbg=1", &result, &error);
    EXPECT_EQ(8u, result) << "only a debug option";
    execute(u"-test=foo -help", &result, &error);
    EXPECT_EQ(4u, result);
    size_t at = g_log.find("'foo' is not a valid Memory test.");
    EXPECT_NE(std::string::npos, at) << g_log;
    // The first and the last match are at the same place, so the message was printed a single
    // time.
    EXPECT_EQ(g_log.find("is not a valid"), g_log.rfind("is not a valid")) << "once";
    EXPECT_NE(std::string::npos, g_log.find("Usage: Memory <test>"));
}

// Bit 20 of the address picks DIMM 3 or 4, so the answer changes with every MiB.
BOOLEAN EFIAPI dimmById(UINT32 Low, UINT32, UINT32 *Answer)
{
    *Answer = 3 + ((Low >> 20) & 1); // 1-based
    return TRUE;
}

TEST_F(MemTrawl, FailingDimmFromThePlatformProtocol)
{
    boot(4ull << 20, 1);
    ASSERT_EQ(EFI_SUCCESS, UefiSimInstallDimmId(dimmById));
    UINT64 cell = base + (1ull << 20) + 0x400;
    // which DIMM the protocol names for that address
    UINT32 answer = 0;
    // The arena's address is not fixed, so the expected DIMM is asked from the same function the
    // module will call.
    dimmById((UINT32)cell, 0, &answer);
    ASSERT_EQ(EFI_SUCCESS, UefiSimInjectFault({UefiSimFaultKind::StuckBit, cell, 7, true}));
    UINT32 result = 0, error = 0;
    execute(u"-test=custom -march=3", &result, &error);
    EXPECT_EQ(3u, result);
    EXPECT_EQ(std::to_string(answer), g_values["Memory.DIMMIndex"]);
    // DIMM 4, for example, makes the error 0x80010004.
    EXPECT_EQ(0x80010000u + answer, error);
}

// The shift binds first, so the answer is 0x101: a 1 in each of the two low bytes, for channel 1
// and DIMM 1.
BOOLEAN EFIAPI channelOneDimmOne(UINT32, UINT32, UINT32 *Answer)
{
    *Answer = 1 | 1 << 8;
    return TRUE;
}

// The chipset maker's tool names channel and DIMM; the index follows the number of memory
// devices in the SMBIOS table (2 when there is none).
TEST_F(MemTrawl, FailingDimmFromTheToolProtocol)
{
    for (int devices : {0, 4, 8}) {
        SCOPED_TRACE(devices);
        UefiSimStop();
        PbLibInit(UefiSimCoreImage(), UefiSimStart());
        // the table: memory devices (type 17) between two other structures, each with a string
        static std::vector<UINT8> table;
        // The vector is static and keeps the last round's structures, so it is emptied before the
        // new ones go in.
        table.clear();
        auto structure = [](UINT8 type) {
            // Seven bytes: type, length 4, a two-byte handle, the string x with its terminator,
            // and the zero that ends the strings. The stated length covers only the first four, so
            // a reader has to step over the string to find the next structure.
            UINT8 s[] = {type, 4, 0, 0, 'x', 0, 0};
            table.insert(table.end(), s, s + sizeof s);
        };
        structure(0);
        for (int i = 0; i < devices; ++i)
            structure(17);
        structure(127);
        static UINT8 entry[0x1F];
        memset(entry, 0, sizeof entry);
        memcpy(entry, "_SM_", 4);
        // Four devices and the two outer structures make 6 x 7 = 42 bytes. The entry point holds
        // this length at 0x16 and the table's address at 0x18.
        UINT16 length = (UINT16)table.size();
        UINT32 address = (UINT32)(uintptr_t)table.data();
        memcpy(entry + 0x16, &length, 2);
        memcpy(entry + 0x18, &address, 4);
        EFI_GUID smbios = {0xEB9D2D31, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
        // With no devices no table is installed, which is the case where two are assumed.
        if (devices) {
            ASSERT_EQ(EFI_SUCCESS, gBS->InstallConfigurationTable(&smbios, entry));
        }
        ASSERT_EQ(EFI_SUCCESS, UefiSimInstallDimmTool(channelOneDimmOne));
        boot(4ull << 20, 1);
        ASSERT_EQ(EFI_SUCCESS, UefiSimInjectFault({UefiSimFaultKind::StuckBit, base + 0x2000, 3, true}));
        UINT32 result = 0, error = 0;
        execute(u"-test=custom -march=1", &result, &error);
        EXPECT_EQ(3u, result);
        // at most 2 devices: the channel; at most 4: DIMM + 2 x channel; above 6: unknown
        const char *want = devices == 0 ? "2" : devices == 4 ? "4" : "65535";
        // Channel and DIMM count from 0 and the reported index from 1. No table gives channel 1,
        // reported as 2; four devices give 1 + 2 x 1 = 3, reported as 4.
        EXPECT_EQ(want, g_values["Memory.DIMMIndex"]) << g_log;
        UefiSimClearFaults();
    }
}

TEST_F(MemTrawl, FailingDimmFromTheMemoryController)
{
    boot(4ull << 20, 1);
    ASSERT_EQ(EFI_SUCCESS, UefiSimInstallPciRootBridge());
    // a two-channel host bridge with both channels of 2 GiB, interleaved by bit 6 xor bit 11
    UefiSimPciConfigWrite(0, 0, 0, 0, 0x2A008086u, 4);
    const UINT64 window = 0xFED14000ull;
    UefiSimPciConfigWrite(0, 0, 0, 72, window | 1, 8);
    // low usable memory up to 4080 MiB (the stand-in's RAM lies high), no top of memory set
    UefiSimPciConfigWrite(0, 0, 0, 176, 0xFF0u << 4, 4);
    UefiSimMmioWrite(window + 0x200, 1u << 1, 4); // two channels
    // The register counts in units of 32 MiB, so 64 is the 2 GiB of one channel.
    UefiSimMmioWrite(window + 0x1200, 64, 1);
    UefiSimMmioWrite(window + 0x1300, 64, 1);
    // The two offsets differ in bit 6 alone, so the cells fall on different channels and both
    // DIMMs get named.
    for (UINT64 off : {0x400ull, 0x440ull}) {
        UINT64 cell = base + off;
        // With bit 6 set and bit 11 clear the channel is 1, which is reported as DIMM 2.
        UINT32 want = (UINT32)(((cell >> 6) ^ (cell >> 11)) & 1);
        ASSERT_EQ(EFI_SUCCESS, UefiSimInjectFault({UefiSimFaultKind::FlippedBit, cell, 0}));
        UINT32 result = 0, error = 0;
        execute(u"-test=custom -march=9", &result, &error);
        EXPECT_EQ(3u, result);
        EXPECT_EQ(std::to_string(want + 1), g_values["Memory.DIMMIndex"]) << g_log;
        EXPECT_EQ(0x80010000u + want + 1, error);
        UefiSimClearFaults();
    }
}

// Processor nodes with two DRAM controllers: one range over 4 GiB on node 0, the controllers
// interleaved.
TEST_F(MemTrawl, FailingDimmFromTheDramControllers)
{
    boot(4ull << 20, 1);
    // The three cases cover selection by bit 6 alone, the same with the second controller left
    // without chip selects, and selection by bit 6 combined with a parity.
    struct Case {
        UINT32 platformDevice; // of bus 0 device 24 function 0
        UINT32 interleaveKind;
        bool secondControllerSelected; // its chip selects enabled
    } cases[] = {{0x1200, 0, true}, {0x1200, 0, false}, {0x1300, 2, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.platformDevice);
        // Done for each case: the second one counts on registers 0x140 and 0x160 not holding what
        // the first one wrote.
        ASSERT_EQ(EFI_SUCCESS, UefiSimInstallPciRootBridge());
        UefiSimPciConfigWrite(0, 0, 0, 0, 0x00001022u, 4);
        // The vendor is in the low 16 bits and the device in the high 16, so 0x1200 is written as
        // 0x12001022.
        UefiSimPciConfigWrite(0, 24, 0, 0, (UINT64)c.platformDevice << 16 | 0x1022u, 4);
        UefiSimPciConfigWrite(0, 24, 1, 0x40, 3, 4); // read and write enabled from 0
        // The limit is counted in blocks of 16 MiB and includes its last block: (0xFF + 1) x 16
        // MiB = 4 GiB.
        UefiSimPciConfigWrite(0, 24, 1, 0x44, 0x00FFu << 16, 4); // to 4 GiB, node 0
        UefiSimPciConfigWrite(0, 24, 2, 0x110, 1u << 2 | c.interleaveKind << 6, 4);
        UefiSimPciConfigWrite(0, 24, 2, 0x40, 1, 4);
        UefiSimPciConfigWrite(0, 24, 2, 0x60, 0xFFFFFFE0u, 4);
        if (c.secondControllerSelected) {
            UefiSimPciConfigWrite(0, 24, 2, 0x140, 1, 4);
            UefiSimPciConfigWrite(0, 24, 2, 0x160, 0xFFFFFFE0u, 4);
        }
        UefiSimSetMsr(0xC001001Au, 0xFFFFF000ull);
        for (UINT64 off : {0x400ull, 0x440ull}) {
            UINT64 cell = base + off;
            // Bits 16 to 20 are folded into one: 1 when an odd number of them is set. Only
            // interleave kind 2 uses it, turning the choice made by bit 6 around when it is 1.
            UINT32 parity = 0;
            for (int b = 16; b <= 20; ++b)
                parity ^= (UINT32)(cell >> b) & 1;
            UINT32 want = c.interleaveKind == 2 ? parity ^ (UINT32)((cell >> 6) & 1) : (UINT32)((cell >> 6) & 1);
            // An address that selects the second controller cannot be traced to a DIMM unless that
            // controller has chip selects; it is then reported as 65535 with the error for an
            // unknown DIMM.
            bool known = want == 0 || c.secondControllerSelected;
            ASSERT_EQ(EFI_SUCCESS, UefiSimInjectFault({UefiSimFaultKind::FlippedBit, cell, 0}));
            UINT32 result = 0, error = 0;
            execute(u"-test=custom -march=9", &result, &error);
            EXPECT_EQ(3u, result);
            EXPECT_EQ(known ? std::to_string(want + 1) : "65535", g_values["Memory.DIMMIndex"]) << off;
            EXPECT_EQ(known ? 0x80010000u + want + 1 : 0x80010200u, error);
            UefiSimClearFaults();
        }
    }
}

// The processor with the integrated controller: a system rule interleaving two channels by
// address bit 6, one DIMM on each.
TEST_F(MemTrawl, FailingDimmFromTheIntegratedController)
{
    boot(4ull << 20, 1);
    // The second round leaves the decoder off, so the same faults are still found but no DIMM can
    // be named for them.
    for (bool decoderOn : {true, false}) {
        ASSERT_EQ(EFI_SUCCESS, UefiSimInstallPciRootBridge());
        UefiSimPciConfigWrite(0, 0, 0, 0, 0xD1308086u, 4);
        // The unit is 64 MiB: 0x3F x 64 is 4032, and the 0x40 of the next register makes 4096.
        UefiSimPciConfigWrite(0, 8, 0, 208, 0x3F, 4); // low memory up to 4032 MiB
        UefiSimPciConfigWrite(0, 8, 0, 212, 0x40, 4); // memory up to 4 GiB
        UefiSimPciConfigWrite(0, 8, 0, 216, decoderOn ? 1 : 0, 4);
        UefiSimPciConfigWrite(0xFE, 0, 0, 0, 0x2C508086u, 4);
        UefiSimPciConfigWrite(0xFE, 0, 1, 0x80, 1 | 0x40u << 6, 4);
        // Eight slots of three bits each, even slots for channel 0 and odd ones for channel 1.
        // This sets bits 3, 9, 15 and 21, so targets becomes 0x208208.
        UINT32 targets = 0;
        for (UINT32 slot = 0; slot < 8; ++slot)
            targets |= (slot & 1) << (3 * slot);
        UefiSimPciConfigWrite(0xFE, 0, 1, 0xC0, targets, 4);
        for (UINT32 ch = 0; ch < 2; ++ch)
            UefiSimPciConfigWrite(0xFE, 3 + ch, 1, 0x80, 1 | 0x40u << 4 | ch << 20, 4);
        for (UINT64 off : {0x400ull, 0x440ull}) {
            UINT64 cell = base + off;
            UINT32 channel = (UINT32)(cell >> 6) & 1;
            ASSERT_EQ(EFI_SUCCESS, UefiSimInjectFault({UefiSimFaultKind::StuckBit, cell, 6, true}));
            UINT32 result = 0, error = 0;
            execute(u"-test=custom -march=10", &result, &error);
            EXPECT_EQ(3u, result);
            // no SMBIOS table: two devices, the index is the channel
            EXPECT_EQ(decoderOn ? std::to_string(channel + 1) : "65535", g_values["Memory.DIMMIndex"]) << g_log;
            // The line with channel, DIMM and rank is expected only when the address could be
            // decoded.
            if (decoderOn) {
                EXPECT_NE(std::string::npos, g_log.find("Ch " + std::to_string(channel) + ", DIMM " +
                                                        std::to_string(channel) + ", Rank 0"));
            }
            UefiSimClearFaults();
        }
    }
}

TEST_F(MemTrawl, HungProcessorEndsTheRun)
{
    boot(16ull << 20, 4);
    // Comes after boot, which installs the MP services, and before the run that dispatches to
    // them.
    UefiSimMpHang(2);
    UINT32 result = 0, error = 0;
    execute(u"-test=custom -march=10", &result, &error);
    // A processor that does not come back ends the run with result 8, not with the 3 of a memory
    // fault, and with an error code of its own.
    EXPECT_EQ(8u, result);
    EXPECT_EQ(0x8001FFFFu, error);
    EXPECT_NE(std::string::npos, g_log.find("AP processors appear to hang timed out."));
}

TEST_F(MemTrawl, ThroughTheDispatcher)
{
    boot(4ull << 20, 2, true);
    EFI_GUID d = UDM_DISPATCHER_PROTOCOL_GUID;
    UDM_DISPATCHER_PROTOCOL *disp = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&d, nullptr, (VOID **)&disp));
    // Starts at 9, so that the 0 checked below must have been written by the run.
    UINT32 result = 0, error = 9;
    // The dispatcher finds the module by its name and gets no option text, only the parameter 0;
    // the event checked at the end is that of the short test.
    ASSERT_EQ(EFI_SUCCESS, disp->RunTest(disp, u"Memory", 0, &result, &error));
    EXPECT_EQ(1u, result);
    EXPECT_EQ(0u, error);
    EFI_GUID g;
    PvVendorGuid(PvLogRotationVendor, &g);
    std::vector<UINT8> data;
    // The run through the dispatcher also leaves a record in a variable, and its size must match
    // exactly before it is copied into r.
    ASSERT_EQ(EFI_SUCCESS, getVar("Log00", g, &data));
    PV_EVENT_RECORD r;
    ASSERT_EQ(sizeof r, data.size());
    memcpy(&r, data.data(), sizeof r);
    // The comparison macro takes references, which cannot be bound to a field of a packed record,
    // so the value is copied out first.
    UINT32 event = r.Event; // the record is packed
    EXPECT_EQ(0x02900800u, event) << "severity 2, area 0x90, short memory test, error 0";
}

} // namespace
