// The direct memory menu: loads and stores at typed addresses of the probe's own space, the
// block dump of memory, the heap loop.
#include <stdlib.h>

#include "ceMemprobe.h"
#include "windows.h"

namespace {

constexpr const char *kMenu =
    "\nMemory Operations Menu:\n 1 - Write word\n 2 - Write half-word\n 3 - Write byte\n 4 - Write multiple words\n"
    " 5 - Read word\n 6 - Read half-word\n 7 - Read byte\n 8 - Block read\n 9 - Alloc/Free loop\n99 - return\n";

template <class T> volatile T *at(uint32_t address)
{
    return reinterpret_cast<volatile T *>(static_cast<uintptr_t>(address));
}

// Raw accesses at typed addresses are the job here: no sanitizer checks around them.
__attribute__((no_sanitize("address", "undefined"))) uint32_t load(uint32_t a, int w)
{
    if (w == 1)
        return *at<uint8_t>(a);
    if (w == 2)
        return *at<uint16_t>(a);
    return *at<uint32_t>(a);
}

__attribute__((no_sanitize("address", "undefined"))) void store(uint32_t a, uint32_t value, int width)
{
    if (width == 1) {
        *at<uint8_t>(a) = static_cast<uint8_t>(value);
    } else if (width == 2) {
        *at<uint16_t>(a) = static_cast<uint16_t>(value);
    } else {
        *at<uint32_t>(a) = value;
    }
}

void write(int width)
{
    uint32_t address = 0;
    uint32_t value = 0;
    prompt_hex("Enter address to write to (in hex) -> ", &address);
    prompt_hex("Enter value to write (in hex) -> ", &value);
    out_printf("Writing address 0x%X to 0x%X\n", address, value);
    guarded_access([&] { store(address, value, width); });
}

void read(int width, const char *what)
{
    uint32_t address = 0;
    prompt_hex("Enter address to read from (in hex) -> ", &address);
    uint32_t value = 0;
    if (guarded_access([&] { value = load(address, width); })) {
        out_printf("%s at address 0x%X is 0x%X\n", what, address, value);
    }
}

} // namespace

int memrwmenu()
{
    int choice = 0;
    int count = 0;
    int size = 0;
    uint32_t allocSize = 0;
    int allocs = 0;
    int delay = 0;
    auto show = [] { out_printf("%s", kMenu); };
    auto act = [&](int c) {
        switch (c) {
        case 1: write(4); return MENU_NEXT;
        case 2: write(2); return MENU_NEXT;
        case 3: write(1); return MENU_NEXT;
        case 4: {
            uint32_t address = 0;
            uint32_t value = 0;
            prompt_hex("Enter address to start writing to (in hex) -> ", &address);
            prompt_hex("Enter value to write (in hex) -> ", &value);
            prompt_dec("Enter number of consecutive writes -> ", &count);
            for (int i = 0; i < count; i++) {
                uint32_t a = address + 4u * static_cast<uint32_t>(i);
                out_printf("Writing address 0x%X to 0x%X\n", a, value);
                if (!guarded_access([&] { store(a, value, 4); }))
                    break;
            }
            return MENU_NEXT;
        }
        case 5: read(4, "Word"); return MENU_NEXT;
        case 6: read(2, "Half-word"); return MENU_NEXT;
        case 7: read(1, "Byte"); return MENU_NEXT;
        case 8: {
            uint32_t address = 0;
            prompt_hex("Enter address to start reading from (in hex) -> ", &address);
            prompt_dec("Enter number of consecutive bytes to read -> ", &count);
            prompt_dec("Enter display size (1-bytes, 2-halfs, 3-words) ->", &size);
            // A count below 0 reads as the unsigned number it is typed as; the guard ends a dump
            // that runs into unmapped memory.
            guarded_access([&] { dump_block(address, static_cast<uint32_t>(count), size, load); }, "\n");
            return MENU_NEXT;
        }
        case 9:
            prompt_hex("Enter size of allocations -> ", &allocSize);
            prompt_dec("Enter number of consecutive allocations/frees -> ", &allocs);
            prompt_dec("Enter delay between allocations (in mS) -> ", &delay);
            for (int i = 0; i < allocs; i++) {
                out_printf("Loop %d ", i);
                void *block = malloc(allocSize);
                if (block == nullptr) {
                    out_printf("FAILED!\n");
                    break;
                }
                con_printf("\n");
                free(block);
                if (delay > 0)
                    Sleep(static_cast<DWORD>(delay));
            }
            return MENU_NEXT;
        default: return MENU_INVALID;
        }
    };
    return menu_loop(&choice, show, act);
}
