// Operation 5: the memory controller set up, the memory zeroed on request.
#include "korvidOps.h"

int korvid_op_mem_setup(KorvidMenu &m)
{
    prompt_dec("zero memory after init (1-yes,0-no)) -> ", &m.zeroAfter);
    int32_t mb = m.asic().memMb;
    KorvidMemSetup r = {m.s.index, mb, 0, 1};
    if (dev_ioctl(m.s.fd, KORVID_MEM_SETUP, &r, sizeof r) != 0) {
        out_printf("memory controller set-up failed\n");
        return MENU_NEXT;
    }
    out_printf("%d MB of memory initialized, no contig set-aside, dithering enabled\n", mb);
    if ((m.zeroAfter & 0xFF) != 0 && mb > 0 && mb < 4096) { // the length fits 32 bits
        KorvidMemZero z = {m.s.index, 0, uint32_t(mb) * 1048576u};
        dev_ioctl(m.s.fd, KORVID_MEM_ZERO, &z, sizeof z);
    }
    return MENU_NEXT;
}
