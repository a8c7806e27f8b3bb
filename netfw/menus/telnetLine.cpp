// Telnet wire bytes to console lines.
#include <string.h>

#include "tcpTelnet.h"

namespace {
constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr unsigned char OPT_ECHO = 1;
enum { kData, kIac, kOption, kSub, kSubIac };
}  // namespace

extern "C" void telnetLineReaderInit(TelnetLineReader *r)
{
    memset(r, 0, sizeof *r);
    r->state = kData;
}

extern "C" int telnetLineReaderFeed(TelnetLineReader *r, unsigned char byte, unsigned char *reply, int *replyLength)
{
    switch (r->state) {
    case kIac:
        if (byte == IAC) {
            r->state = kData;
            break;  // a data byte 255, taken below
        }
        if (byte == WILL || byte == WONT || byte == DO || byte == DONT) {
            r->option = byte;
            r->state = kOption;
        } else {
            r->state = byte == SB ? kSub : kData;
        }
        return 0;
    case kOption: {
        r->state = kData;
        // Only the echo the password prompt offered is kept; every other option is refused.
        unsigned char answer = r->option == WILL ? DONT : r->option == DO && byte != OPT_ECHO ? WONT : 0;
        if (answer != 0 && reply != nullptr && replyLength != nullptr) {
            reply[(*replyLength)++] = IAC;
            reply[(*replyLength)++] = answer;
            reply[(*replyLength)++] = byte;
        }
        return 0;
    }
    case kSub:
        if (byte == IAC)
            r->state = kSubIac;
        return 0;
    case kSubIac:
        r->state = byte == SE ? kData : kSub;
        return 0;
    default:
        if (byte == IAC) {
            r->state = kIac;
            return 0;
        }
        break;
    }
    // A data byte.
    bool afterCr = r->lastWasCr != 0;
    r->lastWasCr = 0;
    if (byte == '\r') {
        r->lastWasCr = 1;
        r->line[r->length] = '\0';
        return 1;
    }
    if (byte == '\n' || byte == 0) {
        if (afterCr)
            return 0;  // the second half of CR LF or CR NUL
        if (byte == 0)
            return 0;
        r->line[r->length] = '\0';
        return 1;
    }
    if (byte == 8 || byte == 127) {
        if (r->length > 0)
            r->line[--r->length] = '\0';
        return 0;
    }
    if (r->length < QVL_LINE_MAX)
        r->line[r->length++] = (char)byte;
    return 0;
}
