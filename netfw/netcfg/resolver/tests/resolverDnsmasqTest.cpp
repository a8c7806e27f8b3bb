// The card's resolver against dnsmasq on 127.0.0.1 in a network namespace of its own: names by
// the suffixes in their order, a second look-up answered by the caches (dnsmasq logs every
// question it gets), a name that does not exist cached negatively until it exists, pointer,
// SRV and TXT answers (the second from the caches, id 0xCACE); a peer on 127.0.0.2 that
// truncates every UDP answer (the look-up goes on over TCP) and a silent one on 127.0.0.3 in
// front of dnsmasq (the look-up goes on with the second server).
#include <arpa/inet.h>
#include <net/if.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cardUp.h"
#include "commandRunner.h"
#include "dmKeys01.h"
#include "dmLib.h"
#include "eventually.h"
#include "iosLib.h"
#include "netLib.h"
#include "resolvNetdb.h"
#include "runFolder.h"
#include "sockLib.h"

namespace {

RunFolder *g_folder;

std::string run(const std::string &command) { return commandRun(command).text; }

std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

std::string dnsmasqLog() { return slurp(*g_folder / "dnsmasq.log"); }
size_t questions() { return count(dnsmasqLog(), "query["); }

void servers(std::initializer_list<const char *> list, std::initializer_list<const char *> suffixes = {})
{
    static qvRESOLV_PARAMS_S p;
    memset(&p, 0, sizeof p);
    p.queryOrder = 1;
    int i = 0;
    for (const char *s : list)
        snprintf(p.nameServers[i++], RESOLV_SERVER_LEN, "%s", s);
    i = 0;
    for (const char *s : suffixes)
        snprintf(p.searchList[i++], RESOLV_NAME_LEN, "%s", s);
    ASSERT_EQ(resolvParamsSet(&p), 0);
    dnsCacheFlush(nullptr, 0, 1);
}

// The first address of name for family as text, or the error code.
std::string lookUp(const char *name, int family)
{
    rtos_addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = family;
    hints.ai_socktype = RTOS_SOCK_STREAM;
    rtos_addrinfo *list = nullptr;
    int rc = resolv::getaddrinfo(name, nullptr, &hints, &list);
    if (rc != 0)
        return "error " + std::to_string(rc);
    char text[64] = {};
    const auto *b = (const uint8_t *)list->ai_addr;
    inet_ntop(list->ai_family == RTOS_AF_INET ? AF_INET : AF_INET6, b + (list->ai_family == RTOS_AF_INET ? 4 : 8), text,
              sizeof text);
    resolv::freeaddrinfo(list);
    return text;
}

class ResolverDnsmasq : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(commandRunnerStart());
        static RunFolder folder("resolver-dnsmasq");
        ASSERT_TRUE(folder.ready());
        g_folder = &folder;
        std::string dir = folder / "";
        std::ofstream(dir + "hosts") << "";
        run("ip addr add 127.0.0.2/8 dev lo 2>/dev/null; ip addr add 127.0.0.3/8 dev lo 2>/dev/null; true");
        // Each peer ends on its own after 10 minutes should the test not stop it.
        run("timeout 600 dnsmasq --no-daemon --port=53 --listen-address=127.0.0.1 --bind-interfaces --no-resolv "
            "--no-hosts "
            "--user=root --local=/example/ --local-ttl=300 --addn-hosts=" +
            dir +
            "hosts --host-record=printer1.lab.example,10.1.2.3,fd00::3 --host-record=v4only.lab.example,10.1.2.4 " +
            "--srv-host=_ipp._tcp.lab.example,printer1.lab.example,631,0,5 "
            "--txt-record=info.lab.example,\"hello card\" --log-queries --log-facility=" +
            dir + "dnsmasq.log --pid-file=" + dir + "own.pid >" + dir + "dnsmasq.out 2>&1 & echo $! >" + dir +
            "dnsmasq.pid");
        run("timeout 600 python3 " RESOLVER_TESTS "/dnsPeer.py tc 127.0.0.2 " + dir +
            "tc.log >/dev/null 2>&1 & echo $! >" + dir + "tc.pid");
        run("timeout 600 python3 " RESOLVER_TESTS "/dnsPeer.py silent 127.0.0.3 " + dir +
            "silent.log >/dev/null 2>&1 & echo $! >" + dir + "silent.pid");
        run("timeout 600 python3 " RESOLVER_TESTS "/dnsPeer.py forge 127.0.0.4 " + dir +
            "forge.log >/dev/null 2>&1 & echo $! >" + dir + "forge.pid");
        ASSERT_TRUE(eventually(
            [&] { return run("dig +short +time=1 +tries=1 @127.0.0.1 printer1.lab.example") == "10.1.2.3\n"; }, 10000))
            << slurp(dir + "dnsmasq.out");
        ASSERT_TRUE(eventually([&] { return count(slurp(dir + "tc.log"), "ready") == 1; }, 10000));
        ASSERT_TRUE(eventually([&] { return count(slurp(dir + "silent.log"), "ready") == 1; }, 10000));
        ASSERT_TRUE(eventually([&] { return count(slurp(dir + "forge.log"), "ready") == 1; }, 10000));
        ASSERT_TRUE(cardUpTo(CardLevel::DataManager));
        static uint32_t ttl;
        ASSERT_EQ(dmCreateUint32(mirlKeyTcpConfigDnsCacheTtl, dmGetDefault, dmSetDefault, nullptr, 2, &ttl, 1), 0);
        static RESOLV_PARAMS_INIT record;
        resolvInitRecordDefaults(&record);
        ASSERT_EQ(dnsInstInit(&record), 0);
    }
    static void TearDownTestSuite()
    {
        if (g_folder == nullptr)
            return;
        std::string dir = *g_folder / "";
        run("kill $(cat " + dir + "dnsmasq.pid) $(cat " + dir + "tc.pid) $(cat " + dir + "silent.pid) $(cat " + dir +
            "forge.pid) 2>/dev/null");
    }
};

