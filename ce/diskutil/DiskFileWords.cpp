// The word-file tests: files of 32-bit words whose word i holds i, written in shuffled chunks,
// in every small size and to the free space, or positioned from the file's end, and read back.
#include <string.h>

#include <string>
#include <vector>

#include "Diskwarden.h"

namespace {

// Divisor that brings a product with NextPseudoRandom() back down to the range wanted.
constexpr DWORD kRandomScale = 0x7FFFFF;
constexpr DWORD kIndexSlots = 8192;
uint32_t g_indexTable[kIndexSlots]; // the chunk order of RandWriteReadTest

using Words = std::vector<uint32_t>;

std::u16string filePath(const WCHAR *folder, const WCHAR *name) { return std::u16string(folder) + u"\\" + name; }

// Writer and checker share one rule: a word holds its own index in the file. `first` is the file
// index of words[0], so a buffer from the middle of the file can be filled or checked alone.
void fillCounting(uint32_t *words, DWORD count, uint32_t first)
{
    for (DWORD j = 0; j < count; ++j)
        words[j] = first + j;
}

// The first word i of `count` that does not hold first + i, or -1.
int64_t firstMisread(const uint32_t *words, DWORD count, uint32_t first)
{
    for (DWORD i = 0; i < count; ++i)
        if (words[i] != first + i)
            return i;
    // The result is 64 bits wide so that -1 stays apart from every DWORD index.
    return -1;
}

// Closes the handle it holds on every ending.
struct File {
    HANDLE h = INVALID_HANDLE_VALUE;
    // The early returns in the tests rely on this to release the file; it does not delete it.
    ~File() { close(); }
    void close()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        // Resetting the handle makes a second close, such as the one in the destructor, do
        // nothing.
        h = INVALID_HANDLE_VALUE;
    }
    bool open(const std::u16string &path, DWORD access, DWORD disposition)
    {
        // The share mode below is 0, so a handle still open on the same path would make
        // CreateFileW fail. Closing first lets a test go from writing to reading with a second
        // open() on the same File.
        close();
        h = CreateFileW(path.c_str(), access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        return h != INVALID_HANDLE_VALUE;
    }
};

// Counts in words but reports *put in bytes: 3 words succeed only when *put is 12. A short write
// is a failure even if WriteFile returns TRUE. The byte count is 32 bits wide, so count must stay
// below 0x40000000.
bool writeWords(HANDLE h, const uint32_t *words, DWORD count, DWORD *put)
{
    *put = 0;
    return WriteFile(h, words, count * 4, put, nullptr) && *put == count * 4;
}

// ---- RandWriteReadTest ----

uint32_t timeSeed()
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    // A zero field counts as 1, since one zero factor would make the whole seed 0. Day 15 at
    // 00:30:20 gives 15 * 1 * 30 * 20 = 9000.
    uint32_t second = t.wSecond ? t.wSecond : 1, minute = t.wMinute ? t.wMinute : 1;
    uint32_t hour = t.wHour ? t.wHour : 1, day = t.wDay ? t.wDay : 1;
    uint32_t seed = day * hour * minute * second;
    DwPrint(u"Using seed 0x%x second = %d minute = %d hour = %d day = %d\r\n", seed, int(second), int(minute),
            int(hour), int(day));
    return seed;
}

