// Register access of the scan path: the SVI and serial accessors, the FPGA port into the
// FPGA's own address space, and the LSB block transfer by DMA.
#include <errno.h>
#include <string.h>

#include "scnr.h"

// Every SVI write runs with interrupts off and is read back before they come on again.
void svi_write(scnr_t* s, uint32_t off, uint32_t v) {
  unsigned long f;
  local_irq_save(f);
  writel(v, s->svi_regs + off);
  (void)readl(s->svi_regs + off);
  local_irq_restore(f);
}

uint32_t svi_read(scnr_t* s, uint32_t off) { return readl(s->svi_regs + off); }

void svi_set(scnr_t* s, uint32_t off, uint32_t bits) {
  unsigned long f;
  local_irq_save(f);
  svi_write(s, off, svi_read(s, off) | bits);
  local_irq_restore(f);
}

void svi_clear(scnr_t* s, uint32_t off, uint32_t bits) {
  unsigned long f;
  local_irq_save(f);
  svi_write(s, off, svi_read(s, off) & ~bits);
  local_irq_restore(f);
}

void serp_write(scnr_t* s, uint32_t off, uint32_t v) {
  if (s->serp_regs == s->svi_regs) {
    svi_write(s, off, v);
    return;
  }
  writel(v, s->serp_regs + off);
}

uint32_t serp_read(scnr_t* s, uint32_t off) { return readl(s->serp_regs + off); }

void io_write(scnr_t* s, uint32_t off, uint32_t v) {
  if (s->io_regs == s->svi_regs) {
    svi_write(s, off, v);
    return;
  }
  writel(v, s->io_regs + off);
}

namespace {

void port_address(scnr_t* s, uint32_t addr) {
  for (uint32_t i = 0; i < 4; i++)
    writeb(static_cast<uint8_t>(addr >> (8 * i)), s->fpga_regs + 0x3C + i);
}

}  // namespace

void fpga_port_write(scnr_t* s, uint32_t addr, uint8_t byte) {
  down(&s->fpga_port_sem);
  writeb(static_cast<uint8_t>(readb(s->fpga_regs + 0x30) & ~0x01), s->fpga_regs + 0x30);
  port_address(s, addr);
  writeb(byte, s->fpga_regs + 0x3B);
  up(&s->fpga_port_sem);
}

void fpga_port_setbit(scnr_t* s, uint32_t addr, uint8_t mask, uint8_t value) {
  down(&s->fpga_port_sem);
  writeb(static_cast<uint8_t>(readb(s->fpga_regs + 0x30) & ~0x01), s->fpga_regs + 0x30);
  port_address(s, addr);
  uint8_t old = readb(s->fpga_regs + 0x3B);
  writeb(static_cast<uint8_t>((old & ~mask) | (value & mask)), s->fpga_regs + 0x3B);
  up(&s->fpga_port_sem);
}

namespace {

// Programs the DMA for the next part of the block (at most 65535 bytes) and starts it.
void lsb_start_chunk(scnr_t* s) {
  s->lsb_chunk = s->lsb_len > 65535 ? 65535 : static_cast<uint32_t>(s->lsb_len);
  io_write(s, 0x1C, s->lsb_addr);
  io_write(s, 0x28, (readl(s->io_regs + 0x28) & ~0x4u & ~(1u << 16) & ~(1u << 15)) | 0x3B);
  io_write(s, 0x20, (readl(s->io_regs + 0x20) & 0xFFFF0000u) | s->lsb_chunk);
  io_write(s, 0x28, readl(s->io_regs + 0x28) | (1u << 12));
  io_write(s, 0x28, readl(s->io_regs + 0x28) | (1u << 15));
}

}  // namespace

