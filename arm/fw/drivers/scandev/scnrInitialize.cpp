// Scanner initialisation: the power and cable check, the scan interrupts, the reset, the
// first status, the wake and the board's name and version.
#include <string.h>

#include "scnr.h"

uint32_t power_check = 1;
uint32_t scanner_fault = 0;

namespace {

// The first status read after the reset: the status thread answers well within this.
constexpr long FIRST_STATUS_WAIT_MS = 5000;

// An error update from a snapshot holding only the error word and the two causes given.
void post_fault(scnr_t* s, uint32_t error, uint32_t err_c, uint32_t err_e) {
  uint32_t area[SNAP_WORDS] = {};
  area[SNAP_ERROR] = error;
  area[SNAP_ERR_C] = err_c;
  area[SNAP_ERR_E] = err_e;
  err_decode(s, area, nullptr);
}

}  // namespace

void scnr_init_globals() {
  power_check = 1;
  scanner_fault = 0;
  memset(edge_saved, 0, sizeof edge_saved);
  memset(edge_cur, 0, sizeof edge_cur);
  edge_changed = 1;
  minoff_active = 0;
}

void scan_irqs_enable(scnr_t* s) {
  unsigned long f;
  local_irq_save(f);
  bool local = s->scnr_link == LINK_LOCAL;
  if (s->if_fpga) {
    writeb(static_cast<uint8_t>(readb(s->fpga_regs + 0x18) | (local ? 0x3F : 0x3C)), s->fpga_regs + 0x18);
    writeb(s->pace_mode == 1 ? 0x2E : 0x0E, s->fpga_regs + 0x19);
  }
  if (s->if_svi)
    svi_write(s, 0x24,
              (svi_read(s, 0x24) & ~0x800u) | 0x18 | (local ? 0x03u : 0u) | (s->pace_mode == 1 ? 0x2000u : 0u));
  if (s->scnr_link == LINK_SERIAL)
    serp_write(s, 0x10, serp_read(s, 0x10) | 0xFF);
  local_irq_restore(f);
}

void scan_irqs_off(scnr_t* s) {
  unsigned long f;
  local_irq_save(f);
  if (s->if_fpga) {
    writeb(0, s->fpga_regs + 0x18);
    writeb(0, s->fpga_regs + 0x19);
  }
  if (s->if_svi)
    svi_write(s, 0x24, 0);
  if (s->scnr_link == LINK_SERIAL)
    serp_write(s, 0x10, 0);
  local_irq_restore(f);
}

void scan_irqs_ack(scnr_t* s) {
  unsigned long f;
  local_irq_save(f);
  if (s->if_fpga) {
    writeb(0xFF, s->fpga_regs + 0x1C);
    writeb(0xFF, s->fpga_regs + 0x1D);
  }
  if (s->if_svi)
    svi_write(s, 0x2C, 0x1FFFF);
  if (s->scnr_link == LINK_SERIAL)
    serp_write(s, 0x0C, 0xFF);
  local_irq_restore(f);
}

