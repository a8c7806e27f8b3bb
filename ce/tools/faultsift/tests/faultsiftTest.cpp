// Faultsift in process: the command-line table, the dump settings, the clean-up of folders
// and of the dump list, the collection of a listed dump, dumps of this process's own threads
// and the process table over CE programs started here.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "FaultsiftDumps.h"
#include "ProcessTable.h"
#include "ceTestKit.h"
#include "consoleCapture.h"
#include "errorrep.h"

namespace {

using cetest::w;

std::string usage(const std::string &message)
{
    return message +
           "\r\nArguments: \r\n"
           "-attach          Attach the debugger.\r\n"
           "-n\t\t\t\t Name of the process on which to perform actions.\r\n"
           "-d\t\t\t\t Create a crash dump for each thread in the process.\r\n"
           "-k\t\t\t\t Kill the process.\r\n"
           "-tid\t\t\t Create a crash dump for a single thread (versus all threads); should be in decimal (not hex) "
           "format.\r\n"
           "-pid\t\t\t Specify the process id (versus -n); should be in decimal (not hex) format.\r\n"
           "-ml\t\t\t     Dump a list of modules.\r\n"
           "-ringdump file   Dumps the system ring buffers, file name (and path) is required.\r\n"
           "-wtf\t\t\t What is The Failure?  Does the best to analize what's going wrong.  You MUST provide -n or -pid "
           "for this to work correctly!\r\n"
           "-hang\t\t\t Dumps .net and native callstacks.";
}

const std::string kNoKdmps =
    usage("The -dump and -wtf cmd arguments require a process id (-pid) or name (-n).  WILL NOT generate kdmps.");
const std::string kMain = "qv.common.services.systemmain.exe";
const std::string kWtf = "\\MachineData\\Log\\ringbuffer_wtf.log";

struct ParseCase {
    std::vector<std::string> args;
    std::string output;
    std::string name;
    bool dump, hang, verbose, kill, attach;
    std::string ring, script;
    uint32_t tid, pid;
};

const ParseCase kParseCases[] = {
    {{}, "", "", false, false, false, false, false, "", "", 0, 0},
    {{"-?", "-n", "Foo.exe", "-d"}, usage("Usage"), "Foo.exe", true, false, false, false, false, "", "", 0, 0},
    {{"/?", "-dump", "-n"},
     usage("Usage") + usage("The -n argument requires a process name.") + kNoKdmps,
     "",
     false,
     false,
     false,
     false,
     false,
     "",
     "",
     0,
     0},
    {{"-n", "TARSK", "-d"}, "", kMain, true, false, false, false, false, "", "", 0, 0},
    {{"-N", "SystemMain", "-D"}, "", kMain, true, false, false, false, false, "", "", 0, 0},
    {{"-n", "tarsk.exe"}, "", "tarsk.exe", false, false, false, false, false, "", "", 0, 0},
    {{"-pid", "0x1A", "-d"}, kNoKdmps, "", false, false, false, false, false, "", "", 0, 0},
    {{"-d", "-pid", "200"}, "", "", true, false, false, false, false, "", "", 0, 200},
    {{"-PID", "12abc", "-tid", "99999999999"}, "", "", false, false, false, false, false, "", "", 0xFFFFFFFFu, 12},
    {{"-tid"}, usage("The -tid argument requires a thread id."), "", false, false, false, false, false, "", "", 0, 0},
    {{"-pid"}, usage("The -pid argument requires a process id."), "", false, false, false, false, false, "", "", 0, 0},
    {{"-ringdump"},
     usage("The -ringdump argument requires a dump file path."),
     "",
     false,
     false,
     false,
     false,
     false,
     "",
     "",
     0,
     0},
    {{"-cmd"},
     usage("The -cmd argument requires...well some commands."),
     "",
     false,
     false,
     false,
     false,
     false,
     "",
     "",
     0,
     0},
    {{"-cmd", "-d", "-n", "a", "-n", "b"}, "", "b", false, false, false, false, false, "", "-d", 0, 0},
    {{"-hang", "-cmd", "x"},
     usage("The -cmd and -hang arguments are incompatible, ignoring -cmd switch, performing hang analysis"),
     "",
     false,
     true,
     false,
     false,
     false,
     kWtf,
     "hang",
     0,
     0},
    {{"-hang"}, "", "", false, true, false, false, false, kWtf, "hang", 0, 0},
    {{"-wtf"}, kNoKdmps, "", false, false, false, false, false, kWtf, "", 0, 0},
    {{"-wtf", "-pid", "7"}, "", "", true, false, false, false, false, kWtf, "", 0, 7},
    {{"-attach", "-d", "-ringdump", "F"}, kNoKdmps, "", false, false, false, false, true, "F", "", 0, 0},
    {{"-ml", "-k", "-KILL", "-Verbose", "junk", "-ringdump", "-n"},
     "",
     "",
     false,
     false,
     true,
     true,
     false,
     "-n",
     "",
     0,
     0},
};

TEST(FaultsiftCommandLine, Table)
{
    for (const ParseCase &c : kParseCases) {
        std::vector<std::u16string> args = {u"Faultsift"};
        std::string shown;
        for (const auto &a : c.args) {
            args.push_back(w(a));
            shown += a + " ";
        }
        std::vector<const WCHAR *> argv;
        for (auto &a : args)
            argv.push_back(a.c_str());
        FaultsiftOptions o;
        Console console;
        ParseCommandLine(o, int(argv.size()), argv.data());
        SCOPED_TRACE(shown);
        EXPECT_EQ(console.text(), c.output);
        EXPECT_EQ(CeSimUtf8(o.processName), c.name);
        EXPECT_EQ(o.dump, c.dump);
        EXPECT_EQ(o.hang, c.hang);
        EXPECT_EQ(o.verbose, c.verbose);
        EXPECT_EQ(o.kill, c.kill);
        EXPECT_EQ(o.attach, c.attach);
        EXPECT_EQ(CeSimUtf8(o.ringDumpPath), c.ring);
        EXPECT_EQ(CeSimUtf8(o.script), c.script == "hang" ? CeSimUtf8(kHangScript) : c.script);
        EXPECT_EQ(o.threadId, c.tid);
        EXPECT_EQ(o.processId, c.pid);
    }
}

TEST(FaultsiftCommandLine, DecimalValues)
{
    const struct {
        const char16_t *text;
        uint32_t value;
    } cases[] = {{u"", 0},
                 {u"0x10", 0},
                 {u"x5", 0},
                 {u" 5", 0},
                 {u"-5", 0},
                 {u"4294967295", 0xFFFFFFFFu},
                 {u"4294967296", 0xFFFFFFFFu},
                 {u"0042", 42},
                 {u"17;", 17}};
    for (const auto &c : cases)
        EXPECT_EQ(DecimalValue(c.text), c.value) << CeSimUtf8(c.text);
}

// Registry and file helpers of the run folder.
HKEY key(const char16_t *name)
{
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    return k;
}

void setDword(const char16_t *k, const char16_t *name, DWORD v)
{
    HKEY h = key(k);
    RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), sizeof v);
    RegCloseKey(h);
}

