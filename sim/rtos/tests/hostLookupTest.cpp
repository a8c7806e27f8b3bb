// The stack's host library by address and the stack's own name look-ups once the firmware's
// resolver is installed: address texts converted without a resolver, names through the host
// table and the installed routines, the host's files and resolver never asked.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "netLib.h"
#include "sockLib.h"

namespace {

// A resolver the firmware installs: it knows one name and one address, and counts its calls.
int g_resolverCalls;
int fakeByName(const char *name)
{
    g_resolverCalls++;
    return strcmp(name, "far.lab") == 0 ? (int)0x0900A8C0 : -1;
}
int fakeByAddr(int address, char *name)
{
    g_resolverCalls++;
    if (address != (int)0x0900A8C0)
        return -1;
    strcpy(name, "far.lab");
    return 0;
}

// The first address of a look-up as text, or "error N".
std::string firstAddress(const char *node, int flags = 0, const char *service = nullptr,
                         std::string *canonical = nullptr)
{
    rtos_addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = RTOS_AF_INET;
    hints.ai_socktype = RTOS_SOCK_STREAM;
    hints.ai_flags = flags;
    rtos_addrinfo *list = nullptr;
    int rc = rtosGetaddrinfo(node, service, &hints, &list);
    if (rc != 0)
        return "error " + std::to_string(rc);
    char text[64] = {};
    const auto *b = (const uint8_t *)list->ai_addr;
    rtosInet_ntop(RTOS_AF_INET, b + 4, text, sizeof text);
    std::string out = text;
    if (service != nullptr)
        out += ":" + std::to_string((b[2] << 8) | b[3]);
    if (canonical != nullptr)
        *canonical = list->ai_canonname != nullptr ? list->ai_canonname : "";
    rtosFreeaddrinfo(list);
    return out;
}

std::string nameOf(const char *address, int flags = 0)
{
    rtos_sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_len = sizeof a;
    a.sin_family = RTOS_AF_INET;
    rtosInet_pton(RTOS_AF_INET, address, &a.sin_addr);
    char host[256] = {};
    int rc = rtosGetnameinfo((rtos_sockaddr *)&a, sizeof a, host, sizeof host, nullptr, 0, flags);
    return rc != 0 ? "error " + std::to_string(rc) : host;
}

TEST(HostTable, ByAddressAndThroughTheFirmwaresResolver)
{
    char name[] = "card-8", address[] = "10.1.2.8";
    ASSERT_EQ(hostTblInit(), 0);
    ASSERT_EQ(hostAdd(name, address), 0);
    char found[HOST_NAME_SIZE] = {};
    EXPECT_EQ(hostTblSearchByAddr((int)0x0802010A, found), 0);
    EXPECT_STREQ(found, "card-8");
    EXPECT_EQ(hostTblSearchByAddr((int)0x0902010A, found), -1);
    EXPECT_EQ(hostGetByAddr((int)0x0902010A, found), -1) << "no resolver: the table alone";
    EXPECT_EQ(nameOf("10.1.2.8", RTOS_NI_NAMEREQD), "card-8");
    EXPECT_EQ(firstAddress("card-8", RTOS_AI_CANONNAME, "631"), "10.1.2.8:631");
    // A program without the firmware's resolver still has the host's for names the table lacks.
    EXPECT_EQ(firstAddress("localhost"), "127.0.0.1");

    hostLibResolverInstall(fakeByName, fakeByAddr);
    g_resolverCalls = 0;
    EXPECT_EQ(hostGetByAddr((int)0x0802010A, found), 0);
    EXPECT_STREQ(found, "card-8");
    EXPECT_EQ(g_resolverCalls, 0) << "the table answers first";
    EXPECT_EQ(hostGetByAddr((int)0x0900A8C0, found), 0);
    EXPECT_STREQ(found, "far.lab");
    char far[] = "far.lab";
    EXPECT_EQ(hostGetByName(far), (int)0x0900A8C0);
    std::string canonical;
    EXPECT_EQ(firstAddress("far.lab", RTOS_AI_CANONNAME, "80", &canonical), "192.168.0.9:80");
    EXPECT_EQ(canonical, "far.lab") << "the name asked, not the address text";
    EXPECT_EQ(nameOf("192.168.0.9"), "far.lab");
    g_resolverCalls = 0;
    // The host's own files and resolver are never asked once the firmware's resolver runs.
    EXPECT_EQ(firstAddress("localhost"), "error " + std::to_string(RTOS_EAI_NONAME));
    EXPECT_EQ(g_resolverCalls, 1);
    EXPECT_EQ(nameOf("127.0.0.1", RTOS_NI_NAMEREQD), "error " + std::to_string(RTOS_EAI_NONAME));
    EXPECT_EQ(nameOf("127.0.0.1"), "127.0.0.1");
    // Address texts without any resolver.
    g_resolverCalls = 0;
    EXPECT_EQ(firstAddress("10.9.8.7", 0, "515"), "10.9.8.7:515");
    EXPECT_EQ(nameOf("10.9.8.7", RTOS_NI_NUMERICHOST), "10.9.8.7");
    EXPECT_EQ(firstAddress("far.lab", RTOS_AI_NUMERICHOST), "error " + std::to_string(RTOS_EAI_NONAME));
    EXPECT_EQ(g_resolverCalls, 0);

    hostLibResolverInstall(nullptr, nullptr);
    EXPECT_EQ(hostTblInit(), 0);
}

} // namespace
