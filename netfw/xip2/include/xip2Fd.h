/*
 * What the relay descriptors share with the endpoints that are not tied to a socket: the
 * backplane channel names and the socket-option numbering between the message form and the
 * card's stack. Plain code without the platform.
 */
#ifndef XIP2_FD_H
#define XIP2_FD_H

#include <stddef.h>
#include <stdint.h>

// The channel name prefixes of an endpoint's data channels and the control channel.
#define XIP2_STREAM_CHANNEL "/dev/vude/xipst"
#define XIP2_DGRAM_CHANNEL "/dev/vude/xipdg"
#define XIP2_CONTROL_CHANNEL "/dev/vude/xipctrl.%X"

// A channel name from the channel's id bytes (big-endian) and a suffix: "%s%02X.%X" for a
// 2-byte id, "%s%04X.%X" for 4 bytes, "%s%X.%X" for one byte. Answers the id length; -1 for
// any other length or a name that does not fit (the text is left empty then, and the channel
// is not opened).
int FormatDevStr(char *out, size_t size, const char *prefix, const uint8_t *id, int idLength, unsigned suffix);

// The option record of a socket-option request: level, option, length, value, each 32 bits
// (big-endian in the message).
struct Xip2SockOptRecord {
    uint32_t level;
    uint32_t option;
    uint32_t length;
    uint32_t value;
};
static_assert(sizeof(Xip2SockOptRecord) == 16, "an option record is four words");

// The option-request codes: 27 maps the option, 28 only converts the first three words.
enum : uint32_t { kXip2MibOidCodes = 27, kXip2OptConvertOnly = 28 };

namespace Xip2SODirect {
// The message form (as received) to the host form, in place: 0, or -1 for a pair that is not
// mapped (the record is left as it was).
int MapToHost(uint32_t code, Xip2SockOptRecord *record);
// The inverse: a host-form record back to the message form, in place; 0 or -1.
int MapToNet(uint32_t code, Xip2SockOptRecord *record);
} // namespace Xip2SODirect

#endif