// Splits n words into a head of o words, c chunks of w words and a tail of l words. The chunks are
// written in shuffled order, then the head and the tail; the file is read back whole and then in
// random pieces. Returns 0 on a pass, -1 for a write, read or compare failure, 14 for an open,
// positioning or allocation failure, and ERROR_INVALID_PARAMETER for an empty file. Only a pass
// deletes the file.
int randWriteRead(const std::u16string &path, uint32_t seed)
{
    DwPrint(u"Running RandWriteReadTest \r\n");
    for (auto &slot : g_indexTable)
        slot = 0;
    if (seed)
        DwPrint(u"Using inputted seed 0x%x\r\n", seed);
    else
        seed = timeSeed();
    // Must come before the first draw, because the file size, the offset, the chunk count and the
    // later read ranges are all drawn from this sequence. An added or removed draw changes what a
    // given seed tests.
    SetPseudoRandomSeed(seed);

    uint32_t n = NextPseudoRandom();
    // With n = 0 the subtraction wraps, but the check below returns before o is used.
    uint32_t o = (n - 1) * NextPseudoRandom() / kRandomScale;
    if (n == 0) {
        // No words to divide among the chunks.
        DwPrint(u"RandWriteReadTest: fileSize = 0 for seed 0x%x, nothing to write\r\n", seed);
        return ERROR_INVALID_PARAMETER;
    }
    File f;
    if (!f.open(path, GENERIC_WRITE, CREATE_ALWAYS)) {
        DwPrint(u"File Open failed for %s, error: %d\r\n", path.c_str(), int(GetLastError()));
        return 14;
    }
    // Moving to the end and calling SetEndOfFile gives the file its full length before the data,
    // so the shuffled writes land inside it.
    if (!DwSeek(f.h, int64_t(n) * 4, FILE_BEGIN)) {
        DwPrint(u"RandWriteReadTest: SetFilePointer FinalFile Failed! rc: %d\r\n", int(GetLastError()));
        return 14;
    }
    if (!SetEndOfFile(f.h)) {
        DwPrint(u"RandWriteReadTest: SetEndOfFile FinalFile Failed: rc: %d\r\n", int(GetLastError()));
        return 14;
    }
    uint32_t c = 100 + NextPseudoRandom() * kIndexSlots / kRandomScale;
    // No more chunks than words after the head, so that a chunk holds at least one word.
    if (c > n - o)
        c = n - o;
    // The division leaves l below c. With n = 1000, o = 100 and c = 400, w is 900 / 400 = 2 and l
    // is 1000 - 800 - 100 = 100.
    uint32_t w = (n - o) / c, l = n - c * w - o;
    Words chunk, head, tail, whole;
    if (!DwAllocate(&chunk, w) || !DwAllocate(&head, o) || !DwAllocate(&tail, l) || !DwAllocate(&whole, n)) {
        DwPrint(u"Buffer allocation failure \r\n");
        return 14;
    }
    // Starts as the identity order. The search in the write loop has no bound of its own, so each
    // number from 0 to c - 1 must still be in the first c slots after the shuffle.
    for (uint32_t i = 0; i < c; ++i)
        g_indexTable[i] = i;
    if (c >= 2)
        ShuffleIndices(g_indexTable, c);
    DwPrint(u"RandWriteReadTest: fileSize = %d, offset = %d, numWrites = %d, writeSize = %d, leftover = %d \r\n",
            int(n), int(o), int(c), int(w), int(l));

    for (uint32_t k = 0; k < c; ++k) {
        uint32_t p = 0;
        // Finds the slot p that holds k, and p, not k, picks the place in the file. With the table
        // 2, 0, 1 the chunks are written in the order 1, 2, 0.
        while (g_indexTable[p] != k)
            ++p;
        // First word of chunk p, which is also the value it holds: p = 1, w = 2 and o = 100 give
        // 102.
        uint32_t a = p * w + o;
        DWORD put = 0;
        fillCounting(chunk.data(), w, a);
        if (!DwSeek(f.h, int64_t(a) * 4, FILE_BEGIN) || !writeWords(f.h, chunk.data(), w, &put)) {
            DwPrint(u"Write Failed, rc = %d, writeSize: %d, error: %d\r\n", int(put), int(w), int(GetLastError()));
            return -1;
        }
    }
    DWORD put = 0;
    // The head holds words 0 to o - 1, just before chunk 0.
    fillCounting(head.data(), o, 0);
    if (!DwSeek(f.h, 0, FILE_BEGIN) || !writeWords(f.h, head.data(), o, &put)) {
        DwPrint(u"Write Failed, rc = %d, offset: %d, error: %d\r\n", int(put), int(o), int(GetLastError()));
        return -1;
    }
    // The tail starts at n - l, which equals o + c * w, the word after the last chunk.
    fillCounting(tail.data(), l, n - l);
    if (!DwSeek(f.h, int64_t(n - l) * 4, FILE_BEGIN) || !writeWords(f.h, tail.data(), l, &put))
        DwPrint(u"Write Failed, rc = %d, offset: %d, error: %d\r\n", int(put), int(o), int(GetLastError()));

    if (!f.open(path, GENERIC_READ, OPEN_EXISTING)) {
        DwPrint(u"File Open failed for %s, error: %d\r\n", path.c_str(), int(GetLastError()));
        return 14;
    }
    if (!DwSeek(f.h, 0, FILE_BEGIN)) {
        DwPrint(u"RandWriteReadTest: SetFilePointer FinalFile Failed! rc: %d\r\n", int(GetLastError()));
        return 14;
    }
    DWORD got = 0;
    // Only a failed or empty read ends the test here. After a short read the compare below still
    // covers all n words.
    if (!ReadFile(f.h, whole.data(), n * 4, &got, nullptr) || !got) {
        DwPrint(u"%s Failed, buffSize: %d, error: %d\r\n", u"Read", int(n), int(GetLastError()));
        return -1;
    }
    if (int64_t i = firstMisread(whole.data(), n, 0); i >= 0) {
        DwPrint(u"Sequential Misread i = %d and buffer[i] = %d\r\n", int(i), int(whole[i]));
        return -1;
    }

    if (!f.open(path, GENERIC_READ, OPEN_EXISTING)) {
        DwPrint(u"File Open failed for %s, error: %d\r\n", path.c_str(), int(GetLastError()));
        return 14;
    }
    for (int iteration = 0; iteration < 1000; ++iteration) {
        // r is the first word and s the number of words. With n = 9 and two draws of 4194304, r is
        // 8 * 4194304 / 8388607 = 4 and s is 4194304 * 5 / 8388607 = 2, so words 4 and 5 are read.
        uint32_t r = (n - 1) * NextPseudoRandom() / kRandomScale;
        uint32_t s = NextPseudoRandom() * (n - r) / kRandomScale;
        // An empty piece has nothing to compare, yet it uses up one of the 1000 iterations.
        if (!s)
            continue;
        Words part;
        if (!DwAllocate(&part, s)) {
            DwPrint(u"Buffer allocation failure \r\n");
            return 14;
        }
        if (!DwSeek(f.h, int64_t(r) * 4, FILE_BEGIN)) {
            DwPrint(u"RandWriteReadTest: SetFilePointer FinalFile Failed! rc: %d\r\n", int(GetLastError()));
            return 14;
        }
        got = 0;
        BOOL ok = ReadFile(f.h, part.data(), s * 4, &got, nullptr);
        if (!ok || got < s * 4)
            DwPrint(u"%s Failed, buffSize: %d, bytesRead: %d, error: %d\r\n", u"Read", int(s), int(got),
                    int(GetLastError()));
        else
            DwPrint(u"Read bytes SUCCESSFULL\r\n");
        // The piece starts at file word r, so part[j] must hold r + j.
        if (int64_t j = firstMisread(part.data(), s, r); j >= 0) {
            DwPrint(u"Random read Misread.  iteration = %d, j = %d, readAddress + j = %d and buffer[j] = %d\r\n",
                    iteration, int(j), int(r + j), int(part[j]));
            return -1;
        }
    }
    DwPrint(u"RandWriteReadTest Passed.  \r\n");
    // The handle was opened without delete sharing, so DeleteFileW would fail while it is open.
    f.close();
    DeleteFileW(path.c_str());
    return 0;
}

