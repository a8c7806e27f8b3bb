// Diskwarden, the disk utility of the formatter's service staff: one command per run.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <new>
#include <functional>
#include <string>
#include <vector>

#include "storemgr.h"
#include "windows.h"

// A partition as the enumeration gives it: the platform's record, the file-system kind read
// from its boot sector and that sector's number of FATs.
struct DwPartition {
    PARTINFO info;
    DWORD kind;
    DWORD fats;
};

enum class FsKind : DWORD { None = 0, Fat12 = 1, Fat16 = 2, Fat32 = 3, ExFat = 4, TFat = 5 };

constexpr DWORD kDwBytesPerSector = 512;
constexpr DWORD kDwMaxStores = 8;
constexpr DWORD kDwMaxPartitions = 32;

typedef int (*DwCommandFn)(const WCHAR *word, int argc, WCHAR **argv);
struct DwCommand {
    const WCHAR *word;
    DwCommandFn run;
    const WCHAR *help;
};
extern const DwCommand g_dwCommands[];
extern const int g_dwCommandCount;

// The program: runs the command the words name (Help when none does); always 0.
int DiskwardenMain(int argc, WCHAR **argv);

// Console output: the whole text of a format (wide, the platform's conversions).
void DwPrint(const WCHAR *format, ...);
// The same through a 256-character buffer: -1 and nothing printed when it does not fit.
int ConsoleOut(const WCHAR *format, ...);
// Where the console goes (standard output when null).
void DwSetOutput(FILE *out);

int Help(const WCHAR *word, int argc, WCHAR **argv);
int EnumerateStores(STOREINFO *stores, DWORD capacity, DWORD *count);
int EnumeratePartitions(const WCHAR *disk, DwPartition *parts, DWORD capacity, DWORD *count);
void PrintStorageId(const WCHAR *device);
// A device opened for its requests (read and write, existing): a store's device, "EFI1:", "ZNT1:".
HANDLE DwOpenDevice(const WCHAR *device);
// The driver's device kind (also: that it serves its private requests); false when refused.
bool DwDeviceKind(HANDLE device, DWORD *kind);
// Up to 8 stores for the driver switches, with the "--- More than" and "--- No drives found"
// lines; their count.
DWORD DwDriverStores(STOREINFO *stores);
// Each store in turn: before (when given) first, then its device opened ("File Open failed" for
// one that will not open) and, when the driver serves it, handed to use; closed after.
void DwEachDriverDevice(const STOREINFO *stores, DWORD count, const std::function<void(const STOREINFO &, HANDLE)> &use,
                        const std::function<void(const STOREINFO &)> &before = nullptr);
// The model (manufacturer) and serial texts of a store's identification; false when refused.
bool DwStorageText(HANDLE device, std::u16string *model, std::u16string *serial);
int ReadSectors(HANDLE h, DWORD start, DWORD count, void *buffer, DWORD length);
int WriteSectors(HANDLE h, DWORD start, DWORD count, const void *buffer, DWORD length);
void FillRandomRuns(uint8_t *buffer, DWORD length);
void FillPattern(uint8_t *buffer, DWORD length, const uint8_t *pattern, DWORD patternLength);
void FillPairs(uint8_t *buffer, DWORD length, uint32_t first, uint32_t second);
uint32_t NextPseudoRandom();
void SetPseudoRandomSeed(uint32_t seed);
void ShuffleIndices(uint32_t *values, DWORD count);
int CompareBuffers(const uint8_t *written, const uint8_t *read, DWORD length);
void HexDump(const uint8_t *buffer, DWORD length);
// A command's result line: 15 "Could not open drive DISK", another nonzero "LABEL returned N".
void DwReportResult(int result, const WCHAR *disk, const WCHAR *label);
// A whole decimal 32-bit number ("-N" as its two's complement); false for any other text.
bool DwDecimal(const WCHAR *text, uint32_t *value);

