// Mono print jobs: a page of 50 strips and 50 sequential pieces written unbuffered and read back,
// one job after another, on up to 100 threads at once, or at the fixed paths of the debug test.
#include <string.h>

#include <string>
#include <vector>

#include "Diskwarden.h"

namespace {

constexpr DWORD kStrips = 50;
// Has to hold the page laid end to end, 487424 bytes, as well as the scattered strips, the last of
// which ends just before byte 372416 of the buffer.
constexpr DWORD kJobBuffer = 1u << 20;
constexpr DWORD kPiece = 4096;
// 50 pieces of 4096 bytes make 204800.
constexpr DWORD kSequentialBytes = kStrips * kPiece;

// Where each strip starts in the source; they overlap there and lie back to back in the file.
constexpr DWORD kStripOffsets[kStrips] = {
    0,      512,    1792,   9856,   30336,  30848,  34560,  40064,  40576,  41088,  41600,  42624,  43840,
    45312,  46528,  47680,  49600,  50944,  52352,  53888,  55360,  56448,  57984,  59584,  61120,  62656,
    64064,  67968,  72192,  78656,  90944,  94336,  96000,  101952, 122112, 141504, 159872, 173696, 191040,
    208064, 227904, 253248, 278656, 305152, 333824, 359936, 366784, 367296, 367808, 368320};
} // namespace

// The sizes are multiples of 4096, which fits the unbuffered handles they are used with, and add
// up to 119 times 4096, or 487424 bytes. Entry k belongs to entry k of kStripOffsets.
const DWORD kDwPageStrips[kDwPageStripCount] = {
    4096,  4096,  8192,  20480, 4096,  4096,  4096,  8192,  4096,  4096,  4096,  4096, 4096,  4096, 4096, 4096, 4096,
    4096,  4096,  4096,  4096,  4096,  4096,  4096,  4096,  4096,  4096,  8192,  8192, 12288, 4096, 4096, 8192, 20480,
    20480, 20480, 16384, 20480, 20480, 20480, 28672, 28672, 28672, 28672, 28672, 8192, 4096,  4096, 4096, 4096};

namespace {

struct PrintJob {
    // Part of both file names, so jobs running at once on one folder and base don't open each
    // other's files.
    int number;
    std::u16string folder, base;
};

// Unbuffered, so that data read back comes from the disk rather than from the file cache.
constexpr DWORD kFlags = FILE_FLAG_NO_BUFFERING;

HANDLE openJobFile(const std::u16string &path, DWORD disposition)
{
    // Share mode 0 makes the handle exclusive: a file has to be closed before it can be opened
    // again.
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, kFlags, nullptr);
}

// The job's three buffers, zeroed; the source filled and copied to the others.
struct JobBuffers {
    // Writes are taken from source, reference is the copy that shows whether source was altered,
    // and read receives the data from the disk.
    std::vector<uint8_t> source, reference, read;
    bool allocate()
    {
        return DwAllocate(&source, kJobBuffer) && DwAllocate(&reference, kJobBuffer) && DwAllocate(&read, kJobBuffer);
    }
};

// Messages of the job and of the debug test that differ.
struct JobTexts {
    // The two open messages take an error code, the rest a size and an error code, and a path, if
    // there is one, comes first. A table therefore has to be used with the matching withPath: true
    // for kJobTexts, false for kDebugTexts.
    const WCHAR *createFailed;
    const WCHAR *reopenSequentialFailed;
    const WCHAR *seqWriteShort, *seqWriteFailed;
    const WCHAR *seqReadShort, *seqReadFailed;
    const WCHAR *stripWriteShort, *stripWriteFailed;
    const WCHAR *stripReadShort, *stripReadFailed;
    const WCHAR *fullReadShort, *fullReadFailed;
};

const JobTexts kJobTexts = {
    u"%s: File Create failed::error: %d\r\n",
    u"%s: File Open NonRandom failed::error: %d\r\n",
    u"%s: Write Failed, buffSize: %d, error: %d\r\n",
    u"%s: Write Failed 1, buffSize: %d, error: %d\r\n",
    u"%s: Read NonRandom Full buffer Failed, buffSize: %d, error: %d\r\n",
    u"%s: Read NonRandom full buffer Failed 1, buffSize: %d, error: %d\r\n",
    u"%s: Write Failed, buffSize: %d, error: %d\r\n",
    u"%s, Write Failed 1, buffSize: %d, error: %d\r\n",
    u"%s: Read Failed, buffSize: %d, error: %d\r\n",
    u"%s: Read Failed 1, buffSize: %d, error: %d\r\n",
    u"%s: Read Full buffer Failed, buffSize: %d, error: %d\r\n",
    u"%s: Read full buffer Failed 1, buffSize: %d, error: %d\r\n",
};

