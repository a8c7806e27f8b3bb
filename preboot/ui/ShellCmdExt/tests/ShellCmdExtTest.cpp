// ShellCmdExt in the stand-in's shell: registration, the help listing, the shared parsers, the
// board table, and part, format, bpbfix and brk on disk images checked with the host's tools.
#include <gtest/gtest.h>

#include <string.h>

#include "PbTestEnv.h"
#include "ShellCmdExt.h"
#include "UefiSimShell.h"

using namespace pbtest;

namespace {

class ShellCmdTest : public UefiTest {
protected:
    void SetUp() override
    {
        UefiTest::SetUp();
        EFI_STATUS entry = EFI_NOT_STARTED;
        ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(PARTITIONER_MODULE, TRUE, nullptr, &entry));
        ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(FAT32_MODULE, TRUE, nullptr, &entry));
    }
    // The driver loads before the shell; the shell registers its commands when it starts.
    void startShell()
    {
        ASSERT_EQ(EFI_SUCCESS, ShellCmdExtEntry(UefiSimCoreImage(), gST));
        ASSERT_EQ(EFI_SUCCESS, UefiSimShellStart());
        UefiSimTakeConsole();
    }
    EFI_STATUS sh(const std::string &line, std::string *out = nullptr)
    {
        UefiSimTakeConsole();
        EFI_STATUS s = UefiSimShellLine(line);
        std::string o = UefiSimTakeConsole();
        if (out)
            *out = o;
        return s;
    }
    std::string sfdisk(const std::string &image)
    {
        UefiSimStop(); // everything written is on the image
        int st = 0;
        std::string d = run("sfdisk -d " + quote(image) + " | grep start= | sed 's/.*: //; s/, uuid=.*//'", &st);
        SetUp();
        return d;
    }
};

std::u16string w(const char *s) { return std::u16string(s, s + strlen(s)); }

std::string narrow(const CHAR16 *s)
{
    std::string t;
    for (; s && *s; ++s)
        t += (char)*s;
    return t;
}

TEST_F(ShellCmdTest, HelpListsThe46SummariesExactly)
{
    startShell();
    auto cmds = UefiSimShellCommands();
    std::vector<std::pair<std::string, std::string>> ours;
    for (auto &c : cmds)
        if (c.first != "help" && c.first != "map" && c.first != "dh" && c.first != "echo" && c.first != "exit")
            ours.push_back(c);
    ASSERT_EQ(46u, ours.size());
    const char *expect[][2] = {
        {"tftp", "trivial file transfer protocol client"},
        {"format", "format - format a block device to a file system"},
        {"bpbfix", "bpbfix - change NTFS BPB from CHS to LBA translation mode"},
        {"bmac", "gets or sets PCIe NIC MAC/PHY MAC address"},
        {"telnet", "Start a telnet server on the device for remote administration."},
        {"bootaction", "Set/Unset BootAction variables"},
    };
    for (auto &e : expect) {
        bool found = false;
        for (auto &c : ours)
            found = found || (c.first == e[0] && c.second == e[1]);
        EXPECT_TRUE(found) << e[0];
    }
    EXPECT_EQ("tftp", ours.front().first);
    EXPECT_EQ("bootaction", ours.back().first);
    std::string out;
    ASSERT_EQ(EFI_SUCCESS, sh("help", &out));
    for (UINTN i = 1; i <= SHELL_CMD_COUNT; ++i) {
        std::string name = narrow(ShellCmdName(i)), summary = narrow(ShellCmdSummary(i));
        name.resize(name.size() < 12 ? 12 : name.size(), ' ');
        EXPECT_NE(std::string::npos, out.find(name + " " + summary + "\n")) << summary;
    }
    // the nine protocol names show in the handle listing
    ASSERT_EQ(EFI_SUCCESS, sh("dh", &out));
    EXPECT_NE(std::string::npos, out.find(" MbrPartitioner")) << out;
    EXPECT_NE(std::string::npos, out.find(" FsFormat")) << out;
    // the last families to land answer with their usage
    EXPECT_EQ(EFI_SUCCESS, sh("pcap", &out));
    EXPECT_EQ(0u, out.find("pcap [cmd]\n")) << out;
    EXPECT_EQ(EFI_INVALID_PARAMETER, sh("gcd", &out));
    EXPECT_EQ(0u, out.find("GCD AddMem ")) << out;
}

