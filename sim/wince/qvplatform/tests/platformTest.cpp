// QV.Platform.OS: the NV device's conventions, status words, the status channel fed by
// python3, the ZIP writer checked by unzip, and the small services.
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "PrebootVars.h"
#include "QvPlatformOS.h"
#include "ceTestKit.h"

namespace {

using cetest::w;

class QvPlatform : public cetest::Fixture {
protected:
    // Resets the clock here and not at the end of a test, because a failed ASSERT leaves the test
    // body at once and would let a raised rate leak into the next test.
    void TearDown() override
    {
        CeSimSetClockRate(1);
        Fixture::TearDown();
    }
};

// Copies the bytes of the table entry, so its element type need not be GUID itself.
GUID vendor(PV_VENDOR v)
{
    GUID g;
    memcpy(&g, &PvVendorGuids[v], sizeof g);
    return g;
}

TEST_F(QvPlatform, NvDeviceKeepsTheStatusConventions)
{
    HANDLE dev = nullptr;
    ASSERT_EQ(GetNVRamDevice(&dev), 0u);
    HANDLE again = nullptr;
    ASSERT_EQ(GetNVRamDevice(&again), 0u);
    EXPECT_EQ(dev, again);
    GUID boot = vendor(PvBootControlVendor);
    DWORD flags = 5;
    ASSERT_EQ(SetNVRamVariable(dev, u"BootFlags", &boot, PV_ATTR_NV_BS_RT, 4, &flags), 0u);
    DWORD v = 0, size = 4, attr = 0;
    EXPECT_EQ(GetNVRamVariable(dev, u"BootFlags", &boot, &attr, &size, &v), 0u);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(attr, DWORD(PV_ATTR_NV_BS_RT));
    const char exe[] = "\\bin\\alt.exe";
    // The text is stored without its terminator, so the variable is 12 bytes long, the size both
    // short reads below must report.
    ASSERT_EQ(SetNVRamVariable(dev, u"BootExe", &boot, PV_ATTR_NV_BS_RT, DWORD(strlen(exe)), exe), 0u);
    size = 4;
    char small[4];
    EXPECT_EQ(GetNVRamVariable(dev, u"BootExe", &boot, &attr, &size, small), 0x80000005u);
    EXPECT_EQ(size, DWORD(strlen(exe))) << "too small: the size needed";
    size = 1024;
    // The size passed in is 1024, yet the answer is "too small": a null buffer has to override the
    // stated capacity.
    EXPECT_EQ(GetNVRamVariable(dev, u"BootExe", &boot, &attr, &size, nullptr), 0x80000005u);
    EXPECT_EQ(size, DWORD(strlen(exe))) << "no buffer: the size";
    // Size 0 deletes.
    EXPECT_EQ(SetNVRamVariable(dev, u"BootExe", &boot, PV_ATTR_NV_BS_RT, 0, nullptr), 0u);
    // The size is set again before each read because the call writes its result into the same
    // variable.
    size = 64;
    char big[64];
    EXPECT_EQ(GetNVRamVariable(dev, u"BootExe", &boot, &attr, &size, big), 0x8000000Eu);
    // The same name under a second vendor GUID must be a different variable, so this lookup finds
    // nothing.
    GUID other = vendor(PvPlatformVendor);
    size = 4;
    EXPECT_EQ(GetNVRamVariable(dev, u"BootFlags", &other, &attr, &size, &v), 0x8000000Eu) << "the vendor counts";
    // The enumeration finds it.
    WCHAR name[128] = {0};
    // The walk starts from an empty name and a zero GUID; after that the name and GUID of the last
    // result are passed back in to ask for the one after it.
    GUID g{};
    bool found = false;
    for (;;) {
        // Has to be reset on each turn, since the call replaces it with the size of the name
        // found. It counts bytes, not characters.
        DWORD n = sizeof name;
        if (GetNextNVRamVariableName(dev, &n, name, &g) != 0)
            break;
        // The loop goes on after a match, so the walk must also come to an end by itself with a
        // nonzero status.
        found |= CeSimUtf8(name) == "BootFlags" && !memcmp(&g, &boot, sizeof g);
    }
    EXPECT_TRUE(found);
    // Deleting works with attributes 0 as well as with the attributes the variable was written
    // with.
    EXPECT_EQ(SetNVRamVariable(dev, u"BootFlags", &boot, 0, 0, nullptr), 0u);
    // Bad arguments.
    EXPECT_EQ(GetNVRamVariable(reinterpret_cast<HANDLE>(1), u"BootFlags", &boot, &attr, &size, &v), 0x80000002u);
    EXPECT_EQ(GetNVRamVariable(dev, nullptr, &boot, &attr, &size, &v), 0x80000002u);
    EXPECT_EQ(GetNVRamVariable(dev, u"BootFlags", nullptr, &attr, &size, &v), 0x80000002u);
    // 512 characters is the first length refused; the other arguments are valid, so only the name
    // can cause the error.
    std::u16string longName(512, u'n');
    EXPECT_EQ(SetNVRamVariable(dev, longName.c_str(), &boot, 7, 4, &v), 0x80000002u);
    EXPECT_EQ(GetNVRamDevice(nullptr), 0x80000002u);
}

TEST_F(QvPlatform, VariablesLiveInThePrebootStoreOfTheRunFolder)
{
    HANDLE dev = nullptr;
    ASSERT_EQ(GetNVRamDevice(&dev), 0u);
    GUID platform = vendor(PvPlatformVendor);
    DWORD v = 0x5A5A;
    ASSERT_EQ(SetNVRamVariable(dev, u"ShellThreads", &platform, PV_ATTR_NV_BS_RT, 4, &v), 0u);
    // Checks the file itself, since a store held only in memory would pass a plain set and get.
    ASSERT_EQ(access((cetest::runFolder() + "/preboot/spiflash.bin").c_str(), F_OK), 0)
        << "the variable went to the preboot store's flash file";
    // Another process reads what this one wrote, and this one what the other wrote.
    const std::string tool = std::string("'") + CETOOL + "'";
    const std::string out = cetest::runFolder() + "/nv.out";
    // The tool prints decimal: 0x5A5A is 23130.
    EXPECT_EQ(cetest::shell(tool + " nv get ShellThreads PlatformVendor u32 > '" + out + "'"), 0);
    EXPECT_EQ(cetest::readFile(out), "23130\n");
    // The write comes from another process while this one has the store open, so the read below
    // fails if it is served from values remembered at open.
    EXPECT_EQ(cetest::shell(tool + " nv set ShellAnimation PlatformVendor u32 0x330303"), 0);
    DWORD size = 4, attr = 0;
    v = 0;
    EXPECT_EQ(GetNVRamVariable(dev, u"ShellAnimation", &platform, &attr, &size, &v), 0u);
    EXPECT_EQ(v, 0x330303u);
    EXPECT_EQ(attr, DWORD(PV_ATTR_NV_BS_RT));
    EXPECT_EQ(cetest::shell(tool + " nv delete ShellAnimation PlatformVendor"), 0);
    // The deletion by the other process must be seen here too.
    EXPECT_EQ(GetNVRamVariable(dev, u"ShellAnimation", &platform, &attr, &size, &v), 0x8000000Eu);
    EXPECT_EQ(SetNVRamVariable(dev, u"ShellThreads", &platform, 0, 0, nullptr), 0u);
}

TEST_F(QvPlatform, TheCommandSurvivesTheStatusWord)
{
    // The cases put the largest command both beside zero bytes and beside full ones, where a sign
    // extension or an overlap of fields would show.
    struct Case {
        BYTE cmd, b0, b1, b2;
    } cases[] = {{0, 57, 0, 0}, {5, 0, 0, 0}, {6, 1, 2, 3}, {8, 0, 0, 0}, {255, 0, 0, 0}, {255, 255, 255, 255}};
    for (auto &c : cases) {
        LPARAM l = BuildShellStatusLParam(c.cmd, c.b0, c.b1, c.b2);
        EXPECT_EQ(GetCommandFromLParam(l), c.cmd);
        EXPECT_EQ(DWORD(l) & 0xFF, DWORD(c.b0)) << "the percentage byte is the lowest";
        // For {6, 1, 2, 3} the word is 0x06030201, and its middle 16 bits are 0x0302, b2 above b1.
        EXPECT_EQ((DWORD(l) >> 8) & 0xFFFF, DWORD(c.b1 | c.b2 << 8));
    }
}

TEST_F(QvPlatform, RecordsSentByPythonComeOutOfTheChannel)
{
    HANDLE ch = nullptr;
    ASSERT_EQ(OpenStatusChannel(&ch), 0u);
    HANDLE second = nullptr;
    EXPECT_EQ(OpenStatusChannel(&second), DWORD(ERROR_ALREADY_EXISTS)) << "one listener";
    const std::string sock = cetest::statePath("shell-status.sock");
    // A record is a 12-byte header of three little-endian 32-bit words (kind, 0, text length in
    // characters), then UTF-16LE text, padded with zeros to 500 bytes. Datagrams of 499 and 501
    // bytes go between two good records, so both wrong sizes must be skipped to reach the second.
    // The script has finished before the first read, so all of them are sent by then.
    std::string py =
        "python3 -c 'import socket,struct,sys\n"
        "s=socket.socket(socket.AF_UNIX,socket.SOCK_DGRAM)\n"
        "def rec(kind,text):\n"
        "  t=text.encode(\"utf-16-le\")\n"
        "  return (struct.pack(\"<III\",kind,0,len(text))+t).ljust(500,b\"\\0\")\n"
        "s.sendto(rec(0,\"Loading 1 / 7\"),sys.argv[1])\n"
        "s.sendto(b\"x\"*499,sys.argv[1])\n"
        "s.sendto(b\"y\"*501,sys.argv[1])\n"
        "s.sendto(rec(1,\"\\u00e9t\\u00e9\"),sys.argv[1])\n' '" +
        sock + "'";
    ASSERT_EQ(cetest::shell(py), 0);
    unsigned char buf[600];
    DWORD got = 0;
    ASSERT_EQ(QVReadFromChannel(ch, buf, sizeof buf, &got, 5000), 0u);
    EXPECT_EQ(got, 500u);
    uint32_t kind, len;
    memcpy(&kind, buf, 4);
    memcpy(&len, buf + 8, 4);
    EXPECT_EQ(kind, 0u);
    // The length counts characters: "Loading 1 / 7" is 13, though it takes 26 bytes.
    EXPECT_EQ(len, 13u);
    // No length is passed; the zero padding of the record ends the string.
    EXPECT_EQ(CeSimUtf8(reinterpret_cast<const WCHAR *>(buf + 12)), "Loading 1 / 7");
    ASSERT_EQ(QVReadFromChannel(ch, buf, sizeof buf, &got, 5000), 0u) << "the wrong sizes were dropped";
    memcpy(&kind, buf, 4);
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(CeSimUtf8(reinterpret_cast<const WCHAR *>(buf + 12)), "\xc3\xa9t\xc3\xa9");
    // The queue is empty and the wait is 0, yet the error is about the buffer: the capacity is
    // checked before any wait, and 499 is one byte short of a record.
    EXPECT_EQ(QVReadFromChannel(ch, buf, 499, &got, 0), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // At rate 100 the 5000 ms wait should take about 50 ms of real time; the 2 second bound leaves
    // room for a busy machine and still fails if the wait ignores the rate.
    CeSimSetClockRate(100);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(QVReadFromChannel(ch, buf, sizeof buf, &got, 5000), DWORD(ERROR_TIMEOUT));
    double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(real, 2.0) << "5 s of the platform at rate 100";
    EXPECT_EQ(CloseStatusChannel(ch), 0u);
    EXPECT_NE(access(sock.c_str(), F_OK), 0) << "the socket file is removed";
    // A socket file an ended process left behind is taken over.
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Copying one byte less than the array keeps the zero from the initializer as terminator.
    strncpy(a.sun_path, sock.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    close(fd);
    ASSERT_EQ(OpenStatusChannel(&ch), 0u);
    EXPECT_EQ(CloseStatusChannel(ch), 0u);
}

TEST_F(QvPlatform, TheZipWriterOutputPassesUnzip)
{
    std::string root = CeSimRootFolder();
    cetest::shell("mkdir -p '" + root + "/MachineData/Log/sub' '" + root + "/USB'");
    cetest::writeFile(root + "/MachineData/Log/boot.log", "BOOT CHECKPOINT: SHELL BOOT COMPLETE\r\n");
    cetest::writeFile(root + "/MachineData/Log/empty.txt", "");
    cetest::writeFile(root + "/MachineData/Log/\xc3\xa9v\xc3\xa9nements.log", "utf-8 name");
    // The formula adds one every 1000 bytes, so the 256-byte cycle of i * 7 does not simply
    // repeat: bytes 0 and 256 are both 0, but byte 1024 is 1. A block that is lost, doubled or out
    // of place therefore changes the content.
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 + i / 1000);
    cetest::writeFile(root + "/MachineData/Log/big.bin", big);
    // A file in a subfolder; the count of 4 below shows that adding a folder does not descend into
    // it.
    cetest::writeFile(root + "/MachineData/Log/sub/skipped.txt", "not added");
    // The folder on disk is "USB"; the lower-case spelling checks that CE paths ignore case.
    HANDLE a = CreateArchive(u"\\usb", u"QvLogs.zip");
    ASSERT_NE(a, nullptr);
    // The four are boot.log, the empty file, the one with the accented name and big.bin.
    EXPECT_EQ(AddPathToArchive(a, u"\\MACHINEDATA\\log", 0), 4);
    EXPECT_EQ(AddPathToArchive(a, u"\\USB", 0), 0) << "the archive does not add itself";
    EXPECT_EQ(AddPathToArchive(a, u"\\missing", 0), -1);
    // Read straight after the failing call, before another call can change the last error.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    // The path is valid here, so the error can only come from the last argument, which must be 0.
    EXPECT_EQ(AddPathToArchive(a, u"\\MachineData\\Log", 1), -1);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(CloseArchive(a), 0u);
    std::string zip = root + "/USB/QvLogs.zip";
    // unzip -t reads each entry and checks its CRC. It runs after CloseArchive because a ZIP file
    // ends with its central directory, without which a reader cannot list it.
    EXPECT_EQ(cetest::shell("unzip -tq '" + zip + "' > /dev/null"), 0);
    std::string list = cetest::runFolder() + "/zip.list";
    // Names as a reader that knows the UTF-8 flag sees them.
    cetest::shell("python3 -c 'import zipfile,sys\nfor n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)' '" +
                  zip + "' > '" + list + "'");
    // The entries carry the folder as the caller spelled it, "MACHINEDATA/log", not as it is on
    // disk, and come in sorted order with forward slashes.
    EXPECT_EQ(cetest::readFile(list),
              "MACHINEDATA/log/big.bin\nMACHINEDATA/log/boot.log\nMACHINEDATA/log/empty.txt\n"
              "MACHINEDATA/log/\xc3\xa9v\xc3\xa9nements.log\n");
    std::string out = cetest::runFolder() + "/big.out";
    cetest::shell("unzip -p '" + zip + "' MACHINEDATA/log/big.bin > '" + out + "'");
    // A plain truth check keeps 300000 bytes of binary out of the failure message.
    EXPECT_TRUE(cetest::readFile(out) == big);
    EXPECT_EQ(CreateArchive(u"\\nowhere", u"x.zip"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
}

TEST_F(QvPlatform, SmallServicesRecordWhatTheyAreGiven)
{
    WCHAR path[16];
    // "\Windows" is 8 characters plus the terminator, so 9 is the smallest capacity that works.
    EXPECT_EQ(GetLibraryBasePath(path, 9), 8u);
    EXPECT_EQ(CeSimUtf8(path), "\\Windows");
    EXPECT_EQ(GetLibraryBasePath(path, 8), 0u);

    HANDLE e = CreateEventNullDacl(FALSE, FALSE, u"QV_SystemCrashed");
    ASSERT_NE(e, nullptr);
    // The tool is another process and finds the event by its name alone.
    EXPECT_EQ(cetest::shell(std::string("'") + CETOOL + "' event set QV_SystemCrashed"), 0) << "opened elsewhere";
    // The first wait takes the signal and resets the event, so the second must time out at once.
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT) << "auto-reset";
    CloseHandle(e);

    EXPECT_EQ(SetupCrashDumpHandler(u"\\MachineData\\Log\\DumpFiles", u"QvShell"), 0u);
    EXPECT_EQ(SystemBootWebService_WriteData(u"3 / 7", u"BOOTCHKPOINT"), 0u);
    // Only the last line of each file is read, because the records are appended and earlier ones
    // may be there. The backslashes are escaped twice, once for C++ and once for Python.
    std::string py =
        "python3 -c 'import json,sys\n"
        "c=json.loads(open(sys.argv[1]).readlines()[-1])\n"
        "b=json.loads(open(sys.argv[2]).readlines()[-1])\n"
        "assert c[\"folder\"]==\"\\\\MachineData\\\\Log\\\\DumpFiles\" and c[\"program\"]==\"QvShell\", c\n"
        "assert b[\"key\"]==\"BOOTCHKPOINT\" and b[\"text\"]==\"3 / 7\", b\n' '" +
        cetest::statePath("crashdump.jsonl") + "' '" + cetest::statePath("bootweb.jsonl") + "'";
    EXPECT_EQ(cetest::shell(py), 0);

    {
        QV::Common::System::OS::Diagnostics::QVTrace trace(u"QV.Platform.Shell.Core");
        // WriteDebugV takes a va_list, so a variadic lambda is needed to build one from plain
        // arguments.
        auto write = [&](const char *fmt, ...) {
            va_list ap;
            va_start(ap, fmt);
            trace.WriteDebugV(fmt, ap);
            va_end(ap);
        };
        // %S takes a wide string and %s a narrow one; the pair of messages covers both.
        write("Executing process...%S %S", u"\\bin\\a.exe", u"-x");
        write("Program %s exited with code 0x%8.8x", "\\bin\\a.exe", 0x330303u);
    }
    auto lines = cetest::stateLines("trace.log");
    ASSERT_GE(lines.size(), 2u);
    // The search begins after the tick and the process id, which differ from run to run.
    EXPECT_NE(lines[lines.size() - 2].find(" QV.Platform.Shell.Core: Executing process...\\bin\\a.exe -x"),
              std::string::npos);
    EXPECT_NE(lines.back().find(": Program \\bin\\a.exe exited with code 0x00330303"), std::string::npos);

    NKDbgPrintfW(u"ring buffer text\r\n");
    EXPECT_EQ(DumpSysTrace(u"\\systrace.txt", 2), 0u);
    // The trace is copied whole, so the two files must be equal; the ring dump below may be only a
    // tail and is searched instead.
    EXPECT_EQ(cetest::readFile(CeSimRootFolder() + "/systrace.txt"), cetest::readFile(cetest::statePath("trace.log")));
    EXPECT_EQ(DumpRingBuffersUnformattedEx(u"\\ring.bin", 2), 0u);
    EXPECT_NE(cetest::readFile(CeSimRootFolder() + "/ring.bin").find("ring buffer text"), std::string::npos);
    // The parent folder does not exist, so the path mapping fails and its error comes back
    // unchanged.
    EXPECT_EQ(DumpSysTrace(u"\\nowhere\\x.txt", 2), DWORD(ERROR_PATH_NOT_FOUND));
}

} // namespace
