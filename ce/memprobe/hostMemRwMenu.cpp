// The peer memory menu: a block of the peer processor's memory copied by the channel driver's
// copy hardware into a buffer of the probe, dumped under the peer addresses.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ceMemprobe.h"

namespace {

constexpr const char *kMenu = "\nMemory Operations Menu:\n 1 - Block read\n99 - return\n";
constexpr uint32_t SHMIOIOCTL_COPYBLOCK = 0xD8F;

struct shmio_copyblock {
    uint32_t src;
    uint32_t dst;
    uint32_t srcIsPeer;
    uint32_t dstIsPeer;
    uint32_t len;
};
static_assert(sizeof(shmio_copyblock) == 20, "five words");

} // namespace

int hostmemrwmenu(const char *basename, int channel)
{
    char path[100];
    snprintf(path, sizeof path, "%s%d", basename, channel);
    int fd = dev_open(path, DEV_RDWR);
    if (fd < 0) {
        out_printf("Couldnt open %s\n", path);
        return 0;
    }
    int choice = 0;
    int count = 0;
    int size = 0;
    auto show = [] { out_printf("%s", kMenu); };
    auto act = [&](int c) {
        if (c != 1)
            return MENU_INVALID;
        uint32_t address = 0;
        prompt_hex("Enter address to start reading from (in hex) -> ", &address);
        prompt_dec("Enter number of consecutive bytes to read -> ", &count);
        prompt_dec("Enter display size (1-bytes, 2-halfs, 3-words) ->", &size);
        if (dialogue_stopped())
            return 1;
        // The dump's frame starts at the address aligned down to the unit: the copy starts there
        // too, so every unit shown comes from the buffer and none lies before it.
        int w = size == 1 ? 1 : size == 2 ? 2 : 4;
        uint32_t base = address & ~static_cast<uint32_t>(w - 1);
        uint64_t bytes = count < 0 ? UINT64_MAX : static_cast<uint64_t>(count) + (address - base);
        uint64_t room = (bytes + 3) & ~static_cast<uint64_t>(3);
        uint8_t *buf = room <= 0x7FFFFFFFu ? static_cast<uint8_t *>(calloc(room == 0 ? 4 : room, 1)) : nullptr;
        if (buf == nullptr) {
            out_printf("ERROR: could not allocate %d bytes!\n", count);
            out_printf("       try kill'ing the cpb app first\n");
            dev_close(fd);
            dialogue_exit(1);
            return 1;
        }
        shmio_copyblock req = {base, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buf)), 1, 0,
                               static_cast<uint32_t>(bytes)};
        dev_ioctl(fd, SHMIOIOCTL_COPYBLOCK, &req, sizeof req);
        dump_block(address, static_cast<uint32_t>(count), size, [&](uint32_t a, int width) {
            uint32_t v = 0;
            memcpy(&v, buf + (a - base), static_cast<size_t>(width));
            return v;
        });
        free(buf);
        return MENU_NEXT;
    };
    int r = menu_loop(&choice, show, act);
    dev_close(fd);
    return r;
}