int lsbblockxfer(scnr_t* s, uint32_t fpga_addr, uint32_t bus_addr, int32_t len, int dir) {
  if (!s->if_fpga)
    return 1;
  fpga_port_setbit(s, 0x0008000C, 0x01, 0x01);
  down(&s->lsb_sem);
  sema_init(&s->lsb_done_sem, 0);
  down(&s->fpga_port_sem);
  port_address(s, fpga_addr);
  unsigned long f;
  local_irq_save(f);
  s->lsb_len = len;
  s->lsb_addr = bus_addr;
  s->lsb_fpga_addr = fpga_addr;
  if (dir == 0) {
    io_write(s, 0x28, readl(s->io_regs + 0x28) | (1u << 14));
    writeb(static_cast<uint8_t>(readb(s->fpga_regs + 0x30) | 0x01), s->fpga_regs + 0x30);
  } else {
    io_write(s, 0x28, readl(s->io_regs + 0x28) & ~(1u << 14));
    writeb(static_cast<uint8_t>(readb(s->fpga_regs + 0x30) & ~0x01), s->fpga_regs + 0x30);
  }
  lsb_start_chunk(s);
  local_irq_restore(f);
  up(&s->fpga_port_sem);
  // Bounded: the DMA-done interrupt raises it; without it the transfer fails.
  int r = down_timeout(&s->lsb_done_sem, 1000);
  up(&s->lsb_sem);
  if (r < 0) {
    printk("SCNR: LSB block transfer of %d bytes to 0x%X timed out\n", len, fpga_addr);
    return 0;
  }
  return 1;
}

// The DMA-done interrupt: the next part of a long block, or the end of the transfer.
void lsb_dma_done(scnr_t* s) {
  unsigned long f;
  local_irq_save(f);
  uint32_t ctl = readl(s->io_regs + 0x28);
  if (!(ctl & (1u << 16))) {
    local_irq_restore(f);
    return;
  }
  io_write(s, 0x28, ctl & ~(1u << 16) & ~(1u << 15));
  s->lsb_len -= static_cast<int32_t>(s->lsb_chunk);
  s->lsb_addr += s->lsb_chunk;
  if (s->lsb_len > 0) {
    s->lsb_fpga_addr += s->lsb_chunk;
    for (uint32_t i = 0; i < 4; i++)
      writeb(static_cast<uint8_t>(s->lsb_fpga_addr >> (8 * i)), s->fpga_regs + 0x3C + i);
    lsb_start_chunk(s);
  } else {
    up(&s->lsb_done_sem);
  }
  local_irq_restore(f);
}

int lsb_setup(scnr_t* s, const scnr_lsbsetup_t* req) {
  if (s->if_svi)
    return 0;
  // stat_ready follows the queue of posted records; it is not cleared here.
  void* copy = nullptr;
  if (s->if_fpga) {
    writeb(static_cast<uint8_t>(readb(s->fpga_regs + 0x30) | 0x10), s->fpga_regs + 0x30);
    fpga_port_setbit(s, 0x8000C, 0x01, 0x01);
    if (req->blk_addr) {
      copy = kmalloc(req->blk_len ? req->blk_len : 1, GFP_KERNEL);
      if (!copy) {
        printk("SCNR: No memory for the LSB block of %u bytes\n", req->blk_len);
        return 0;
      }
      if (copy_from_user(copy, reinterpret_cast<const void*>(static_cast<uintptr_t>(req->blk_addr)), req->blk_len)) {
        kfree(copy);
        return 0;
      }
      int ok = lsbblockxfer(s, 0x80010, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(copy)),
                            static_cast<int32_t>(req->blk_len), 1);
      kfree(copy);
      if (!ok)
        return 0;
    }
    struct {
      uint32_t addr, value;
      int bytes;
    } windows[] = {{0x80000, req->lsb_a - 1, 3}, {0x80004, req->lsb_b - 1, 3}, {0x80008, req->lsb_c - 1, 4}};
    for (auto& w : windows)
      for (int i = 0; i < w.bytes; i++)
        fpga_port_write(s, w.addr + static_cast<uint32_t>(i), static_cast<uint8_t>(w.value >> (8 * i)));
    fpga_port_setbit(s, 0x8000D, 0x01, req->lsb_mode == 2 ? 0x01 : 0);
    fpga_port_setbit(s, 0x8000D, 0x02, req->lsb_flag5 == 0 && req->lsb_flag7 == 1 ? 0x02 : 0);
  }
  uint32_t d = req->lsb_d == 0xFFFFFFFFu ? 10 : req->lsb_d;
  uint32_t e = req->lsb_e == 0xFFFFFFFFu ? 16 : req->lsb_e;
  if (req->lsb_flag5 == 0 && req->lsb_flag7 == 1 && d < 2)
    d = 2;
  if (s->if_fpga) {
    fpga_port_write(s, 0x8000E, static_cast<uint8_t>(d));
    fpga_port_write(s, 0x80011, static_cast<uint8_t>(e));
    writeb(static_cast<uint8_t>(readb(s->fpga_regs + 0x19) | 0x01), s->fpga_regs + 0x19);
    fpga_port_setbit(s, 0x8000C, 0x02, 0x02);
  }
  return 1;
}
