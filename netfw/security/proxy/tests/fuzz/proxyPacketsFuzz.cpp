// Fuzz target of the proxy's and the route service's packets: the input is cut into chunks
// (sizes from the first bytes) and fed to the packet reader; the route check sees the whole
// input. Checked: every byte is taken or the packet refused, a packet holds its announced
// length within the bound, the held bytes stay below a packet.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "spiPacket.h"

namespace {
SpiPacketReader g_reader;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    size_t chunk = (size_t)data[0] * 97 + 1;
    const uint8_t *p = data + 1;
    size_t n = size - 1;
    g_reader.reset();
    while (n > 0) {
        size_t k = n < chunk ? n : chunk;
        const uint8_t *q = p;
        size_t rest = k;
        while (rest > 0) {
            size_t used = 0;
            SpiPacketStatus s = g_reader.take(q, rest, &used);
            if (used > rest || (used == 0 && s == SpiPacketStatus::Incomplete))
                abort();
            if (s == SpiPacketStatus::Packet && (g_reader.dataLength() > SPI_PACKET_DATA_MAX || used == 0))
                abort();
            if (s == SpiPacketStatus::Incomplete && used != rest)
                abort();
            if (g_reader.pending() >= SPI_PACKET_MAX)
                abort();
            if (s == SpiPacketStatus::Refused) {
                n = k; // the connection ends here
                break;
            }
            q += used;
            rest -= used;
        }
        p += k;
        n -= k;
    }
    RouteRequest r;
    size_t count = size - 1 < (size_t)SPI_ROUTE_REQUEST_MAX ? size - 1 : (size_t)SPI_ROUTE_REQUEST_MAX;
    RouteRequestStatus s = routeRequestCheck(data + 1, count, true, &r);
    if (s == RouteRequestStatus::Incomplete)
        abort();
    if (s == RouteRequestStatus::Request && r.length + SPI_PACKET_HEAD != count)
        abort();
    if (s == RouteRequestStatus::Answer && r.answer != 0 && r.answer != 11)
        abort();
    return 0;
}
