// FileSimulation: the replay of a recorded list of file operations in a test folder, timed in
// pages per minute; the list's parser is DiskSimParse.cpp.
#include <string.h>

#include <string>
#include <vector>

#include "Diskwarden.h"

namespace {

struct SimHandle {
    std::string id; // empty: a free slot
    HANDLE h = INVALID_HANDLE_VALUE;
};

constexpr DWORD kReadPiece = 4096;

// Feeds the file at `path` to `each` in pieces; false (and the open line) when it cannot be read.
template <class F> bool readSimFile(const WCHAR *path, F each)
{
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DwPrint(u"Open %s FAILED: %d\r\n", path, int(GetLastError()));
        return false;
    }
    uint8_t piece[kReadPiece];
    DWORD got = 0;
    while (ReadFile(h, piece, sizeof piece, &got, nullptr) && got)
        each(piece, got);
    CloseHandle(h);
    return true;
}

DWORD getSimulationFileNumEntries(const WCHAR *path)
{
    DWORD lines = 0;
    bool partial = false;
    if (!readSimFile(path, [&](const uint8_t *p, DWORD n) {
            for (DWORD i = 0; i < n; ++i) {
                partial = p[i] != '\n';
                lines += p[i] == '\n';
            }
        }))
        return 0;
    return lines + (partial ? 1 : 0);
}

// The entries and the largest extent; false when the file cannot be read.
bool ParseSimFile(const WCHAR *path, std::vector<SimEntry> *entries, uint32_t *largest)
{
    SimParser parser;
    if (!readSimFile(path, [&](const uint8_t *p, DWORD n) { parser.feed(p, n); }))
        return false;
    parser.finish();
    *entries = parser.entries();
    *largest = parser.largest();
    DwPrint(u"Found %d simulation entries\r\n", int(entries->size()));
    return true;
}

void AddSimHandle(std::vector<SimHandle> &table, const std::string &id, HANDLE h)
{
    for (SimHandle &slot : table)
        if (slot.id == id || slot.id.empty()) {
            // A handle the identifier held before is closed, not lost.
            if (slot.h != INVALID_HANDLE_VALUE && slot.h != h)
                CloseHandle(slot.h);
            slot.id = id;
            slot.h = h;
            return;
        }
    CloseHandle(h); // a full table keeps nothing
}

SimHandle *FindSimHandle(std::vector<SimHandle> &table, const std::string &id)
{
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].id == id)
            return &table[i];
        if (table[i].id.empty()) {
            DwPrint(u"empty location found for entry: %d, %S\r\n", int(i), id.c_str());
            return nullptr;
        }
    }
    return nullptr;
}

void CreateDirectoryPath(const std::u16string &path, bool verbose)
{
    std::vector<std::u16string> parts;
    std::u16string cur;
    for (char16_t c : path + u"\\") {
        if (c == u'\\') {
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    std::u16string prefix;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        prefix += u"\\" + parts[i];
        if (i == 0)
            continue; // the partition folder
        if (CreateDirectoryW(prefix.c_str(), nullptr)) {
            if (verbose)
                DwPrint(u"Created Directory: %s\r\n", prefix.c_str());
            continue;
        }
        DWORD e = GetLastError();
        if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) {
            DwPrint(u"CreateDirectoryPath failed: %d, for path: %s at \r\n\t%s\r\n", int(e), path.c_str(),
                    prefix.c_str());
            return;
        }
    }
}

int lastError()
{
    DWORD e = GetLastError();
    return int(e ? e : ERROR_GEN_FAILURE);
}

int SimulatedWrite(HANDLE h, uint8_t *write, const SimEntry &e, bool verbose)
{
    if (verbose)
        DwPrint(u"sim: %s %d %d\r\n", u"Write", int(e.size), int(e.offset));
    FillPairs(write + e.offset, DWORD(e.size), uint32_t(e.size) & 0xFFFF, uint32_t(e.offset));
    DWORD put = 0;
    BOOL ok = DwSeek(h, e.offset, FILE_BEGIN) && WriteFile(h, write + e.offset, DWORD(e.size), &put, nullptr);
    if (!ok) {
        DwPrint(u"Write Failed 1, buffSize: %d, error: %d\r\n", int(e.size), int(GetLastError()));
        return lastError();
    }
    if (put < DWORD(e.size)) {
        DwPrint(u"Write Failed, buffSize: %d, error: %d\r\n", int(e.size), int(GetLastError()));
        return lastError();
    }
    return 0;
}

int SimulatedRead(HANDLE h, uint8_t *read, const uint8_t *write, const SimEntry &e, bool verbose)
{
    if (verbose)
        DwPrint(u"sim: %s %d %d\r\n", u"Read", int(e.size), int(e.offset));
    DWORD got = 0;
    BOOL ok = DwSeek(h, e.offset, FILE_BEGIN) && ReadFile(h, read + e.offset, DWORD(e.size), &got, nullptr);
    if (ok && got == 0)
        return 0;
    if (!ok) {
        DwPrint(u"Read Failed, buffSize: %d, read: %d, error: %d\r\n", int(e.size), int(got), int(GetLastError()));
        return lastError();
    }
    if (verbose && memcmp(read + e.offset, write + e.offset, DWORD(e.size)) != 0) {
        DwPrint(u"ERROR: Buffer compare FAILED %d bytes\r\n", int(e.size));
        HexDump(read + e.offset, 512);
        HexDump(write + e.offset, 512);
        ExitProcess(0);
    }
    return 0;
}

std::u16string joined(const WCHAR *folder, const std::u16string &path)
{
    std::u16string out(folder);
    if (out.empty() || out.back() != u'\\')
        out += u"\\";
    return out + path;
}