// File tests.
constexpr DWORD kDwFlagNormal = FILE_ATTRIBUTE_NORMAL;
constexpr DWORD kDwFlagNoBuffering = FILE_FLAG_NO_BUFFERING;
constexpr DWORD kDwFlagWriteThrough = FILE_FLAG_WRITE_THROUGH;
constexpr DWORD kDwFlagBoth = FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH;
// The fixed loads of the long file tests; a PC run or a test may make them smaller.
struct DwLoads {
    DWORD sweepWords = 16896; // SeqWriteReadTest: files of 1 to this many words
    DWORD largeFileBytes = 31457280; // FilePerformance: the single-buffer file
    DWORD attributeFileBytes = 0xC00000; // FilePerformance and FilePerf: the buffer-size files
    DWORD filePerfLoops = 60;
    DWORD iopsRequests = 30000;
    DWORD rawPasses = 100; // RawPerformance: passes of 30 MB each way
    DWORD rawRequests = 5000; // RawIops: requests of each size each way
};
// The mono print page: the sizes of its 50 strips (487 424 bytes).
constexpr DWORD kDwPageStripCount = 50;
constexpr DWORD kDwPageBytes = 487424;
extern const DWORD kDwPageStrips[kDwPageStripCount];
DwLoads &DwFileLoads();
// The millisecond ticks the file tests time with: GetTickCount unless a test steps its own.
DWORD DwTicks();
void DwSetTicks(DWORD (*ticks)());
// Moves a file's pointer (64-bit distance); false with the error set when the move failed.
bool DwSeek(HANDLE h, int64_t distance, DWORD method);
// Bytes per second over `ms` milliseconds: bytes / ms * 1000, the division first, 0 ms counting
// as 1; 64 bits, as 30 MB in a millisecond is above 2^32.
uint64_t DwRate(uint64_t bytes, DWORD ms);
enum class Transfer { Read, Write };
// Opens `path` with the creation mode and flags, moves `total` bytes in chunks of `chunk`
// and the rest, closes; the rate (open to close) in *bps. False after its failure line.
bool TimedFileTransfer(const WCHAR *path, uint8_t *buffer, DWORD total, DWORD creation, DWORD flags, DWORD chunk,
                       Transfer direction, uint64_t *bps);
