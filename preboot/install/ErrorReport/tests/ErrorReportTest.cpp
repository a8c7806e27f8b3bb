// The error report against tftpd-hpa in a network namespace of the test's own: the station is
// 10.1.2.3, the report server 10.1.1.1 (a second server on 10.1.1.2 refuses new files).
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "ErrorReport.h"
#include "ShellCmdExt.h"
#include "FimFixture.h"
#include "PvAccess.h"
#include "TraceLog.h"
#include "UefiSimNet.h"
#include "UefiSimShell.h"

using namespace pbtest;

namespace {

const UINT8 kStation[4] = {10, 1, 2, 3};

TEST(ErrUploadName, Table)
{
    struct Case {
        const char16_t *name;
        const char *ext;
        bool time;
        const char *want;
    } cases[] = {
        {u"FimDebug", "log", true, "FimDebug_10-1-2-3_14-05-09_3-7-2011.log"},
        {u"Debug", "log", true, "Debug_10-1-2-3_14-05-09_3-7-2011.log"},
        {u"FimPcap", "pcap", false, "FimPcap_10-1-2-3_0-00-00_0-0-0.pcap"},
    };
    EFI_TIME t = {};
    t.Year = 2011;
    t.Month = 3;
    t.Day = 7;
    t.Hour = 14;
    t.Minute = 5;
    t.Second = 9;
    for (const auto &c : cases) {
        CHAR8 out[ERR_NAME_MAX + 1];
        ErrUploadName((const CHAR16 *)c.name, c.ext, kStation, c.time ? &t : nullptr, out);
        EXPECT_STREQ(c.want, out);
    }
    std::u16string longName(200, u'n');
    CHAR8 out[ERR_NAME_MAX + 1];
    ErrUploadName((const CHAR16 *)longName.c_str(), "log", kStation, &t, out);
    EXPECT_EQ(ERR_NAME_MAX, strlen(out)) << "cut to 98 characters";
}

class ErrorReportTest : public FimTest {
protected:
    void SetUp() override
    {
        int st = 0;
        std::string out =
            run("ip addr replace 10.1.2.3/24 dev lo && ip addr replace 10.1.1.1/24 dev lo && "
                "ip addr replace 10.1.1.2/24 dev lo",
                &st);
        ASSERT_EQ(0, st) << out << " (the test runs in a network namespace of its own)";
        FimTest::SetUp();
        served = tmp.file("tftp");
        refusing = tmp.file("refusing");
        mkdir(served.c_str(), 0777);
        mkdir(refusing.c_str(), 0777);
        chmod(served.c_str(), 0777);
        servers.push_back(startServer({"-c", "-a", "10.1.1.1:69", served}));
        servers.push_back(startServer({"-a", "10.1.1.2:69", refusing}));
        EFI_TIME t = {};
        t.Year = 2011;
        t.Month = 3;
        t.Day = 7;
        t.Hour = 14;
        t.Minute = 5;
        t.Second = 9;
        UefiSimSetTime(t);
        ASSERT_EQ(EFI_SUCCESS, ErrorReportEntry(UefiSimCoreImage(), gST));
        ASSERT_EQ(EFI_SUCCESS, TraceLogStart(1 << 20));
    }
    void TearDown() override
    {
        for (pid_t p : servers) {
            kill(p, SIGTERM);
            waitpid(p, nullptr, 0);
        }
        FimTest::TearDown();
    }
    pid_t startServer(std::vector<std::string> args)
    {
        pid_t p = fork();
        if (p == 0) {
            std::vector<std::string> all = {"in.tftpd", "-L", "-s", "-U", "000"};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char *> argv;
            for (auto &a : all)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execvp("in.tftpd", argv.data());
            _exit(127);
        }
        usleep(200000);
        return p;
    }
    void nic(UINT64 configuredAt)
    {
        UefiSimNic n = {{10, 1, 2, 3}, {255, 255, 255, 0}, configuredAt};
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachNic(n, nullptr));
    }
    void server(UINT8 last)
    {
        UINT8 a[16] = {10, 1, 1, last};
        ASSERT_EQ(EFI_SUCCESS, gErrorLog.SetServer(a));
    }
    std::vector<std::string> uploaded()
    {
        std::vector<std::string> v;
        for (auto &e : std::filesystem::directory_iterator(served))
            v.push_back(e.path().filename());
        std::sort(v.begin(), v.end());
        return v;
    }
    // The file as the server wrote it: the server's child closes it a moment after its last
    // acknowledgement, so its size is waited for until it holds still.
    std::string content(const std::string &name)
    {
        std::string path = served + "/" + name;
        off_t last = -1;
        for (int i = 0; i < 100; ++i) {
            struct stat st;
            off_t now = stat(path.c_str(), &st) == 0 ? st.st_size : -1;
            if (now == last && now > 0)
                break;
            last = now;
            usleep(20000);
        }
        std::string s;
        FILE *f = fopen((served + "/" + name).c_str(), "rb");
        if (!f)
            return s;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, n);
        fclose(f);
        return s;
    }
    std::string served, refusing;
    std::vector<pid_t> servers;
};

