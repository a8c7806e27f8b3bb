// The log copy to a USB disk of the service start.
#include "ShellLogCopy.h"

#include <string.h>
#include <strings.h>

#include <string>

#include "QvPlatformOS.h"
#include "storemgr.h"

namespace {

const DWORD kRemovable = 0x40000000, kUsb = 0x400;
const DWORD kAlreadyExists = 183;
// folders nest at most this deep in an archive walk (outside input: the volume's tree)
const int kMaxDepth = 32;

std::u16string fmt(const char16_t *a, const char16_t *b) { return std::u16string(a) + b; }

void addFolder(const std::u16string &folder, HANDLE archive, int depth)
{
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW(fmt(folder.c_str(), u"*.*").c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE) {
        SetLastError(0);
        return;
    }
    if (AddPathToArchive(archive, folder.c_str(), 0) < 0) {
        DWORD e = GetLastError();
        FindClose(f);
        SetLastError(e ? e : ERROR_GEN_FAILURE);
        return;
    }
    DWORD err = 0;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        std::u16string n = fd.cFileName;
        if (n == u"." || n == u"..")
            continue;
        if (depth + 1 >= kMaxDepth) {
            err = ERROR_FILENAME_EXCED_RANGE;
            break;
        }
        SetLastError(0);
        addFolder(folder + n + u"\\", archive, depth + 1);
        err = GetLastError();
    } while (!err && FindNextFileW(f, &fd));
    FindClose(f);
    SetLastError(err);
}

} // namespace

void SendDiagnosticText(HWND window, const WCHAR *text)
{
    static const UINT msg = RegisterWindowMessageW(u"QV_SHELL_DIAG_STATUS");
    BYTE record[500];
    memset(record, 0, sizeof record);
    DWORD len = 0;
    while (text && len < 243 && text[len])
        ++len;
    memcpy(record + 8, &len, 4);
    memcpy(record + 12, text, len * sizeof(WCHAR));
    SendMessageW(window, msg, 0, LPARAM(uintptr_t(record)));
}

HANDLE FindDiagnosticsDisk()
{
    STOREINFO si;
    si.cbSize = sizeof si;
    HANDLE stores = FindFirstStore(&si);
    if (stores == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    do {
        if ((si.dwDeviceType & (kRemovable | kUsb)) != (kRemovable | kUsb))
            continue;
        NKDbgPrintfW(u"Found Removable Drive: Name=%s Type=0x%x, Attrs=0x%x\r\n", si.szDeviceName, si.dwDeviceType,
                     si.dwAttributes);
        HANDLE store = OpenStore(si.szDeviceName);
        if (store == INVALID_HANDLE_VALUE)
            continue;
        PARTINFO pi;
        pi.cbSize = sizeof pi;
        HANDLE parts = FindFirstPartition(store, &pi);
        if (parts != INVALID_HANDLE_VALUE) {
            do {
                HANDLE part = OpenPartition(store, pi.szPartitionName);
                if (part == INVALID_HANDLE_VALUE)
                    continue;
                DismountPartition(part);
                RenamePartition(part, u"Diagnostics");
                bool mountedHere = true;
                if (!MountPartition(part)) {
                    if (GetLastError() != kAlreadyExists) {
                        CloseHandle(part);
                        continue;
                    }
                    mountedHere = false;
                }
                // the marker is looked up under the partition's new name: the name the
                // enumeration gave belongs to no folder once the partition is renamed
                std::u16string marker = u"\\Diagnostics\\.manifest";
                DWORD a = GetFileAttributesW(marker.c_str());
                if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) {
                    FindClosePartition(parts);
                    FindCloseStore(stores);
                    CloseHandle(store);
                    return part;
                }
                if (mountedHere)
                    DismountPartition(part);
                CloseHandle(part);
            } while (FindNextPartition(parts, &pi));
            FindClosePartition(parts);
        }
        CloseHandle(store);
    } while (FindNextStore(stores, &si));
    FindCloseStore(stores);
    return INVALID_HANDLE_VALUE;
}