TEST_F(ResolverDnsmasq, AShortNameTakesTheSuffixesInOrderAndIsThenCached)
{
    servers({"127.0.0.1"}, {"a.example", "lab.example"});
    EXPECT_EQ(lookUp("printer1", RTOS_AF_INET), "10.1.2.3");
    std::string log = dnsmasqLog();
    size_t first = log.find("query[A] printer1.a.example"), second = log.rfind("query[A] printer1.lab.example");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, second);
    size_t asked = questions();
    EXPECT_EQ(lookUp("printer1", RTOS_AF_INET), "10.1.2.3");
    EXPECT_EQ(lookUp("PRINTER1", RTOS_AF_INET), "10.1.2.3");
    EXPECT_EQ(questions(), asked) << "a cached answer went to the server";
    EXPECT_EQ(lookUp("printer1.lab.example", RTOS_AF_INET6), "fd00::3");
    // The stack's host look-up now goes through the card's resolver.
    char name[] = "printer1.lab.example";
    EXPECT_EQ(hostGetByName(name), (int)inet_addr("10.1.2.3"));
}

// Both families in one search: the IPv6 question first; a name with only IPv4 addresses is
// kept as not existing for IPv6, and asked again both come from the caches.
TEST_F(ResolverDnsmasq, BothFamiliesOfANameWithOnlyIpv4)
{
    servers({"127.0.0.1"});
    EXPECT_EQ(lookUp("v4only.lab.example", RTOS_AF_UNSPEC), "10.1.2.4");
    std::string log = dnsmasqLog();
    size_t six = log.find("query[AAAA] v4only.lab.example"), four = log.find("query[A] v4only.lab.example");
    ASSERT_NE(six, std::string::npos) << log;
    ASSERT_NE(four, std::string::npos) << log;
    EXPECT_LT(six, four);
    size_t asked = questions();
    EXPECT_EQ(lookUp("v4only.lab.example", RTOS_AF_UNSPEC), "10.1.2.4");
    EXPECT_EQ(lookUp("v4only.lab.example", RTOS_AF_INET6), "error 8");
    EXPECT_EQ(questions(), asked);
    // Asked for IPv6 with IPv4-mapped results allowed, the IPv4 address comes mapped.
    rtos_addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = RTOS_AF_INET6;
    hints.ai_flags = RTOS_AI_V4MAPPED;
    hints.ai_socktype = RTOS_SOCK_STREAM;
    rtos_addrinfo *list = nullptr;
    ASSERT_EQ(resolv::getaddrinfo("v4only.lab.example", nullptr, &hints, &list), 0);
    char text[64];
    inet_ntop(AF_INET6, (const uint8_t *)list->ai_addr + 8, text, sizeof text);
    EXPECT_STREQ(text, "::ffff:10.1.2.4");
    EXPECT_EQ(list->ai_addrlen, 28u);
    resolv::freeaddrinfo(list);
}

