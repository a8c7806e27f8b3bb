// RARP frames and IPv4 headers of the address clients' devices (bpfDevLib.h): bounded reads of
// what the network sent, nothing else.
#include <string.h>

#include "bpfDevLib.h"

namespace {

uint16_t be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
void put16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

uint16_t checksum(const uint8_t *p, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += be16(p + i);
    if (length & 1)
        sum += (uint32_t)p[length - 1] << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint16_t)~sum;
}

constexpr size_t kFixed = 8; // hardware type, protocol type, the two lengths, operation

} // namespace

extern "C" {

void rarpRequestBuild(uint8_t packet[RARP_PACKET_SIZE], const uint8_t mac[6], int ifType)
{
    memset(packet, 0, RARP_PACKET_SIZE);
    put16(packet, ifType == 6 ? 1 : 0);
    put16(packet + 2, 0x0800);
    packet[4] = 6;
    packet[5] = 4;
    put16(packet + 6, 3);
    memcpy(packet + 8, mac, 6);
    memcpy(packet + 18, mac, 6);
}

int rarpReplyAccepted(const uint8_t *frame, size_t length, const uint8_t mac[6])
{
    if (frame == nullptr || length < kFixed || be16(frame) != 1)
        return 0;
    size_t hardware = frame[4], protocol = frame[5];
    if (length < kFixed + 2 * (hardware + protocol))
        return 0;
    uint16_t type = be16(frame + 2);
    if (type != 0x0800 && type != 0x1000)
        return 0;
    // The target hardware address follows the sender's addresses.
    if (hardware != 6)
        return 0;
    return memcmp(frame + kFixed + hardware + protocol, mac, 6) == 0 ? 1 : 0;
}

int rarpReplyAddresses(const uint8_t *frame, size_t length, uint8_t address[4], uint8_t server[4])
{
    if (frame == nullptr || length < kFixed + 2 * (6 + 4) || frame[4] != 6 || frame[5] != 4 || be16(frame + 6) != 4)
        return -1;
    memcpy(server, frame + 14, 4);
    memcpy(address, frame + 24, 4);
    static const uint8_t none[4] = {};
    return memcmp(address, none, 4) != 0 ? 0 : -1;
}

int ipHeaderCheck(const uint8_t *header, size_t length, uint32_t protocol)
{
    if (header == nullptr || length < 20 || header[0] >> 4 != 4)
        return -1;
    size_t headerLength = (size_t)(header[0] & 0xF) * 4;
    if (headerLength < 20 || headerLength > length)
        return -1;
    size_t total = be16(header + 2);
    if (total < headerLength || total > length)
        return -1;
    if (protocol != 0 && header[9] != protocol)
        return -1;
    return checksum(header, headerLength) == 0 ? 0 : -1;
}

int ipHeaderBuild(uint8_t header[20], uint32_t protocol, uint32_t source, uint32_t destination, uint32_t payload)
{
    if (payload > 0xFFFF - 20)
        return -1;
    memset(header, 0, 20);
    header[0] = 0x45;
    put16(header + 2, payload + 20);
    header[8] = 64;
    header[9] = (uint8_t)protocol;
    memcpy(header + 12, &source, 4);
    memcpy(header + 16, &destination, 4);
    put16(header + 10, checksum(header, 20));
    return 0;
}

} // extern "C"