int GrabLogs()
{
    std::u16string source = u"\\MachineData\\log\\", target = u"\\Diagnostics\\QvLogs\\";
    if (!CreateDirectoryW(target.c_str(), nullptr) && GetLastError() != kAlreadyExists) {
        DWORD e = GetLastError();
        NKDbgPrintfW(u"Failed to create directory %s, err = %d\r\n", target.c_str(), int(e));
        return 0;
    }
    HANDLE archive = CreateArchive(target.c_str(), u"QvLogs.zip");
    if (!archive)
        return 0;
    SetLastError(0);
    AddFolderToArchive(source.c_str(), archive);
    DWORD err = GetLastError();
    DWORD closed = CloseArchive(archive);
    if (!err && closed)
        err = closed; // an archive whose directory was not written is no copy
    int ok = err == 0 ? 1 : 0;
    NKDbgPrintfW(u"GrabLogs: retval=%d err=%d\r\n", ok, int(err));
    return ok;
}

void AddFolderToArchive(const WCHAR *folder, HANDLE archive) { addFolder(folder, archive, 0); }

int CopyLogsFromInternalDisk()
{
    int result = 0;
    STOREINFO si;
    si.cbSize = sizeof si;
    HANDLE stores = FindFirstStore(&si);
    if (stores == INVALID_HANDLE_VALUE)
        return 0;
    do {
        if (si.dwDeviceType & (kRemovable | kUsb))
            continue;
        HANDLE store = OpenStore(si.szDeviceName);
        if (store == INVALID_HANDLE_VALUE)
            continue;
        PARTINFO pi;
        pi.cbSize = sizeof pi;
        HANDLE parts = FindFirstPartition(store, &pi);
        if (parts != INVALID_HANDLE_VALUE) {
            do {
                NKDbgPrintfW(u"Fixed Disk: Name=%s PartName=%s VolName=%s\r\n", si.szDeviceName, pi.szPartitionName,
                             pi.szVolumeName);
                HANDLE part = OpenPartition(store, pi.szPartitionName);
                if (part == INVALID_HANDLE_VALUE)
                    continue;
                char label[260] = {};
                ReadDOSVolumeLabel(part, 512, label, sizeof label);
                if (strcasecmp(label, "machinedata") == 0) {
                    WCHAR wide[260] = {};
                    for (size_t i = 0; i < 259 && label[i]; ++i)
                        wide[i] = (unsigned char)label[i];
                    DismountPartition(part);
                    RenamePartition(part, wide);
                    if (MountPartition(part)) {
                        result = GrabLogs();
                        DismountPartition(part);
                        CloseHandle(part);
                        break;
                    }
                }
                CloseHandle(part);
            } while (FindNextPartition(parts, &pi));
            FindClosePartition(parts);
        }
        CloseHandle(store);
    } while (FindNextStore(stores, &si));
    FindCloseStore(stores);
    return result;
}

namespace {

// Waits ms platform milliseconds; true when the job was told to stop meanwhile.
bool stopped(const DiagnosticsJob *job, DWORD ms) { return WaitForSingleObject(job->stop, ms) == WAIT_OBJECT_0; }

void runDiagnostics(const DiagnosticsJob *job)
{
    SendDiagnosticText(job->window, u"Checking for USB disk.");
    if (stopped(job, 2000))
        return;
    for (;;) {
        HANDLE disk = FindDiagnosticsDisk();
        if (disk != INVALID_HANDLE_VALUE) {
            if (stopped(job, 0)) {
                CloseHandle(disk);
                return;
            }
            SendDiagnosticText(job->window, u"Copying to USB disk.");
            int copied = CopyLogsFromInternalDisk();
            SendDiagnosticText(job->window, copied ? u"Done, reboot device." : u"Failed, logs not copied.");
            CloseHandle(disk);
            return;
        }
        SendDiagnosticText(job->window, u"Insert USB disk.");
        if (stopped(job, 1000))
            return;
    }
}

} // namespace

DWORD WINAPI BootDiagnostics(LPVOID param)
{
    try {
        runDiagnostics(static_cast<const DiagnosticsJob *>(param));
    } catch (...) {
        NKDbgPrintfW(u"BootDiagnostics thread died...\r\n");
    }
    return 0;
}
