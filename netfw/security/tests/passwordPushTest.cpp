// The administrator password handed to the printer's web server: the change document (values
// escaped as XML) posted to its synchronisation URL, the printer's answer read from its
// response list, the re-read request, and XML synchronisation switched off when the printer
// does not offer it, and the push during a TFTP download, which waits in a task of its own. The
// printer's web server is a small HTTP peer of the test's own on the loopback of the test's
// network namespace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cardHoldings.h"
#include "cardUp.h"
#include "dmKeys01.h"
#include "dmKeys34.h"
#include "dmLib.h"
#include "dmTestSupport.h"
#include "ewsRuntime.h"
#include "iosLib.h"
#include "secUtilsPassword.h"
#include "steppedClock.h"
#include "vslPeriph.h"
#include "vslSemLib.h"

namespace {

// One request per connection; answers every request with the status and body set.
class PrinterWeb {
public:
    PrinterWeb()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(fd_, (sockaddr *)&a, sizeof a) == 0 && listen(fd_, 4) == 0 &&
            getsockname(fd_, (sockaddr *)&a, &n) == 0)
            port = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~PrinterWeb()
    {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    void answer(int status, const std::string &body)
    {
        std::lock_guard<std::mutex> hold(m_);
        status_ = status;
        body_ = body;
    }
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> hold(m_);
        return requests_;
    }
    uint16_t port = 0;

private:
    void serve()
    {
        while (!stop_) {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            std::string in;
            char b[2048];
            for (;;) {
                size_t head = in.find("\r\n\r\n");
                if (head != std::string::npos) {
                    size_t at = in.find("CONTENT-LENGTH: ");
                    size_t want = at == std::string::npos ? 0 : (size_t)atoi(in.c_str() + at + 16);
                    if (in.size() >= head + 4 + want)
                        break;
                }
                ssize_t n = recv(c, b, sizeof b, 0);
                if (n <= 0)
                    break;
                in.append(b, (size_t)n);
            }
            std::string reply;
            {
                std::lock_guard<std::mutex> hold(m_);
                requests_.push_back(in);
                reply = "HTTP/1.1 " + std::to_string(status_) +
                        " X\r\nContent-Length: " + std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" +
                        body_;
            }
            send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            close(c);
        }
    }
    int fd_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    int status_ = 200;
    std::string body_;
    std::vector<std::string> requests_;
};

std::string response(const char *user, const char *status)
{
    return std::string("HTTP junk before<?xml version=\"1.0\"?><response><responseinfo name=\"other\" key=\"") + user +
           "\" status=\"SUCCESS\"/><responseinfo name=\"password\" key=\"" + user + "\" status=\"" + status +
           "\" description=\"\"/></response>";
}

std::string bodyOf(const std::string &request)
{
    size_t at = request.find("\r\n\r\n");
    return at == std::string::npos ? "" : request.substr(at + 4);
}

uint32_t g_port;
char g_password[17];

class PasswordPush : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        registerTaskLock();
        ASSERT_EQ(semVslLibInit(), 0);
        ASSERT_TRUE(cardUpTo(CardLevel::Sessions, {.platform = CardPlatform::Given, .store = dmTestStoreClear}));
        ASSERT_EQ(
            dmCreateString(mirlKeyTcpConfigPasswdAdmin, dmGetDefault, dmSetDefault, nullptr, "", 17, g_password, 1), 0);
    }
    void SetUp() override
    {
        ASSERT_GE(dmSetString(mirlKeyTcpConfigPasswdAdmin, "o'ld", 0), 0);
        if (dmNumObjects(cKeyXip2PrinterWebPort) < 0) {
            ASSERT_EQ(dmCreateUint32(cKeyXip2PrinterWebPort, dmGetDefault, dmSetDefault, nullptr, web.port, &g_port, 1),
                      0);
        }
        ASSERT_GE(dmSetUint32(cKeyXip2PrinterWebPort, web.port, 0), 0);
    }
    PrinterWeb web;
};

TEST_F(PasswordPush, ChangeIsPostedEscapedAndTheAnswerDecides)
{
    struct Case {
        const char *status;
        int answer, result;
    } cases[] = {{"SUCCESS", 200, 0}, {"ERROR_AUTH", 200, -1}, {"SUCCESS", 500, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        web.answer(c.answer, response("admin", c.status));
        EXPECT_EQ(secUtilSetXmlPwd("n&w\"<x>", nullptr, 0), c.result);
    }
    auto r = web.requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].rfind("POST /qv/device/synchronize?update=xml HTTP/1.1\r\n", 0), 0u) << r[0];
    EXPECT_EQ(bodyOf(r[0]),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<synchronize>\r\n<password user=\"admin\" "
              "old=\"o&apos;ld\" new=\"n&amp;w&quot;&lt;x&gt;\"/>\r\n</synchronize>\r\n");
    // An old password given is used as it is.
    web.answer(200, response("admin", "SUCCESS"));
    EXPECT_EQ(secUtilSetXmlPwd("new", "given", 0), 0);
    EXPECT_NE(bodyOf(web.requests().back()).find("old=\"given\" new=\"new\""), std::string::npos);
    // An answer without this user's entry is no success.
    web.answer(200, response("root", "SUCCESS"));
    EXPECT_EQ(postXmlPwd("admin", "a", "b"), -1);
}

