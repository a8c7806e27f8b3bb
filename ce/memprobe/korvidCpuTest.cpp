// Operation 7: the processor memory test, word by word through indirect accesses.
#include "korvidOps.h"

int korvid_op_cpu_test(KorvidMenu &m)
{
    uint32_t pattern = 0x55555555u;
    prompt_hex("size of memory to test (in hex) -> ", &m.testSize);
    out_printf(" test types: \n 1 - pattern\n 2 - address as data\n");
    int type = 0;
    prompt_dec("\nEnter choice -> ", &type);
    if (type != 1 && type != 2)
        type = 1;
    if (type == 1)
        prompt_hex("enter hex pattern for test -> ", &pattern);
    int32_t size = int32_t(m.testSize);
    uint32_t words = size < 4 ? 0 : uint32_t(size / 4);
    auto expected = [&](uint32_t i) { return type == 2 ? 4 * i : pattern; };
    out_printf("writing...");
    for (uint32_t i = 0; i < words && !dialogue_stopped(); ++i)
        m.access(KDOM_MEMORY, KOP_WRITE_WORD, 4 * i, expected(i));
    out_printf("reading...");
    for (uint32_t i = 0; i < words && !dialogue_stopped(); ++i) {
        KorvidAccess r = m.access(KDOM_MEMORY, KOP_READ_WORD, 4 * i, expected(i) ^ 0xFFFFFFFFu);
        if (r.word != expected(i)) {
            out_printf("Error:  compare error at offset 0x%X\n", 4 * i);
            out_printf("        expected 0x%X, got 0x%X\n", expected(i), r.word);
            return MENU_NEXT;
        }
    }
    out_printf("passed!\n");
    return MENU_NEXT;
}