// The same messages without the path (the debug test).
const JobTexts kDebugTexts = {
    u"File Create failed::error: %d\r\n",
    u"File Create NonRandom failed::error: %d\r\n",
    u"Write Failed, buffSize: %d, error: %d\r\n",
    u"Write Failed 1, buffSize: %d, error: %d\r\n",
    u"Read NonRandom Full buffer Failed, buffSize: %d, error: %d\r\n",
    u"Read NonRandom full buffer Failed 1, buffSize: %d, error: %d\r\n",
    u"Write Failed, buffSize: %d, error: %d\r\n",
    u"Write Failed 1, buffSize: %d, error: %d\r\n",
    u"Read Failed, buffSize: %d, error: %d\r\n",
    u"Read Failed 1, buffSize: %d, error: %d\r\n",
    u"Read Full buffer Failed, buffSize: %d, error: %d\r\n",
    u"Read full buffer Failed 1, buffSize: %d, error: %d\r\n",
};

// One transfer with its two failure lines (the call failed, or it moved fewer bytes); the
// debug test's lines carry no path.
bool transfer(HANDLE h, Transfer direction, uint8_t *at, DWORD n, const std::u16string &path, bool withPath,
              const WCHAR *shortLine, const WCHAR *failedLine)
{
    DWORD done = 0;
    BOOL ok = direction == Transfer::Write ? WriteFile(h, at, n, &done, nullptr) : ReadFile(h, at, n, &done, nullptr);
    // A read that meets the end of the file succeeds with fewer bytes, so the count has to be
    // checked as well as the result.
    if (ok && done == n)
        return true;
    // Fetched before printing, which could change it.
    int e = int(GetLastError());
    const WCHAR *line = ok ? shortLine : failedLine;
    if (withPath)
        DwPrint(line, path.c_str(), int(n), e);
    else
        DwPrint(line, int(n), e);
    return false;
}

void openFailed(const WCHAR *line, const std::u16string &path, bool withPath)
{
    if (withPath)
        DwPrint(line, path.c_str(), int(GetLastError()));
    else
        DwPrint(line, int(GetLastError()));
}

struct Closer {
    HANDLE h = INVALID_HANDLE_VALUE;
    // Closes on early returns too, which the file functions rely on after a failed transfer.
    ~Closer() { close(); }
    void close()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        // Lets the destructor, or a second close, run without closing the handle twice.
        h = INVALID_HANDLE_VALUE;
    }
};

// The strip file written strip by strip from the source; false after its failure line.
bool writeStrips(const std::u16string &path, JobBuffers &b, const JobTexts &t, bool withPath)
{
    Closer f;
    f.h = openJobFile(path, CREATE_ALWAYS);
    if (f.h == INVALID_HANDLE_VALUE) {
        openFailed(t.createFailed, path, withPath);
        return false;
    }
    // The source jumps while the file position just advances: strip 1 is taken from source byte
    // 512 but lands at file byte 4096, right after strip 0.
    for (DWORD k = 0; k < kStrips; ++k)
        if (!transfer(f.h, Transfer::Write, b.source.data() + kStripOffsets[k], kDwPageStrips[k], path, withPath,
                      t.stripWriteShort, t.stripWriteFailed))
            return false;
    return true;
}

// The strips read back to their places; false after a failed read, *matched false after a
// strip that differs (the loop goes on).
bool readStrips(const std::u16string &path, JobBuffers &b, const JobTexts &t, bool withPath, bool *matched)
{
    Closer f;
    f.h = openJobFile(path, OPEN_EXISTING);
    if (f.h == INVALID_HANDLE_VALUE) {
        openFailed(t.createFailed, path, withPath);
        return false;
    }
    *matched = true;
    for (DWORD k = 0; k < kStrips; ++k) {
        uint8_t *at = b.read.data() + kStripOffsets[k];
        if (!transfer(f.h, Transfer::Read, at, kDwPageStrips[k], path, withPath, t.stripReadShort, t.stripReadFailed))
            return false;
        // Compared at once, because the places overlap: strip 0 fills bytes 0 to 4095 and strip 1
        // then writes again from byte 512.
        if (memcmp(at, b.reference.data() + kStripOffsets[k], kDwPageStrips[k]) != 0) {
            if (withPath)
                DwPrint(u"%s: ERROR:   Buffer compare to write buffer failed at: %d, Addr: 0x%08x!!!!\r\n",
                        path.c_str(), int(k), unsigned(uintptr_t(at)));
            else
                DwPrint(u"ERROR:   Buffer compare to write buffer failed at: %d, Addr: 0x%08x!!!!\r\n", int(k),
                        unsigned(uintptr_t(at)));
            HexDump(at, kDwPageStrips[k]);
            *matched = false;
        }
    }
    return true;
}