TEST_F(ErrorReportTest, EnabledExactlyWhileTheConfigurationReads)
{
    EXPECT_FALSE(gErrorLog.IsEnabled());
    server(1);
    EXPECT_TRUE(gErrorLog.IsEnabled());
    EXPECT_EQ(EFI_SUCCESS, gErrorLog.SetServer(nullptr));
    EXPECT_FALSE(gErrorLog.IsEnabled());
    EXPECT_EQ(EFI_SUCCESS, gErrorLog.SetServer(nullptr)) << "deleting what is not there succeeds";
    setVar(u"ErrRptConfig", PvPlatformVendor, std::string(21, '\1'));
    EXPECT_FALSE(gErrorLog.IsEnabled()) << "another size than 20 bytes";
    setVar(u"ErrRptConfig", PvPlatformVendor, std::string(19, '\1'));
    EXPECT_FALSE(gErrorLog.IsEnabled());
    nic(0);
    EXPECT_EQ(EFI_SUCCESS, gErrorLog.UploadFile((CHAR16 *)u"X", (CHAR8 *)"bin", 3, (VOID *)"abc"));
    EXPECT_TRUE(uploaded().empty()) << "nothing is sent while reporting is off";
}

// The Done-when road: a failed install with reporting on uploads the debug log, then the trace.
TEST_F(ErrorReportTest, AFailedInstallUploadsTheDebugLogThenTheTrace)
{
    nic(0);
    server(1);
    mode("Development");
    gTrace.Trace((CHAR8 *)"before the install");
    bundlemaker::Recipe s;
    s.paks = {{"Sys", "Boot", "v1", {{"kernel.bin", std::string(9000, 'k')}}}};
    std::string b = bundlemaker::build(s);
    b[b.size() - 5] ^= 1;
    EXPECT_EQ(EFI_UNSUPPORTED, install(b));
    std::string debugName = "FimDebug_10-1-2-3_14-05-09_3-7-2011.log",
                traceName = "Trace_10-1-2-3_14-05-09_3-7-2011.log";
    ASSERT_EQ((std::vector<std::string>{debugName, traceName}), uploaded());
    std::string debug = content(debugName);
    EXPECT_NE(std::string::npos, debug.find("Fim: CRC check failed!\n")) << debug;
    EXPECT_NE(std::string::npos, debug.find("Fim: Process failed: Unsupported\n")) << debug;
    EXPECT_EQ("  0.000000  APPLN  before the install\n", content(traceName));
    struct stat a, t;
    ASSERT_EQ(0, stat((served + "/" + debugName).c_str(), &a));
    ASSERT_EQ(0, stat((served + "/" + traceName).c_str(), &t));
    EXPECT_LE(a.st_mtim.tv_sec * 1000000000ll + a.st_mtim.tv_nsec, t.st_mtim.tv_sec * 1000000000ll + t.st_mtim.tv_nsec)
        << "the debug log goes first";
    EXPECT_EQ(0u, UefiSimNetChildren()) << "both children destroyed";
}

TEST_F(ErrorReportTest, AnInstallWithReportingOffSendsNothing)
{
    nic(0);
    mode("Development");
    EXPECT_EQ(EFI_TIMEOUT,
              install(bundlemaker::build(bundlemaker::Recipe{"000000-0000", 0, 1, {{"S", "B", "1", {{"f", "xyz"}}}}})
                          .substr(0, 3000)));
    EXPECT_TRUE(uploaded().empty());
}

