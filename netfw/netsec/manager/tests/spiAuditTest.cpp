// The audit line of an ESP or AH packet whose SPI no SA holds: which packets give one, and the
// line's text, from IPv4 and IPv6 packets (with an extension header) as the engine reports them.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pmIpsec.h"

namespace {

// Builds small IPv4 and IPv6 packets in memory and runs each through pmSpiFailureText from one
// table of cases. A case pairs the audit flags, an event and a packet with the expected line: null
// asks for the result 0, a text asks for 1 and exactly that text. The length and checksum fields
// of the headers stay zero, so the size of a packet is given by its vector alone.
std::vector<unsigned char> ip4(uint8_t protocol, size_t payload, uint8_t ihl = 5)
{
    std::vector<unsigned char> p((size_t)ihl * 4 + payload, 0);
    p[0] = (unsigned char)(0x40 | ihl);
    p[9] = protocol;
    const unsigned char src[] = {10, 77, 0, 2}, dst[] = {10, 77, 0, 1};
    memcpy(&p[12], src, 4);
    memcpy(&p[16], dst, 4);
    return p;
}

std::vector<unsigned char> ip6(uint8_t protocol, size_t payload, bool destinationOptions)
{
    // Destination options put eight more bytes between the 40-byte header and the payload. The
    // header's next-header byte then says 60, and the first byte of the options carries the
    // protocol.
    std::vector<unsigned char> p(40 + (destinationOptions ? 8 : 0) + payload, 0);
    p[0] = 0x60;
    p[6] = destinationOptions ? 60 : protocol;
    p[8] = 0xfd;
    p[23] = 2;
    p[24] = 0xfd;
    p[39] = 1;
    if (destinationOptions)
        p[40] = protocol; // its length word 0: 8 bytes
    return p;
}

std::vector<unsigned char> cut(std::vector<unsigned char> p, size_t length)
{
    p.resize(length);
    return p;
}

TEST(SpiAudit, WhichPacketsGiveALine)
{
    // noFlag and other each differ from v4 in one field, so a null line in their cases has a
    // single cause.
    const SshEngineAuditEvent v4 = {SSH_AUDIT_SPI_FAILURE, 4, SSH_AUDIT_FLAG_LOG, 0x1234};
    const SshEngineAuditEvent v6 = {SSH_AUDIT_SPI_FAILURE, 6, SSH_AUDIT_FLAG_LOG, 0x1234};
    const SshEngineAuditEvent noFlag = {SSH_AUDIT_SPI_FAILURE, 4, 0, 0x1234};
    const SshEngineAuditEvent other = {4, 4, SSH_AUDIT_FLAG_LOG, 0x1234};
    struct Case {
        const char *name;
        uint32_t auditFlags;
        const SshEngineAuditEvent *event;
        // The SPI opens an ESP header but lies 4 bytes into an AH header, so 4 and 8 payload bytes
        // are just enough; the cases with 3 and 7 stop one byte short.
        std::vector<unsigned char> packet;
        const char *line; // null: none
    } cases[] = {
        {"ESP over IPv4", 0, &v4, ip4(50, 16),
         "IPsec using ESP failed; source_IP=\"10.77.0.2\" destination_IP=\"10.77.0.1\" outcome=failure"},
        {"AH over IPv4 with options", 0, &v4, ip4(51, 8, 6),
         "IPsec using AH failed; source_IP=\"10.77.0.2\" destination_IP=\"10.77.0.1\" outcome=failure"},
        {"ESP with its SPI only", 0, &v4, ip4(50, 4),
         "IPsec using ESP failed; source_IP=\"10.77.0.2\" destination_IP=\"10.77.0.1\" outcome=failure"},
        {"ESP without its SPI", 0, &v4, ip4(50, 3), nullptr},
        {"AH short of its SPI", 0, &v4, ip4(51, 7), nullptr},
        {"options past the packet", 0, &v4, ip4(50, 0, 15), nullptr},
        {"UDP", 0, &v4, ip4(17, 16), nullptr},
        {"shorter than a header", 0, &v4, std::vector<unsigned char>(19, 0x45), nullptr},
        {"audit switched off", 2, &v4, ip4(50, 16), nullptr},
        {"no log flag", 0, &noFlag, ip4(50, 16), nullptr},
        {"another event", 0, &other, ip4(50, 16), nullptr},
        {"ESP over IPv6", 0, &v6, ip6(50, 8, false),
         "IPsec using ESP failed; source_IP=\"fd00::2\" destination_IP=\"fd00::1\" outcome=failure"},
        {"AH over IPv6 after destination options", 0, &v6, ip6(51, 8, true),
         "IPsec using AH failed; source_IP=\"fd00::2\" destination_IP=\"fd00::1\" outcome=failure"},
        {"IPv6 extension header cut", 0, &v6, cut(ip6(51, 0, true), 44), nullptr},
    };
    for (const Case &c : cases) {
        // Emptied for each case, so that no text of the case before can satisfy the comparison.
        char text[160] = "";
        int r = pmSpiFailureText(c.auditFlags, c.event, c.packet.data(), c.packet.size(), text, sizeof text);
        if (c.line == nullptr) {
            EXPECT_EQ(r, 0) << c.name << ": " << text;
        } else {
            EXPECT_EQ(r, 1) << c.name;
            EXPECT_STREQ(text, c.line) << c.name;
        }
    }
}

} // namespace
