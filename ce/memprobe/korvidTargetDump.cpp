// Operation 9: a stretch of the ASIC's memory on the console, one request per unit shown.
#include "korvidOps.h"

int korvid_op_target_dump(KorvidMenu &m)
{
    prompt_hex("Enter address to start reading from (in hex) -> ", &m.dumpAddress);
    prompt_dec("Enter number of consecutive bytes to read -> ", &m.dumpCount);
    prompt_dec("Enter display size (1-bytes, 2-halfs, 3-words) ->", &m.dumpSize);
    if (m.dumpCount < 1)
        m.dumpCount = 1;
    dump_block(m.dumpAddress, uint32_t(m.dumpCount), m.dumpSize, [&m](uint32_t a, int w) {
        KorvidAccess r = m.access(KDOM_MEMORY, w == 1 ? KOP_READ_BYTE : w == 2 ? KOP_READ_HALF : KOP_READ_WORD, a);
        return w == 1 ? uint32_t(r.byte) : w == 2 ? uint32_t(r.half) : r.word;
    });
    return MENU_NEXT;
}