// ---- SeqWriteReadTest ----

// One file of `count` words written and read back; false after its failure line.
bool seqFile(const std::u16string &path, DWORD count)
{
    Words out, in;
    if (!DwAllocate(&out, count) || !DwAllocate(&in, count)) {
        DwPrint(u"Buffer allocation failure \r\n");
        return false;
    }
    File f;
    if (!f.open(path, GENERIC_WRITE, CREATE_ALWAYS)) {
        DwPrint(u"File Open failed for %s, error: %d\r\n", path.c_str(), int(GetLastError()));
        return false;
    }
    if (!DwSeek(f.h, int64_t(count) * 4, FILE_BEGIN)) {
        DwPrint(u"SeqWriteReadTest: SetFilePointer FinalFile Failed! rc: %d\r\n", int(GetLastError()));
        return false;
    }
    if (!SetEndOfFile(f.h)) {
        DwPrint(u"SeqWriteReadTest: SetEndOfFile FinalFile Failed: rc: %d\r\n", int(GetLastError()));
        return false;
    }
    // SetEndOfFile leaves the pointer at the end; without this move the words would be written
    // after the reserved space.
    if (!DwSeek(f.h, 0, FILE_BEGIN)) {
        DwPrint(u"SeqWriteReadTest: SetFilePointer FinalFile Failed! rc: %d\r\n", int(GetLastError()));
        return false;
    }
    fillCounting(out.data(), count, 0);
    DWORD put = 0;
    if (!writeWords(f.h, out.data(), count, &put)) {
        DwPrint(u"Write Failed, rc = %d, offset: %d, error: %d\r\n", int(put), int(count), int(GetLastError()));
        return false;
    }
    if (!f.open(path, GENERIC_READ, OPEN_EXISTING)) {
        DwPrint(u"File Open failed for %s, error: %d\r\n", path.c_str(), int(GetLastError()));
        return false;
    }
    DWORD got = 0;
    if (!DwSeek(f.h, 0, FILE_BEGIN) || !ReadFile(f.h, in.data(), count * 4, &got, nullptr) || !got) {
        DwPrint(u"%s Failed, buffSize: %d, error: %d\r\n", u"Read", int(count), int(GetLastError()));
        return false;
    }
    if (int64_t i = firstMisread(in.data(), count, 0); i >= 0) {
        DwPrint(u"Sequential Misread i = %d and buffer[i] = %d\r\n", int(i), int(in[i]));
        return false;
    }
    return true;
}

