// Fuzz target: bytes from a telnet visitor through the wire handling, checking what a line
// and a reply may be.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "tcpTelnet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TelnetLineReader r;
    telnetLineReaderInit(&r);
    for (size_t i = 0; i < size; i++) {
        unsigned char reply[3];
        int n = 0;
        int line = telnetLineReaderFeed(&r, data[i], reply, &n);
        if (n != 0 && (n != 3 || reply[0] != 255 || (reply[1] != 252 && reply[1] != 254)))
            abort();  // only a refusal of one option goes back
        if (r.length < 0 || r.length > QVL_LINE_MAX)
            abort();
        if (line) {
            if (strlen(r.line) != (size_t)r.length)
                abort();  // a line holds no NUL and is terminated
            r.length = 0;
        }
    }
    return 0;
}
