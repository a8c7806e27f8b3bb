// File information by handle, and file mappings: a read-only view is a copy of the file's bytes taken when it is mapped, read
// through the file calls, so that files of the root folder and of FAT folders map alike.
#include <sys/mman.h>

#include <map>
#include <memory>
#include <mutex>

#include "ceInternal.h"
#include "windows.h"

namespace cesim {
namespace {

// Serves read-only file mappings by copying file bytes into private memory. CreateFileMappingW
// records a file handle and a size in a MappingObj; MapViewOfFile finds that object again, reads
// the wanted range with ReadFile and notes the view's address and length in a shared table.
// UnmapViewOfFile looks the address up there to release the memory. The mapping stores the handle
// value and no share of the file object, so the file handle has to be open still when a view is
// mapped.
struct MappingObj : Object {
    MappingObj() : Object(kFileMapping) {}
    HANDLE file = INVALID_HANDLE_VALUE;
    uint64_t size = 0;
};

// Guards views(); hold it for each lookup, insert or erase.
std::mutex &viewLock()
{
    static std::mutex m;
    return m;
}

std::map<void *, size_t> &views()
{
    static std::map<void *, size_t> v;
    return v;
}

} // namespace
} // namespace cesim

using namespace cesim;

extern "C" {

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maxHigh, DWORD maxLow, LPCWSTR name)
{
    if (protect != PAGE_READONLY || name) {
        setError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    DWORD high = 0;
    // Cleared first because a low half of 0xFFFFFFFF can be part of a real size; the last error
    // tells that case from a failure.
    SetLastError(ERROR_SUCCESS);
    DWORD low = GetFileSize(file, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS)
        return nullptr;
    uint64_t size = uint64_t(high) << 32 | low;
    uint64_t asked = uint64_t(maxHigh) << 32 | maxLow;
    if (size == 0 && asked == 0) {
        setError(ERROR_FILE_INVALID);
        return nullptr;
    }
    auto m = std::make_shared<MappingObj>();
    m->file = file;
    // A request of 0 or one beyond the end falls back to the file size: for a 100-byte file, 40
    // gives 40, while 0 and 500 give 100.
    m->size = asked && asked < size ? asked : size;
    HANDLE h = addHandle(m);
    if (h)
        setError(ERROR_SUCCESS);
    return h;
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes)
{
    auto m = findHandleOf<MappingObj>(mapping, kFileMapping);
    if (!m) {
        setError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    uint64_t offset = uint64_t(offsetHigh) << 32 | offsetLow;
    // Views start on 64 KiB steps; other offsets are refused, not rounded.
    if (access != FILE_MAP_READ || offset > m->size || offset % 65536) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Zero bytes means up to the end of the mapping: offset 65536 in a mapping of 100000 gives
    // 34464.
    uint64_t length = bytes ? bytes : m->size - offset;
    if (length == 0 || offset + length > m->size || length > SIZE_MAX) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void *view = mmap(nullptr, size_t(length), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (view == MAP_FAILED) {
        setError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The copy: read from the offset, the file's pointer put back after.
    LONG hereHigh = 0;
    DWORD here = SetFilePointer(m->file, 0, &hereHigh, FILE_CURRENT);
    LONG high = LONG(offset >> 32);
    bool ok = SetFilePointer(m->file, LONG(DWORD(offset)), &high, FILE_BEGIN) != INVALID_SET_FILE_POINTER ||
              GetLastError() == ERROR_SUCCESS;
    for (uint64_t at = 0; ok && at < length;) {
        // ReadFile takes a 32-bit count, so long views are read in pieces of at most 1 GiB.
        DWORD n = length - at < (1u << 30) ? DWORD(length - at) : (1u << 30), got = 0;
        // Reading nothing counts as failure; otherwise a file that shrank since the mapping was
        // made would keep this loop running forever.
        ok = ReadFile(m->file, static_cast<uint8_t *>(view) + at, n, &got, nullptr) && got > 0;
        at += got;
    }
    // Taken before the pointer is put back, since that SetFilePointer call sets the last error
    // too.
    DWORD e = GetLastError();
    SetFilePointer(m->file, LONG(here), &hereHigh, FILE_BEGIN);
    if (!ok) {
        munmap(view, size_t(length));
        setError(e ? e : ERROR_READ_FAULT);
        return nullptr;
    }
    // The pages had to be writable for the copy; from here a write through the view faults.
    mprotect(view, size_t(length), PROT_READ);
    std::lock_guard<std::mutex> l(viewLock());
    // The length is kept because UnmapViewOfFile receives just the address, and munmap needs both.
    views()[view] = size_t(length);
    setError(ERROR_SUCCESS);
    return view;
}

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info)
{
    DWORD high = 0;
    SetLastError(ERROR_SUCCESS);
    DWORD low = GetFileSize(file, &high);
    // A null info is checked after the size query, and its error takes precedence over the
    // query's.
    if ((low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) || !info) {
        setError(info ? GetLastError() : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *info = BY_HANDLE_FILE_INFORMATION{};
    info->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    info->nFileSizeHigh = high;
    info->nFileSizeLow = low;
    info->nNumberOfLinks = 1;
    return TRUE;
}

BOOL UnmapViewOfFile(LPCVOID view)
{
    std::lock_guard<std::mutex> l(viewLock());
    // The address has to be the exact start of a view; a pointer into its middle is not found.
    auto it = views().find(const_cast<void *>(view));
    if (it == views().end()) {
        setError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    munmap(it->first, it->second);
    views().erase(it);
    return TRUE;
}

} // extern "C"
