// The interrupt handlers: the scan interface (responses, attention, VSYNC and page events,
// faults, wake sources, the LSB DMA) and the serial port to the control board. Both run on
// the interrupt thread holding the interrupt lock, so the flags they set change under it.
#include <string.h>

#include "scnr.h"

namespace {

bool tamber_vsync(scnr_t* s) { return s->asic_id == ASIC_TAMBER && (s->scanner_kind == 10 || s->scanner_kind == 11); }

// Status word of the scan interface: the SVI's, or the FPGA's two bytes.
uint32_t scan_status(scnr_t* s) {
  if (s->if_svi)
    return readl(s->svi_regs + 0x30);
  if (s->if_fpga)
    return readb(s->fpga_regs + 0x1E) | (static_cast<uint32_t>(readb(s->fpga_regs + 0x1F)) << 8);
  return 0;
}

void ack(scnr_t* s, uint32_t bit) {
  if (s->if_fpga) {
    if (bit & 0xFF)
      writeb(static_cast<uint8_t>(bit), s->fpga_regs + 0x1C);
    if (bit & 0xFF00)
      writeb(static_cast<uint8_t>(bit >> 8), s->fpga_regs + 0x1D);
  }
  if (s->if_svi)
    svi_write(s, 0x2C, bit);
}

void take_response(scnr_t* s) {
  scnr_cmd_t* c = s->cmd_cur;
  if (!c || c->state != ESENT)
    return;
  if (s->scnr_link == LINK_LOCAL || s->scnr_link == LINK_SERIAL) {
    if (s->if_fpga) {
      for (int i = 0; i < 12; i++)
        c->rsp[i] = readb(s->fpga_regs + 0x02 + static_cast<uint32_t>(i));
    } else if (s->if_svi) {
      uint32_t n = readl(s->svi_regs + 0x04) & 0xFF;
      memset(c->rsp, 0, sizeof c->rsp);
      for (uint32_t i = 0; i < n; i++) {
        uint8_t b = static_cast<uint8_t>(readl(s->svi_regs + 0x20));
        if (i < 12)
          c->rsp[i] = b;
      }
    }
  }
  if (c->rsp[0] == 0) {
    printk("Corrupt scnr response.  Likely ESD event -- ignoring\n");
    hist_add(s, 22, 0);
    return;
  }
  cmd_response_done(s);
}

void stamp(struct timeval* tv) { do_gettimeofday(tv); }

}  // namespace

