// gcd in the stand-in's shell over the DXE services' memory and I/O space maps: ranges and the
// attribute columns, an I/O allocation at an address and its free, memory allocations bottom up
// and top down, handle indexes of the listing, the help in English and in French.
#include <gtest/gtest.h>

#include "ShellCmdFixture.h"

using namespace pbtest;

namespace {

class GcdCmd : public ShellCmdFixture {
protected:
    void SetUp() override
    {
        ShellCmdFixture::SetUp();
        startShell();
    }
};

const char kMemHeader[] =
    "                                       RIXRWCWWWU                  \n"
    "Base Address     End Address      Type TOPPPEBTCC Image    Device  \n"
    "================ ================ ==== ========== ======== ========\n";
const char kIoHeader[] =
    "Base Address     End Address      Type Image    Device  \n"
    "================ ================ ==== ======== ========\n";

TEST_F(GcdCmd, MemoryRangesAndAttributeColumns)
{
    std::string out;
    ASSERT_EQ(EFI_SUCCESS, sh("gcd addmem mmio a0000 20000 8", &out)) << out;
    EXPECT_EQ("", out);
    ASSERT_EQ(EFI_SUCCESS, sh("GCD SetMemAttr 0xA0000 20000 8", &out)) << out;
    EXPECT_EQ(EFI_UNSUPPORTED, sh("gcd setmemattr a0000 20000 1", &out)) << "not a capability";
    ASSERT_EQ(EFI_SUCCESS, sh("gcd getmemdesc a1000", &out));
    EXPECT_EQ(std::string(kMemHeader) + "00000000000a0000-00000000000bffff MMIO ------1---\n", out);
    ASSERT_EQ(EFI_SUCCESS, sh("gcd addmem sys 100000 100000 800000000000000f", &out)) << out;
    ASSERT_EQ(EFI_SUCCESS, sh("gcd memmap", &out));
    EXPECT_NE(std::string::npos, out.find("0000000000100000-00000000001fffff SYS  0-----0000\n")) << out;
    EXPECT_NE(std::string::npos, out.find("00000000000a0000-00000000000bffff MMIO ------1---\n")) << out;
    EXPECT_EQ(EFI_NOT_FOUND, sh("gcd getmemdesc 300000", &out));
    EXPECT_EQ("", out);
}

TEST_F(GcdCmd, AllocationsAndHandleIndexes)
{
    std::string out;
    ASSERT_EQ(EFI_SUCCESS, sh("gcd addio io 0 10000", &out)) << out;
    ASSERT_EQ(EFI_SUCCESS, sh("GCD ALLOCIO AT IO 0 0x3F8 8 1 2", &out)) << out;
    EXPECT_EQ("BaseAddress = 00000000000003f8\n", out);
    ASSERT_EQ(EFI_SUCCESS, sh("gcd iomap", &out));
    EXPECT_EQ(std::string(kIoHeader) + "0000000000000000-00000000000003f7 IO   \n" +
                  "00000000000003f8-00000000000003ff IO    00000001 00000002\n" +
                  "0000000000000400-000000000000ffff IO   \n",
              out);
    EXPECT_EQ(EFI_NOT_FOUND, sh("gcd allocio at io 0 3fc 8 1 0", &out)) << "taken";
    ASSERT_EQ(EFI_SUCCESS, sh("gcd getiodesc 3f9", &out));
    EXPECT_EQ(std::string(kIoHeader) + "00000000000003f8-00000000000003ff IO    00000001 00000002\n", out);
    ASSERT_EQ(EFI_SUCCESS, sh("gcd freeio 3f8 8", &out));
    ASSERT_EQ(EFI_SUCCESS, sh("gcd iomap", &out));
    EXPECT_EQ(std::string(kIoHeader) + "0000000000000000-000000000000ffff IO   \n", out) << "merged back";

    ASSERT_EQ(EFI_SUCCESS, sh("gcd addmem sys 100000 100000 f", &out));
    ASSERT_EQ(EFI_SUCCESS, sh("gcd allocmem anyup sys c 0 2000 1 0", &out)) << out;
    EXPECT_EQ("BaseAddress = 0000000000100000\n", out);
    ASSERT_EQ(EFI_SUCCESS, sh("gcd allocmem anydn sys c 0 2000 1 0", &out)) << out;
    EXPECT_EQ("BaseAddress = 00000000001fe000\n", out);
    ASSERT_EQ(EFI_SUCCESS, sh("gcd allocmem maxdn sys c 180000 1000 1 0", &out)) << out;
    EXPECT_EQ("BaseAddress = 000000000017f000\n", out) << "below the maximum address";
    ASSERT_EQ(EFI_SUCCESS, sh("gcd getmemdesc 100000", &out));
    EXPECT_NE(std::string::npos, out.find("0000000000100000-0000000000101fff SYS  ------0000 00000001\n")) << out;
    EXPECT_EQ(EFI_INVALID_PARAMETER, sh("gcd allocmem anyup sys c 0 1000 0 0", &out)) << "no image handle";
    EXPECT_EQ(EFI_INVALID_PARAMETER, sh("gcd allocmem anyup sys c 0 1000 fff 0", &out));
    EXPECT_EQ("No handle fff\n", out) << "an index the listing lacks";
    EXPECT_EQ(EFI_SUCCESS, sh("gcd freemem 100000 2000", &out));
    EXPECT_EQ(EFI_NOT_FOUND, sh("gcd freemem 100000 2000", &out)) << "freed once";
}

TEST_F(GcdCmd, HelpInTheLanguageOfThePlatform)
{
    std::string out;
    for (const char *line : {"gcd", "gcd memmap extra", "gcd bogus", "gcd addmem sys 0 1"}) {
        EXPECT_EQ(EFI_INVALID_PARAMETER, sh(line, &out)) << line;
        EXPECT_EQ(0u, out.find("GCD AddMem     <SYS|MMIO|RSVD> <Addr> <Len> <Cap>\n"
                               "GCD AllocMem   <ANY|MAX|AT> <NE|SYS|MMIO|RSVD> <Align> <Addr> <Len> <IH> <DH>\n"))
            << line << out;
        EXPECT_NE(std::string::npos, out.find("GCD IoMap\n\n  Addr  - 64 bit base address in hex\n")) << out;
        const std::string last = "  Attr  - 64 bit attribute mask in hex\n";
        EXPECT_EQ(out.size() - last.size(), out.find(last)) << "the help's last line" << out;
    }
    EFI_GUID global = EFI_GLOBAL_VARIABLE_GUID;
    ASSERT_EQ(EFI_SUCCESS, gRT->SetVariable((CHAR16 *)u"Lang", &global, 6, 3, (VOID *)"fra"));
    EXPECT_EQ(EFI_INVALID_PARAMETER, sh("gcd", &out));
    EXPECT_NE(std::string::npos, out.find("  Adr   - adresse de base sur 64 bits en hexad\xc3\xa9"
                                          "cimal\n"))
        << out;
    ASSERT_EQ(EFI_SUCCESS, sh("gcd addio io 0 100", &out));
    ASSERT_EQ(EFI_SUCCESS, sh("gcd iomap", &out));
    EXPECT_EQ(0u, out.find("Adresse d\xc3\xa9"
                           "but   Adresse fin      Type Image    P\xc3\xa9riph. \n"))
        << out;
}

} // namespace
