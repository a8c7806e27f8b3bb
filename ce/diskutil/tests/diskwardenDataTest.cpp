// The variable commands on the run folder's variable store through UEFIlib.dll and "EFI1:": the
// attribute texts, the dump rows, decimal arguments, the store walk by name across vendors,
// SetVariable keeping attributes and refusing other sizes, the disk variable list; SecureErase of
// a FAT32 partition's file that another handle holds.
#include <string.h>

#include <string>
#include <vector>

#include "Diskwarden.h"
#include "UEFIlib.h"
#include "ceTestKit.h"
#include "consoleCapture.h"

using namespace cetest;

namespace {

const GUID kDriveLock = {0xEF288383, 0x8630, 0x4953, {0xAD, 0x00, 0xC3, 0x50, 0x8D, 0x8B, 0xEA, 0xF4}};
const GUID kDiskStatus = {0xE8D56211, 0x1010, 0x4A25, {0xB6, 0xAB, 0xD1, 0xAB, 0x7E, 0x98, 0xA2, 0x17}};
constexpr DWORD kNvBsRt = 7;

std::string run(std::vector<std::u16string> words)
{
    words.insert(words.begin(), u"Diskwarden");
    std::vector<WCHAR *> argv;
    for (auto &w : words)
        argv.push_back(&w[0]);
    return captured([&] { DiskwardenMain(int(argv.size()), argv.data()); });
}

class Variables : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        dev = CreateFileW(u"EFI1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(dev, INVALID_HANDLE_VALUE);
        // An empty store for each case.
        for (;;) {
            WCHAR name[256] = {};
            GUID g{};
            DWORD n = sizeof name;
            if (UEFIGetNextVariableName(dev, &n, name, &g) != 0)
                break;
            ASSERT_EQ(UEFISetVariable(dev, name, &g, 0, 0, nullptr), 0u);
        }
    }
    void TearDown() override
    {
        CloseHandle(dev);
        Fixture::TearDown();
    }
    void set(const char16_t *name, const GUID &g, std::vector<uint8_t> data, DWORD attributes = kNvBsRt)
    {
        ASSERT_EQ(UEFISetVariable(dev, name, &g, attributes, DWORD(data.size()), data.data()), 0u) << "setting";
    }
    std::vector<uint8_t> get(const char16_t *name, const GUID &g, DWORD *attributes = nullptr)
    {
        std::vector<uint8_t> d(256);
        DWORD n = DWORD(d.size());
        if (UEFIGetVariable(dev, name, &g, attributes, &n, d.data()) != 0)
            return {};
        d.resize(n);
        return d;
    }
    HANDLE dev = INVALID_HANDLE_VALUE;
};

TEST(VariableText, AttributeTexts)
{
    const char16_t *want[8] = {u"invalid", u"invalid", u"BS", u"NV+BS", u"RT+BS", u"NV+RT+BS", u"RT+BS", u"NV+RT+BS"};
    for (DWORD a = 0; a < 16; ++a)
        EXPECT_EQ(std::u16string(DwAttributeText(a)), want[a & 7]) << a;
}

TEST(VariableText, DumpRowsOfSixteenInPiecesOf32)
{
    std::vector<uint8_t> d(40);
    for (size_t i = 0; i < d.size(); ++i)
        d[i] = uint8_t(0x41 + i);
    auto l = lines(captured([&] { DwVariableDump(d.data(), 20); }));
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0], "  00000000: 41 42 43 44 45 46 47 48-49 4A 4B 4C 4D 4E 4F 50  *ABCDEFGHIJKLMNOP*");
    EXPECT_EQ(l[1], "  00000010: 51 52 53 54                                      *QRST*");
    // 0x7A shows, 0x7B and above are dots; the third row starts a new piece.
    l = lines(captured([&] { DwVariableDump(d.data(), 40); }));
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[1], "  00000010: 51 52 53 54 55 56 57 58-59 5A 5B 5C 5D 5E 5F 60  *QRSTUVWXYZ[\\]^_`*");
    EXPECT_EQ(l[2], "  00000020: 61 62 63 64 65 66 67 68-                         *abcdefgh*");
    d.assign({0x7A, 0x7B, 0x00, 0x1F});
    EXPECT_EQ(captured([&] { DwVariableDump(d.data(), 4); }),
              "  00000000: 7A 7B 00 1F                                      *z...*\r\n");
    EXPECT_EQ(captured([&] { DwVariableDump(d.data(), 0); }), "");
}

