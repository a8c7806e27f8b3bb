// The adapters of the REST client: the debug sink, the security variables, the setters of the
// application variables, and the decimal conversion.
#include <stdint.h>

#include "pellorAdapters.h"

void TelnetDebug::sprintfAndSend(const char *, ...) {}
void TelnetDebug::sendData(const char *) {}
void TelnetDebug::sendBinaryData(const unsigned char *, int) {}

int IAppVariable::set(unsigned long, uint32_t) { return 0; }
int IAppVariable::set(unsigned long, uint16_t, uint16_t, const unsigned char *) { return 0; }

int CSecVars::get(uint32_t, uint32_t, uint32_t, unsigned char *) { return -1; }
int CSecVars::set(uint32_t, uint16_t, uint16_t, const unsigned char *) { return 0; }

namespace {

// The digits of a non-negative value, most significant first; the end of the text.
char *sput_i(uint32_t value, char *out)
{
    if (value >= 10)
        out = sput_i(value / 10, out);
    *out++ = (char)('0' + value % 10);
    return out;
}

// The digits of value + 1 without computing it (value is a one's complement, so value + 1
// may not be representable as a signed number).
char *sput_ip1(uint32_t value, char *out)
{
    uint32_t last = value % 10 + 1;
    uint32_t high = value / 10;
    if (last == 10) {
        out = sput_ip1(high, out); // the carry: high + 1
        *out++ = '0';
        return out;
    }
    if (high != 0)
        out = sput_i(high, out);
    *out++ = (char)('0' + last);
    return out;
}

} // namespace

char *itoa(int32_t value, char *buffer)
{
    char *out = buffer;
    if (value < 0) {
        *out++ = '-';
        out = sput_ip1((uint32_t)~value, out);
    } else {
        out = sput_i((uint32_t)value, out);
    }
    *out = 0;
    return out;
}
