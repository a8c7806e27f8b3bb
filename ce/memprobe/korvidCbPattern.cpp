// Operation 8: a copy-block pattern run that korvid carries out.
#include "korvidOps.h"

int korvid_op_cb_pattern(KorvidMenu &m)
{
    do
        prompt_dec("Operation type (1=write, 0=read) -> ", &m.cbOperation);
    while (m.cbOperation != 0 && m.cbOperation != 1 && !dialogue_stopped());
    out_printf(
        " Copyblock pattern test types: \n 1 - pattern (0x55555555)\n 2 - address as data\n 3 - random data\n"
        " 4 - walking ones\n 5 - incramenting (init: 0x11111111,0x22222222)\n");
    prompt_dec("\nEnter choice -> ", &m.cbPattern);
    prompt_hex("starting address (in hex) -> ", &m.cbStart);
    prompt_hex("length (in hex) -> ", &m.cbLength);
    do
        prompt_dec("# of copyblocks to use (1 or 2) -> ", &m.cbBlocks);
    while (m.cbBlocks != 1 && m.cbBlocks != 2 && !dialogue_stopped());
    prompt_dec("# of loops to make (-1 for infinite) -> ", &m.cbLoops);
    if (dialogue_stopped())
        return MENU_NEXT;
    KorvidCbPattern r = {m.s.index,  uint32_t(m.cbOperation), m.cbStart,
                         m.cbLength, uint32_t(m.cbPattern),   uint32_t(m.cbBlocks - 1),
                         m.cbLoops};
    dev_ioctl(m.s.fd, KORVID_CB_PATTERN, &r, sizeof r);
    return MENU_NEXT;
}
