// UIPerf: the control panel's start-up file accesses replayed and timed by stage.
#include <string>
#include <vector>

#include "Diskwarden.h"

namespace {

const WCHAR kSound[] = u"\\Core\\Product\\Media\\Sound\\panelmenu.wav";
const WCHAR kJournal1[] = u"\\MachineData\\Data\\DataModel\\jrn\\1.jrn";
const WCHAR kJournal0[] = u"\\MachineData\\Data\\DataModel\\jrn\\0.jrn";
const WCHAR *const kFonts[3] = {u"\\Core\\Product\\ResourceData\\uifonts\\panelsans_hk_sda.ccc",
                                u"\\Core\\Product\\ResourceData\\uifonts\\panelgothic_jp_sda.ccc",
                                u"\\Core\\Product\\ResourceData\\uifonts\\panelgothic_kr_sda.ccc"};
const WCHAR *const kLayouts[3] = {u"\\Core\\Product\\Configuration\\JobBuildDialogShort.Layout.xml",
                                  u"\\Core\\Product\\Configuration\\JobBuildDialogShort.Layout.800x600.bin",
                                  u"\\Core\\Product\\Configuration\\JobBuildDialogShort.Layout.bin"};
const WCHAR kMetadataSized[] = u"\\Core\\Product\\Configuration\\JobBuild.ViewMetadata.800x600.bin";
const WCHAR kMetadata[] = u"\\Core\\Product\\Configuration\\JobBuild.ViewMetadata.bin";
const WCHAR kFramework[] = u"\\Core\\bin\\QV.Mfp.App.ControlPanel.View.Framework.dll";
const WCHAR kFrameworkCopy[] = u"\\Core\\bin\\newQV.Mfp.App.ControlPanel.View.Framework.dll";

constexpr DWORD kJournalLengths[] = {0xA607, 0xA61F, 0xA62F, 0xA63F, 0xA64F, 0,      0xA65F,
                                     0xA677, 0xA687, 0xA697, 0xA69B, 0xA847, 0xA857, 0,
                                     0xA64F, 0xA87F, 0xA88F, 0xA89F, 0xA8A3, 0xAA11, 0xAA21}; // 0: a flush
constexpr DWORD kBufferBytes = 3u << 20;
constexpr int kPasses = 100;

HANDLE openRead(const WCHAR *path)
{
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

struct Handles {
    std::vector<HANDLE> held;
    ~Handles()
    {
        for (HANDLE h : held)
            CloseHandle(h);
    }
    HANDLE keep(HANDLE h)
    {
        if (h != INVALID_HANDLE_VALUE)
            held.push_back(h);
        return h;
    }
};

bool openFailed(const WCHAR *path)
{
    DwPrint(u"Open for read failed for %s, error: %d\r\n", path, int(GetLastError()));
    return false;
}

// Opens, reads `bytes` (0: a read of nothing), takes the size and closes.
bool readSome(const WCHAR *path, uint8_t *buffer, DWORD bytes, bool attributesFirst = true)
{
    if (attributesFirst)
        GetFileAttributesW(path);
    HANDLE h = openRead(path);
    if (h == INVALID_HANDLE_VALUE)
        return openFailed(path);
    DWORD got = 0;
    BOOL ok = ReadFile(h, buffer, bytes, &got, nullptr);
    GetFileSize(h, nullptr);
    CloseHandle(h);
    if (!ok || got < bytes) {
        DwPrint(u"READ Failed of %s, error: %d\r\n", path, int(GetLastError()));
        return false;
    }
    return true;
}

bool duSetFileEndofFile(HANDLE h, DWORD length, const WCHAR *path)
{
    if (!DwSeek(h, length, FILE_BEGIN)) {
        DwPrint(u"duSetFileEndofFile: SetFilePointer FAILED for %s, error: %d\r\n", path, int(GetLastError()));
        return false;
    }
    if (!SetEndOfFile(h)) {
        DwPrint(u"duSetFileEndofFile: SetEndOfFile FinalFile FAILED for %s, error: %d\r\n", path, int(GetLastError()));
        return false;
    }
    return true;
}

bool duReadFileWithSeek(HANDLE h, DWORD at, uint8_t *buffer, const WCHAR *path)
{
    if (!DwSeek(h, at, FILE_BEGIN)) {
        DwPrint(u"duReadFileWithSeek: SetFilePointer FAILED for %s, error: %d\r\n", path, int(GetLastError()));
        return false;
    }
    DWORD got = 0;
    if (!ReadFile(h, buffer, 4096, &got, nullptr)) {
        DwPrint(u"READ Failed of %s, error: %d\r\n", path, int(GetLastError()));
        return false;
    }
    return true;
}

void search(const WCHAR *path)
{
    WIN32_FIND_DATAW d;
    HANDLE f = FindFirstFileW(path, &d);
    if (f != INVALID_HANDLE_VALUE)
        FindClose(f);
}

void marker(HANDLE store, DWORD code)
{
    BYTE out = 0;
    DWORD got = 0;
    DeviceIoControl(store, code, nullptr, 0, &out, 1, &got, nullptr);
}

// One pass; false when it ended early or was slow (*slow), which stops the passes.
bool uiPass(HANDLE store, const WCHAR *framework, uint8_t *buffer, bool *slow)
{
    Handles open;
    const WCHAR *journalPath = kJournal1;
    HANDLE journal = open.keep(CreateFileW(kJournal1, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (journal == INVALID_HANDLE_VALUE) {
        journalPath = kJournal0;
        journal = open.keep(CreateFileW(kJournal0, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    if (journal == INVALID_HANDLE_VALUE)
        return openFailed(journalPath);
    HANDLE fonts[3];
    for (int i = 0; i < 3; ++i)
        if ((fonts[i] = open.keep(openRead(kFonts[i]))) == INVALID_HANDLE_VALUE)
            return openFailed(kFonts[i]);

    DWORD t[9], interval[7];
    t[0] = DwTicks();
    HANDLE sound = openRead(kSound);
    if (sound == INVALID_HANDLE_VALUE)
        return openFailed(kSound);
    GetFileSize(sound, nullptr);
    CloseHandle(sound);
    if (!readSome(kSound, buffer, 1404))
        return false;
    for (DWORD length : kJournalLengths)
        if (length ? !duSetFileEndofFile(journal, length, journalPath) : !FlushFileBuffers(journal))
            return false;
    t[1] = DwTicks();
    FlushFileBuffers(journal);
    t[2] = DwTicks();
    if (!readSome(kSound, buffer, 0) || !readSome(kSound, buffer, 1404))
        return false;
    t[3] = DwTicks();
    const DWORD seeks[5][2] = {{0, 0x2000}, {0, 0x1000}, {1, 0x2000}, {1, 0x1000}, {2, 0x1000}};
    for (auto &s : seeks)
        if (!duReadFileWithSeek(fonts[s[0]], s[1], buffer, kFonts[s[0]]))
            return false;
    t[4] = DwTicks();
    *slow = t[4] - t[3] > 20;
    for (int i = 0; i < 2; ++i)
        if (!readSome(kSound, buffer, 0) || !readSome(kSound, buffer, 1404))
            return false;
    marker(store, 0xDEAD1111);
    t[5] = DwTicks();
    *slow = *slow || t[5] - t[4] > 10;
    interval[0] = DwTicks();
    for (int i = 0; i < 3; ++i) {
        search(kLayouts[i]);
        interval[i + 1] = DwTicks();
    }
    if (!readSome(kLayouts[2], buffer, 0) || !readSome(kLayouts[2], buffer, 521))
        return false;
    t[6] = DwTicks();
    if (GetFileAttributesW(framework) == INVALID_FILE_ATTRIBUTES) {
        DwPrint(u"GetFileAttributes FAILED for %s\r\n", framework);
        return false;
    }
    HANDLE lib = open.keep(openRead(framework));
    if (lib == INVALID_HANDLE_VALUE)
        return openFailed(framework);
    GetFileSize(lib, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    DWORD got = 0;
    for (DWORD bytes : {DWORD(0), DWORD(4096)}) {
        if (bytes == 0 && !GetFileInformationByHandle(lib, &info)) {
            DwPrint(u"GetFileInformationByHandle failed for %s, error: %d\r\n", framework, int(GetLastError()));
            return false;
        }
        ReadFile(lib, buffer, bytes, &got, nullptr);
    }
    if (!GetFileInformationByHandle(lib, &info)) {
        DwPrint(u"GetFileInformationByHandle failed for %s, error: %d\r\n", framework, int(GetLastError()));
        return false;
    }
    t[7] = DwTicks();
    search(kMetadataSized);
    interval[4] = DwTicks();
    search(kMetadata);
    interval[5] = DwTicks();
    search(kMetadata);
    interval[6] = DwTicks();
    if (!readSome(kMetadata, buffer, 0) || !readSome(kMetadata, buffer, 714))
        return false;
    marker(store, 0xDEAD2222);
    t[8] = DwTicks();
    DwPrint(u"%7d | %7d | %7d | %7d | %7d | %7d | %7d | %7d | %7d \r\n", int(t[1] - t[0]), int(t[2] - t[1]),
            int(t[3] - t[2]), int(t[4] - t[3]), int(t[5] - t[4]), int(t[6] - t[5]), int(t[7] - t[6]), int(t[8] - t[7]),
            int(t[8] - t[0]));
    if (*slow) {
        DwPrint(u"  >>> slow respond\r\n");
        for (int i = 0; i < 7; ++i)
            DwPrint(u"Interval[%d]: %d \r\n", i, int(interval[i]));
        return false;
    }
    return true;
}

void uiPerf()
{
    const WCHAR *framework = kFramework;
    HANDLE lib = openRead(kFramework);
    if (lib == INVALID_HANDLE_VALUE) {
        openFailed(kFramework);
        framework = kFrameworkCopy;
        lib = openRead(kFrameworkCopy);
        if (lib == INVALID_HANDLE_VALUE) {
            DwPrint(u"Please copy %s\r\n to %s\r\n before continuing\r\n", kFramework, kFrameworkCopy);
            return;
        }
    }
    CloseHandle(lib);
    HANDLE journal = openRead(kJournal1);
    if (journal == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) {
        DwPrint(u"Reboot and set TARSKBOOT to 3 to use jrn files\r\n");
        return;
    }
    if (journal != INVALID_HANDLE_VALUE)
        CloseHandle(journal);
    HANDLE store = DwOpenDevice(u"DSK1:");
    if (store == INVALID_HANDLE_VALUE) {
        DwPrint(u"Unable to open store DSK1:\r\n");
        return;
    }
    std::vector<uint8_t> buffer;
    if (!DwAllocate(&buffer, kBufferBytes)) {
        DwPrint(u"Create/Read memory allocation of pBuffer FAILED\r\n");
        CloseHandle(store);
        return;
    }
    DwPrint(u"        UI Entry file access timing\r\n");
    DwPrint(u"Stage 1 | Stage 2 | Stage 3 | Stage 4 | Stage 5 | Stage 6 | Stage 7 | Stage 8 | Total \r\n");
    for (int pass = 0; pass < kPasses; ++pass) {
        bool slow = false;
        if (!uiPass(store, framework, buffer.data(), &slow) && slow)
            break;
    }
    CloseHandle(store);
}

} // namespace

int UIPerf(const WCHAR *word, int argc, WCHAR **)
{
    if (argc > 2) {
        DwPrint(u"\r\n%s \r\n", word);
        return 0;
    }
    uiPerf();
    return 0;
}