TEST(VariableText, DecimalArguments)
{
    struct Case {
        const char16_t *text;
        bool ok;
        uint32_t value;
    } cases[] = {{u"0", true, 0},
                 {u"2", true, 2},
                 {u"4294967295", true, 0xFFFFFFFF},
                 {u"4294967296", false, 0},
                 {u"-1", true, 0xFFFFFFFF},
                 {u"-2147483648", true, 0x80000000},
                 {u"-2147483649", false, 0},
                 {u"", false, 0},
                 {u"-", false, 0},
                 {u"12a", false, 0},
                 {u"0x10", false, 0},
                 {u" 1", false, 0}};
    for (auto &c : cases) {
        uint32_t v = 12345;
        EXPECT_EQ(DwDecimal(c.text, &v), c.ok)
            << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
}

TEST_F(Variables, EmptyStoreAndAbsentName)
{
    EXPECT_EQ(run({u"DumpVariables"}), "Variable Store is empty\r\n");
    set(u"Other", kDriveLock, {1, 0, 0, 0});
    EXPECT_EQ(run({u"DumpVariables", u"CDELevel"}), "Variable CDELevel not found\r\n");
    EXPECT_EQ(run({u"SetVariable", u"CDELevel", u"2"}), "Variable CDELevel not found\r\n");
    EXPECT_TRUE(get(u"CDELevel", kDriveLock).empty()) << "nothing written";
}

TEST_F(Variables, OneNameUnderTwoVendors)
{
    set(u"CDELevel", kDriveLock, {1, 0, 0, 0});
    set(u"CDELevel", kDwPlatformVendor, {7, 0, 0, 0});
    set(u"Serial", kDiskStatus, {'S', 'N', '0', '1', 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
    std::string all = run({u"DumpVariables"});
    EXPECT_NE(all.find("Variable NV+RT+BS '{EF288383-8630-4953-AD00-C3508D8BEAF4}:CDELevel' DataSize = 4\r\n"
                       "  00000000: 01 00 00 00                                      *....*\r\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("Variable NV+RT+BS '{845E3285-C67C-4F4B-9AA4-0AE91BD35089}:CDELevel' DataSize = 4\r\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("'{E8D56211-1010-4A25-B6AB-D1AB7E98A217}:Serial' DataSize = 14\r\n"
                       "  00000000: 53 4E 30 31 02 03 04 05-06 07 08 09 0A 0B 0C 0D  *SN01............*\r\n"
                       "  00000010: 0E 0F 10 11                                      *....*\r\n"),
              std::string::npos)
        << all;
    std::string named = run({u"DumpVariables", u"CDELevel"});
    EXPECT_EQ(lines(named).size(), 4u) << named;
    EXPECT_EQ(named.find("Serial"), std::string::npos);

    // The first of the walk takes the value and keeps its attributes; the other stays.
    bool driveLockFirst = named.find("EF288383") < named.find("845E3285");
    const GUID &first = driveLockFirst ? kDriveLock : kDwPlatformVendor;
    const GUID &second = driveLockFirst ? kDwPlatformVendor : kDriveLock;
    DWORD firstAttr = 0, secondAttr = 0;
    auto secondBefore = get(u"CDELevel", second, &secondAttr);
    get(u"CDELevel", first, &firstAttr);
    std::string out = run({u"SetVariable", u"CDELevel", u"2"});
    EXPECT_NE(out.find(":CDELevel set to 2\r\n"), std::string::npos) << out;
    DWORD attrAfter = 0;
    EXPECT_EQ(get(u"CDELevel", first, &attrAfter), (std::vector<uint8_t>{2, 0, 0, 0}));
    EXPECT_EQ(attrAfter, firstAttr);
    DWORD secondAfter = 0;
    EXPECT_EQ(get(u"CDELevel", second, &secondAfter), secondBefore);
    EXPECT_EQ(secondAfter, secondAttr);
}

TEST_F(Variables, SetVariableWritesOnlyA32BitVariable)
{
    std::vector<uint8_t> text = {'A', 0, 'B', 0, 'C', 0, 0, 0};
    set(u"PrimaryDiskSerialNumber", kDiskStatus, text);
    EXPECT_EQ(run({u"SetVariable", u"PrimaryDiskSerialNumber", u"2"}),
              "Setting PrimaryDiskSerialNumber refused: {E8D56211-1010-4A25-B6AB-D1AB7E98A217} holds 8 bytes, not "
              "4\r\n");
    EXPECT_EQ(get(u"PrimaryDiskSerialNumber", kDiskStatus), text);
    std::string usage = "\r\nSetVariable <variable name> <value>\r\n\tSetVariable CDELevel 2\r\n";
    EXPECT_EQ(run({u"SetVariable", u"CDELevel"}), usage);
    EXPECT_EQ(run({u"SetVariable", u"CDELevel", u"two"}), usage);
}

TEST_F(Variables, DiskVariableList)
{
    // A serial number of the full 66 bytes (33 characters, no room left for a terminator in
    // the variable) prints as its 33 characters.
    std::vector<uint8_t> serial;
    for (int i = 0; i < 33; ++i)
        serial.insert(serial.end(), {uint8_t('A' + i % 26), 0});
    set(u"PrimaryDiskSerialNumber", kDiskStatus, serial);
    set(u"CDELevel", kDriveLock, {2, 0, 0, 0});
    set(u"TertiaryDiskStatus", kDiskStatus, {0x34, 0x12, 0, 0});
    auto l = lines(run({u"DiskVariables"}));
    ASSERT_EQ(l.size(), 16u);
    EXPECT_EQ(l[0], "SecureDiskCommand: Variable does not exist");
    EXPECT_EQ(l[2], "PrimaryDiskSerialNumber: ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFG");
    EXPECT_EQ(l[8], "TertiaryDiskCommand: Variable does not exist") << "the command variable, not the status";
    EXPECT_EQ(l[9], "TertiaryDiskStatus: 0x1234");
    EXPECT_EQ(l[13], "CDELevel: 0x2");
    EXPECT_EQ(l[15], "CDEVolatility: Variable does not exist");
}

class HeldFile : public Fixture {};

TEST_F(HeldFile, SecureEraseLeavesAFileOpenElsewhere)
{
    std::string img = runFolder() + "/held.img";
    ASSERT_EQ(shell("rm -f '" + img + "' '" + img + ".parts' && truncate -s 48M '" + img +
                    "' && printf 'label: dos\\nstart=2048, type=c\\n' | sfdisk -q '" + img +
                    "' && mkfs.fat -F 32 --offset 2048 '" + img + "' 40960 >/dev/null 2>&1"),
              0);
    writeFile(statePath("stores.list"), "DSK1:\theld.img\tHeld\t0x1\t0\n");
    const char16_t *path = u"\\Part00\\held.bin";
    HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> data(5000, 0x5A);
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(h, data.data(), DWORD(data.size()), &put, nullptr));
    std::string out = run({u"SecureErase", path});
    EXPECT_EQ(out, "File Open failed for \\Part00\\held.bin, error: 32\r\n");
    EXPECT_FALSE(DeleteFileW(path));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    CloseHandle(h);

    h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> back(6000);
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, back.data(), DWORD(back.size()), &got, nullptr));
    back.resize(got);
    EXPECT_EQ(back, data) << "the held file is as it was";
    CloseHandle(h);

    // Once closed it is erased and deleted.
    out = run({u"SecureErase", path});
    EXPECT_NE(out.find("Finished overwriting file: \\Part00\\held.bin with 5000 bytes\r\n"), std::string::npos) << out;
    EXPECT_EQ(GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES);
    writeFile(statePath("stores.list"), "");
}

} // namespace