// The whole page in one read; false after its failure line.
bool readPage(const std::u16string &path, JobBuffers &b, const JobTexts &t, bool withPath)
{
    Closer f;
    f.h = openJobFile(path, OPEN_EXISTING);
    if (f.h == INVALID_HANDLE_VALUE) {
        openFailed(t.createFailed, path, withPath);
        return false;
    }
    // The strips land back to back from byte 0, so the scattered layout that readStrips left in
    // the buffer is overwritten.
    return transfer(f.h, Transfer::Read, b.read.data(), kDwPageBytes, path, withPath, t.fullReadShort,
                    t.fullReadFailed);
}

// The sequential file: `pieces` writes of `sizes` taken from the source at `from` (or one after
// another when `from` is null), then one read of `total` bytes; false after a failure line.
bool sequentialFile(const std::u16string &path, JobBuffers &b, const JobTexts &t, bool withPath, const DWORD *from,
                    const DWORD *sizes, DWORD total)
{
    Closer f;
    f.h = openJobFile(path, CREATE_ALWAYS);
    if (f.h == INVALID_HANDLE_VALUE) {
        openFailed(t.createFailed, path, withPath);
        return false;
    }
    DWORD at = 0;
    for (DWORD k = 0; k < kStrips; ++k) {
        // Without a size table the pieces are 4096 bytes each.
        DWORD size = sizes ? sizes[k] : kPiece;
        // A given offset isn't advanced: the 50 pieces then start at one source byte. Otherwise
        // the sum of the sizes so far is used, which makes the file a copy of the source's
        // beginning.
        if (!transfer(f.h, Transfer::Write, b.source.data() + (from ? *from : at), size, path, withPath,
                      t.seqWriteShort, t.seqWriteFailed))
            return false;
        at += size;
    }
    // The exclusive write handle has to go before the file can be opened for reading.
    f.close();
    f.h = openJobFile(path, OPEN_EXISTING);
    if (f.h == INVALID_HANDLE_VALUE) {
        openFailed(t.reopenSequentialFailed, path, withPath);
        return false;
    }
    // The total has to equal the bytes written: a larger one is reported as a short read.
    return transfer(f.h, Transfer::Read, b.read.data(), total, path, withPath, t.seqReadShort, t.seqReadFailed);
}

std::u16string jobNumber(const PrintJob &job)
{
    // Job 3 in Customer with base TestFile gives Customer\TestFile3.
    WCHAR digits[16];
    _snwprintf(digits, 16, u"%d", job.number);
    return job.folder + u"\\" + job.base + digits;
}

void removeJobFile(const std::u16string &path)
{
    if (!DeleteFileW(path.c_str()))
        DwPrint(u"ERROR:  Unable to delete file: (%s)  :%ld\r\n", path.c_str(), long(GetLastError()));
}

