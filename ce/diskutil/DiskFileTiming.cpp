// What the file and raw tests share: their loads, pointer moves, rates and the timed transfer of a file.
#include "Diskwarden.h"

namespace {

// A PC run sets smaller loads under HKLM\SOFTWARE\Varnoth\Diskwarden\Loads (DWORD values);
// an absent value keeps the fixed load.
DwLoads registryLoads()
{
    // The table below points into this local, so a missing key or value leaves the DwLoads default
    // in the result.
    DwLoads loads;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Varnoth\\Diskwarden\\Loads", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return loads;
    struct {
        const WCHAR *name;
        DWORD *value;
    } values[] = {{u"SweepWords", &loads.sweepWords},
                  {u"LargeFileBytes", &loads.largeFileBytes},
                  {u"AttributeFileBytes", &loads.attributeFileBytes},
                  {u"FilePerfLoops", &loads.filePerfLoops},
                  {u"IopsRequests", &loads.iopsRequests},
                  {u"RawPasses", &loads.rawPasses},
                  {u"RawRequests", &loads.rawRequests}};
    for (auto &v : values) {
        // RegQueryValueExW overwrites size, so it is reset for each value. A value that is 0, of
        // another type or longer than four bytes is ignored.
        DWORD type = 0, data = 0, size = sizeof data;
        if (RegQueryValueExW(key, v.name, nullptr, &type, reinterpret_cast<BYTE *>(&data), &size) == ERROR_SUCCESS &&
            type == REG_DWORD && data > 0)
            *v.value = data;
    }
    RegCloseKey(key);
    return loads;
}

} // namespace

DwLoads &DwFileLoads()
{
    // The registry is read once, on the first call; a caller's change through the reference lasts
    // for the run.
    static DwLoads loads = registryLoads();
    return loads;
}

namespace {
DWORD (*g_ticks)() = GetTickCount;
}

DWORD DwTicks() { return g_ticks(); }

// Null puts GetTickCount back, so g_ticks can be called without a check.
void DwSetTicks(DWORD (*ticks)()) { g_ticks = ticks ? ticks : GetTickCount; }

bool DwSeek(HANDLE h, int64_t distance, DWORD method)
{
    // The signed distance goes in as two halves: -4 becomes high -1 and low 0xFFFFFFFC.
    // INVALID_SET_FILE_POINTER can also be the low half of a valid position, so the last error is
    // cleared first and decides.
    LONG high = LONG(uint64_t(distance) >> 32);
    SetLastError(ERROR_SUCCESS);
    return !(SetFilePointer(h, LONG(uint32_t(uint64_t(distance))), &high, method) == INVALID_SET_FILE_POINTER &&
             GetLastError() != ERROR_SUCCESS);
}

// Counts 0 ms as 1. Dividing first gives multiples of 1000: 1000000 bytes in 300 ms give 3333 *
// 1000 = 3333000.
uint64_t DwRate(uint64_t bytes, DWORD ms) { return bytes / (ms ? ms : 1) * 1000; }

bool TimedFileTransfer(const WCHAR *path, uint8_t *buffer, DWORD total, DWORD creation, DWORD flags, DWORD chunk,
                       Transfer direction, uint64_t *bps)
{
    bool write = direction == Transfer::Write;
    const WCHAR *what = write ? u"Write" : u"Read";
    DWORD start = DwTicks();
    HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, creation, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DwPrint(u"File Create failed for %s, error: %d\r\n", path, int(GetLastError()));
        return false;
    }
    // A chunk of 0 moves the whole total in one call; total 10 with chunk 4 gives two chunks and a
    // rest of 2.
    DWORD chunks = chunk ? total / chunk : 0, rest = chunk ? total % chunk : total;
    bool ok = true;
    for (DWORD i = 0; ok && i < chunks; ++i) {
        DWORD done = 0;
        uint8_t *at = buffer + uint64_t(i) * chunk;
        BOOL r = write ? WriteFile(h, at, chunk, &done, nullptr) : ReadFile(h, at, chunk, &done, nullptr);
        if (!r || done < chunk) {
            DwPrint(u"%s Failed, buffSize: %d, error: %d\r\n", what, int(chunk), int(GetLastError()));
            ok = false;
        }
    }
    if (ok && rest) {
        DWORD done = 0;
        uint8_t *at = buffer + uint64_t(chunks) * chunk;
        BOOL r = write ? WriteFile(h, at, rest, &done, nullptr) : ReadFile(h, at, rest, &done, nullptr);
        if (!r || done < rest) {
            DwPrint(u"%s 1 Failed, error: %d\r\n", what, int(GetLastError()));
            ok = false;
        }
    }
    // Closing comes before the second clock reading, so its time counts, as does that of opening.
    // *bps is also written after a failed transfer, but not after a failed open.
    CloseHandle(h);
    *bps = DwRate(total, DwTicks() - start);
    return ok;
}