int replaySimFile(const WCHAR *simFile, const WCHAR *folder, uint32_t pages, uint32_t loops, bool verbose)
{
    DWORD lines = getSimulationFileNumEntries(simFile);
    if (!lines) {
        DwPrint(u"Simulation scan FAILED\r\n");
        return 0;
    }
    std::vector<SimHandle> table;
    if (!DwAllocate(&table, lines)) {
        DwPrint(u"No memory for file access ids\r\n");
        return 14;
    }
    std::vector<SimEntry> entries;
    uint32_t largest = 0;
    if (!ParseSimFile(simFile, &entries, &largest) || largest == 0 || entries.empty()) {
        DwPrint(u"Failed to get operations from simulation file\r\n");
        return 0;
    }
    DWORD size = largest + 4096;
    DwPrint(u"Largest File size found is: %d\r\n", int(size));
    std::vector<uint8_t> read, write;
    if (!DwAllocate(&read, size)) {
        DwPrint(u"Failed to get read buffer memory: %d bytes\r\n", int(size));
        return 14;
    }
    if (!DwAllocate(&write, size)) {
        DwPrint(u"Failed to get write buffer memory: %d bytes\r\n", int(size));
        return 14;
    }
    auto closeAll = [&] {
        for (SimHandle &slot : table)
            if (slot.h != INVALID_HANDLE_VALUE) {
                CloseHandle(slot.h);
                slot.h = INVALID_HANDLE_VALUE;
            }
    };
    uint32_t total = 0;
    std::u16string path;
    for (uint32_t loop = 0; loop < loops; ++loop) {
        for (DWORD i = 0; i + 4 <= size; i += 4) {
            uint32_t v = (i / 4) & 0xFFFF;
            memcpy(&write[i], &v, 4);
        }
        memset(read.data(), 0, read.size());
        for (const SimEntry &e : entries)
            if (e.op == SimOp::Open)
                DeleteFileW(joined(folder, e.path).c_str());
        DWORD start = DwTicks();
        for (const SimEntry &e : entries) {
            int r = 0;
            switch (e.op) {
            case SimOp::Open: {
                path = joined(folder, e.path);
                CreateDirectoryPath(path, verbose);
                if (verbose)
                    DwPrint(u"sim: OpenFile %s\r\n", path.c_str());
                HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
                if (h == INVALID_HANDLE_VALUE) {
                    r = int(GetLastError());
                    DwPrint(u"%s: File Create failed::error: %d\r\n", path.c_str(), r);
                    closeAll();
                    return r ? r : ERROR_GEN_FAILURE;
                }
                AddSimHandle(table, e.id, h);
                break;
            }
            case SimOp::Read:
            case SimOp::Write: {
                if (e.size == 0)
                    break;
                SimHandle *slot = FindSimHandle(table, e.id);
                if (!slot || slot->h == INVALID_HANDLE_VALUE)
                    r = 1;
                else if (e.op == SimOp::Read)
                    r = SimulatedRead(slot->h, read.data(), write.data(), e, verbose);
                else
                    r = SimulatedWrite(slot->h, write.data(), e, verbose);
                if (r) {
                    DwPrint(e.op == SimOp::Read ? u"Read Failed: %s\r\n   Error: %d\r\n"
                                                : u"Write Failed: %s\r\n   Error: %d\r\n",
                            path.c_str(), int(GetLastError()));
                    closeAll();
                    return r;
                }
                break;
            }
            case SimOp::Close:
                if (SimHandle *slot = FindSimHandle(table, e.id); slot && slot->h != INVALID_HANDLE_VALUE) {
                    CloseHandle(slot->h);
                    slot->h = INVALID_HANDLE_VALUE;
                }
                break;
            default: DwPrint(u"Unknown Operation value: %d\r\n", int(e.op));
            }
        }
        total += DwTicks() - start;
        if (loop % 100 == 0)
            DwPrint(u"Finished loop %d of %d\r\n", int(loop), int(loops));
        DwPrint(u"Finished loop %d, in %d ticks, %d seconds\r\n", int(loop), int(total), int(total / 1000));
    }
    uint32_t ppm = loops * pages * 60000u / (total ? total : 1);
    DwPrint(u"PPM reports as: %d\r\n", int(ppm));
    DwPrint(u"***********   Finished    *************\r\n");
    closeAll();
    return 0;
}

} // namespace

int FileSimulation(const WCHAR *word, int argc, WCHAR **argv)
{
    if (argc < 7) {
        DwPrint(
            u"\r\n%s <Path to simulation file> <Path to test directory> <number of pages in simulation> <number "
            u"of loops> <verbose> \r\n",
            word);
        DwPrint(u"%s \\simFile.txt \\Customer 25 1 y \r\n", word);
        DwPrint(u"  -- If doing performance set verbose to no\r\n");
        return 0;
    }
    uint32_t pages = 0, loops = 0;
    if (!DwDecimal(argv[4], &pages) || int32_t(pages) < 1) {
        DwPrint(u"numPages needs to be > 0\r\n");
        return 1;
    }
    if (!DwDecimal(argv[5], &loops) || int32_t(loops) < 1) {
        DwPrint(u"numLoops needs to be > 0\r\n");
        return 1;
    }
    std::u16string v(argv[6]);
    bool verbose = v == u"yes" || v == u"y";
    WCHAR *health[] = {argv[0], const_cast<WCHAR *>(u"GetHealth")};
    GetHealth(u"GetHealth", 2, health);
    int r = replaySimFile(argv[2], argv[3], pages, loops, verbose);
    GetHealth(u"GetHealth", 2, health);
    DwReportResult(r, argv[2], u"CmdFilterTest");
    return r;
}