void simulateMonoPrintFile(const PrintJob &job)
{
    std::u16string strips = jobNumber(job);
    std::u16string sequential = strips + u"_NonRandom";
    // Names that don't fit in MAX_PATH end the job silently, before a file or a buffer is made.
    if (strips.size() >= MAX_PATH || sequential.size() >= MAX_PATH)
        return;
    DwPrint(u"SimulateMonoPrintFile: file: %s, file: %s\r\n", strips.c_str(), sequential.c_str());
    JobBuffers b;
    if (!DwAllocate(&b.source, kJobBuffer))
        return;
    if (b.allocate()) {
        FillRandomRuns(b.source.data(), kJobBuffer);
        b.reference = b.source;
        // The read buffer starts as the same data, so bytes that no strip covers already agree,
        // and the comparison of the entire buffer also shows a read that wrote outside its place.
        b.read = b.source;
        // A lambda, so that its returns leave just the checks and the clean-up below still runs.
        [&] {
            if (!sequentialFile(sequential, b, kJobTexts, true, nullptr, nullptr, kSequentialBytes))
                return;
            // The pieces were written in source order, so the file should equal the first 204800
            // bytes of the reference.
            if (memcmp(b.read.data(), b.reference.data(), kSequentialBytes) == 0)
                DwPrint(u"SUCCESS: (%s)  NonRandom Full Buffer read compare\r\n", sequential.c_str());
            else
                DwPrint(u"ERROR: (%s)  NonRandom Full Buffer read compare\r\n", sequential.c_str());
            if (!writeStrips(strips, b, kJobTexts, true))
                return;
            // Checks that writing left the source as it was; the strips are read back only if it
            // did.
            if (memcmp(b.source.data(), b.reference.data(), kJobBuffer) != 0) {
                DwPrint(u"ERROR:  (%s)  Write buffer data has been modified!!!!!\r\n", strips.c_str());
                return;
            }
            DwPrint(u"SUCCESS: (%s)  Write buffer MATCHES original buffer !!!!!\r\n", strips.c_str());
            bool matched = false;
            if (!readStrips(strips, b, kJobTexts, true, &matched))
                return;
            if (matched)
                DwPrint(u"SUCCESS: (%s)  Read buffer MATCHES write buffer\r\n", strips.c_str());
            if (memcmp(b.read.data(), b.reference.data(), kJobBuffer) == 0)
                DwPrint(u"SUCCESS:  (%s) Entire Buffer compare to write buffer compare!!!!\r\n", strips.c_str());
            else
                DwPrint(u"ERROR:  (%s)  Entire Buffer compare to write buffer compare, starting Addr: 0x%08x\r\n",
                        strips.c_str(), unsigned(uintptr_t(b.read.data())));
            readPage(strips, b, kJobTexts, true);
        }();
    }
    // Clean-up: a file the job did not get to make is simply not there.
    if (GetFileAttributesW(strips.c_str()) != INVALID_FILE_ATTRIBUTES)
        removeJobFile(strips);
    if (GetFileAttributesW(sequential.c_str()) != INVALID_FILE_ATTRIBUTES)
        removeJobFile(sequential);
}

DWORD WINAPI jobThread(LPVOID record)
{
    // The record belongs to the caller and is read here without a copy.
    simulateMonoPrintFile(*static_cast<const PrintJob *>(record));
    return 0;
}

constexpr DWORD kWaitMs = 10000;

void multipleFiles(const WCHAR *folder, const WCHAR *base, int n)
{
    // The number is brought into 0 to 100: 250 becomes 100 and -3 becomes 0, which the vector
    // sizes below depend on.
    if (n > 100)
        n = 100;
    if (n < 0)
        n = 0;
    DwPrint(u"NumThreads: %d\r\n", n);
    // Sized in advance and not resized, since the threads hold pointers to its elements.
    std::vector<PrintJob> jobs(static_cast<size_t>(n));
    std::vector<HANDLE> threads(static_cast<size_t>(n), nullptr);
    for (int i = 0; i < n; ++i) {
        jobs[i] = PrintJob{i, folder, base};
        threads[i] = CreateThread(nullptr, 0, jobThread, &jobs[i], 0, nullptr);
        if (!threads[i])
            DwPrint(u"\r\nCount\r\n");
    }
    DwPrint(u"Waiting 10 seconds for threads to finish\r\n");
    Sleep(kWaitMs);
    // No time limit: the job records are local, so returning while a thread still runs would leave
    // it a dangling pointer. A finished thread's code is 0 from jobThread, so it can't be taken
    // for STILL_ACTIVE. Null entries, where no thread was started, count as done.
    for (;;) {
        int running = 0;
        for (HANDLE t : threads) {
            DWORD code = 0;
            if (t && GetExitCodeThread(t, &code) && code == STILL_ACTIVE)
                ++running;
        }
        if (!running)
            break;
        DwPrint(u"Waiting 10 seconds for threads to finish: %d\r\n", running);
        Sleep(kWaitMs);
    }
    for (HANDLE t : threads)
        if (t)
            CloseHandle(t);
}

// What a file of the 50 strip sizes holds: piece k taken from the source at `from` (or at the
// strip's own offset when `from` is null), back to back.
std::vector<uint8_t> written(const std::vector<uint8_t> &source, const DWORD *from)
{
    std::vector<uint8_t> out;
    for (DWORD k = 0; k < kStrips; ++k) {
        // With an offset of 4096, strip 2 of 8192 bytes is source bytes 4096 to 12287; with null
        // it is bytes 1792 to 9983.
        const uint8_t *at = source.data() + (from ? *from : kStripOffsets[k]);
        out.insert(out.end(), at, at + kDwPageStrips[k]);
    }
    return out;
}