// A zeroed buffer of n elements; false when it cannot be had.
template <class V> bool DwAllocate(V *buffer, size_t n)
{
    try {
        buffer->assign(n, typename V::value_type());
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// The simulation file: its entries as its parser takes them from lines of text.
enum class SimOp : int32_t { Read = 0, Write = 1, Open = 2, Close = 3 };
constexpr DWORD kSimLineBytes = 2048;
constexpr DWORD kSimIdChars = 8;
struct SimEntry {
    SimOp op;
    std::string id; // at most 8 characters
    int32_t size, offset; // read and write entries
    std::u16string path; // open entries: relative to the test folder, never above it
};
// Fed the file's bytes in any pieces; refuses a line with its number and a line, and ends at a
// line over 2048 bytes.
class SimParser {
public:
    void feed(const uint8_t *data, size_t length);
    void finish();
    const std::vector<SimEntry> &entries() const { return entries_; }
    // The largest offset + size of the read and write entries.
    uint32_t largest() const { return largest_; }
    DWORD lines() const { return line_; }

private:
    void takeLine();
    std::string text_;
    std::vector<SimEntry> entries_;
    uint32_t largest_ = 0;
    DWORD line_ = 0;
    bool ended_ = false, overlong_ = false;
};

// Volumes. Sector access of one partition: the fuzz target and the tests give an image in
// memory, the commands a partition handle.
struct DwSectors {
    virtual ~DwSectors() = default;
    // 0 or an error value.
    virtual int read(DWORD sector, DWORD count, uint8_t *buffer) = 0;
    virtual int write(DWORD sector, DWORD count, const uint8_t *buffer) = 0;
};

enum class LabelMode { Read, Write };

DWORD ClassifyBootSector(const uint8_t *sector, DWORD length, DWORD *fats);
const WCHAR *FsKindName(DWORD kind);
int VolumeLabelOn(DwSectors &io, DWORD bytesPerSector, char *text, DWORD length, LabelMode mode);
int VolumeLabel(HANDLE partition, DWORD bytesPerSector, char *text, DWORD length, LabelMode mode);
int NamePartition(const WCHAR *disk, const WCHAR *partition, const WCHAR *newName, int force);
int FormatPartFs(const WCHAR *disk, const WCHAR *partition, DWORD clusterBytes, DWORD kind);
int MyCreatePartition(const WCHAR *disk, const WCHAR *parent, const WCHAR *name, DWORD sizeMb, bool extended);
// The same with the size in sectors (the layout's areas are sector counts).
int MyCreatePartitionSectors(const WCHAR *disk, const WCHAR *parent, const WCHAR *name, uint64_t sectors,
                             bool extended);
int DeletePartByName(const WCHAR *disk, const WCHAR *partition);

// Walks a partition table (MBR at sector 0 of `io`) and marks partition `number` read-only
// (bit 0x02 of its boot indicator); the ReadOnly command's second half. 0 or an error value.
int MarkReadOnlyOn(DwSectors &io, int number);

// The layout's reserve (sectors) for the largest creatable area after the fixed partitions.
uint32_t TarskReserve(uint64_t biggest);

// Variables of the preboot firmware (through UEFIlib.dll and "EFI1:").
extern const GUID kDwPlatformVendor;
// The attribute text of the low three attribute bits.
const WCHAR *DwAttributeText(DWORD attributes);
// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
void DwGuidText(const GUID &g, WCHAR *text, DWORD length);
// The variable dump: pieces of 32 bytes in rows of 16, "-" after the eighth byte.
void DwVariableDump(const uint8_t *data, DWORD length);
// 1 when the variable was written, 0 (and a line) when not.
int WriteUefiVariable(const WCHAR *name, const GUID *vendor, DWORD attributes, DWORD size, const void *data);
int ReadDiskVariables();
// The store walk of DumpVariables and SetVariable; the last UEFI status (0 without "EFI1:").
DWORD DumpVariableStore(const WCHAR *name, bool set, const uint32_t *value);

// Commands.
int ListStores(const WCHAR *, int, WCHAR **);
int ListParts(const WCHAR *, int, WCHAR **);
int ShowMount(const WCHAR *, int, WCHAR **);
int Mount(const WCHAR *, int, WCHAR **);
int RemountPart(const WCHAR *, int, WCHAR **);
int RenamePart(const WCHAR *, int, WCHAR **);
int FormatStoreCmd(const WCHAR *, int, WCHAR **);
int CreatePart(const WCHAR *, int, WCHAR **);
int DeletePart(const WCHAR *, int, WCHAR **);
int FormatPart(const WCHAR *, int, WCHAR **);
int BlankLabel(const WCHAR *, int, WCHAR **);
int ReadOnly(const WCHAR *, int, WCHAR **);
int ScanPartition(const WCHAR *, int, WCHAR **);
int TarskParts(const WCHAR *, int, WCHAR **);
int DiskVariables(const WCHAR *, int, WCHAR **);
int DumpVariables(const WCHAR *, int, WCHAR **);
int SetVariable(const WCHAR *, int, WCHAR **);
int RawRead(const WCHAR *, int, WCHAR **);
int RawWrite(const WCHAR *, int, WCHAR **);
int NonSeq(const WCHAR *, int, WCHAR **);
int Writeall(const WCHAR *, int, WCHAR **);
int SecureErase(const WCHAR *, int, WCHAR **);
int CreateFiles(const WCHAR *, int, WCHAR **);
int FillPartition(const WCHAR *, int, WCHAR **);
int CopyFile(const WCHAR *, int, WCHAR **);
int FSAccess(const WCHAR *, int, WCHAR **);
int DumpPCIeInfo(const WCHAR *, int, WCHAR **);
int EnableRWData(const WCHAR *, int, WCHAR **);
int GetHealth(const WCHAR *, int, WCHAR **);
int SmartData(const WCHAR *, int, WCHAR **);
int DiskStats(const WCHAR *, int, WCHAR **);
int DiskTimers(const WCHAR *, int, WCHAR **);
int DiskUsage(const WCHAR *, int, WCHAR **);
int PowerSave(const WCHAR *, int, WCHAR **);
int SpinDownUp(const WCHAR *, int, WCHAR **);
int DelayPerformance(const WCHAR *, int, WCHAR **);
int RawPerformance(const WCHAR *, int, WCHAR **);
int RawIops(const WCHAR *, int, WCHAR **);
int RandWriteReadTest(const WCHAR *, int, WCHAR **);
int SeqWriteReadTest(const WCHAR *, int, WCHAR **);
int FileAccessTest(const WCHAR *, int, WCHAR **);
int FileCompare(const WCHAR *, int, WCHAR **);
int OddFile(const WCHAR *, int, WCHAR **);
int OddFileBuffers(const WCHAR *, int, WCHAR **);
int CompareTwoFiles(const WCHAR *, int, WCHAR **);
int MonoPrint(const WCHAR *, int, WCHAR **);
int MultipleFiles(const WCHAR *, int, WCHAR **);
int DebugTest(const WCHAR *, int, WCHAR **);
int FileSimulation(const WCHAR *, int, WCHAR **);
int MonoCopy(const WCHAR *, int, WCHAR **);
int FilePerformance(const WCHAR *, int, WCHAR **);
int FilePerf(const WCHAR *, int, WCHAR **);
int Iops(const WCHAR *, int, WCHAR **);
int TimedTest(const WCHAR *, int, WCHAR **);
int UIPerf(const WCHAR *, int, WCHAR **);
