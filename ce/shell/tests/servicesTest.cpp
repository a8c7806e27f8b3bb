// The platform web server's start from the shell: the configuration path, a page fetched by
// curl, the failures that return at once, the 10 s wait without a base path, Winsock's count.
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "QvPlatformWebServer.h"
#include "ShellExecutive.h"
#include "ShellWindow.h"
#include "shellRig.h"

namespace {

const char16_t kConfig[] = u"\\Windows\\QV.Platform.WebServer.config";

int freePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

std::string host(const char16_t *cePath) { return CeSimHostPath(cePath, nullptr); }

std::string curl(const std::string &args)
{
    std::string out = cetest::runFolder() + "/curl.out";
    unlink(out.c_str());
    cetest::shell("curl -s --max-time 10 " + args + " > '" + out + "'");
    return cetest::readFile(out);
}

// The platform's clock at another rate while it lives (the suite's rate after).
class ClockRate {
public:
    explicit ClockRate(double rate) : before_(CeSimClockRate()) { CeSimSetClockRate(rate); }
    ~ClockRate() { CeSimSetClockRate(before_); }

private:
    double before_;
};

class Services : public cetest::Fixture {
protected:
    static void SetUpTestSuite()
    {
        ShellStatics();
        // 10000 ms of the platform in 10 ms.
        CeSimSetClockRate(1000);
    }
    void SetUp() override
    {
        rig::resetShell();
        cetest::shell("mkdir -p '" + CeSimRootFolder() + "/Windows'");
        cetest::shell("rm -rf '" + host(kConfig) + "' '" + host(u"\\www") + "'");
        unsetenv("WINCE_LIBRARY_BASE");
        port = freePort();
        cetest::Fixture::SetUp();
    }
    void TearDown() override
    {
        unsetenv("WINCE_LIBRARY_BASE");
        EXPECT_EQ(CeSimWinsockStarts(), 0);
        cetest::Fixture::TearDown();
    }
    void configure()
    {
        cetest::shell("mkdir -p '" + host(u"\\www") + "'");
        cetest::writeFile(host(u"\\www") + "/index.html", "<p>boot</p>\n");
        cetest::writeFile(host(kConfig), "# the boot pages\nport=" + std::to_string(port) + "\nfolder=\\www\n");
    }
    int port = 0;
};

TEST(ConfigPath, BackslashBetween)
{
    EXPECT_EQ(ShellExecutive::ConfigPath(u"\\Windows"), kConfig);
    EXPECT_EQ(ShellExecutive::ConfigPath(u"\\Windows\\"), kConfig);
    std::u16string longBase(300, u'a');
    EXPECT_EQ(ShellExecutive::ConfigPath(longBase.c_str()).size(), 259u);
}

TEST_F(Services, CurlGetsThePageUntilStop)
{
    // At the platform's own rate, so that "within the 10 s wait" means the start came, and not
    // that a loaded machine took more than 10 ms.
    ClockRate real(1);
    configure();
    rig::Mark mark;
    {
        ShellExecutive ex;
        DWORD t0 = GetTickCount();
        ex.StartServices();
        EXPECT_LT(GetTickCount() - t0, 10000u);
        ASSERT_NE(ex.WebServer(), nullptr);
        // The start event comes before the listener is up: wait for it.
        ASSERT_TRUE(cetest::eventually([&] { return ex.WebServer()->port() == port; }));
        std::string base = "http://127.0.0.1:" + std::to_string(port);
        EXPECT_EQ(curl(base + "/"), "<p>boot</p>\n");
        EXPECT_EQ(curl(base + "/index.html"), "<p>boot</p>\n");
        EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' " + base + "/missing.html"), "404");
        EXPECT_EQ(
            curl("--path-as-is -o /dev/null -w '%{http_code}' " + base + "/../Windows/QV.Platform.WebServer.config"),
            "400");
        EXPECT_EQ(curl("-X DELETE -o /dev/null -w '%{http_code}' " + base + "/"), "405");
        // A bad request leaves it serving.
        EXPECT_EQ(curl(base + "/"), "<p>boot</p>\n");
        EXPECT_EQ(CeSimWinsockStarts(), 1);
        ex.StopServices();
        EXPECT_EQ(ex.WebServer(), nullptr);
        EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' " + base + "/"), "000");
        ex.StopServices(); // nothing left: no second cleanup
    }
    EXPECT_EQ(mark.debug().find("failed to start platform web server"), std::string::npos);
}

TEST_F(Services, MissingOrFolderConfigFailsAtOnce)
{
    ClockRate real(1);
    for (bool folder : {false, true}) {
        cetest::shell("rm -rf '" + host(kConfig) + "'");
        if (folder)
            cetest::shell("mkdir -p '" + host(kConfig) + "'");
        rig::Mark mark;
        ShellExecutive ex;
        DWORD t0 = GetTickCount();
        ex.StartServices();
        EXPECT_LT(GetTickCount() - t0, 10000u) << folder;
        EXPECT_TRUE(cetest::eventually([&] {
            return mark.debug().find("QvShell: failed to start platform web server\r\n") != std::string::npos;
        })) << folder;
        EXPECT_EQ(mark.debug().find("WARNING"), std::string::npos) << folder;
        ex.StopServices();
        EXPECT_EQ(ex.WebServer(), nullptr);
    }
}

TEST_F(Services, BadConfigKeysFailWithNoObjects)
{
    cetest::writeFile(host(kConfig), "port=70000\nfolder=\\www\n");
    rig::Mark mark;
    ShellExecutive ex;
    ex.StartServices();
    EXPECT_TRUE(cetest::eventually(
        [&] { return mark.debug().find("failed to start platform web server") != std::string::npos; }));
    ex.StopServices();
    EXPECT_EQ(ex.WebServer(), nullptr);
}

TEST_F(Services, NoBasePathWaitsTenSeconds)
{
    configure();
    setenv("WINCE_LIBRARY_BASE", "", 1);
    rig::Mark mark;
    ShellExecutive ex;
    DWORD t0 = GetTickCount();
    ex.StartServices();
    EXPECT_GE(GetTickCount() - t0, 10000u);
    EXPECT_NE(mark.debug().find("WARNING: Shell failed to wait for the boot web startup thread to signal startup!\n"),
              std::string::npos);
    EXPECT_EQ(ex.WebServer(), nullptr);
    ex.StopServices();
}

TEST_F(Services, StopWithoutStart)
{
    ShellExecutive ex;
    ex.StopServices();
    EXPECT_EQ(CeSimWinsockStarts(), 0);
}

TEST_F(Services, TheWindowStartsThemUnlessNoServices)
{
    configure();
    {
        ShellApp app;
        ASSERT_TRUE(app.InitInstance(u"-noexe -noservices"));
        ASSERT_NE(app.Window()->Executive(), nullptr);
        EXPECT_EQ(app.Window()->Executive()->WebServer(), nullptr);
        EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' http://127.0.0.1:" + std::to_string(port) + "/"), "000");
    }
    ShellApp app;
    ASSERT_TRUE(app.InitInstance(u"-noexe"));
    ASSERT_NE(app.Window()->Executive()->WebServer(), nullptr);
    ASSERT_TRUE(cetest::eventually([&] { return app.Window()->Executive()->WebServer()->port() == port; }));
    EXPECT_EQ(curl("http://127.0.0.1:" + std::to_string(port) + "/"), "<p>boot</p>\n");
}

} // namespace