bool getValue(const char16_t *k, const char16_t *name, DWORD *type, std::string *data)
{
    HKEY h = key(k);
    BYTE buf[1024];
    DWORD size = sizeof buf;
    LONG r = RegQueryValueExW(h, name, nullptr, type, buf, &size);
    RegCloseKey(h);
    data->assign(reinterpret_cast<char *>(buf), r == ERROR_SUCCESS ? size : 0);
    return r == ERROR_SUCCESS;
}

DWORD getDword(const char16_t *k, const char16_t *name)
{
    DWORD type = 0, v = 0xDEADBEEF;
    std::string data;
    if (getValue(k, name, &type, &data) && type == REG_DWORD && data.size() == 4)
        memcpy(&v, data.data(), 4);
    return v;
}

std::vector<std::string> valueNames(const char16_t *k)
{
    HKEY h = key(k);
    std::vector<std::string> out;
    WCHAR name[1024];
    for (DWORD i = 0;; ++i) {
        DWORD n = 1024;
        if (RegEnumValueW(h, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        out.push_back(CeSimUtf8(name));
    }
    RegCloseKey(h);
    return out;
}

void listDump(const std::string &cePath) { setDword(kDumpFilesKey, w(cePath).c_str(), 1); }

std::string host(const std::string &cePath)
{
    DWORD e = 0;
    return CeSimHostPath(w(cePath).c_str(), &e);
}

// Writes a file at a CE path spelled as the folders are.
void put(const std::string &cePath, const std::string &content)
{
    std::string h = CeSimRootFolder() + cePath;
    for (char &c : h)
        if (c == '\\')
            c = '/';
    cetest::shell("mkdir -p '" + h.substr(0, h.rfind('/')) + "'");
    ASSERT_TRUE(cetest::writeFile(h, content)) << h;
}

bool present(const std::string &cePath) { return GetFileAttributesW(w(cePath).c_str()) != INVALID_FILE_ATTRIBUTES; }

class FaultsiftDumps : public cetest::Fixture {
protected:
    void SetUp() override
    {
        cetest::Fixture::SetUp();
        cetest::shell("rm -rf '" + CeSimRootFolder() + "/MachineData' '" + CeSimRootFolder() + "/Windows/DumpFiles'");
        cetest::shell("mkdir -p '" + CeSimRootFolder() + "/MachineData/Log'");
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"System\\ErrorReporting");
    }
};

TEST_F(FaultsiftDumps, SettingsRaiseSizesAndSwitchDumpsOn)
{
    setDword(kDumpSettingsKey, u"MaxDumpSize", 134217728);
    setDword(kDumpSettingsKey, u"MaxDiskUsage", 5);
    ApplyDumpSettings();
    EXPECT_EQ(getDword(kDumpSettingsKey, u"MaxDumpSize"), 134217728u) << "a larger size stays";
    EXPECT_EQ(getDword(kDumpSettingsKey, u"MaxDiskUsage"), 67108864u);
    EXPECT_EQ(getDword(kDumpSettingsKey, u"MaxLogFileSize"), 67108864u) << "an absent size is made";
    EXPECT_EQ(getDword(kDumpSettingsKey, u"DumpEnabled"), 1u);
    EXPECT_EQ(getDword(kDumpSettingsKey, u"DumpType"), 1u);
    EXPECT_EQ(getDword(kUploadSettingsKey, u"DontUpload"), 1u);
    EXPECT_EQ(getDword(kUploadSettingsKey, u"NoConsentRequired"), 1u);
    DWORD type = 0;
    std::string data;
    ASSERT_TRUE(getValue(kDumpSettingsKey, u"DumpDirectory", &type, &data));
    EXPECT_EQ(type, DWORD(REG_SZ));
    ASSERT_EQ(data.size(), 54u) << "with its terminator";
    EXPECT_EQ(data.substr(52), std::string(2, '\0'));
    EXPECT_EQ(CeSimUtf8(reinterpret_cast<const WCHAR *>(data.data())), "\\MachineData\\Log\\DumpFiles");

    // A size of another type counts as absent.
    HKEY k = key(kDumpSettingsKey);
    RegSetValueExW(k, u"MaxDumpSize", 0, REG_SZ, reinterpret_cast<const BYTE *>(u"big"), 8);
    RegCloseKey(k);
    ApplyDumpSettings();
    EXPECT_EQ(getDword(kDumpSettingsKey, u"MaxDumpSize"), 67108864u);
}

TEST_F(FaultsiftDumps, CleanFolderGoesOnPastAHeldFile)
{
    const std::string d = "\\MachineData\\Log\\DumpFiles";
    put(d + "\\a.kdmp", "a");
    put(d + "\\b.kdmp", "b");
    put(d + "\\sub\\c.kdmp", "c");
    put(d + "\\deep\\e.kdmp", "e");
    put(d + "\\deep\\deeper\\f.kdmp", "f");
    HANDLE held = CreateFileW(w(d + "\\b.kdmp").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Console console;
    CleanFolder(w(d).c_str());
    EXPECT_EQ(console.text(), "Failed to delete \\MachineData\\Log\\DumpFiles\\b.kdmp!\r\n");
    CloseHandle(held);
    EXPECT_FALSE(present(d + "\\a.kdmp"));
    EXPECT_TRUE(present(d + "\\b.kdmp"));
    EXPECT_FALSE(present(d + "\\sub")) << "a sub-folder of files goes";
    EXPECT_FALSE(present(d + "\\deep\\e.kdmp"));
    EXPECT_TRUE(present(d + "\\deep\\deeper\\f.kdmp")) << "nothing deeper is visited";

    Console quiet;
    CleanFolder(u"\\MachineData\\Log\\Missing");
    EXPECT_EQ(quiet.text(), "");
}

TEST_F(FaultsiftDumps, CleanDumpDirectoriesEmptiesFoldersAndList)
{
    put("\\MachineData\\Log\\DumpFiles\\x.kdmp", "x");
    put("\\Windows\\DumpFiles\\y.kdmp", "y");
    for (int i = 0; i < 5; ++i)
        listDump("\\MachineData\\Log\\DumpFiles\\d" + std::to_string(i) + ".kdmp");
    CleanDumpDirectories();
    EXPECT_FALSE(present("\\MachineData\\Log\\DumpFiles\\x.kdmp"));
    EXPECT_FALSE(present("\\Windows\\DumpFiles\\y.kdmp"));
    EXPECT_TRUE(valueNames(kDumpFilesKey).empty());
}

TEST_F(FaultsiftDumps, CollectCopiesOnlyFromTheDumpFolder)
{
    put("\\MachineData\\Log\\DumpFiles\\listed.kdmp", "the dump");
    put("\\Windows\\secret.txt", "not a dump");
    const struct {
        const char *listed;
        bool copied;
        const char *line;
    } cases[] = {
        {"\\Windows\\secret.txt", false, "Not copying \\Windows\\secret.txt"},
        {"\\MachineData\\Log\\DumpFilesX\\listed.kdmp", false, "Not copying"},
        {"\\MachineData\\Log\\DumpFiles\\sub\\listed.kdmp", false, "Not copying"},
        {"\\MachineData\\Log\\DumpFiles\\", false, "Not copying"},
        {"\\MachineData\\Log\\DumpFiles\\missing.kdmp", false,
         "Failed to copy file \\MachineData\\Log\\DumpFiles\\missing.kdmp to "
         "\\MachineData\\Log\\Skarn\\Thread_0x0000002a.kdmp!\r\n"},
        {"\\machinedata\\LOG\\dumpfiles\\LISTED.kdmp", true, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.listed);
        DeleteFileW(u"\\MachineData\\Log\\Skarn\\Thread_0x0000002a.kdmp");
        HKEY k = key(kDumpFilesKey);
        for (const auto &n : valueNames(kDumpFilesKey))
            RegDeleteValueW(k, w(n).c_str());
        RegCloseKey(k);
        listDump(c.listed);
        Console console;
        EXPECT_EQ(CollectThreadDump(42), c.copied);
        EXPECT_NE(console.text().find(c.line), std::string::npos) << console.text();
        EXPECT_EQ(cetest::readFile(host("\\MachineData\\Log\\Skarn\\Thread_0x0000002a.kdmp")),
                  c.copied ? "the dump" : "");
    }
    EXPECT_EQ(cetest::readFile(host("\\Windows\\secret.txt")), "not a dump");
}

TEST_F(FaultsiftDumps, CollectGivesUpAfterThirtySeconds)
{
    CeSimSetClockRate(1000);
    Console console;
    EXPECT_FALSE(CollectThreadDump(7));
    CeSimSetClockRate(1);
    std::string text = console.text();
    size_t dots = text.find_first_not_of('.');
    EXPECT_GE(dots, 1u) << text;
    EXPECT_LE(dots, 30u) << "one a second of the platform clock: " << text;
    EXPECT_NE(text.find("\r\nNo dump of thread 0x00000007 was listed within 30 s!\r\n"), std::string::npos) << text;
    EXPECT_TRUE(present("\\MachineData\\Log\\Skarn")) << "the folder is made all the same";
}

// A layer thread of this process parked with a marker on its stack.
struct Parked {
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE parked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = nullptr;
    DWORD tid = 0;
    Parked()
    {
        thread = CreateThread(nullptr, 0, body, this, 0, &tid);
        WaitForSingleObject(parked, INFINITE);
    }
    ~Parked()
    {
        SetEvent(stop);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        CloseHandle(parked);
        CloseHandle(stop);
    }
    static DWORD body(LPVOID p)
    {
        auto *self = static_cast<Parked *>(p);
        volatile char marker[32];
        const char text[] = "IN-PROCESS-MARK";
        for (size_t i = 0; i < sizeof text; ++i)
            marker[i] = text[i];
        SetEvent(self->parked);
        WaitForSingleObject(self->stop, INFINITE);
        return DWORD(marker[0]);
    }
};

TEST_F(FaultsiftDumps, DumpThreadOfThisProcess)
{
    Parked p;
    ApplyDumpSettings();
    Console console;
    ASSERT_TRUE(DumpThread(GetCurrentProcessId(), p.tid, true)) << console.text();
    char name[64];
    snprintf(name, sizeof name, "\\MachineData\\Log\\Skarn\\Thread_0x%08lx.kdmp", (unsigned long)p.tid);
    std::string dump = cetest::readFile(host(name));
    ASSERT_GE(dump.size(), sizeof(CeSimDumpHeader));
    CeSimDumpHeader h;
    memcpy(&h, dump.data(), sizeof h);
    EXPECT_EQ(std::string(h.magic), "CEKDMP1");
    EXPECT_EQ(h.threadId, p.tid);
    EXPECT_EQ(h.processId, GetCurrentProcessId());
    EXPECT_EQ(dump.size(), sizeof h + h.stackBytes);
    EXPECT_LE(h.stackStart, h.esp);
    EXPECT_NE(dump.find("IN-PROCESS-MARK"), std::string::npos);
    char line[96];
    snprintf(line, sizeof line, "Dumping thread %lu, %lu (0x%08lx)...\r\n", (unsigned long)GetCurrentProcessId(),
             (unsigned long)p.tid, (unsigned long)p.tid);
    EXPECT_EQ(console.text(), line);
    EXPECT_TRUE(valueNames(kDumpFilesKey).empty()) << "the list is emptied after each dump";
    EXPECT_FALSE(present("\\MachineData\\Log\\DumpFiles\\x")) << "";

    // A small MaxDumpSize cuts the stack.
    setDword(kDumpSettingsKey, u"MaxDumpSize", 200);
    EXPECT_TRUE(CaptureDumpFileOnDevice(GetCurrentProcessId(), p.tid, nullptr));
    std::vector<std::string> listed = valueNames(kDumpFilesKey);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(cetest::readFile(host(listed[0])).size(), 200u);
    setDword(kDumpSettingsKey, u"MaxDumpSize", 50);
    EXPECT_FALSE(CaptureDumpFileOnDevice(GetCurrentProcessId(), p.tid, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
    CleanDumpDirectories();
}

TEST_F(FaultsiftDumps, FailedDumpsAreReportedAndCleanedUp)
{
    Parked p;
    ApplyDumpSettings();
    setDword(kDumpSettingsKey, u"DumpEnabled", 0);
    put("\\MachineData\\Log\\DumpFiles\\old.kdmp", "old");
    listDump("\\MachineData\\Log\\DumpFiles\\old.kdmp");
    Console console;
    EXPECT_FALSE(DumpThread(GetCurrentProcessId(), p.tid, true));
    EXPECT_NE(console.text().find("Dump attempt returned 0x32 (50)...\r\n"), std::string::npos) << console.text();
    EXPECT_TRUE(valueNames(kDumpFilesKey).empty());
    EXPECT_FALSE(present("\\MachineData\\Log\\DumpFiles\\old.kdmp"));

    setDword(kDumpSettingsKey, u"DumpEnabled", 1);
    EXPECT_FALSE(CaptureDumpFileOnDevice(GetCurrentProcessId(), 1, nullptr)) << "not a thread of the process";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(CaptureDumpFileOnDevice(GetCurrentProcessId(), p.tid, u"\\extra"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// CE programs started from here, stopped by the event all of them park on.
class Targets : public FaultsiftDumps {
protected:
    void SetUp() override
    {
        FaultsiftDumps::SetUp();
        stop_ = CreateEventW(nullptr, TRUE, FALSE, u"FaultsiftTargetStop");
        ResetEvent(stop_);
    }
    void TearDown() override
    {
        SetEvent(stop_);
        for (auto &pi : started_) {
            EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
        CloseHandle(stop_);
        FaultsiftDumps::TearDown();
    }
    DWORD start(const std::string &cePath, const std::string &args)
    {
        cetest::placeProgram(cePath, FAULTSIFT_TARGET);
        std::u16string image = w(cePath), cmd = w(args);
        PROCESS_INFORMATION pi{};
        STARTUPINFOW si{};
        si.cb = sizeof si;
        EXPECT_TRUE(CreateProcessW(image.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        started_.push_back(pi);
        std::string ready = host("\\ready_" + std::to_string(pi.dwProcessId) + ".txt");
        EXPECT_TRUE(cetest::eventually([&] { return !cetest::readFile(ready).empty(); }, 30000));
        return pi.dwProcessId;
    }

private:
    HANDLE stop_ = nullptr;
    std::vector<PROCESS_INFORMATION> started_;
};

TEST_F(Targets, ProcessTableFindsByNameAndIsCut)
{
    DWORD a = start("\\Windows\\qv.common.services.systemmain.exe", "2");
    DWORD b = start("\\Windows\\QV.Common.Services.SystemMain.exe", "2");
    {
        Console console;
        ProcessTable table;
        EXPECT_EQ(console.text(), "");
        uint32_t pid = 0;
        ASSERT_TRUE(table.FindProcessByName(u"QV.COMMON.SERVICES.SYSTEMMAIN.EXE", &pid));
        EXPECT_EQ(pid, std::min(a, b)) << "the first in snapshot order";
        EXPECT_FALSE(table.FindProcessByName(u"qv.common.services", &pid));
        bool self = false;
        for (const auto &e : table.Entries())
            self = self || e.processId == GetCurrentProcessId();
        EXPECT_TRUE(self) << "the test program is a CE program too";
    }
    Console console;
    ProcessTable small(1);
    EXPECT_EQ(small.Entries().size(), 1u);
    EXPECT_NE(console.text().find("The process table holds 1 processes; "), std::string::npos) << console.text();
}

TEST_F(Targets, AFileHeldByAnotherProcess)
{
    put("\\MachineData\\Log\\DumpFiles\\free.kdmp", "free");
    start("\\Windows\\holder.exe", "hold \\MachineData\\Log\\DumpFiles\\held.kdmp");
    EXPECT_EQ(CreateFileW(u"\\MachineData\\Log\\DumpFiles\\held.kdmp", GENERIC_READ, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    Console console;
    CleanDumpDirectories();
    EXPECT_EQ(console.text(), "Failed to delete \\MachineData\\Log\\DumpFiles\\held.kdmp!\r\n");
    EXPECT_FALSE(present("\\MachineData\\Log\\DumpFiles\\free.kdmp"));
}

} // namespace