constexpr DWORD kFillChunkWords = 8388608;

// The file as large as the free space (at most 0x7FFFFFFC bytes) in chunks of 32 MB.
bool fillFreeSpace(const WCHAR *folder, const std::u16string &path)
{
    ULONGLONG available = 0, total = 0, free = 0;
    if (!GetDiskFreeSpaceExW(folder, &available, &total, &free)) {
        DwPrint(u"SeqWriteReadTest: free space of %s unknown, error: %d\r\n", folder, int(GetLastError()));
        return false;
    }
    uint32_t a = uint32_t(available);
    // Rounds down to whole words: a = 10 gives d = 2 and s = 8. The cap of 0x1FFFFFFF words makes
    // s 0x7FFFFFFC, which still fits the signed int used for printing.
    uint32_t d = a <= 0x7FFFFFFC ? a / 4 : 0x1FFFFFFF;
    uint32_t s = d * 4;
    DwPrint(u"Creating, writing and reading a %d byte file (this will take minutes)\r\n", int(s));
    File f;
    if (!f.open(path, GENERIC_WRITE, CREATE_ALWAYS)) {
        DwPrint(u"Running with fileSize = %d bytes\r\n", int(s));
        DwPrint(u"File Open failed for %s, error: %d\r\n", path.c_str(), int(GetLastError()));
        return false;
    }
    if (!DwSeek(f.h, s, FILE_BEGIN)) {
        DwPrint(u"Running with fileSize = %d bytes\r\n", int(s));
        DwPrint(u"SeqWriteReadTest: SetFilePointer FinalFile Failed! rc: %d\r\n", int(GetLastError()));
        return false;
    }
    if (!SetEndOfFile(f.h)) {
        DwPrint(u"Running with fileSize = %d bytes\r\n", int(s));
        DwPrint(u"SeqWriteReadTest: SetEndOfFile FinalFile Failed: rc: %d\r\n", int(GetLastError()));
        return false;
    }
    Words chunk;
    // One buffer serves both writing and reading, so the file is never held in memory as a whole.
    // A small file gets a buffer of just its own size.
    if (!DwAllocate(&chunk, d < kFillChunkWords ? d : kFillChunkWords)) {
        DwPrint(u"Buffer allocation failure \r\n");
        return false;
    }
    for (uint32_t left = d; left;) {
        // p is both the position in the file and the first value of the chunk. With d = 20000000
        // the chunks start at 0, 8388608 and 16777216, and the last one has 3222784 words.
        uint32_t p = d - left, count = left < kFillChunkWords ? left : kFillChunkWords;
        fillCounting(chunk.data(), count, p);
        if (!DwSeek(f.h, int64_t(p) * 4, FILE_BEGIN)) {
            DwPrint(u"Running with fileSize = %d bytes\r\n", int(s));
            DwPrint(u"SeqWriteReadTest: SetFilePointer FinalFile Failed! rc: %d\r\n", int(GetLastError()));
            return false;
        }
        DWORD put = 0;
        if (!writeWords(f.h, chunk.data(), count, &put)) {
            DwPrint(u"Write Failed, rc = %d, offset: %d, error: %d\r\n", int(put), int(d), int(GetLastError()));
            return false;
        }
        left -= count;
    }
    if (!f.open(path, GENERIC_READ, OPEN_EXISTING)) {
        DwPrint(u"File Open failed for %s, error: %d\r\n", path.c_str(), int(GetLastError()));
        return false;
    }
    // Walks the same chunk boundaries as the write loop, so p is again the first value expected.
    for (uint32_t left = d; left;) {
        uint32_t p = d - left, count = left < kFillChunkWords ? left : kFillChunkWords;
        if (!DwSeek(f.h, int64_t(p) * 4, FILE_BEGIN)) {
            DwPrint(u"Running with fileSize = %d bytes, position = %d\r\n", int(s), int(p * 4));
            DwPrint(u"SeqWriteReadTest: SetFilePointer FinalFile Failed! rc: %d\r\n", int(GetLastError()));
            return false;
        }
        DWORD got = 0;
        if (!ReadFile(f.h, chunk.data(), count * 4, &got, nullptr) || !got) {
            DwPrint(u"%s Failed, buffSize: %d, error: %d\r\n", u"Read", int(d), int(GetLastError()));
            return false;
        }
        // The buffer still holds words from earlier use, and in a file of one chunk those are
        // exactly the expected ones, so a short read could pass unnoticed. Clearing starts at the
        // first incomplete word: got = 10 clears from word 2.
        if (got < count * 4)
            memset(chunk.data() + got / 4, 0, (count - got / 4) * 4);
        if (int64_t i = firstMisread(chunk.data(), count, p); i >= 0) {
            DwPrint(u"Running with fileSize = %d bytes, amountLeft = %d\r\n", int(s), int(left));
            DwPrint(u"Sequential Misread i = %d and buffer[i] = %d\r\n", int(i), int(chunk[i]));
            return false;
        }
        left -= count;
    }
    DwPrint(u"SeqWriteReadTest passed. \r\n");
    return true;
}