TEST_F(ShellCmdTest, LoadedAfterTheShellRegistersAtOnce)
{
    ASSERT_EQ(EFI_SUCCESS, UefiSimShellStart());
    EXPECT_EQ(5u, UefiSimShellCommands().size()) << "the shell's own commands only";
    ASSERT_EQ(EFI_SUCCESS, ShellCmdExtEntry(UefiSimCoreImage(), gST));
    EXPECT_EQ(51u, UefiSimShellCommands().size());
    EFI_GUID g = SHELL_EXTENSION_PROTOCOL_GUID;
    VOID *x = nullptr;
    EXPECT_EQ(EFI_NOT_FOUND, gBS->LocateProtocol(&g, nullptr, &x)) << "no record once the shell runs";
}

TEST(ShellCmdParsers, Numbers)
{
    struct Case {
        const char *text;
        UINT32 hex, dec, pct;
    } cases[] = {
        {"0x00ff", 255, 0, 0},
        {" 0XFF", 255, 0, 0},
        {"ff", 255, 0, 0},
        {"987654321", 0xFFFFFFFF, 987654321, 0xFFFFFFFF},
        {"4294967296", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
        {"12ab", 0x12AB, 12, 1200},
        {"1.52", 1, 1, 152},
        {"1.5", 1, 1, 150},
        {"2", 2, 2, 200},
        {"1.529", 1, 1, 152},
        {"1.5.2", 1, 1, 150},
        {"", 0, 0, 0},
        {"xyz", 0, 0, 0},
    };
    for (const auto &c : cases) {
        std::u16string t = w(c.text);
        EXPECT_EQ(c.hex, ShellCmdHex((const CHAR16 *)t.c_str())) << "hex " << c.text;
        EXPECT_EQ(c.dec, ShellCmdDecimal((const CHAR16 *)t.c_str())) << "decimal " << c.text;
        EXPECT_EQ(c.pct, ShellCmdPercent((const CHAR16 *)t.c_str())) << "percent " << c.text;
    }
}

TEST(ShellCmdParsers, AddressesAndBoards)
{
    struct Ip {
        const char *text;
        bool ok;
        UINT8 a[4];
    } ips[] = {{"10.0.0.1", true, {10, 0, 0, 1}},
               {"10.0.0.1.", true, {10, 0, 0, 1}},
               {"192.168.255.7x", true, {192, 168, 255, 7}},
               {"10.0.0", false, {}},
               {"10.0.0.1.5", false, {}},
               {"256.0.0.1", false, {}},
               {".10.0.0.1", false, {}},
               {"10..0.1", false, {}}};
    for (const auto &c : ips) {
        std::u16string t = w(c.text);
        UINT8 a[4] = {};
        EXPECT_EQ(c.ok ? EFI_SUCCESS : EFI_INVALID_PARAMETER, ShellCmdIpv4((const CHAR16 *)t.c_str(), a)) << c.text;
        if (c.ok) {
            EXPECT_EQ(0, memcmp(a, c.a, 4)) << c.text;
        }
    }
    struct Mac {
        const char *text;
        bool ok;
    } macs[] = {{"00:11:22:33:44:55", true},  {"00:11:22:33:44", false},     {"00:11:22:33:44:55:66", false},
                {"00-11-22-33-44-55", false}, {"0:11:22:33:44:55:6", false}, {"00:11:22:33:44:55 ", false}};
    for (const auto &c : macs) {
        std::u16string t = w(c.text);
        UINT8 m[6] = {};
        EXPECT_EQ(c.ok ? EFI_SUCCESS : EFI_INVALID_PARAMETER, ShellCmdMac((const CHAR16 *)t.c_str(), m)) << c.text;
        if (c.ok) {
            const UINT8 want[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
            EXPECT_EQ(0, memcmp(m, want, 6));
        }
    }
    struct Board {
        UINT32 id;
        const char *name;
    } boards[] = {{0, "UNKNOWN"},   {0x100, "Brume"}, {0x107, "Feldo"},
                  {0x104, "Ossel"}, {0x105, "Tresk"}, {262, "UNKNOWN"}};
    for (const auto &b : boards)
        EXPECT_STREQ(b.name, ShellCmdBoardName(b.id)) << b.id;
    EXPECT_EQ(0x104u, ShellCmdBoardId("Ossel"));
    EXPECT_EQ(0u, ShellCmdBoardId("ossel")) << "case-sensitive";
    EXPECT_EQ(0x105u, ShellCmdBoardId("Tresk"));
}

TEST_F(ShellCmdTest, PartEditsTheTableAsSfdiskReadsIt)
{
    std::string img = makeImage(tmp, "disk.img", 256ull << 20);
    attach(img);
    startShell();
    std::string out;
    EXPECT_EQ(EFI_SUCCESS, sh("part blk0", &out)) << "a device without a sub-command: the usage";
    EXPECT_NE(std::string::npos, out.find("part <blkdev> <cmd> [cmdargs]"));
    EXPECT_EQ(EFI_INVALID_PARAMETER, sh("part blk0 frob", &out));
    EXPECT_NE(std::string::npos, out.find("Error: Invalid Parameter"));
    EXPECT_EQ(EFI_INVALID_PARAMETER, sh("part blk0 create 10", &out)) << "create needs a type";
    EXPECT_EQ(EFI_NO_MAPPING, sh("part blk9 list", &out));
    EXPECT_NE(std::string::npos, out.find("Error, no mapping for blk9"));
    ASSERT_EQ(EFI_SUCCESS, sh("part blk0 clean", &out)) << out;
    ASSERT_EQ(EFI_SUCCESS, sh("part blk0 setsig 1A2B3C4D", &out)) << out;
    ASSERT_EQ(EFI_SUCCESS, sh("part blk0 create 32 primary", &out)) << out;
    ASSERT_EQ(EFI_SUCCESS, sh("part blk0 create 16 primary", &out)) << out;
    ASSERT_EQ(EFI_SUCCESS, sh("part blk0 settype 1 7", &out)) << out;
    ASSERT_EQ(EFI_SUCCESS, sh("part blk0 active 0", &out)) << out;
    EXPECT_EQ(EFI_INVALID_PARAMETER, sh("part blk0 delete 2", &out)) << "no partition 2";
    ASSERT_EQ(EFI_SUCCESS, sh("part blk0 list", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("Unique siganture: 1a2b3c4d")) << out;
    // the partitioner aligns the sizes to whole cylinders
    EXPECT_NE(std::string::npos, out.find("   0         800       11000      33 MB   pri    0c      Y")) << out;
    EXPECT_NE(std::string::npos, out.find("   1       11800       1a000      17 MB   pri    07       ")) << out;
    std::string table = sfdisk(img);
    EXPECT_NE(std::string::npos, table.find("start=        2048, size=       67584, type=c, bootable")) << table;
    EXPECT_NE(std::string::npos, table.find("start=       71680, size=       34816, type=7\n")) << table;
    attach(img);
    startShell();
    ASSERT_EQ(EFI_SUCCESS, sh("part blk0 delete 0", &out)) << out;
    table = sfdisk(img);
    EXPECT_EQ(std::string::npos, table.find("67584")) << table;
    EXPECT_NE(std::string::npos, table.find("start=       71680, size=       34816, type=7")) << table;
}

TEST_F(ShellCmdTest, FormatLabelsReadByMdir)
{
    struct Case {
        const char *args;
        const char *label; // as mdir shows it; nullptr: no label
    } cases[] = {
        {"", nullptr},
        {" Service", "SERVICE"},
        {" -v Archive", "ARCHIVE"},
        {" averyverylongname", "AVERYVERYLO"},
    };
    for (const auto &c : cases) {
        std::string img = makeImage(tmp, "vol.img", 64ull << 20);
        attach(img);
        startShell();
        std::string out;
        ASSERT_EQ(EFI_SUCCESS, sh(std::string("format blk0") + c.args, &out)) << c.args << out;
        EXPECT_NE(std::string::npos, out.find("Format complete")) << out;
        UefiSimStop();
        int st = 0;
        std::string dir = run("mdir -i " + quote(img) + " ::/", &st);
        EXPECT_EQ(0, st) << dir;
        if (c.label) {
            EXPECT_NE(std::string::npos, dir.find(std::string("Volume in drive : is ") + c.label)) << c.args << dir;
        } else {
            size_t at = dir.find("Volume in drive : ");
            ASSERT_NE(std::string::npos, at) << dir;
            std::string rest = dir.substr(at + 18, dir.find('\n', at) - at - 18);
            EXPECT_TRUE(rest == "has no label" || rest.find_first_not_of(' ', 3) == std::string::npos) << rest;
        }
        SetUp();
    }
    std::string img = makeImage(tmp, "vol.img", 64ull << 20);
    attach(img);
    startShell();
    EXPECT_EQ(EFI_INVALID_PARAMETER, sh("format blk0 -x label")) << "three words that are not the -v form";
}

// A partitioned disk whose first partition holds an NTFS volume made by mkntfs with 255 heads.
std::string ntfsDisk(const TempDir &tmp, unsigned long long bytes)
{
    std::string img = makeImage(tmp, "ntfs.img", bytes), part = tmp.file("part.img");
    unsigned long long sectors = bytes / 512 - 2048;
    int st = 0;
    std::string out =
        run("printf 'label: dos\\nstart=2048, type=7\\n' | sfdisk -q " + quote(img) + " && truncate -s " +
                std::to_string(sectors * 512) + " " + quote(part) + " && mkntfs -F -Q -q -p 2048 -H 255 -S 63 " +
                quote(part) + " && dd if=" + quote(part) + " of=" + quote(img) +
                " bs=1M seek=1 conv=notrunc,sparse status=none && rm " + quote(part),
            &st);
    EXPECT_EQ(0, st) << out;
    return img;
}

UINT16 headsAt(const std::string &img, unsigned long long offset)
{
    std::vector<unsigned char> b = readFile(img, offset, 512);
    return b.size() == 512 ? (UINT16)(b[26] | b[27] << 8) : 0;
}

TEST_F(ShellCmdTest, BpbfixSetsTheHeadsOfBothBootSectors)
{
    struct Case {
        unsigned long long disk;
        UINT16 heads;
    } cases[] = {{500ull << 20, 16}, {1ull << 30, 64}};
    for (const auto &c : cases) {
        std::string img = ntfsDisk(tmp, c.disk);
        unsigned long long last = c.disk - 512; // the partition runs to the disk's end
        ASSERT_EQ(255, headsAt(img, 1 << 20));
        ASSERT_EQ(255, headsAt(img, last));
        attach(img);
        startShell();
        std::string out;
        ASSERT_EQ(EFI_SUCCESS, sh("bpbfix blk1", &out)) << out;
        EXPECT_NE(std::string::npos, out.find("Switching NTFS BPB heads value from 255 to " + std::to_string(c.heads)))
            << out;
        ASSERT_EQ(EFI_SUCCESS, sh("bpbfix blk1", &out)) << out;
        EXPECT_NE(std::string::npos, out.find("NTFS BPB heads value is already correct, exiting...")) << out;
        UefiSimStop();
        EXPECT_EQ(c.heads, headsAt(img, 1 << 20)) << c.disk;
        EXPECT_EQ(c.heads, headsAt(img, last)) << c.disk << ": the backup boot sector";
        SetUp();
    }
    // a FAT volume is left alone
    std::string img = makeImage(tmp, "fat.img", 64ull << 20);
    attach(img);
    startShell();
    ASSERT_EQ(EFI_SUCCESS, sh("format blk0"));
    std::string out;
    EXPECT_EQ(EFI_SUCCESS, sh("bpbfix blk0", &out));
    EXPECT_NE(std::string::npos, out.find("Error: NTFS id not found")) << out;
}

TEST_F(ShellCmdTest, BrkReturnsAfterTheBreakpoint)
{
    startShell();
    EXPECT_EQ(EFI_SUCCESS, sh("brk"));
    EXPECT_EQ(1u, UefiSimBreakpoints());
}

} // namespace
