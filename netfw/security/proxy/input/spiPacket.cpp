// The control packets of the TLS proxy and the route requests, cut from the byte stream.
#include "spiPacket.h"

#include <string.h>

extern "C" int32_t getLength(const uint8_t *bytes)
{
    uint32_t v = ((uint32_t)bytes[0] << 24) | ((uint32_t)bytes[1] << 16) | ((uint32_t)bytes[2] << 8) | bytes[3];
    return (v & 0x80000000u) != 0 ? -1 : (int32_t)v;
}

void SpiPacketReader::reset()
{
    count_ = 0;
    length_ = 0;
    whole_ = false;
}

SpiPacketStatus SpiPacketReader::take(const uint8_t *data, size_t n, size_t *used)
{
    if (whole_)
        reset();
    size_t at = 0;
    if (count_ < SPI_PACKET_HEAD) {
        size_t want = SPI_PACKET_HEAD - count_;
        size_t k = n < want ? n : want;
        memcpy(held_ + count_, data, k);
        count_ += k;
        at += k;
        if (count_ < SPI_PACKET_HEAD) {
            *used = at;
            return SpiPacketStatus::Incomplete;
        }
        int32_t length = getLength(held_ + 1);
        if (length < 0 || length > SPI_PACKET_DATA_MAX) {
            *used = at;
            reset();
            return SpiPacketStatus::Refused;
        }
        length_ = (uint32_t)length;
    }
    size_t want = SPI_PACKET_HEAD + length_ - count_;
    size_t k = n - at < want ? n - at : want;
    memcpy(held_ + count_, data + at, k);
    count_ += k;
    at += k;
    *used = at;
    if (count_ < SPI_PACKET_HEAD + length_)
        return SpiPacketStatus::Incomplete;
    whole_ = true;
    return SpiPacketStatus::Packet;
}

RouteRequestStatus routeRequestCheck(const uint8_t *bytes, size_t count, bool final, RouteRequest *out)
{
    *out = RouteRequest{0, nullptr, 0, 0};
    if (count < SPI_PACKET_HEAD) {
        if (!final)
            return RouteRequestStatus::Incomplete;
        out->answer = 0;
        return RouteRequestStatus::Answer;
    }
    int32_t length = getLength(bytes + 1);
    size_t have = count - SPI_PACKET_HEAD;
    if (length >= 0 && (size_t)length > have && !final && (size_t)length <= SPI_ROUTE_REQUEST_MAX - SPI_PACKET_HEAD)
        return RouteRequestStatus::Incomplete;
    if (length < 0 || (size_t)length != have) {
        out->answer = 11;
        return RouteRequestStatus::Answer;
    }
    out->command = bytes[0];
    out->data = bytes + SPI_PACKET_HEAD;
    out->length = (uint32_t)length;
    return RouteRequestStatus::Request;
}