// Runs three stages, each only if the one before passed: the sweep of small sizes, the 135 KB file
// and the free space. Outcomes are reported only through the printed lines.
void seqWriteRead(const WCHAR *folder, const std::u16string &path)
{
    DwPrint(u"Running SeqWriteReadTest. \r\n");
    DWORD sweep = DwFileLoads().sweepWords;
    DwPrint(u"Create, write then read a file of every size from 1 UINT32 to %d UINT32 (this will take minutes) \r\n",
            int(sweep));
    // Each size reuses the same path, as CREATE_ALWAYS empties the previous file. A failure leaves
    // the failing file on disk.
    for (DWORD n = 1; n <= sweep; ++n)
        if (!seqFile(path, n))
            return;
    DwPrint(u"Creating, writing and reading a 135KB file \r\n");
    // 34560 words of 4 bytes are 138240 bytes, or 135 * 1024.
    bool ok = seqFile(path, 34560);
    // Deleted before the result is checked, so the file goes on failure too, and its space is free
    // again when fillFreeSpace asks for the amount.
    DeleteFileW(path.c_str());
    if (!ok)
        return;
    fillFreeSpace(folder, path);
    DeleteFileW(path.c_str());
}

// ---- FileAccessTest ----

constexpr DWORD kAccessBytes = 33554432;
// 33554432 / 4 = 8388608 words.
constexpr DWORD kAccessWords = kAccessBytes / 4;