TEST_F(ResolverDnsmasq, AnAddressGivesItsNameByPointer)
{
    servers({"127.0.0.1"});
    rtos_sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_len = sizeof a;
    a.sin_family = RTOS_AF_INET;
    uint32_t address = inet_addr("10.1.2.3");
    memcpy(&a.sin_addr, &address, 4);
    char host[256] = {};
    ASSERT_EQ(resolv::getnameinfo((rtos_sockaddr *)&a, sizeof a, host, sizeof host, nullptr, 0, RTOS_NI_NAMEREQD), 0);
    EXPECT_STREQ(host, "printer1.lab.example");
    EXPECT_NE(dnsmasqLog().find("3.2.1.10.in-addr.arpa"), std::string::npos);
}

TEST_F(ResolverDnsmasq, ANameThatDoesNotExistIsNotAskedAgainUntilItsEntryRunsOut)
{
    servers({"127.0.0.1"});
    EXPECT_EQ(lookUp("late.lab.example", RTOS_AF_INET), "error 8");
    size_t asked = questions();
    EXPECT_EQ(lookUp("late.lab.example", RTOS_AF_INET), "error 8");
    EXPECT_EQ(questions(), asked) << "a name known not to exist was asked again";
    std::string dir = *g_folder / "";
    std::ofstream(dir + "hosts") << "10.1.2.9 late.lab.example\n";
    run("kill -HUP $(cat " + dir + "dnsmasq.pid)");
    // Asked again, the entry still runs out ("dns-cache-ttl" 2 s from its creation; the ageing
    // passes stepped here).
    EXPECT_EQ(lookUp("late.lab.example", RTOS_AF_INET), "error 8");
    dnsCacheTimer();
    dnsCacheTimer();
    EXPECT_TRUE(eventually([] { return lookUp("late.lab.example", RTOS_AF_INET) == "10.1.2.9"; }, 10000))
        << run("dig +short @127.0.0.1 late.lab.example");
}

TEST_F(ResolverDnsmasq, SrvAndTxtAnswersComeFromTheCachesTheSecondTime)
{
    servers({"127.0.0.1"});
    struct Case {
        const char *name;
        int type;
    } cases[] = {{"_ipp._tcp.lab.example", 33}, {"info.lab.example", 16}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t answer[1024];
        int n = resolvQuery(c.name, 1, c.type, answer, sizeof answer);
        ASSERT_GT(n, 12);
        EXPECT_NE(answer[0] << 8 | answer[1], 0xCACE);
        size_t asked = questions();
        uint8_t again[1024];
        int m = resolvQuery(c.name, 1, c.type, again, sizeof again);
        ASSERT_GT(m, 12);
        EXPECT_EQ(again[0] << 8 | again[1], 0xCACE);
        EXPECT_EQ(again[6] << 8 | again[7], 1); // one answer record
        EXPECT_EQ(again[2] & 0x80, 0x80); // the server's flags
        EXPECT_EQ(questions(), asked);
    }
    uint8_t answer[1024];
    EXPECT_EQ(resolvQuery("none.lab.example", 1, 16, answer, sizeof answer), -1);
    size_t asked = questions();
    EXPECT_EQ(resolvQuery("none.lab.example", 1, 16, answer, sizeof answer), -1);
    EXPECT_EQ(answer[0] << 8 | answer[1], 0xCACE);
    EXPECT_EQ(answer[3] & 0xF, 3); // name error
    EXPECT_EQ(questions(), asked);
}

TEST_F(ResolverDnsmasq, ATruncatedAnswerIsAskedAgainOverTcp)
{
    servers({"127.0.0.2"});
    EXPECT_EQ(lookUp("big.test", RTOS_AF_INET), "10.9.9.9");
    std::string log = slurp(*g_folder / "tc.log");
    EXPECT_EQ(count(log, "udp big.test"), 1u) << log;
    EXPECT_EQ(count(log, "tcp big.test"), 1u) << log;
}

TEST_F(ResolverDnsmasq, RepliesForAnotherIdOrQuestionAreDroppedAndTheWaitGoesOn)
{
    servers({"127.0.0.4"});
    EXPECT_EQ(lookUp("real.test", RTOS_AF_INET), "10.9.9.9");
    EXPECT_EQ(count(slurp(*g_folder / "forge.log"), "udp real.test"), 1u);
}

