// The device and file layer: POSIX-style calls over the CE file API, so the menus read as in
// the ARM build. Handles are indices into a table of CE handles.
#include <string.h>

#include <mutex>
#include <vector>

#include "ceMemprobe.h"
#include "storemgr.h"
#include "windows.h"

namespace {

constexpr size_t kPathChars = 1024;

std::mutex tableLock;
std::vector<HANDLE> table; // index = handle - 1; null: free

int addHandle(HANDLE h)
{
    std::lock_guard<std::mutex> hold(tableLock);
    for (size_t i = 0; i < table.size(); i++) {
        if (table[i] == nullptr) {
            table[i] = h;
            return static_cast<int>(i + 1);
        }
    }
    table.push_back(h);
    return static_cast<int>(table.size());
}

HANDLE handleOf(int fd)
{
    std::lock_guard<std::mutex> hold(tableLock);
    if (fd < 1 || static_cast<size_t>(fd) > table.size())
        return INVALID_HANDLE_VALUE;
    HANDLE h = table[fd - 1];
    return h == nullptr ? INVALID_HANDLE_VALUE : h;
}

} // namespace

int dev_open(const char *path, int flags, int)
{
    WCHAR wide[kPathChars] = {};
    size_t n = strnlen(path, kPathChars);
    if (n >= kPathChars) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
    } else if (n > 0 && MultiByteToWideChar(CP_ACP, 0, path, static_cast<int>(n), wide, kPathChars - 1) == 0) {
        SetLastError(ERROR_INVALID_NAME);
    } else {
        DWORD access = GENERIC_READ;
        if (flags & DEV_RDWR) {
            access = GENERIC_READ | GENERIC_WRITE;
        } else if (flags & DEV_WRONLY) {
            access = GENERIC_WRITE;
        }
        DWORD create = OPEN_EXISTING;
        if (flags & DEV_TRUNC) {
            create = CREATE_ALWAYS;
        } else if (flags & DEV_CREAT) {
            create = CREATE_NEW;
        }
        HANDLE h = CreateFileW(wide, access, 0, nullptr, create, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            return addHandle(h);
    }
    con_printf("Error: CreateFile failed for %s:, error=%d\n", path, static_cast<int>(GetLastError()));
    return -1;
}

int dev_close(int fd)
{
    HANDLE h = handleOf(fd);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    {
        std::lock_guard<std::mutex> hold(tableLock);
        table[fd - 1] = nullptr;
    }
    CloseHandle(h);
    return 0;
}

int dev_read(int fd, void *buf, uint32_t len)
{
    DWORD got = 0;
    HANDLE h = handleOf(fd);
    if (h == INVALID_HANDLE_VALUE)
        SetLastError(ERROR_INVALID_HANDLE);
    if (h == INVALID_HANDLE_VALUE || !ReadFile(h, buf, len, &got, nullptr)) {
        con_printf("Error: ReadFile failed:, error=%d\n", static_cast<int>(GetLastError()));
        return -1;
    }
    return static_cast<int>(got);
}

int dev_write(int fd, const void *buf, uint32_t len)
{
    DWORD put = 0;
    HANDLE h = handleOf(fd);
    if (h == INVALID_HANDLE_VALUE)
        SetLastError(ERROR_INVALID_HANDLE);
    if (h == INVALID_HANDLE_VALUE || !WriteFile(h, buf, len, &put, nullptr)) {
        con_printf("Error: WriteFile failed:, error=%d\n", static_cast<int>(GetLastError()));
        return -1;
    }
    return static_cast<int>(put);
}

int dev_ioctl(int fd, uint32_t code, void *buf, uint32_t len)
{
    if (len > DEV_IOCTL_MAX) {
        con_printf("Error: ioctl request larger than the (hacked) copy buf!\n");
        return -1;
    }
    static thread_local uint8_t scratch[DEV_IOCTL_MAX];
    memset(scratch, 0, sizeof scratch);
    DWORD returned = 0;
    HANDLE h = handleOf(fd);
    if (h == INVALID_HANDLE_VALUE)
        SetLastError(ERROR_INVALID_HANDLE);
    if (h == INVALID_HANDLE_VALUE || !DeviceIoControl(h, code, scratch, len, buf, len, &returned, nullptr)) {
        con_printf("Error: ioctl call %d failed:, error=%d\n", static_cast<int>(code),
                   static_cast<int>(GetLastError()));
        return -1;
    }
    memcpy(buf, scratch, len);
    return 0;
}

int dev_filesize(int fd, uint32_t *size)
{
    HANDLE h = handleOf(fd);
    DWORD s = INVALID_FILE_SIZE;
    if (h == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
    } else {
        SetLastError(ERROR_SUCCESS);
        s = GetFileSize(h, nullptr);
    }
    if (s == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
        con_printf("Error: GetFileSizeon handle %d failed:, error=%d\n", fd, static_cast<int>(GetLastError()));
        return -1;
    }
    *size = s;
    return 0;
}
