// Fuzz target of the telnet command parser: the first byte picks the terminal type and a data
// room, the rest is fed in chunks whose sizes come from the input; every byte is taken in the
// end, and what comes out stays bounded.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "TelnetParser.h"

namespace {
struct Out {
    size_t data = 0, replies = 0, room = 0;
};
BOOLEAN data(VOID *c, UINT8)
{
    Out *o = static_cast<Out *>(c);
    if (o->room == 0)
        return FALSE;
    --o->room;
    ++o->data;
    return TRUE;
}
VOID replyTo(VOID *c, const UINT8 *, UINTN n)
{
    if (n == 0 || n > 64)
        abort();
    static_cast<Out *>(c)->replies += n;
}
VOID event(VOID *, UINT8 cmd)
{
    if (cmd != 247 && cmd != 244 && cmd != 243 && cmd != 245)
        abort();
}
VOID terminal(VOID *, const CHAR8 *name)
{
    for (size_t i = 0; name[i]; ++i)
        if (i >= TELNET_SB_MAX)
            abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *in, size_t size)
{
    if (size < 1)
        return 0;
    TELNET_PARSER p;
    TelnetParserInit(&p);
    Out o;
    TELNET_SINK sink = {&o, data, replyTo, event, terminal};
    UINT8 type = in[0] & 3;
    size_t at = 1, rounds = 0;
    while (at < size) {
        size_t n = 1 + in[at - 1] % 17;
        if (n > size - at)
            n = size - at;
        o.room = in[at - 1] & 1 ? n : 1;
        size_t took = TelnetParse(&p, type, in + at, n, &sink);
        if (took > n || (took == 0 && o.room != 0))
            abort();
        at += took;
        if (++rounds > 4 * size + 16)
            abort(); // the parser must always make progress when given room
    }
    if (o.data > size)
        abort();
    return 0;
}