int scnr_initialize(scnr_t* s) {
  uint32_t k = s->scanner_kind;
  bool local = s->scnr_link != LINK_REMOTE;
  if (s->asic_id == ASIC_PLOMA)
    power_check = 0;
  if (!power_check) {
    printk("--------------------------------------------------------------------\n");
    printk("-- skip scanner power and connection checks for  PLOMA ASIC --\n");
    printk("--------------------------------------------------------------------\n");
  } else {
    writel((readl(SYSGPIO_BASE + 0x20) | (3u << 20)) & ~0x30u, SYSGPIO_BASE + 0x20);
    printk("FSS SYS_GPIO I/O flag = %08x\n", readl(SYSGPIO_BASE + 0x20));
  }
  if (power_check && (k == 10 || k == 11)) {
    power_check = 0;
    uint32_t g = readl(SYSGPIO_BASE + 0x24);
    printk("FSS check scanner power & cable connection SYS_GPIOs = %08x\n", g);
    if ((g & 0x10) || !(g & 0x20)) {
      post_fault(s, 1u << 24, (g & 0x10) ? 4 : 8, 1);
      scanner_fault = 1;
      return 1;
    }
  }
  if (k <= 4 || k == 10 || k == 11)
    s->psave_delay_ms = 0;
  if (local && (k == 7 || k == 12)) {
    printk("SCNR: Error: unknown scanner type!\n");
    return 0;
  }
  if (k == 8 || k == 9) {
    printk("Set Dunmar SCNR SENSOR[2] to 1 --  5 sec\n");
    svi_set(s, 0x80, 0x04);
    timeq_sleep(s, 5000);
  }
  unsigned long f;
  local_irq_save(f);
  s->init_busy = 1;
  local_irq_restore(f);
  // A count left over from an earlier status read is not this reset's first status.
  while (down_trylock(&s->first_status_sem) == 0) {
  }
  scan_irqs_ack(s);
  scan_irqs_enable(s);
  if (s->asic_id == ASIC_PLOMA || s->asic_id == ASIC_TAMBER)
    serp_write(s, 0x20, 0x413C);
  if (s->scnr_link == LINK_SERIAL) {
    for (int i = 0; i < 16; i++)
      serp_read(s, 0x18);
    serp_write(s, 0x00, serp_read(s, 0x00) | 1u);
    serp_write(s, 0x00, serp_read(s, 0x00) | 2u);
  }
  bool remote_failed = false;
  if (local) {
    if (!scnr_send1(s, 0x80, nullptr, 500, 6)) {
      scan_irqs_off(s);
      if ((k == 8 || k == 9) && (svi_read(s, 0x78) & 0x20))
        post_fault(s, 1u << 18, 0, 0);
      local_irq_save(f);
      s->init_busy = 0;
      local_irq_restore(f);
      return 0;
    }
  } else {
    if (!attr_wait(s) || !scnr_remote_call(s, 2, nullptr)) {
      printk("SCNR: Error:  Remote initialization failed!\n");
      remote_failed = true;
    }
  }
  up(&s->status_start_sem);
  up(&s->status_start_sem);
  if (!local) {
    local_irq_save(f);
    s->init_busy = 0;
    local_irq_restore(f);
    return remote_failed ? 0 : 1;
  }
  int got = down_timeout(&s->first_status_sem, FIRST_STATUS_WAIT_MS);
  local_irq_save(f);
  s->init_busy = 0;
  local_irq_restore(f);
  if (got < 0) {
    printk("SCNR: Error:  no first status from the scanner!\n");
    return 0;
  }
  if (power_state(s) == 3) {
    if (!scnr_send1(s, 0x85, nullptr, 500, 6))
      return 0;
    if (!scnr_send1(s, 0x80, nullptr, 500, 6)) {
      scan_irqs_off(s);
      return 0;
    }
  }
  bool group_b = (k >= 4 && k <= 6) || (k >= 8 && k <= 11);
  bool no_feeder = (snap_status(s) >> 18) & 1;
  if (group_b && no_feeder) {
    if (k == 10 || k == 11) {
      local_irq_save(f);
      s->snap[SNAP_STATUS] |= 1u << 17;
      local_irq_restore(f);
    }
  } else if (!scnr_wait_power(s, 2) || !scnr_wait_power(s, 0)) {
    return 0;
  }
  uint8_t rsp[12] = {};
  if (scnr_send1(s, 0x98, rsp, 500, 6)) {
    memcpy(s->scanner_name, rsp + 2, 6);
    s->scanner_name[6] = 0;
    s->scanner_major = static_cast<uint32_t>(rsp[9] - 0x30);
    s->scanner_minor = static_cast<uint32_t>(rsp[10] - 0x30);
  }
  if ((k == 4 || k == 10 || k == 11) && no_feeder) {
    strncpy(s->scanner_name, "VELOTH", sizeof s->scanner_name - 1);
    s->scanner_name[sizeof s->scanner_name - 1] = 0;
    s->scanner_major = 0;
    s->scanner_minor = 1;
  }
  return 1;
}
