// The printer's web server as the card's HTTP client meets it on its loopback port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "printerWebServer.h"

namespace {

// One request on a connection of its own; the whole answer.
std::string ask(uint16_t port, const std::string &request)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string out;
    if (fd >= 0 && connect(fd, (sockaddr *)&a, sizeof a) == 0 &&
        send(fd, request.data(), request.size(), 0) == (ssize_t)request.size()) {
        char b[4096];
        for (ssize_t n; (n = recv(fd, b, sizeof b, 0)) > 0;)
            out.append(b, (size_t)n);
    }
    if (fd >= 0)
        close(fd);
    return out;
}

std::string body(const std::string &answer)
{
    size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? "" : answer.substr(at + 4);
}

// The tree the card fetches: its declaration first, and the card's entry where the card cuts
// it (18 characters from "ZVK"), with only the closing tag behind it.
TEST(PrinterWebServer, ServesTheDiscoveryTreeWithTheCardsEntry)
{
    PrinterWebServer web;
    ASSERT_TRUE(web.start());
    std::string answer = ask(web.port(), "GET /DevMgmt/DiscoveryTree.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_EQ(answer.compare(0, 15, "HTTP/1.1 200 OK"), 0) << answer;
    EXPECT_NE(answer.find("Content-Type: text/xml"), std::string::npos) << answer;
    std::string tree = body(answer);
    EXPECT_EQ(tree.compare(0, 5, "<?xml"), 0) << tree;
    size_t zvk = tree.find("ZVK");
    ASSERT_NE(zvk, std::string::npos) << tree;
    EXPECT_EQ(tree.substr(zvk, 18), "ZVK card entry -->") << "the card cuts inside its entry";
    EXPECT_EQ(tree.substr(zvk + 18), "\n</qdm:DiscoveryTree>\n") << "the printer's text past the cut";
    EXPECT_EQ(tree.find("ZVK", zvk + 1), std::string::npos) << "the first \"ZVK\" is the card's entry";

    struct Case {
        const char *request, *status;
    } const cases[] = {
        {"POST /DevMgmt/DiscoveryTree.xml HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 404"},
        {"GET /DevMgmt/DiscoveryTree.xmlx HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
        {"HEAD /qv/device/eventlog?update=xml HTTP/1.1\r\n\r\n", "HTTP/1.1 200"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ask(web.port(), c.request).compare(0, 12, c.status), 0) << c.request;
}

} // namespace