int scnr_isr_scan(int irq, void* dev, void*) {
  scnr_t* s = static_cast<scnr_t*>(dev);
  unsigned long f;
  local_irq_save(f);
  if (irq == static_cast<int>(s->irq_lsbdma) && s->irq_lsbdma) {
    lsb_dma_done(s);
    local_irq_restore(f);
    return IRQ_HANDLED;
  }
  bool fpga = s->if_fpga && !s->if_svi;
  bool svi = s->if_svi != 0;
  // Wake sources of the SVI's second group come without a bit of the status word.
  auto group2 = [&] { return svi ? (readl(s->svi_regs + 0x9C) & readl(s->svi_regs + 0x98) & 0x3F) : 0u; };
  uint32_t st = scan_status(s);
  for (int pass = 0; (st || group2()) && pass < 64; pass++) {
    if (st & 0x0001) {
      take_response(s);
      ack(s, 0x0001);
    }
    if (st & 0x0002) {
      s->attn = 1;
      up(&s->work_sem);
      ack(s, 0x0002);
    }
    if (st & 0x0008) {
      if (tamber_vsync(s)) {
        stamp(&s->vs_end_time);
        if (s->vs_page_time.tv_sec) {
          long sec = s->vs_end_time.tv_sec - s->vs_page_time.tv_sec;
          long usec = s->vs_end_time.tv_usec - s->vs_page_time.tv_usec;
          if (usec < 0) {
            sec--;
            usec += 1000000;
          }
          s->vs_gap.tv_sec = sec;
          s->vs_gap.tv_usec = usec;
          s->vs_gap_ms = static_cast<uint32_t>(sec * 1000 + usec / 1000);
          if (s->vs_gap_ms + 5 > s->adf_len_ms)
            s->pace_time = s->adf_pace_ms;
        }
      }
      hist_add(s, 21, 0, 0, static_cast<uint32_t>(s->continue_count));
      s->vsync_a_end = 1;
      up(&s->work_sem);
      s->pace_hold = 0;
      if (s->status_hold) {
        s->status_hold = 0;
        up(&s->status_sem);
      }
      s->page_at_ccd = 0;
      ack(s, 0x0008);
    }
    if (fpga && (st & 0x0004)) {
      stamp(&s->vs_end_time);
      hist_add(s, 21, 1, 0, static_cast<uint32_t>(s->continue_count));
      s->vsync_b_end = 1;
      up(&s->work_sem);
      ack(s, 0x0004);
    }
    if (st & 0x0010) {
      hist_add(s, 23, 0);
      ack(s, 0x0010);
      if (s->svi_regs) {
        svi_set(s, 0x64, 1u << 16);
        svi_clear(s, 0x64, 1u << 16);
      }
    }
    if (fpga && (st & 0x0020)) {
      s->err_ssififo = 1;
      up(&s->work_sem);
      writeb(static_cast<uint8_t>(readb(s->fpga_regs + 0x18) & ~0x20), s->fpga_regs + 0x18);
      ack(s, 0x0020);
    }
    // Wake sources.
    uint32_t g2 = svi ? readl(s->svi_regs + 0x9C) & readl(s->svi_regs + 0x98) : 0;
    bool late = s->scanner_kind >= 7 && s->scanner_kind <= 11;
    bool wakeA = (fpga && (st & 0x40)) || (svi && ((g2 & 0x01) || (late && (g2 & 0x08))));
    bool wakeB = (fpga && (st & 0x80)) || (svi && ((g2 & 0x02) || (late && (g2 & 0x10))));
    if (wakeA) {
      if (s->deep_sleep_done) {
        s->wake_a_event = 1;
        up(&s->work_sem);
      }
      if (fpga)
        ack(s, 0x40);
      if (svi)
        svi_write(s, 0x9C, g2 & (0x01 | (late ? 0x08 : 0)));
    }
    if (wakeB) {
      if (s->deep_sleep_done) {
        s->wake_b_event = 1;
        up(&s->work_sem);
      }
      if (fpga)
        ack(s, 0x80);
      if (svi)
        svi_write(s, 0x9C, g2 & (0x02 | (late ? 0x10 : 0)));
    }
    if (fpga && (st & 0x0100)) {
      if (!s->stat_ready && s->stat_posted) {
        s->stat_ready = 1;
        wake_up_interruptible(&s->poll_wq);
      }
      ack(s, 0x0100);
    }
    if (st & 0x0200) {
      s->err_corruptscan = 1;
      ack(s, 0x0200);
    }
    if (fpga && (st & 0x0400)) {
      s->err_swath = 1;
      ack(s, 0x0400);
    }
    if (svi) {
      uint32_t rest = readl(s->svi_regs + 0x9C) & readl(s->svi_regs + 0x98) & 0x3C;
      if (rest)
        svi_write(s, 0x9C, rest);
    }
    if (st & 0x0800) {
      if (fpga) {
        s->aux_event = (readl(s->aux_regs + 0x14) & 1) == 0 ? 1 : 0;
        up(&s->work_sem);
      }
      ack(s, 0x0800);
    }
    if (fpga && (st & 0x1000)) {
      hist_add(s, 21, 1, 1, static_cast<uint32_t>(s->continue_count));
      ack(s, 0x1000);
    }
    if (st & 0x2000) {
      if (tamber_vsync(s))
        stamp(&s->vs_page_time);
      hist_add(s, 21, 0, 1, static_cast<uint32_t>(s->continue_count));
      if (s->scanner_kind <= 1 && s->pace_mode == 1 && s->pages_expected && s->scan_req.source == 1)
        s->pace_hold = 1;
      s->page_at_ccd = 1;
      up(&s->work_sem);
      ack(s, 0x2000);
    }
    if (st & 0x4000) {
      if (fpga && (s->scanner_kind == 4 || s->scanner_kind == 10 || s->scanner_kind == 11)) {
        s->side_switch = 1;
        up(&s->work_sem);
      } else if (svi) {
        s->svi_err14 = 1;
        up(&s->work_sem);
      }
      ack(s, 0x4000);
    }
    if (svi && (st & 0x8000)) {
      s->svi_err15 = 1;
      up(&s->work_sem);
      ack(s, 0x8000);
    }
    // Bits this handler does not serve are acknowledged so they cannot hold the line.
    uint32_t served = fpga ? 0x7FFF : svi ? 0xEA1B
                                          : 0;
    if (st & ~served)
      ack(s, st & ~served);
    st = scan_status(s);
  }
  local_irq_restore(f);
  return IRQ_HANDLED;
}

int scnr_isr_serial(int, void* dev, void*) {
  scnr_t* s = static_cast<scnr_t*>(dev);
  unsigned long f;
  local_irq_save(f);
  for (int pass = 0; pass < 64; pass++) {
    uint32_t pend = serp_read(s, 0x0C) & serp_read(s, 0x10) & 0xFF;
    if (!pend)
      break;
    scnr_cmd_t* c = s->cmd_cur;
    if (pend & 0x01) {
      serp_write(s, 0x0C, 0x01);
      if (c && c->state == ESENDING) {
        while ((serp_read(s, 0x04) & 0x04) && c->tx_idx < c->tx_len)
          serp_write(s, 0x14, (serp_read(s, 0x14) & ~0xFFu) | c->frame[c->tx_idx++]);
        if (c->tx_idx == c->tx_len)
          cmd_tx_complete(s);
      } else {
        serp_write(s, 0x10, serp_read(s, 0x10) & ~1u);
      }
    }
    struct {
      uint32_t bit;
      const char* text;
      int32_t check;
    } errors[] = {{0x08, "SCNR: rx-overrun int\n", RSP_RX_OVERRUN},
                  {0x10, "SCNR: framing err int\n", RSP_FRAMING},
                  {0x20, "SCNR: tx overrun int!\n", RSP_TX_OVERRUN},
                  {0x40, "SCNR: parity err int\n", RSP_CHECKSUM}};
    for (auto& e : errors) {
      if (pend & e.bit) {
        printk("%s", e.text);
        if (c)
          c->rsp_check = e.check;
        serp_write(s, 0x0C, e.bit);
      }
    }
    if (pend & 0x06) {
      serp_write(s, 0x0C, 0x04);
      serp_write(s, 0x0C, 0x02);
      for (int n = 0; n < 4096 && !(serp_read(s, 0x04) & 0x10); n++) {
        uint8_t b = static_cast<uint8_t>(serp_read(s, 0x18));
        if (c && c->rx_idx <= 11)
          c->rsp[c->rx_idx++] = b;
      }
    }
    if (pend & 0x80) {
      if (c && c->state == ESENT) {
        cmd_response_done(s);
      } else if (!c && !s->attn) {
        s->attn = 1;
        up(&s->work_sem);
      }
      serp_write(s, 0x0C, 0x80);
    }
  }
  local_irq_restore(f);
  return IRQ_HANDLED;
}
