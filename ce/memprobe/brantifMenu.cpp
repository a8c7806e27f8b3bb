// The indirect memory menu: words, half-words, bytes and blocks of one domain of one ASIC,
// each access a request that korvid carries out.
#include <stdlib.h>
#include <string.h>

#include "ceMemprobe.h"
#include "korvid.h"

namespace {

constexpr int kMaxBlock = 256 << 20; // a block buffer the probe asks for at most

const char *headingName(uint32_t domain) { return domain == 0 ? "Local" : domain == 1 ? "Register" : "Memory"; }
const char *messageName(uint32_t domain) { return domain == 1 ? "Register" : "Memory"; }

uint8_t *blockBuffer(int count)
{
    uint8_t *buf = count <= kMaxBlock ? static_cast<uint8_t *>(calloc(size_t(count), 1)) : nullptr;
    if (!buf)
        out_printf("Error: unable to allocate %d bytes\n", count);
    return buf;
}

} // namespace

int brantifmemrwmenu()
{
    KorvidSession s;
    if (!korvid_open(&s))
        return 0;
    korvid_select(&s);
    const char *asic = asic_kind_name(s.list.asic[s.index].kind);
    uint32_t domain = KDOM_REGISTERS;
    int choice = 0;
    int count = 0;
    int size = 0;
    char name[1024] = "";
    uint32_t address = 0, value = 0;
    auto request = [&](uint32_t op, uint32_t at) {
        KorvidAccess r = korvid_access(s.index, domain, op, at);
        r.word = value;
        r.half = uint16_t(value);
        r.byte = uint8_t(value);
        dev_ioctl(s.fd, KORVID_ACCESS, &r, sizeof r);
        return r;
    };
    auto show = [&] {
        address = 0;
        value = 0;
        out_printf(
            "\nBrantif memory operations menu:\n 0 - Change memory domain.  Current: %s\n 1 - Write word\n"
            " 2 - Write half-word\n 3 - Write byte\n 4 - Write multiple words\n 5 - Read word\n"
            " 6 - Read half-word\n 7 - Read byte\n 8 - Block read\n 9 - Block read to file\n99 - return\n",
            headingName(domain));
    };
    auto act = [&](int c) {
        switch (c) {
        case 0: {
            out_printf("Select memory domain\n0 - Local addresses\n1 - %s registers region\n2 - %s memory region\n",
                       asic, asic);
            int d = int(domain);
            prompt_dec("\nEnter choice -> ", &d);
            domain = uint32_t(d);
            return MENU_NEXT;
        }
        case 1:
        case 2:
        case 3:
            prompt_hex("Enter address to write to (in hex) -> ", &address);
            prompt_hex("Enter value to write (in hex) -> ", &value);
            out_printf("Writing %s offset 0x%X to 0x%X\n", messageName(domain), address, value);
            request(c == 1 ? KOP_WRITE_WORD : c == 2 ? KOP_WRITE_HALF : KOP_WRITE_BYTE, address);
            return MENU_NEXT;
        case 4:
            prompt_hex("Enter address to start writing to (in hex) -> ", &address);
            prompt_hex("Enter value to write (in hex) -> ", &value);
            prompt_dec("Enter number of consecutive writes -> ", &count);
            if (count < 1 || count == 0x7FFFFFFF)
                count = 1;
            for (int i = 0; i < count && !dialogue_stopped(); ++i) {
                uint32_t at = address + 4u * uint32_t(i);
                out_printf("Writing address 0x%X to 0x%X\n", at, value);
                request(KOP_WRITE_WORD, at);
            }
            return MENU_NEXT;
        case 5:
        case 6:
        case 7: {
            prompt_hex("Enter address to read from (in hex) -> ", &address);
            KorvidAccess r = request(c == 5 ? KOP_READ_WORD : c == 6 ? KOP_READ_HALF : KOP_READ_BYTE, address);
            const char *what = c == 5 ? "Word" : c == 6 ? "Half-word" : "Byte";
            out_printf("%s at %s offset  0x%X is 0x%X\n", what, messageName(domain), address, r.word);
            return MENU_NEXT;
        }
        case 8: {
            prompt_hex("Enter address to start reading from (in hex) -> ", &address);
            prompt_dec("Enter number of consecutive bytes to read -> ", &count);
            prompt_dec("Enter display size (1-bytes, 2-halfs, 3-words) ->", &size);
            if (count < 1)
                count = 1;
            if (count % 4 == 0 && address % 4 == 0) {
                uint8_t *buf = blockBuffer(count);
                if (!buf)
                    return MENU_NEXT;
                KorvidAccess r = korvid_access(s.index, domain, KOP_BLOCK_READ, address);
                r.buffer = uint32_t(reinterpret_cast<uintptr_t>(buf));
                r.count = uint32_t(count);
                dev_ioctl(s.fd, KORVID_ACCESS, &r, sizeof r);
                // Units inside the range lie within the buffer: the range is whole words.
                dump_block(address, uint32_t(count), size, [&](uint32_t a, int w) {
                    uint32_t v = 0;
                    memcpy(&v, buf + (a - address), size_t(w));
                    return v;
                });
                free(buf);
                return MENU_NEXT;
            }
            dump_block(address, uint32_t(count), size, [&](uint32_t a, int w) {
                KorvidAccess r = request(w == 1 ? KOP_READ_BYTE : w == 2 ? KOP_READ_HALF : KOP_READ_WORD, a);
                return w == 1 ? uint32_t(r.byte) : w == 2 ? uint32_t(r.half) : r.word;
            });
            return MENU_NEXT;
        }
        case 9: {
            prompt_hex("Enter address to start reading from (in hex) -> ", &address);
            prompt_dec("Enter number of consecutive bytes to read  -> ", &count);
            prompt_text("Enter file name to save to ->", name, sizeof name);
            if (count < 1)
                count = 1;
            uint8_t *buf = blockBuffer(count);
            if (!buf)
                return MENU_NEXT;
            int out = dev_open(name, DEV_WRONLY | DEV_CREAT | DEV_TRUNC);
            if (out < 0) {
                out_printf("Error: could not open %s for writing!\n", name);
                free(buf);
                return MENU_NEXT;
            }
            KorvidAccess r = korvid_access(s.index, domain, KOP_BLOCK_READ, address);
            r.buffer = uint32_t(reinterpret_cast<uintptr_t>(buf));
            r.count = uint32_t(count);
            r.blockFlag = 1;
            dev_ioctl(s.fd, KORVID_ACCESS, &r, sizeof r);
            dev_write(out, buf, uint32_t(count));
            dev_close(out);
            free(buf);
            return MENU_NEXT;
        }
        default: return MENU_INVALID;
        }
    };
    int r = menu_loop(&choice, show, act);
    dev_close(s.fd);
    return r;
}
