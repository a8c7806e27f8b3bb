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

namespace {

uint32_t be32At(const std::string &s, size_t at)
{
    return (uint32_t)(uint8_t)s[at] << 24 | (uint32_t)(uint8_t)s[at + 1] << 16 | (uint32_t)(uint8_t)s[at + 2] << 8 |
           (uint8_t)s[at + 3];
}

// The icons IPP hands out are PNG pictures of their size; the supply page is HTML and its answer
// carries the session line the card takes out; HEAD gets the head only.
TEST(PrinterWebServer, ServesTheIconsAndTheSupplyPage)
{
    PrinterWebServer web;
    ASSERT_TRUE(web.start());
    for (uint32_t size : {48u, 128u, 512u}) {
        SCOPED_TRACE(size);
        std::string path = "/qv/device/printer" + std::to_string(size) + ".png";
        std::string answer = ask(web.port(), "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n", 0), 0u) << answer.substr(0, 80);
        std::string png = body(answer);
        ASSERT_GT(png.size(), 33u);
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        EXPECT_EQ(be32At(png, 16), size);
        EXPECT_EQ(be32At(png, 20), size);
        EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
        std::string head = ask(web.port(), "HEAD " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(head, answer.substr(0, answer.find("\r\n\r\n") + 4));
    }
    std::string supply = ask(web.port(), "GET /qv/device/mSupplyStatus HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(supply.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nQV-Proxy-Session: ", 0), 0u);
    EXPECT_NE(body(supply).find("<h1>Supply status</h1>"), std::string::npos);
    EXPECT_EQ(ask(web.port(), "GET /qv/device/printer64.png HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 404", 0), 0u);
}

} // namespace