TEST_F(PasswordPush, RereadRequestAndNoSynchronisation)
{
    web.answer(200, "");
    EXPECT_EQ(verifyXmlPwd(), 0);
    EXPECT_EQ(web.requests().back().rfind("GET /qv/device/synchronize?update=xml HTTP/1.0\r\n", 0), 0u);
    web.answer(500, "");
    EXPECT_EQ(verifyXmlPwd(), -1);
    // A printer that does not offer the synchronisation: XML support goes off at once.
    web.answer(404, "");
    errnoSet(0);
    EXPECT_EQ(verifyXmlPwd(), -1);
    EXPECT_EQ(errnoGet(), 0x327000b);
    bXMLPwdSupport = 1;
    size_t before = web.requests().size();
    EXPECT_EQ(secUtilWaitForXMLSync("new", "old", 0), 0);
    EXPECT_EQ(bXMLPwdSupport, 0);
    EXPECT_EQ(web.requests().size(), before + 1) << "one check, no post";
    // Without the port of the printer's web server nothing is sent.
    ASSERT_EQ(dmDestroy(cKeyXip2PrinterWebPort), 0);
    EXPECT_EQ(postXmlPwd("admin", "a", "b"), -1);
    EXPECT_EQ(verifyXmlPwd(), -1);
}

TEST_F(PasswordPush, PushWithoutDownloadPostsOnce)
{
    bPMLPwdSupport = 0;
    bXMLPwdSupport = 1;
    web.answer(200, response("admin", "SUCCESS"));
    EXPECT_EQ(secUtilZvPasswordSet("next-1", 0), 0);
    auto r = web.requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NE(bodyOf(r[0]).find("old=\"o&apos;ld\" new=\"next-1\""), std::string::npos);
    // Neither way on: nothing is sent.
    bXMLPwdSupport = 0;
    EXPECT_EQ(secUtilZvPasswordSet("next-2", 0), 0);
    EXPECT_EQ(web.requests().size(), 1u);
}

long tasksNamed(const char *name)
{
    std::vector<std::string> tasks = cardHoldings().tasks;
    return std::count(tasks.begin(), tasks.end(), name);
}

// Waits on real time (the card's clock held) for at most about 10 s.
template <class F> bool held(F cond)
{
    for (int k = 0; k < 2000 && !cond(); k++)
        realPause(5000);
    return cond();
}

size_t posts(PrinterWeb &web)
{
    size_t n = 0;
    for (const std::string &r : web.requests())
        n += r.rfind("POST ", 0) == 0;
    return n;
}

// During a TFTP download the change waits in "tWaitForXMLTask", which checks every five
// seconds of the card's clock until the printer's web server answers, then posts it; a second
// change while it waits starts no other task.
TEST_F(PasswordPush, PushDuringADownloadWaitsInOneTask)
{
    static uint32_t tftp = 0;
    if (dmNumObjects(mirlKeyTcpConfigTFTPInProgress) < 0) {
        ASSERT_EQ(dmCreateUint32(mirlKeyTcpConfigTFTPInProgress, dmGetDefault, dmSetDefault, nullptr, 0, &tftp, 1), 0);
    }
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigTFTPInProgress, 1, 0), 0);
    bPMLPwdSupport = 0;
    bXMLPwdSupport = 1;
    web.answer(500, "");
    {
        HeldClock clock;
        EXPECT_EQ(secUtilZvPasswordSet("during", 0), 0);
        ASSERT_TRUE(held([&] { return web.requests().size() == 1; })) << "the task's first check";
        EXPECT_EQ(secUtilZvPasswordSet("again", 0), 0);
        EXPECT_EQ(tasksNamed("tWaitForXMLTask"), 1);
        zvkhostClockAdvance(5, 0);
        ASSERT_TRUE(held([&] { return web.requests().size() == 2; })) << "checked again after 5 s";
        EXPECT_EQ(posts(web), 0u) << "nothing posted while the printer's web server refuses";
        web.answer(200, response("admin", "SUCCESS"));
        zvkhostClockAdvance(5, 0);
        ASSERT_TRUE(held([&] { return posts(web) == 1; }));
        ASSERT_TRUE(held([] { return tasksNamed("tWaitForXMLTask") == 0; })) << "the task ends after its post";
    }
    auto r = web.requests();
    EXPECT_NE(bodyOf(r.back()).find("old=\"o&apos;ld\" new=\"during\""), std::string::npos) << bodyOf(r.back());
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigTFTPInProgress, 0, 0), 0);
}

} // namespace
