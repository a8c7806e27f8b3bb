// MIB-II's interfaces group over the namespace's interfaces: a request reads the kernel's link
// table once however many cells and bulk rounds it answers, and the next request reads afresh.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agentTestSupport.h"
#include "m2Lib.h"
#include "snmpMib2.h"

namespace {

const std::string T = "1.3.6.1.2.1.2.2.1"; // ifEntry

class InterfacesGroup : public ::testing::Test {
protected:
    void SetUp() override
    {
        testMibUp();
        static bool up;
        if (!up) {
            ASSERT_EQ(snmpMib2InterfacesGroupInit(), 0);
            up = true;
        }
        agentReset();
        ASSERT_EQ(m2IfTblEach(
                      [](const M2_INTERFACETBL *row, void *a) { ((std::vector<int32_t> *)a)->push_back(row->ifIndex); },
                      &indexes),
                  0);
        ASSERT_FALSE(indexes.empty()); // the loopback at least
    }
    std::vector<int32_t> indexes; // the kernel's, in order
};

// Link dumps a request made.
template <typename F> uint32_t dumpsOf(F request)
{
    uint32_t before = m2IfLinkDumps();
    request();
    return m2IfLinkDumps() - before;
}

TEST_F(InterfacesGroup, ARequestReadsTheLinksOnce)
{
    const int rows = (int)indexes.size();
    // ifNumber as the non-repeater, then ifMtu, ifInOctets and ifOutOctets over every row and,
    // for twice the rows, on through the next columns
    for (int repetitions : {1, rows, 2 * rows}) {
        Reply r;
        uint32_t dumps = dumpsOf([&] {
            r = bulk(1, repetitions, {nul("1.3.6.1.2.1.2.1"), nul(T + ".4"), nul(T + ".10"), nul(T + ".16")});
        });
        EXPECT_EQ(dumps, 1u) << repetitions << " repetitions";
        ASSERT_EQ(r.status, 0);
        ASSERT_EQ(r.vbs.size(), 1u + 3u * (unsigned)repetitions);
        EXPECT_EQ(r.vbs[0].name, "1.3.6.1.2.1.2.1.0");
        EXPECT_EQ(r.vbs[0].number, rows);
        for (int i = 0; i < repetitions; i++) {
            // the columns' rows in the kernel's order, then the next column's first rows
            int column = i < rows ? 0 : 1;
            std::string index = std::to_string(indexes[(size_t)(i < rows ? i : i - rows)]);
            EXPECT_EQ(r.vbs[1 + 3 * (size_t)i].name, T + "." + std::to_string(4 + column) + "." + index);
            EXPECT_EQ(r.vbs[2 + 3 * (size_t)i].name, T + "." + std::to_string(10 + column) + "." + index);
            EXPECT_EQ(r.vbs[3 + 3 * (size_t)i].name, T + "." + std::to_string(16 + column) + "." + index);
        }
    }
    // a Get of several cells and a GetNext of several columns: one read each
    std::string first = std::to_string(indexes[0]);
    struct Case {
        int pdu;
        std::vector<Vb> vbs;
    } const cases[] = {
        {SNMP_PDU_GET,
         {nul(T + ".1." + first), nul(T + ".3." + first), nul(T + ".10." + first), nul("1.3.6.1.2.1.2.1.0")}},
        {SNMP_PDU_GETNEXT, {nul(T + ".1"), nul(T + ".4"), nul(T + ".10")}},
    };
    for (const Case &c : cases) {
        Reply r;
        EXPECT_EQ(dumpsOf([&] { r = ask(SNMP_VERSION_2C, c.pdu, "public", c.vbs); }), 1u) << "PDU " << c.pdu;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.vbs.size(), c.vbs.size());
    }
}

TEST_F(InterfacesGroup, CountersMoveBetweenRequests)
{
    // the loopback's received octets, before and after datagrams over it
    Reply before = get(SNMP_VERSION_2C, "public", {nul(T + ".1.1"), nul(T + ".10.1")});
    ASSERT_EQ(before.status, 0);
    ASSERT_EQ(before.vbs.size(), 2u);
    ASSERT_EQ(before.vbs[0].number, 1) << "ifIndex 1 is the loopback";
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof to;
    ASSERT_EQ(bind(s, (struct sockaddr *)&to, sizeof to), 0);
    ASSERT_EQ(getsockname(s, (struct sockaddr *)&to, &length), 0);
    const char payload[1000] = {};
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(sendto(s, payload, sizeof payload, 0, (struct sockaddr *)&to, sizeof to), (ssize_t)sizeof payload);
    syscall(SYS_close, s);
    Reply after = get(SNMP_VERSION_2C, "public", {nul(T + ".10.1")});
    ASSERT_EQ(after.status, 0);
    ASSERT_EQ(after.vbs.size(), 1u);
    EXPECT_GE((uint32_t)after.vbs[0].number - (uint32_t)before.vbs[1].number, 4000u);
}

} // namespace
