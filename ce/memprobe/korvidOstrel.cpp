// Operation 15: the memory images of the ASIC's embedded processor saved to files: the whole
// memory and the ".tcm" image of a CASKEL, one of the ST images of a PLOMA or UMBREL.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include "korvidOps.h"

namespace {

constexpr uint32_t kChunk = 1048576;
constexpr uint32_t kTcmBytes = 65536;

xfertime now()
{
    timeval t;
    gettimeofday(&t, nullptr);
    return xfertime{int32_t(t.tv_sec), int32_t(t.tv_usec)};
}

// Streams length bytes of domain 2 from address into the open file, with ten progress dots.
void stream(KorvidMenu &m, int fd, uint8_t *buf, uint32_t address, uint32_t total, uint32_t flag)
{
    uint32_t tenth = total / 10;
    uint32_t threshold = int32_t(total - tenth) < 0 ? 0 : total - tenth;
    out_printf("retrieving ");
    for (uint32_t left = total; left > 0 && !dialogue_stopped();) {
        uint32_t n = left < kChunk ? left : kChunk;
        KorvidAccess r = korvid_access(m.s.index, KDOM_MEMORY, KOP_BLOCK_READ, address);
        r.buffer = uint32_t(reinterpret_cast<uintptr_t>(buf));
        r.count = n;
        r.blockFlag = flag;
        dev_ioctl(m.s.fd, KORVID_ACCESS, &r, sizeof r);
        dev_write(fd, buf, n);
        left -= n;
        address += n;
        if (left <= threshold) {
            out_printf(".");
            threshold -= tenth;
        }
    }
    out_printf("done\n");
    dev_close(fd);
}

void caskel(KorvidMenu &m, uint8_t *buf)
{
    int32_t mb = m.asic().memMb;
    uint32_t total = mb > 0 && mb < 4096 ? uint32_t(mb) * 1048576u : 0; // the byte count fits 32 bits
    prompt_text("Enter file name to save to ->", m.name, sizeof m.name);
    int fd = dev_open(m.name, DEV_WRONLY | DEV_CREAT | DEV_TRUNC);
    if (fd < 0) {
        out_printf("Error: could not open file %s\n", m.name);
        return;
    }
    xfertime start = now();
    stream(m, fd, buf, 0, total, 0);
    korvid_print_rate(total, start, now());
    char tcm[sizeof m.name + 4];
    snprintf(tcm, sizeof tcm, "%s.tcm", m.name);
    auto *image = static_cast<uint8_t *>(calloc(kTcmBytes, 1));
    if (!image) {
        out_printf("Error: unable to allocate %d bytes\n", int(kTcmBytes));
        return;
    }
    int out = dev_open(tcm, DEV_WRONLY | DEV_CREAT | DEV_TRUNC);
    if (out < 0) {
        out_printf("Error: could not open %s for writing!\n", tcm);
        free(image);
        return;
    }
    KorvidAccess r = korvid_access(m.s.index, KDOM_PROCESSOR, KOP_BLOCK_READ, 0);
    r.buffer = uint32_t(reinterpret_cast<uintptr_t>(image));
    r.count = kTcmBytes;
    dev_ioctl(m.s.fd, KORVID_ACCESS, &r, sizeof r);
    dev_write(out, image, kTcmBytes);
    dev_close(out);
    free(image);
}

void stImage(KorvidMenu &m, uint8_t *buf)
{
    out_printf("Select ostrel image to dump\n0 - ST0\n1 - ST1\n2 - ST2\n");
    prompt_dec("\nEnter choice -> ", &m.imageChoice);
    if (m.imageChoice < 0 || m.imageChoice > 2) {
        out_printf("Invalid choice\n");
        return;
    }
    prompt_text("Enter file name to save to ->", m.name, sizeof m.name);
    uint32_t reg = 0x2460 + 0x10 * uint32_t(m.imageChoice);
    uint32_t start = m.access(KDOM_REGISTERS, KOP_READ_WORD, reg).word;
    uint32_t end = m.access(KDOM_REGISTERS, KOP_READ_WORD, reg + 4).word;
    if (end < start) {
        out_printf("Error: image ends at 0x%X before its start 0x%X\n", end, start);
        return;
    }
    int fd = dev_open(m.name, DEV_WRONLY | DEV_CREAT | DEV_TRUNC);
    if (fd < 0) {
        out_printf("Error: could not open file %s\n", m.name);
        return;
    }
    stream(m, fd, buf, start & 0x3FFFFFFu, end - start + 1, 1);
}

} // namespace

void korvid_print_rate(uint32_t total, xfertime start, xfertime end)
{
    int32_t sec = end.sec - start.sec;
    int32_t usec = end.usec - start.usec;
    if (usec < 0) {
        sec -= 1;
        usec += 1000000;
    }
    float elapsed = float(sec) + float(usec) / 1000000.0f;
    float rate = elapsed > 0 ? float(total) / elapsed : 0.0f;
    float scaled = rate;
    char unit = ' ';
    if (rate > 1073741824.0f) {
        scaled = rate / 1073741824.0f;
        unit = 'G';
    } else if (rate > 1048576.0f) {
        scaled = rate / 1048576.0f;
        unit = 'M';
    } else if (rate > 1024.0f) {
        scaled = rate / 1024.0f;
        unit = 'K';
    }
    out_printf(" Transferred %lu bytes in %.3f seconds\n", static_cast<unsigned long>(total), double(elapsed));
    out_printf(" Rate: %10.2f (%4.2f %cB/sec)\n", double(rate), double(scaled), unit);
}

int korvid_op_ostrel(KorvidMenu &m)
{
    auto *buf = static_cast<uint8_t *>(calloc(kChunk, 1)); // a failed read writes zeros, never stale heap
    if (!buf) {
        out_printf("Error; could not allocate %d byte buffer\n", int(kChunk));
        return MENU_NEXT;
    }
    uint32_t kind = m.asic().kind;
    if (kind == ASIC_CASKEL)
        caskel(m, buf);
    else if (kind == ASIC_PLOMA || kind == ASIC_UMBREL)
        stImage(m, buf);
    free(buf);
    return MENU_NEXT;
}