void debugTest()
{
    const std::u16string sequential = u"\\Customer\\NonRandom.txt", strips = u"\\Customer\\random.txt";
    JobBuffers b;
    if (!DwAllocate(&b.source, kJobBuffer) || !b.allocate())
        return;
    FillRandomRuns(b.source.data(), kJobBuffer);
    b.reference = b.source;
    b.read = b.source;
    // Each of the 50 pieces starts at this one source byte, so the file is no plain copy of the
    // source.
    const DWORD from = kPiece;
    if (!sequentialFile(sequential, b, kDebugTexts, false, &from, kDwPageStrips, kDwPageBytes))
        return;
    // The reads are compared with what the file holds, not with the source from byte 0.
    if (memcmp(b.read.data(), written(b.reference, &from).data(), kDwPageBytes) == 0)
        DwPrint(u"SUCCESS:   NonRandom Full Buffer read compare\r\n");
    else
        DwPrint(u"ERROR:   NonRandom Full Buffer read compare\r\n");
    // The sequential read filled the buffer with data in another order; without this reset the
    // comparison of the entire buffer would fail on bytes between and after the strips.
    b.read = b.reference;
    if (!writeStrips(strips, b, kDebugTexts, false))
        return;
    if (memcmp(b.source.data(), b.reference.data(), kJobBuffer) != 0) {
        DwPrint(u"ERROR:   Write buffer data has been modified!!!!!\r\n");
        return;
    }
    DwPrint(u"SUCCESS:   Write buffer MATCHES original buffer !!!!!\r\n");
    bool matched = false;
    if (!readStrips(strips, b, kDebugTexts, false, &matched))
        return;
    if (memcmp(b.source.data(), b.reference.data(), kJobBuffer) == 0)
        DwPrint(u"SUCCESS: Write buffer MATCHES original buffer !!!!!\r\n");
    else
        DwPrint(u"ERROR:   Write buffer data has been modified!!!!!\r\n");
    DwPrint(matched ? u"SUCCESS: Read buffer MATCHES write buffer\r\n"
                    : u"ERROR:   Read buffer doesn't match write buffer\r\n");
    if (memcmp(b.read.data(), b.reference.data(), kJobBuffer) == 0)
        DwPrint(u"SUCCESS:   Entire Buffer compare to write buffer compare!!!!\r\n");
    else
        DwPrint(u"ERROR:   Entire Buffer compare to write buffer compare, starting Addr: 0x%08x\r\n",
                unsigned(uintptr_t(b.read.data())));
    if (!readPage(strips, b, kDebugTexts, false))
        return;
    // The page read packs the strips, so the expected page is rebuilt in the same packed order
    // from the strips' own offsets.
    if (memcmp(b.read.data(), written(b.reference, nullptr).data(), kDwPageBytes) == 0)
        DwPrint(u"SUCCESS:   Full Buffer read compare\r\n");
    else
        DwPrint(u"ERROR:   Full Buffer read compare\r\n");
}

bool jobArguments(int argc, WCHAR **argv, int *n)
{
    uint32_t v = 0;
    // argv[4] is read only after the count is checked; the caller's number is untouched on
    // failure.
    if (argc < 5 || !DwDecimal(argv[4], &v))
        return false;
    *n = int(v);
    return true;
}

} // namespace

int MonoPrint(const WCHAR *, int argc, WCHAR **argv)
{
    int n = 0;
    if (!jobArguments(argc, argv, &n)) {
        DwPrint(
            u"MonoPrint <Partition Name> <File name> <number of files to use>\r\n\texample: MonoPrint Customer "
            u"TestFile 5\r\n");
        DwPrint(u"This would run 5 mono print file emulations verifing data\r\n");
        return 0;
    }
    // These jobs run one after another on this thread, so 5 goes through TestFile0 to TestFile4 in
    // turn; a number of 0 or less runs none.
    if (n > 10)
        n = 10;
    for (int i = 0; i < n; ++i)
        simulateMonoPrintFile(PrintJob{i, argv[2], argv[3]});
    return 0;
}

int MultipleFiles(const WCHAR *, int argc, WCHAR **argv)
{
    int n = 0;
    if (!jobArguments(argc, argv, &n)) {
        DwPrint(
            u"MultipleThreads <Partition Name> <File name> <number of threads to use>\r\n\texample: "
            u"MultipleThreads Customer TestFile 5\r\n");
        DwPrint(u"This would start 5 threads reading/writing to disk\r\n");
        return 0;
    }
    // The number is passed as typed; multipleFiles limits it.
    multipleFiles(argv[2], argv[3], n);
    return 0;
}

int DebugTest(const WCHAR *, int, WCHAR **)
{
    // The outcome is in the printed lines, not in the return value, and the files it makes are not
    // deleted.
    debugTest();
    return 0;
}
