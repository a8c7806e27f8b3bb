// Operation 10: the host shared memory window of ASIC 0 read over and over. It ends when a
// key waits or the console has ended, or gives up (leaving the menu) after eleven all-ones
// words in one pass.
#include "ceconsole.h"
#include "korvidOps.h"

namespace {
bool keyWaits() { return keyboard_pending() || CeConsoleInputReady(); }
} // namespace

int korvid_op_hsm_loop(KorvidMenu &m)
{
    auto read = [&m](uint32_t domain, uint32_t address) {
        KorvidAccess r = korvid_access(0, domain, KOP_READ_WORD, address);
        dev_ioctl(m.s.fd, KORVID_ACCESS, &r, sizeof r);
        return r.word;
    };
    uint32_t base = read(KDOM_REGISTERS, 0x2410);
    uint32_t size = read(KDOM_REGISTERS, 0x2414);
    uint32_t end = base + size;
    out_printf("running looping test from 0x%X-0x%X (size: 0x%X)\n", base, end, size);
    for (int pass = 0;; ++pass) {
        out_printf("loop %d\n", pass);
        int errors = 0;
        uint32_t n = 0;
        for (uint32_t a = base; a < end; a += 4) {
            uint32_t w = read(KDOM_MEMORY, a);
            if (w == 0xFFFFFFFFu) {
                out_printf("offset 0x%X: 0x%X\n", a, w);
                if (++errors > 10) {
                    out_printf("giving up\n");
                    return 1;
                }
            }
            if (++n % 4096 == 0 && keyWaits())
                return MENU_NEXT;
            if (a > 0xFFFFFFFBu)
                break; // the last word of the address space
        }
        if (keyWaits() || dialogue_stopped())
            return MENU_NEXT;
    }
}