// Tests positioning relative to the end and to the current place. A failure prints its line, where
// one is given, and returns with the file left on disk.
void fileAccess(const std::u16string &path)
{
    DwPrint(u"Running FileAccessTest. \r\n");
    Words out;
    if (!DwAllocate(&out, kAccessWords))
        return;
    File f;
    if (!f.open(path, GENERIC_WRITE, CREATE_ALWAYS)) {
        DwPrint(u"File Open failed for %s, error: %d\r\n", path.c_str(), int(GetLastError()));
        return;
    }
    if (!DwSeek(f.h, kAccessBytes, FILE_BEGIN)) {
        DwPrint(u"FileAccessTest: SetFilePointer FinalFile Failed! rc: %d\r\n", int(GetLastError()));
        return;
    }
    if (!SetEndOfFile(f.h)) {
        DwPrint(u"FileAccessTest: SetEndOfFile FinalFile Failed: rc: %d\r\n", int(GetLastError()));
        return;
    }
    // The file is exactly kAccessBytes long, so going back that far from its end lands on byte 0.
    // A wrong landing would shift the words and show up in the compare.
    if (!DwSeek(f.h, -int64_t(kAccessBytes), FILE_END)) {
        DwPrint(u"FileAccessTest: SetFilePointer FinalFile Failed! rc: %d\r\n", int(GetLastError()));
        return;
    }
    fillCounting(out.data(), kAccessWords, 0);
    DWORD put = 0;
    if (!writeWords(f.h, out.data(), kAccessWords, &put)) {
        DwPrint(u"Write Failed, rc = %d, offset: %d, error: %d\r\n", int(put), int(kAccessWords), int(GetLastError()));
        return;
    }
    f.close();
    Words in;
    if (!DwAllocate(&in, kAccessWords))
        return;
    if (!f.open(path, GENERIC_READ, OPEN_EXISTING)) {
        DwPrint(u"Open file failed::error: %d\r\n", int(GetLastError()));
        return;
    }
    DWORD got = 0;
    // A newly opened file stands at byte 0, so a move of 0 from the current place must leave it
    // there, and the read starts with word 0.
    if (!DwSeek(f.h, 0, FILE_CURRENT) || !ReadFile(f.h, in.data(), kAccessBytes, &got, nullptr) || !got) {
        DwPrint(u"%s Failed, buffSize: %d, error: %d\r\n", u"Read", int(kAccessWords), int(GetLastError()));
        return;
    }
    if (int64_t i = firstMisread(in.data(), kAccessWords, 0); i >= 0) {
        DwPrint(u"Sequential Misread i = %d and buffer[i] = %d\r\n", int(i), int(in[i]));
        return;
    }
    DwPrint(u"FileAccessTest passed. \r\n");
    f.close();
    DeleteFileW(path.c_str());
}

} // namespace

// Takes the folder, file name and seed from argv[2] to argv[4]. A wrong count or a seed that
// DwDecimal rejects prints the usage and returns 0; otherwise the result is that of randWriteRead.
int RandWriteReadTest(const WCHAR *, int argc, WCHAR **argv)
{
    uint32_t seed = 0;
    if (argc != 5 || !DwDecimal(argv[4], &seed)) {
        DwPrint(
            u"RandWriteReadTest <Path Name> <filename> <seed or 0>\r\n\texample: RandWriteReadTest \\Customer "
            u"RandFile 88\r\n");
        DwPrint(u"  If seed is 0, test will generate a random seed\r\r");
        return 0;
    }
    if (seed)
        DwPrint(u"\r\nSeed interger value = %x \r\n\r\n", seed);
    // A seed of 0 is passed on as it is, and randWriteRead then takes one from the clock.
    return randWriteRead(filePath(argv[2], argv[3]), seed);
}

int SeqWriteReadTest(const WCHAR *, int argc, WCHAR **argv)
{
    if (argc != 4) {
        DwPrint(u"SeqWriteReadTest <Path Name> <filename>\r\n\texample: RandWriteReadTest \\Customer SeqFile\r\n");
        return 0;
    }
    // The folder is also passed alone, because the free space is asked for the folder and not for
    // the file.
    seqWriteRead(argv[2], filePath(argv[2], argv[3]));
    return 0;
}

// Returns 0 whatever the outcome, so a failure shows only in the printed lines.
int FileAccessTest(const WCHAR *, int argc, WCHAR **argv)
{
    if (argc != 4) {
        DwPrint(u"FileAccessTest <Path Name> <filename>\r\n\texample: FileAccessTest \\Customer AccessFile\r\n");
        return 0;
    }
    fileAccess(filePath(argv[2], argv[3]));
    return 0;
}
