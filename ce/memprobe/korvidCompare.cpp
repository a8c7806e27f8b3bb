// Operation 16: a file compared word by word with the ASIC memory where a file-system image
// is expected. A file that cannot be opened, sized or read ends the operation with its line.
#include "korvidOps.h"

int korvid_op_compare(KorvidMenu &m)
{
    prompt_text("filename to compare against -> ", m.name, sizeof m.name);
    prompt_hex("offset to filesystem-> ", &m.compareBase);
    int fd = dev_open(m.name, DEV_RDONLY);
    if (fd < 0) {
        out_printf("could not open %s\n", m.name);
        return MENU_NEXT;
    }
    uint32_t size = 0;
    if (dev_filesize(fd, &size) != 0) {
        out_printf("Cant stat image file!");
        dev_close(fd);
        return MENU_NEXT;
    }
    int32_t words = int32_t(size) / 4;
    for (int32_t i = 0; i < words && !dialogue_stopped(); ++i) {
        uint8_t b[4];
        if (dev_read(fd, b, 4) != 4) {
            out_printf("can't read from file!\n");
            dev_close(fd);
            return MENU_NEXT;
        }
        uint32_t want = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        uint32_t address = m.compareBase + 4u * uint32_t(i);
        uint32_t got = m.access(KDOM_MEMORY, KOP_READ_WORD, address, ~want).word;
        if (got != want)
            out_printf("offset 0x%X: expected 0x%08X read 0x%08X\n", address, want, got);
    }
    dev_close(fd);
    return MENU_NEXT;
}
