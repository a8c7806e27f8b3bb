// The packets of the TLS proxy's control side (port 52577) and of the route requests (port
// 52578): one command byte, a 4-byte big-endian data length, the data. Platform-free.
#ifndef SPI_PACKET_H
#define SPI_PACKET_H

#include <stddef.h>
#include <stdint.h>

enum {
    SPI_PACKET_HEAD = 5,
    SPI_PACKET_DATA_MAX = 21251, /* the largest data of a control packet */
    SPI_PACKET_MAX = SPI_PACKET_HEAD + SPI_PACKET_DATA_MAX,
    SPI_ROUTE_REQUEST_MAX = 1500, /* a route request, head included */
};

#ifdef __cplusplus
extern "C" {
#endif
/* The big-endian value of the 4 bytes, or -1 when its top bit is set. */
int32_t getLength(const uint8_t *bytes);
#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
enum class SpiPacketStatus {
    Incomplete, // every byte given was kept; the packet goes on in the next read
    Packet, // a whole packet is ready (packet(), dataLength(), data())
    Refused, // a negative length or one above SPI_PACKET_DATA_MAX
};

// Cuts the control side's byte stream into packets. Bytes are taken as they come (a read may
// hold part of a packet, or one packet and the start of the next); at most one packet is
// held, so the memory is bounded by SPI_PACKET_MAX.
class SpiPacketReader {
public:
    // Takes bytes of data (n of them) until a packet is whole or refused; *used counts the
    // bytes taken (the rest belongs to the next call). A whole packet stays readable until
    // the next take() or reset().
    SpiPacketStatus take(const uint8_t *data, size_t n, size_t *used);
    uint8_t command() const { return held_[0]; }
    uint32_t dataLength() const { return length_; }
    const uint8_t *data() const { return held_ + SPI_PACKET_HEAD; }
    // Bytes of an unfinished packet held.
    size_t pending() const { return whole_ ? 0 : count_; }
    void reset();

private:
    uint8_t held_[SPI_PACKET_MAX];
    size_t count_ = 0;
    uint32_t length_ = 0;
    bool whole_ = false;
};

enum class RouteRequestStatus {
    Incomplete, // fewer bytes than the head announces; more may come
    Request, // a whole request: command, data, length
    Answer, // answered without a look-up (answer holds the byte)
};
struct RouteRequest {
    uint8_t command;
    const uint8_t *data;
    uint32_t length;
    uint8_t answer;
};
// Checks a route request of count bytes (at most SPI_ROUTE_REQUEST_MAX). final: no more bytes
// will come (the client ended its side, or the buffer is full). Answers: 0 for fewer than 5
// bytes at the end, 11 for a length field that does not match what followed the head.
RouteRequestStatus routeRequestCheck(const uint8_t *bytes, size_t count, bool final, RouteRequest *out);
#endif

#endif
