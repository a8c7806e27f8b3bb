// The korvid device over the ASIC model: its requests, and every length, index, address and
// buffer it refuses.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "ceSim.h"
#include "devload.h"
#include "devmgr.h"
#include "storemgr.h"
#include "windows.h"

namespace {

// Expected when the buffer address in a record is not mapped; a field out of range gives
// ERROR_INVALID_PARAMETER instead.
constexpr DWORD kNoAccess = 998;

// On failure the result is INVALID_HANDLE_VALUE and the reason is left in GetLastError, so the
// test reads it before making another call.
HANDLE openAsc()
{
    return CreateFileW(u"\\$device\\ASC1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

bool found(const WCHAR *legacy)
{
    DEVMGR_DEVICE_INFORMATION info = {};
    // The search checks this size: the test below leaves it 0 and gets ERROR_INVALID_PARAMETER.
    info.dwSize = sizeof info;
    HANDLE h = FindFirstDevice(DeviceSearchByLegacyName, legacy, &info);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    EXPECT_EQ(std::u16string(info.szDeviceName), u"\\$device\\ASC1");
    CloseHandle(h);
    return true;
}

// The probe's way: the record in the output block, the answer in the input block.
DWORD request(HANDLE h, DWORD code, void *record, DWORD size, DWORD blockSize = 0)
{
    uint8_t answer[256] = {};
    DWORD n = 0;
    // A blockSize of 0 means the record's own size. Another value is sent as the length of both
    // blocks, to try a wrong length; it must stay within the 256 bytes of the answer.
    DWORD bs = blockSize ? blockSize : size;
    if (!DeviceIoControl(h, code, answer, bs, record, bs, &n, nullptr))
        return GetLastError();
    memcpy(record, answer, size);
    return ERROR_SUCCESS;
}

struct Access {
    uint32_t index, domain, op, address, word;
    uint16_t half;
    uint8_t byte, reserved;
    uint32_t buffer, count, flag;
};
// Five words, a half, two bytes and three words: 20 + 4 + 12 = 36 bytes with no padding. A record
// of another length is refused, so a change of layout must show here first.
static_assert(sizeof(Access) == 36, "record");

TEST(AscDevice, ServesTheModelAndRefusesWhatLeavesIt)
{
    // The board file is written further down; until then the device can be neither opened nor
    // found.
    EXPECT_EQ(openAsc(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(found(u"ASC1:"));
    DEVMGR_DEVICE_INFORMATION bad = {};
    EXPECT_EQ(FindFirstDevice(DeviceSearchByLegacyName, u"ASC1:", &bad), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the search below. It describes two entries: index 0 with regions 1 and 2, and index 1
    // with no region, which one of the refusals needs.
    std::ofstream(CeSimStateFolder() + "/asic.board")
        << "asic 0x2900 64 B 2 5 1 400 0xC0000000 0\nregion 1 0x1000\nword 1 0x10 0xAABBCCDD\n"
           "region 2 0x2000 fill 0x11\neeprom-stops 7\n"
           "asic 0x1131 64 A 1 0 0 533 0 0\n";
    EXPECT_TRUE(found(u"asc1:"));
    HANDLE h = openAsc();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileW(u"\\$device\\ASC2", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);

    // Word 0 is the count and the entries follow 12 words apart: the first starts at word 1, the
    // second at word 13. The 49 words hold the count and four entries.
    uint32_t list[49] = {};
    ASSERT_EQ(request(h, 0x1A0C, list, sizeof list), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(list[0], 2u);
    EXPECT_EQ(list[1], 0x2900u);
    EXPECT_EQ(list[3], uint32_t('B'));
    EXPECT_EQ(list[13], 0x1131u);

    Access read = {0, 1, 3, 0x10, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(request(h, 0x1A15, &read, sizeof read), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(read.word, 0xAABBCCDDu);
    // In little-endian order the word 0xAABBCCDD at 0x10 has its upper half at 0x12. The value
    // comes back in both word and half.
    Access half = {0, 1, 4, 0x12, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(request(h, 0x1A15, &half, sizeof half), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(half.word, 0xAABBu);
    EXPECT_EQ(half.half, 0xAABB);
    uint8_t buf[16];
    // 0x1FF0 + 16 = 0x2000, exactly the end of region 2, so this block just fits; the table below
    // asks for 17 bytes from the same place. The buffer travels as a 32-bit address.
    Access block = {0, 2, 6, 0x1FF0, 0, 0, 0, 0, uint32_t(uintptr_t(buf)), 16, 0};
    ASSERT_EQ(request(h, 0x1A15, &block, sizeof block), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(buf[15], 0x11);

    // A page that is not mapped: the driver does not write there.
    void *gone = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // PROT_NONE keeps the address range taken but untouchable, so no other mapping can turn up
    // there while the table runs.
    ASSERT_NE(gone, MAP_FAILED);
    struct Refused {
        const char *what;
        DWORD code;
        Access record;
        DWORD error;
    } refused[] = {
        {"index beyond the list", 0x1A15, {2, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0}, ERROR_INVALID_PARAMETER},
        {"domain without a region", 0x1A15, {1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0}, ERROR_INVALID_PARAMETER},
        {"operation 7", 0x1A15, {0, 1, 7, 0, 0, 0, 0, 0, 0, 0, 0}, ERROR_INVALID_PARAMETER},
        {"word across the end", 0x1A15, {0, 1, 3, 0xFFE, 0, 0, 0, 0, 0, 0, 0}, ERROR_INVALID_PARAMETER},
        {"write past the end", 0x1A15, {0, 1, 0, 0x1000, 0, 0, 0, 0, 0, 0, 0}, ERROR_INVALID_PARAMETER},
        {"block past the end",
         0x1A15,
         {0, 2, 6, 0x1FF0, 0, 0, 0, 0, uint32_t(uintptr_t(buf)), 17, 0},
         ERROR_INVALID_PARAMETER},
        {"block wrapping 32 bits",
         0x1A15,
         {0, 2, 6, 0xFFFFFFF0, 0, 0, 0, 0, uint32_t(uintptr_t(buf)), 16, 0},
         ERROR_INVALID_PARAMETER},
        {"block of 0 bytes", 0x1A15, {0, 2, 6, 0, 0, 0, 0, 0, uint32_t(uintptr_t(buf)), 0, 0}, ERROR_INVALID_PARAMETER},
        {"block flag 2", 0x1A15, {0, 2, 6, 0, 0, 0, 0, 0, uint32_t(uintptr_t(buf)), 4, 2}, ERROR_INVALID_PARAMETER},
        {"unmapped buffer", 0x1A15, {0, 2, 6, 0, 0, 0, 0, 0, uint32_t(uintptr_t(gone)), 16, 0}, kNoAccess},
        {"unknown code", 0x1A10, {}, ERROR_INVALID_PARAMETER},
    };
    for (const Refused &r : refused) {
        // A copy, because request writes through its record pointer and the table entries are
        // const here.
        Access rec = r.record;
        EXPECT_EQ(request(h, r.code, &rec, sizeof rec), r.error) << r.what;
    }
    munmap(gone, 4096);
    // A record of the wrong size is refused whole.
    EXPECT_EQ(request(h, 0x1A15, &read, sizeof read, 32), DWORD(ERROR_INVALID_PARAMETER));
    // 192 bytes is one word short of the 196-byte list.
    EXPECT_EQ(request(h, 0x1A0C, list, 192), DWORD(ERROR_INVALID_PARAMETER));
    // The write went nowhere: the word reads as before.
    Access again = {0, 1, 3, 0x10, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(request(h, 0x1A15, &again, sizeof again), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(again.word, 0xAABBCCDDu);

    uint32_t pci[19] = {0, 0, 0};
    ASSERT_EQ(request(h, 0x1A18, pci, sizeof pci), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(pci[3], 0xFFFFFFFFu); // no function there
    uint32_t pciBad[19] = {256, 0, 0};
    EXPECT_EQ(request(h, 0x1A18, pciBad, sizeof pciBad), DWORD(ERROR_INVALID_PARAMETER));
    // Reading an absent function succeeds with all ones, while writing to it is an error.
    uint32_t pciWrite[5] = {0, 0, 0, 0x3C, 1};
    EXPECT_EQ(request(h, 0x1A19, pciWrite, sizeof pciWrite), DWORD(ERROR_DEV_NOT_EXIST));

    uint32_t eeprom[6] = {0, 0, 6, 0, 0, 0};
    ASSERT_EQ(request(h, 0x1A12, eeprom, sizeof eeprom), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(eeprom[5], 1u);
    // The board file has eeprom-stops 7: asking for 7 gives 0 in word 5, where 6 gave 1. The
    // request itself succeeds both times.
    uint32_t silent[6] = {0, 0, 7, 0, 0, 0};
    ASSERT_EQ(request(h, 0x1A12, silent, sizeof silent), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(silent[5], 0u);
    uint32_t gpio[4] = {0, 0, 32, 0};
    EXPECT_EQ(request(h, 0x1A17, gpio, sizeof gpio), DWORD(ERROR_INVALID_PARAMETER));
    uint32_t sleepBad[2] = {0, 0};
    EXPECT_EQ(request(h, 0x1A1B, sleepBad, sizeof sleepBad), DWORD(ERROR_INVALID_PARAMETER));
    // 0x2000 is accepted and 0x2004 below is refused, so the limit lies between the two.
    uint32_t test[5] = {0, 0, 0x2000, 3, 0};
    ASSERT_EQ(request(h, 0x1A0F, test, sizeof test), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(test[4], 1u);
    uint32_t tooBig[5] = {0, 0, 0x2004, 3, 0};
    EXPECT_EQ(request(h, 0x1A0F, tooBig, sizeof tooBig), DWORD(ERROR_INVALID_PARAMETER));
    CloseHandle(h);
}

} // namespace
