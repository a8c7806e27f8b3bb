// The web server's proxy exception list on a real HTTP transfer: python3's http.server on the
// namespace's loopback, a proxy on a closed port. The GET reaches the server only when its host
// is on the exception list.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "cardUp.h"
#include "dmLib.h"
#include "ippUtil.h"
#include "runFolder.h"

// Drives repeated GETs of the same file while a data manager string changes between them. Set-up
// clears the proxy variables, brings the card up, writes the file, spawns the server and waits for
// its port; `server` and `folder` carry that state to tear-down. The test fetches once before the
// string exists, then creates it, and each table row sets it, fetches and compares both the
// transfer result and the body.
extern char **environ;

namespace {

const uint32_t kExceptionListKey = 0x98300015u;
const int kServerPort = 8631;
const char *const kClosedProxy = "http://127.0.0.1:9";
const std::string kBody = "served by http.server\n";

pid_t server = -1;
std::string folder;
char exceptionList[257];

bool serverAnswers()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(kServerPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, (sockaddr *)&a, sizeof a) == 0;
    close(s);
    return ok;
}

size_t collect(char *data, size_t size, size_t count, void *out)
{
    ((std::string *)out)->append(data, size * count);
    // libcurl takes any other count as a write error and ends the transfer, so the full size has
    // to be reported.
    return size * count;
}

// One GET through the closed proxy, with the exception list applied: the transfer's result and
// what came back.
CURLcode get(std::string *body)
{
    CURL *handle = curl_easy_init();
    std::string url = "http://127.0.0.1:" + std::to_string(kServerPort) + "/hello.txt";
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROXY, kClosedProxy);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, body);
    // Runs on the configured handle just before the transfer, so each GET takes up the list as it
    // stands at that moment.
    setProxyExceptionList(handle);
    CURLcode result = curl_easy_perform(handle);
    curl_easy_cleanup(handle);
    return result;
}

class ProxyExceptions : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // libcurl honours no_proxy even when CURLOPT_PROXY is set, so an inherited value could
        // bypass the proxy without any help from the list.
        for (const char *name :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(name);
        ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
        ASSERT_TRUE(cardUpTo(CardLevel::DataManager));
        static RunFolder run("ippProxy");
        ASSERT_TRUE(run.ready());
        folder = run.path();
        FILE *f = fopen((folder + "/hello.txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(kBody.c_str(), f);
        // Closing flushes the buffered text, so the file is complete before the server can be
        // asked for it.
        fclose(f);
        std::string port = std::to_string(kServerPort);
        const char *argv[] = {ZVK_PYTHON3, "-m",          "http.server",  port.c_str(), "--bind",
                              "127.0.0.1", "--directory", folder.c_str(), nullptr};
        ASSERT_EQ(posix_spawn(&server, ZVK_PYTHON3, nullptr, nullptr, (char *const *)argv, environ), 0);
        // Up to 200 pauses of 50 ms, about 10 s, because the spawn returns before python3 listens.
        for (int k = 0; k < 200 && !serverAnswers(); k++)
            usleep(50000);
        ASSERT_TRUE(serverAnswers()) << "http.server on port " << kServerPort;
    }
    static void TearDownTestSuite()
    {
        // The pid is still -1 when set-up stopped before the spawn, and kill(-1) would signal
        // every process this one may signal.
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
        curl_global_cleanup();
    }
};

TEST_F(ProxyExceptions, OnlyListedHostsBypassTheProxy)
{
    std::string body;
    EXPECT_EQ(get(&body), CURLE_COULDNT_CONNECT) << "the list cannot be read: the proxy is used";
    ASSERT_EQ(dmCreateString(kExceptionListKey, dmGetDefault, dmSetDefault, dmValDefault, "", 256, exceptionList, 1),
              0);
    // 245 + 1 + 9 characters, with the matching host last: a list cut short would lose it and the
    // GET would fail.
    std::string longList = std::string(245, 'h') + ";127.0.0.1"; // 255 characters
    struct Case {
        std::string list;
        CURLcode result;
    } cases[] = {
        {"", CURLE_COULDNT_CONNECT},
        {"example.invalid;127.0.0.1", CURLE_OK},
        {"127.0.0.1", CURLE_OK},
        {"127.0.0.2;example.invalid", CURLE_COULDNT_CONNECT},
        {"example.invalid;localhost", CURLE_COULDNT_CONNECT},
        {longList, CURLE_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        ASSERT_NE(dmSetString(kExceptionListKey, c.list.c_str(), 0), -1);
        body.clear();
        EXPECT_EQ(get(&body), c.result);
        EXPECT_EQ(body, c.result == CURLE_OK ? kBody : "");
    }
    // A null handle must simply be survived; no result is checked.
    setProxyExceptionList(nullptr);
}

} // namespace
