// The dump run: dump settings, one dump per thread through the error reporting, collected
// into the "Skarn" folder, and the housekeeping of the error reporting's folders and list.
#include "FaultsiftDumps.h"

#include <vector>

#include "Debugger.h"
#include "errorrep.h"
#include "tlhelp32.h"

const char16_t kUploadSettingsKey[] = u"System\\ErrorReporting\\UploadSettings";
const char16_t kDumpSettingsKey[] = u"System\\ErrorReporting\\DumpSettings";
const char16_t kDumpFilesKey[] = u"System\\ErrorReporting\\DumpFiles";
const char16_t kDumpDirectory[] = u"\\MachineData\\Log\\DumpFiles";
const char16_t kDefaultDumpDirectory[] = u"\\Windows\\DumpFiles";
const char16_t kSkarnFolder[] = u"\\MachineData\\Log\\Skarn";
const char16_t kSysTraceFile[] = u"\\MachineData\\Log\\SysTrace.bin";

namespace {

// Registry value names are read whole (the registry allows 16383 characters).
constexpr DWORD kValueNameMax = 16384;

HKEY openKey(const char16_t *name)
{
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, name, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &k,
                        nullptr) != ERROR_SUCCESS)
        return nullptr;
    return k;
}

void setDword(HKEY k, const char16_t *name, DWORD v)
{
    RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), sizeof v);
}

DWORD readDword(HKEY k, const char16_t *name)
{
    DWORD v = 0, type = 0, size = sizeof v;
    if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE *>(&v), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof v)
        return 0;
    return v;
}