TEST_F(ErrorReportTest, TheAddressWaitRunsOnTheVirtualClock)
{
    struct Case {
        const char *what;
        UINT64 configuredAt;
        EFI_STATUS status;
        UINT64 minWait, maxWait; // virtual 100 ns
    } cases[] = {
        {"address after 5 s", 50000000, EFI_SUCCESS, 50000000, 60000000},
        {"no address within 15 s", ~0ull, EFI_NO_MAPPING, 150000000, 160000000},
    };
    server(1);
    for (const auto &c : cases) {
        UefiSimStop();
        UefiTest::SetUp();
        ASSERT_EQ(EFI_SUCCESS, ErrorReportEntry(UefiSimCoreImage(), gST));
        server(1);
        nic(c.configuredAt);
        UINT64 t0 = UefiSimNow();
        EXPECT_EQ(c.status, gErrorLog.UploadFile((CHAR16 *)u"Wait", (CHAR8 *)"txt", 2, (VOID *)"ok")) << c.what;
        UINT64 waited = UefiSimNow() - t0;
        EXPECT_GE(waited, c.minWait) << c.what;
        EXPECT_LE(waited, c.maxWait) << c.what;
    }
    EXPECT_EQ(1u, uploaded().size());
}

TEST_F(ErrorReportTest, ARefusedWriteSendsNoTrace)
{
    nic(0);
    server(2);
    EXPECT_EQ(EFI_TFTP_ERROR, gErrorLog.UploadDebugLog((CHAR16 *)u"Fim"));
    EXPECT_TRUE(uploaded().empty());
    EXPECT_TRUE(std::filesystem::is_empty(refusing));
    UINTN size = 0;
    VOID *buf = nullptr;
    gTrace.Trace((CHAR8 *)"kept");
    ASSERT_EQ(EFI_SUCCESS, gTrace.GetTraceLog(&size, &buf));
    EXPECT_NE(0u, size) << "the trace was not taken for an upload";
    PbFree(buf);
}

TEST_F(ErrorReportTest, UploadsOfEverySize)
{
    nic(0);
    server(1);
    for (size_t size : {size_t(1), size_t(511), size_t(512), size_t(513), size_t(1024), size_t(70001)}) {
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i)
            data[i] = (char)(i * 7 + size);
        std::u16string name = u"Size" + std::u16string(1, (char16_t)('a' + size % 26)) + u"x";
        ASSERT_EQ(EFI_SUCCESS, gErrorLog.UploadFile((CHAR16 *)name.c_str(), (CHAR8 *)"bin", size, data.data())) << size;
        std::string prefix = std::string("Size") + (char)('a' + size % 26) + "x_10-1-2-3_14-05-", file;
        for (const std::string &f : uploaded()) // each upload waits half a second after itself
            if (f.rfind(prefix, 0) == 0)
                file = f;
        ASSERT_FALSE(file.empty()) << size;
        EXPECT_EQ(data, content(file)) << size;
    }
}

TEST_F(ErrorReportTest, AnEmptyDataHubUploadsAnEmptyLog)
{
    nic(0);
    server(1);
    ASSERT_EQ(EFI_SUCCESS, gErrorLog.UploadDebugLog((CHAR16 *)u""));
    std::vector<std::string> files = uploaded();
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ("Debug_10-1-2-3_14-05-09_3-7-2011.log", files[0]);
    EXPECT_EQ("", content(files[0]));
}

// The shell's er over this service: "er e" sets the server, "er s" uploads the debug log to
// tftpd; against the refusing server "er s" prints the failure and returns it.
TEST_F(ErrorReportTest, TheShellsErSendsTheDebugLogToTftpd)
{
    nic(0);
    ASSERT_EQ(EFI_SUCCESS, ShellCmdExtEntry(UefiSimCoreImage(), gST));
    ASSERT_EQ(EFI_SUCCESS, UefiSimShellStart());
    auto sh = [](const std::string &line, std::string *out) {
        UefiSimTakeConsole();
        EFI_STATUS s = UefiSimShellLine(line);
        *out = UefiSimTakeConsole();
        return s;
    };
    std::string out;
    ASSERT_EQ(EFI_SUCCESS, sh("er e 10.1.1.1", &out));
    EXPECT_EQ("Error reporting configured\n", out);
    EXPECT_TRUE(gErrorLog.IsEnabled());
    ASSERT_EQ(EFI_SUCCESS, sh("er s", &out));
    EXPECT_EQ("Uploading debug error report...\nError report sent\n", out);
    std::vector<std::string> files = uploaded();
    ASSERT_FALSE(files.empty());
    EXPECT_EQ("Debug_10-1-2-3_14-05-09_3-7-2011.log", files[0]);

    ASSERT_EQ(EFI_SUCCESS, sh("er e 10.1.1.2", &out));
    EXPECT_EQ(EFI_TFTP_ERROR, sh("er s", &out));
    EXPECT_EQ("Uploading debug error report...\nError report not sent: TFTP Error\n", out);
    EXPECT_TRUE(std::filesystem::is_empty(refusing));
}

} // namespace
