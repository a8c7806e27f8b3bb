// Operation 6: the copy-block memory test that korvid runs.
#include "korvidOps.h"

int korvid_op_cb_test(KorvidMenu &m)
{
    prompt_hex("size of memory to test (in hex) -> ", &m.testSize);
    out_printf(
        " test types: \n 1 - pattern (0x55555555)\n 2 - address as data\n 3 - random data\n 4 - walking ones\n"
        " 5 - incramenting (init: 0x11111111,0x22222222)\n");
    prompt_dec("\nEnter choice -> ", &m.testType);
    KorvidCbTest r = {m.s.index, 0, m.testSize, uint32_t(m.testType), 0};
    dev_ioctl(m.s.fd, KORVID_CB_TEST, &r, sizeof r);
    out_printf("memory test result: %s\n", r.result != 0 ? "passed" : "failed");
    return MENU_NEXT;
}