TEST_F(ResolverDnsmasq, ASilentFirstServerLeavesTheLookUpToTheSecond)
{
    servers({"127.0.0.3", "127.0.0.1"});
    uint32_t before = tickGet();
    uint8_t answer[1024];
    ASSERT_GT(resolvSendAndRecvQuery("printer1.lab.example", 1, 1, answer, sizeof answer), 12);
    uint32_t waited = tickGet() - before;
    EXPECT_GE(waited, (uint32_t)sysClkRateGet() * 9 / 10) << "the first server's second was not waited";
    EXPECT_EQ(count(slurp(*g_folder / "silent.log"), "udp printer1.lab.example"), 1u);
}

} // namespace

namespace {

// The look-ups that need no server: hints refused, numeric hosts and scopes, services, the
// text forms getnameinfo keeps, the host table, a buffer too small.
TEST_F(ResolverDnsmasq, LookUpsWithoutAServer)
{
    servers({"127.0.0.1"});
    size_t asked = questions();
    struct Case {
        const char *host, *service;
        int flags, family, socktype, want;
    } cases[] = {
        {nullptr, nullptr, 0, 0, 0, RTOS_EAI_NONAME},
        {"h", nullptr, RTOS_AI_ALL, RTOS_AF_INET6, 0, RTOS_EAI_BADFLAGS},
        {"h", nullptr, 0x40, 0, 0, RTOS_EAI_BADFLAGS},
        {"h", nullptr, 0, 5, 0, RTOS_EAI_FAMILY},
        {"h", nullptr, 0, 0, 4, RTOS_EAI_SOCKTYPE},
        {"10.0.0.1", "99999", 0, 0, RTOS_SOCK_STREAM, RTOS_EAI_SERVICE},
        {"10.0.0.1", "nosuch", 0, 0, RTOS_SOCK_STREAM, RTOS_EAI_SERVICE},
        {"fe80::1%nosuchif", nullptr, 0, 0, 0, RTOS_EAI_NONAME},
        {"not.numeric", nullptr, RTOS_AI_NUMERICHOST, 0, 0, RTOS_EAI_NONAME},
        {"10.0.0.1", "telnet", 0, 0, RTOS_SOCK_STREAM, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host != nullptr ? c.host : "(null)");
        rtos_addrinfo hints;
        memset(&hints, 0, sizeof hints);
        hints.ai_flags = c.flags;
        hints.ai_family = c.family;
        hints.ai_socktype = c.socktype;
        rtos_addrinfo *list = nullptr;
        EXPECT_EQ(resolv::getaddrinfo(c.host, c.service, &hints, &list), c.want);
        resolv::freeaddrinfo(list);
    }
    // No host: the unspecified addresses, IPv6 first, with the service's port.
    rtos_addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_flags = RTOS_AI_PASSIVE;
    hints.ai_socktype = RTOS_SOCK_STREAM;
    rtos_addrinfo *list = nullptr;
    ASSERT_EQ(resolv::getaddrinfo(nullptr, "domain", &hints, &list), 0);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->ai_next, nullptr);
    EXPECT_EQ(list->ai_family, RTOS_AF_INET6);
    EXPECT_EQ(list->ai_next->ai_family, RTOS_AF_INET);
    EXPECT_EQ(list->ai_next->ai_next, nullptr);
    EXPECT_EQ(((rtos_sockaddr_in *)list->ai_next->ai_addr)->sin_port, htons(53));
    resolv::freeaddrinfo(list);
    // A link-local literal with an interface's name takes its index as scope.
    list = nullptr;
    memset(&hints, 0, sizeof hints);
    ASSERT_EQ(resolv::getaddrinfo("fe80::1%lo", nullptr, &hints, &list), 0);
    EXPECT_EQ(((rtos_sockaddr_in6 *)list->ai_addr)->sin6_scope_id, if_nametoindex("lo"));
    resolv::freeaddrinfo(list);
    // A multicast address keeps its text form without a question; a name required fails.
    rtos_sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_len = sizeof a;
    a.sin_family = RTOS_AF_INET;
    a.sin_port = htons(23);
    uint32_t group = inet_addr("224.0.0.1");
    memcpy(&a.sin_addr, &group, 4);
    char host[64], service[16];
    ASSERT_EQ(resolv::getnameinfo((rtos_sockaddr *)&a, sizeof a, host, sizeof host, service, sizeof service, 0), 0);
    EXPECT_STREQ(host, "224.0.0.1");
    EXPECT_STREQ(service, "telnet");
    EXPECT_EQ(resolv::getnameinfo((rtos_sockaddr *)&a, sizeof a, host, sizeof host, nullptr, 0, RTOS_NI_NAMEREQD),
              RTOS_EAI_NONAME);
    EXPECT_EQ(questions(), asked);
    EXPECT_STREQ(resolv::gai_strerror(99), "Unknown error");
    EXPECT_STREQ(resolv::gai_strerror(8), "hostname nor servname provided, or not known");
    EXPECT_EQ(resolv::getservbyname("sink", "udp")->s_port, htons(9));
    EXPECT_EQ(resolv::getservbyname("tftp", "tcp"), nullptr);
    // The host table answers first, for 60 s; a buffer of 100 bytes is too small.
    char name[] = "tabled", address[] = "10.7.7.7";
    ASSERT_EQ(hostAdd(name, address), 0);
    char area[512];
    resolvHostent *e = resolvGetHostByName("tabled", area, sizeof area);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->h_ttl, 60u);
    EXPECT_EQ(memcmp(e->h_addr_list[0], "\x0a\x07\x07\x07", 4), 0);
    EXPECT_EQ(resolvGetHostByName("tabled", area, 100), nullptr);
    EXPECT_EQ(errnoGet(), RESOLV_BUFFER_SMALL);
    hostDelete(name, address);
}