std::vector<std::u16string> valueNames(HKEY k)
{
    std::vector<std::u16string> names;
    std::vector<WCHAR> buf(kValueNameMax);
    for (DWORD i = 0;; ++i) {
        DWORD n = kValueNameMax;
        if (RegEnumValueW(k, i, buf.data(), &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(buf.data(), n);
    }
    return names;
}

// A path of at most MAX_PATH - 1 characters; false when it would be longer.
bool makePath(WCHAR (&out)[MAX_PATH], const char16_t *format, const char16_t *a, const char16_t *b = nullptr,
              const char16_t *c = nullptr)
{
    return _snwprintf(out, MAX_PATH, format, a, b, c) >= 0;
}

bool isDots(const WCHAR *name) { return wcscmp(name, u".") == 0 || wcscmp(name, u"..") == 0; }

// A dump the error reporting listed must be a file directly in its dump folder.
bool inDumpFolder(const std::u16string &path)
{
    const size_t n = wcslen(kDumpDirectory);
    if (path.size() <= n + 1 || _wcsnicmp(path.c_str(), kDumpDirectory, n) != 0 || path[n] != u'\\')
        return false;
    std::u16string name = path.substr(n + 1);
    return name.find_first_of(u"\\/") == std::u16string::npos && name != u"." && name != u"..";
}

} // namespace

void ApplyDumpSettings()
{
    if (HKEY k = openKey(kUploadSettingsKey)) {
        setDword(k, u"DontUpload", 1);
        setDword(k, u"NoConsentRequired", 1);
        RegCloseKey(k);
    }
    HKEY k = openKey(kDumpSettingsKey);
    if (!k)
        return;
    RegSetValueExW(k, u"DumpDirectory", 0, REG_SZ, reinterpret_cast<const BYTE *>(kDumpDirectory),
                   DWORD(sizeof kDumpDirectory));
    setDword(k, u"DumpEnabled", 1);
    for (const char16_t *name : {u"MaxDiskUsage", u"MaxDumpSize", u"MaxLogFileSize"})
        if (readDword(k, name) < kRaisedDumpSize)
            setDword(k, name, kRaisedDumpSize);
    setDword(k, u"DumpType", 1);
    RegCloseKey(k);
}

void CleanFolder(const char16_t *folder)
{
    WCHAR pattern[MAX_PATH], path[MAX_PATH];
    if (!makePath(pattern, u"%s\\*.*", folder))
        return;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(pattern, &entry);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        if (isDots(entry.cFileName))
            continue;
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            if (!makePath(path, u"%s\\%s", folder, entry.cFileName) || !DeleteFileW(path))
                FsPrint("Failed to delete %S\\%S!\r\n", folder, entry.cFileName);
            continue;
        }
        WIN32_FIND_DATAW inner;
        HANDLE sub = makePath(pattern, u"%s\\%s\\*.*", folder, entry.cFileName) ? FindFirstFileW(pattern, &inner)
                                                                                : INVALID_HANDLE_VALUE;
        if (sub != INVALID_HANDLE_VALUE) {
            do {
                if (!isDots(inner.cFileName) && !(inner.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                    makePath(path, u"%s\\%s\\%s", folder, entry.cFileName, inner.cFileName))
                    DeleteFileW(path);
            } while (FindNextFileW(sub, &inner));
            FindClose(sub);
        }
        if (makePath(path, u"%s\\%s", folder, entry.cFileName))
            RemoveDirectoryW(path);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

void CleanDumpDirectories()
{
    CleanFolder(kDumpDirectory);
    CleanFolder(kDefaultDumpDirectory);
    HKEY k = openKey(kDumpFilesKey);
    if (!k)
        return;
    for (const std::u16string &name : valueNames(k))
        RegDeleteValueW(k, name.c_str());
    RegCloseKey(k);
}

bool CollectThreadDump(uint32_t threadId)
{
    HKEY k = openKey(kDumpFilesKey);
    if (!k)
        return false;
    WCHAR dest[MAX_PATH];
    wsprintfW(dest, u"%s\\Thread_0x%08x.kdmp", kSkarnFolder, unsigned(threadId));
    const DWORD start = GetTickCount();
    std::vector<std::u16string> names;
    for (;;) {
        names = valueNames(k);
        CreateDirectoryW(kSkarnFolder, nullptr);
        if (!names.empty())
            break;
        if (GetTickCount() - start >= kCollectWaitMs) {
            FsPrint("\r\nNo dump of thread 0x%08x was listed within %u s!\r\n", unsigned(threadId),
                    unsigned(kCollectWaitMs / 1000));
            RegCloseKey(k);
            return false;
        }
        FsPrint(".");
        Sleep(1000);
    }
    bool ok = false;
    if (!inDumpFolder(names[0]))
        FsPrint("Not copying %S: the dump is not in %S!\r\n", names[0].c_str(), kDumpDirectory);
    else if (!(ok = CopyFileW(names[0].c_str(), dest, FALSE)))
        FsPrint("Failed to copy file %S to %S!\r\n", names[0].c_str(), dest);
    RegCloseKey(k);
    return ok;
}

bool DumpThread(uint32_t processId, uint32_t threadId, bool verbose)
{
    if (verbose)
        FsPrint("Dumping thread %d, %d (0x%08x)...\r\n", int(processId), int(threadId), unsigned(threadId));
    bool ok = false;
    if (!CaptureDumpFileOnDevice(processId, threadId, nullptr)) {
        DWORD e = GetLastError();
        if (verbose)
            FsPrint("Dump attempt returned 0x%x (%d)...\r\n", unsigned(e), int(e));
    } else {
        ok = CollectThreadDump(threadId);
    }
    CleanDumpDirectories();
    return ok;
}

void DumpProcessThreads(const FaultsiftOptions &options)
{
    bool found = false;
    FsPrint("Creating toolhelp snapshot.\r\n");
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD | TH32CS_SNAPNOHEAPS, 0);
    if (snap == INVALID_HANDLE_VALUE) {
        FsPrint("failed to create toolhelp snapshot.\r\n");
    } else {
        FsPrint("Toolhelp snapshot was created.\r\n");
        PROCESSENTRY32W p;
        p.dwSize = sizeof p;
        for (BOOL more = Process32FirstW(snap, &p); more; more = Process32NextW(snap, &p)) {
            FsPrint("PID: %d, Threads: %d Exe: %S\r\n", int(p.th32ProcessID), int(p.cntThreads), p.szExeFile);
            bool target = options.processId ? options.processId == p.th32ProcessID
                                            : _wcsicmp(p.szExeFile, options.processName.c_str()) == 0;
            if (!target)
                continue;
            FsPrint("Trying to dump %S...\r\n", options.processId ? p.szExeFile : options.processName.c_str());
            FsPrint("PID: %d, Threads: %d Exe: %S\r\n", int(p.th32ProcessID), int(p.cntThreads), p.szExeFile);
            THREADENTRY32 t;
            t.dwSize = sizeof t;
            if (!Thread32First(snap, &t)) {
                DWORD e = GetLastError();
                FsPrint("Failed to get the thread information %d (%x)\r\n", int(e), unsigned(e));
                continue;
            }
            found = true;
            ApplyDumpSettings();
            CleanDumpDirectories();
            CleanFolder(kSkarnFolder);
            int dumped = 0, failed = 0;
            do {
                if (t.th32OwnerProcessID != p.th32ProcessID)
                    continue;
                if (DumpThread(p.th32ProcessID, t.th32ThreadID, true))
                    ++dumped;
                else
                    ++failed;
            } while (Thread32Next(snap, &t));
            FsPrint("Dumped %d threads, failed to dump %d threads, total = %d\r\n", dumped, failed, dumped + failed);
        }
        CloseToolhelp32Snapshot(snap);
    }
    if (!found)
        FsPrint(
            "ERROR: Failed to create kdmps, could not find a matching process!  Were your command line arguments "
            "correct?\r\n");
}

void DumpRingBuffers(const char16_t *path)
{
    typedef DWORD (*DumpFunction)(LPCWSTR, DWORD);
    HMODULE lib = LoadLibraryW(u"QV.Common.System.OS.dll");
    if (!lib)
        lib = LoadLibraryW(u"QV.Platform.OS.dll");
    if (!lib)
        return;
    auto ring =
        reinterpret_cast<DumpFunction>(reinterpret_cast<void *>(GetProcAddressW(lib, u"DumpRingBuffersUnformattedEx")));
    if (!ring)
        FsPrint("Cannot find entry point DumpRingBuffersUnformattedEx\r\n");
    else
        FsPrint("DumpRingBuffers returned %x\r\n", unsigned(ring(path, 2)));
    auto trace = reinterpret_cast<DumpFunction>(reinterpret_cast<void *>(GetProcAddressW(lib, u"DumpSysTrace")));
    if (!trace)
        FsPrint("Cannot find entry point DumpSysTrace\r\n");
    else
        FsPrint("DumpSysTrace returned %x\r\n", unsigned(trace(kSysTraceFile, 2)));
    FreeLibrary(lib);
}

int FaultsiftMain(int argc, const WCHAR *const *argv)
{
    FsPrint("faultsift.exe ver %s\r\n", FAULTSIFT_VERSION);
    FaultsiftOptions &options = FaultsiftOptions::Get();
    ParseCommandLine(options, argc, argv);
    if (options.attach) {
        RunAttach(options);
        return 0;
    }
    if (options.dump)
        DumpProcessThreads(options);
    if (!options.ringDumpPath.empty())
        DumpRingBuffers(options.ringDumpPath.c_str());
    return 0;
}
