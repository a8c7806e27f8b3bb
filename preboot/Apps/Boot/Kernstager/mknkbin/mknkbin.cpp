// mknkbin OUT [--start ADDR] [--entry ADDR] [--ram-start ADDR] [--ram-end ADDR] [--payload BYTES]
// [--debugger]: writes a test OS image for the loader.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "NkImageBuilder.h"

static bool number(const char *text, uint32_t *out)
{
    char *end = nullptr;
    unsigned long v = strtoul(text, &end, 0);
    if (!*text || *end || v > 0xFFFFFFFFul)
        return false;
    *out = (uint32_t)v;
    return true;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr,
                "usage: mknkbin OUT [--start A] [--entry A] [--ram-start A] [--ram-end A] [--payload N] "
                "[--debugger]\n");
        return 2;
    }
    nkimage::ImageLayout s;
    for (int i = 2; i < argc; ++i) {
        struct {
            const char *name;
            uint32_t *field;
        } opts[] = {{"--start", &s.imageStart}, {"--entry", &s.entry},          {"--ram-start", &s.ramStart},
                    {"--ram-end", &s.ramEnd},   {"--payload", &s.payloadBytes}, {"--romhdr", &s.romHdrAddress}};
        bool ok = false;
        if (!strcmp(argv[i], "--debugger")) {
            s.kernelDebugger = true;
            continue;
        }
        for (auto &o : opts)
            if (!strcmp(argv[i], o.name) && i + 1 < argc && number(argv[i + 1], o.field)) {
                ok = true;
                ++i;
            }
        if (!ok) {
            fprintf(stderr, "mknkbin: bad argument %s\n", argv[i]);
            return 2;
        }
    }
    if (s.romHdrAddress < s.imageStart + 0x100) {
        fprintf(stderr, "mknkbin: the ROM header must lie after the first 256 bytes\n");
        return 2;
    }
    std::vector<uint8_t> img = nkimage::build(s);
    FILE *f = fopen(argv[1], "wb");
    if (!f || fwrite(img.data(), 1, img.size(), f) != img.size() || fclose(f) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