// The stack's own look-ups once the resolver runs: by name and by address through the host
// table, then the card's resolver; address texts without a question; the host's resolver never
// (the process's own files name nothing the card's resolver does not).
TEST_F(ResolverDnsmasq, TheStacksLookUpsByNameAndAddressGoThroughTheCardsResolver)
{
    servers({"127.0.0.1"});
    char name[] = "tabled4", address[] = "10.7.7.8";
    ASSERT_EQ(hostAdd(name, address), 0);
    size_t asked = questions();
    uint32_t tabled = inet_addr("10.7.7.8");
    char found[HOST_NAME_SIZE] = {};
    EXPECT_EQ(hostGetByAddr((int)tabled, found), 0);
    EXPECT_STREQ(found, "tabled4");
    char area[512];
    resolvHostent *e = resolvGetHostByAddr(tabled, area, sizeof area);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->h_name, "tabled4");
    EXPECT_EQ(e->h_ttl, 60u);
    e = resolvGetHostByAnyAddr("10.7.7.8", area, sizeof area);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->h_name, "tabled4");
    rtos_sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_len = sizeof a;
    a.sin_family = RTOS_AF_INET;
    memcpy(&a.sin_addr, &tabled, 4);
    char host[256] = {};
    ASSERT_EQ(resolv::getnameinfo((rtos_sockaddr *)&a, sizeof a, host, sizeof host, nullptr, 0, RTOS_NI_NAMEREQD), 0);
    EXPECT_STREQ(host, "tabled4");
    ASSERT_EQ(rtosGetnameinfo((rtos_sockaddr *)&a, sizeof a, host, sizeof host, nullptr, 0, RTOS_NI_NAMEREQD), 0);
    EXPECT_STREQ(host, "tabled4");
    EXPECT_EQ(questions(), asked) << "the host table answers without a question";

    // Not in the table: the pointer question and the address question of the card's resolver.
    uint32_t printer = inet_addr("10.1.2.3");
    memcpy(&a.sin_addr, &printer, 4);
    ASSERT_EQ(rtosGetnameinfo((rtos_sockaddr *)&a, sizeof a, host, sizeof host, nullptr, 0, RTOS_NI_NAMEREQD), 0);
    EXPECT_STREQ(host, "printer1.lab.example");
    rtos_addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = RTOS_AF_INET;
    hints.ai_socktype = RTOS_SOCK_STREAM;
    rtos_addrinfo *list = nullptr;
    ASSERT_EQ(rtosGetaddrinfo("v4only.lab.example", "631", &hints, &list), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(memcmp((const uint8_t *)list->ai_addr + 2, "\x02\x77\x0a\x01\x02\x04", 6), 0);
    rtosFreeaddrinfo(list);
    EXPECT_EQ(rtosGetaddrinfo("localhost", nullptr, &hints, &list), RTOS_EAI_NONAME)
        << "the host's files are not asked";
    size_t now = questions();
    ASSERT_EQ(rtosGetaddrinfo("10.9.9.9", nullptr, &hints, &list), 0);
    rtosFreeaddrinfo(list);
    EXPECT_EQ(questions(), now) << "an address text needs no question";
    hostDelete(name, address);
}

} // namespace
