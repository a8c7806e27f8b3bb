// Module start: ASIC, board and scanner kind, the kind's parameters and scan modes, the
// scan hardware's idle state, the interrupts and threads; and their undoing.
#include <errno.h>
#include <string.h>

#include "scnr.h"

uint32_t ext_lvds = 0;

namespace {

constexpr uint32_t kStrap = 0xF00500D0;
constexpr uint32_t kSysgpio = 0xF1172000;

enum : uint32_t { IRQ_FPGA = 1,
                  IRQ_SVI = 2,
                  IRQ_LSBDMA = 4,
                  IRQ_SERP = 8 };

// ---- register helpers of the set-up sequences ----

void io_rmw(scnr_t* s, uint32_t off, uint32_t clear, uint32_t set) {
  io_write(s, off, (readl(s->io_regs + off) & ~clear) | set);
}

void svi_rmw(scnr_t* s, uint32_t off, uint32_t clear, uint32_t set) {
  unsigned long f;
  local_irq_save(f);
  svi_write(s, off, (svi_read(s, off) & ~clear) | set);
  local_irq_restore(f);
}

void serp_rmw(scnr_t* s, uint32_t off, uint32_t clear, uint32_t set) {
  serp_write(s, off, (serp_read(s, off) & ~clear) | set);
}

void fpga_rmw(scnr_t* s, uint32_t off, uint8_t clear, uint8_t set) {
  writeb(static_cast<uint8_t>((readb(s->fpga_regs + off) & ~clear) | set), s->fpga_regs + off);
}

// ---- the kind tables ----

// kind_params by element: kinds 0 and 1, 4, 5, 6, 10.
struct ParamRow {
  int element;
  int32_t v[5];
};

const ParamRow kParams[] = {
    {0, {600, 600, 600, 600, 600}},
    {1, {7200, 5340, 7200, 5340, 5340}},
    {2, {304, 226, 304, 226, 226}},
    {3, {90, 100, 0, 0, 192}},
    {4, {3600, 2730, 3602, 2645, 2742}},
    {5, {431, 279, 431, 279, 279}},
    {6, {431, 355, 431, 355, 355}},
    {7, {1, 0, 1, 1, 0}},
    {8, {0, 1, 0, 0, 1}},
    {9, {0, 48, 0, 0, 48}},
    {10, {0, 48, 0, 0, 48}},
    {11, {1, 1, 1, 1, 1}},
    {12, {1, 2, 2, 2, 2}},
    {13, {0, 0, 1, 1, 0}},
    {14, {1, 0, 0, 0, 0}},
    {16, {0, 1, 0, 0, 1}},
    {17, {0, 80, 0, 0, 80}},
    {18, {0, 70, 0, 0, 70}},
    {20, {1, 0, 0, 0, 0}},
    {21, {1, 0, 0, 0, 0}},
    {22, {550, 0, 0, 0, 0}},
    {23, {500, 50, 0, 0, 50}},
    {24, {0, 1, 0, 0, 0}},
    {26, {1, 1, 1, 1, 1}},
    {29, {0, 1, 1, 1, 1}},
    {30, {1, 0, 0, 0, 0}},
    {31, {0, 1, 0, 0, 1}},
    {33, {0, 1, 0, 0, 1}},
    {35, {0, 1, 0, 0, 1}},
    {38, {1, 1, 1, 1, 1}},
    {41, {128, -72, -72, -72, -72}},
    {42, {127, 72, 72, 72, 72}},
    {43, {128, -50, -50, -50, -50}},
    {44, {127, 50, 50, 50, 50}},
    {45, {128, -60, -120, -120, -60}},
    {47, {128, -60, -120, -120, -60}},
    {46, {127, 60, 120, 120, 60}},
    {48, {127, 60, 120, 120, 60}},
    {54, {255, 255, 255, 255, 255}},
    {56, {255, 255, 255, 255, 255}},
    {58, {0, 0, 0, 0, 236}},
    {62, {0, 0, 0, 0, 236}},
    {61, {0, 0, 0, 0, 120}},
    {65, {0, 0, 0, 0, 120}},
    {69, {0, 0, 0, 0, 120}},
    {66, {0, 0, 0, 0, 143}},
    {70, {-1, -1, -1, -1, -1}},
    {71, {-1, -1, -1, -1, -1}},
    {72, {-1, -1, -1, -1, -1}},
    {73, {0, 1, 1, 1, 1}},
    {75, {0, 0, 0, 0, 1}},
};

const scan_mode_t kModes01[] = {
    {{1, 1, 1, 1, 1, 600, 600, 196, 200, 50, 8, 2551, 0, 1, 3, 0, 0, 0, 0, 0}},
    {{1, 1, 1, 1, 1, 600, 600, 392, 400, 25, 8, 2551, 12, 13, 15, 0, 0, 1, 0, 0}},
    {{1, 1, 1, 1, 1, 600, 600, 653, 670, 15, 8, 2551, 28, 29, 31, 0, 0, 2, 0, 0}},
    {{1, 1, 1, 1, 0, 600, 600, 196, 200, 50, 0, 2551, 0, 1, 3, 0, 0, 0, 1, 0}},
    {{1, 1, 1, 1, 0, 600, 600, 392, 400, 25, 0, 2551, 12, 13, 15, 0, 0, 0, 1, 1}},
    {{1, 1, 1, 1, 0, 600, 600, 653, 670, 15, 0, 2551, 28, 29, 31, 0, 0, 0, 1, 2}},
    {{1, 1, 1, 1, 1, 300, 300, 392, 200, 50, 0, 1275, 0, 1, 3, 1, 1, 0, 1, 0}},
    {{1, 1, 1, 1, 1, 300, 300, 784, 400, 25, 0, 1275, 12, 13, 15, 1, 1, 0, 1, 1}},
    {{1, 1, 1, 1, 1, 300, 300, 1306, 670, 15, 0, 1275, 28, 29, 31, 1, 1, 0, 1, 2}},
    {{1, 1, 1, 1, 0, 300, 300, 392, 200, 50, 0, 1275, 0, 1, 3, 1, 1, 0, 1, 3}},
    {{1, 1, 1, 1, 0, 300, 300, 784, 400, 25, 0, 1275, 12, 13, 15, 1, 1, 0, 1, 4}},
    {{1, 1, 1, 1, 0, 300, 300, 1306, 670, 15, 0, 1275, 28, 29, 31, 1, 1, 0, 1, 5}},
};
const scan_mode_t kModes4[] = {
    {{1, 1, 1, 0, 0, 600, 300, 174, 590, 55, 0, 1363, 32, 33, 35, 0, 0, 0, 0, 0}},
    {{1, 1, 1, 0, 0, 600, 600, 174, 390, 39, 0, 2727, 36, 37, 39, 0, 0, 1, 0, 0}},
    {{1, 1, 1, 1, 1, 600, 300, 348, 390, 39, 6, 1363, 40, 41, 43, 0, 0, 0, 0, 0}},
    {{1, 1, 1, 1, 1, 600, 600, 348, 290, 22, 12, 2727, 44, 45, 47, 0, 0, 1, 0, 0}},
};
const scan_mode_t kModes5[] = {
    {{1, 1, 1, 0, 0, 600, 300, 472, 450, 36, 0, 1240, 40, 41, 43, 0, 0, 0, 0, 0}},
    {{1, 1, 1, 0, 0, 600, 600, 472, 790, 18, 0, 2480, 36, 37, 39, 0, 0, 1, 0, 0}},
    {{1, 1, 1, 1, 1, 600, 300, 1624, 770, 14, 0, 1240, 104, 105, 107, 0, 0, 0, 0, 0}},
    {{1, 1, 1, 1, 1, 600, 600, 1624, 1800, 7, 0, 2480, 100, 101, 103, 0, 0, 1, 0, 0}},
    {{1, 0, 1, 1, 1, 600, 150, 814, 536, 23, 0, 620, 112, 113, 115, 0, 0, 1, 0, 0}},
};
const scan_mode_t kModes6[] = {
    {{1, 1, 1, 0, 0, 600, 300, 450, 536, 32, 0, 1363, 40, 41, 43, 0, 0, 0, 0, 0}},
    {{1, 1, 1, 0, 0, 600, 600, 472, 1126, 17, 0, 2727, 36, 37, 39, 0, 0, 1, 0, 0}},
    {{1, 1, 1, 1, 1, 600, 300, 1260, 1503, 12, 0, 1363, 104, 105, 107, 0, 0, 0, 0, 0}},
    {{1, 1, 1, 1, 1, 600, 600, 1260, 3006, 6, 0, 2727, 100, 101, 103, 0, 0, 1, 0, 0}},
    {{1, 0, 1, 1, 1, 600, 150, 1260, 751, 22, 0, 681, 112, 113, 115, 0, 0, 1, 0, 0}},
};
const scan_mode_t kModes10[] = {
    {{1, 0, 1, 0, 0, 600, 300, 178, 590, 46, 0, 1681, 32, 33, 35, 0, 0, 0, 0, 0}},
    {{1, 1, 1, 0, 0, 600, 600, 178, 390, 33, 0, 3363, 36, 37, 39, 0, 0, 1, 0, 0}},
    {{1, 0, 1, 1, 1, 600, 300, 365, 390, 33, 6, 1681, 40, 41, 43, 0, 0, 0, 0, 0}},
    {{1, 1, 1, 1, 1, 600, 600, 365, 290, 19, 12, 3363, 44, 45, 47, 0, 0, 1, 0, 0}},
};

void busy_wait_us(long us) {
  struct timeval start, now;
  do_gettimeofday(&start);
  // Bounded in reads as well, so a held clock cannot keep start-up here.
  for (long n = 0; n < 1000000; n++) {
    do_gettimeofday(&now);
    long sec = now.tv_sec - start.tv_sec, usec = now.tv_usec - start.tv_usec;
    if (usec < 0)
      sec--, usec += 1000000;
    if (sec * 1000000 + usec >= us)
      return;
  }
}

}  // namespace

// ---- detection ----

uint32_t getasicid() {
  uint32_t part = (read_cpuid_id() >> 4) & 0xFFF;
  switch (part) {
    case 0x946:
      return (readl(0xF0020000) >> 8) & 0xFFFF;
    case 0xB02: {
      uint32_t v = (readl(0xF1030000) >> 8) & 0xFFFF;
      return v == 0xB ? 0xB : 0xC;
    }
    case 0xC08:
      return readl(0xF1030100) & 0xFFFF;
    case 0xC14:
      return readl(0xBD030100) & 0xFFFF;
    default:
      return 0;
  }
}

uint32_t getboardid() {
  uint32_t asic = getasicid();
  if (asic == 2 || asic == 6)
    return readl(kStrap) & 0xFF;
  if (asic == 0xB || asic == 0xC)
    return readl(0xF1002408);
  if (asic == 0x2600 || asic == 0x2700 || asic == 0x2800)
    return readl(0x10002408);
  return 0;
}

void board_kind(uint32_t board, uint32_t* kind, uint32_t* link) {
  switch (board) {
    case 2:
      printk("FSS force Ossel to be Brume");
      [[fallthrough]];
    case 0:
      *kind = 10, *link = LINK_SERIAL;
      return;
    case 5:
      *kind = 7, *link = LINK_SERIAL;
      return;
    case 8:
    case 23:
    case 25:
      *kind = 13, *link = LINK_REMOTE;
      return;
    case 10:
      *kind = 5, *link = LINK_SERIAL;
      return;
    case 11:
      *kind = 6, *link = LINK_SERIAL;
      return;
    case 12:
    case 13:
    case 14:
    case 18:
    case 19:
    case 22:
      *kind = 4, *link = LINK_LOCAL;
      return;
    case 17:
      *kind = 0, *link = LINK_LOCAL;
      return;
    case 20:
      *kind = 1, *link = LINK_LOCAL;
      return;
    default:
      printk("SCNR: Unknown board id = %d", static_cast<int>(getboardid()));
      *kind = 4;
      return;
  }
}

const char* board_name(uint32_t asic, uint32_t board) {
  struct Name {
    uint32_t asic, board;
    const char* name;
  };
  static const Name names[] = {
      {6, 0, "Reserved/Legacy"},
      {6, 3, "Dunmar"},
      {6, 5, "Pellis"},
      {6, 8, "Kresh"},
      {6, 10, "Ferra"},
      {6, 11, "Bastor"},
      {6, 12, "Movane"},
      {6, 13, "Quillet"},
      {6, 14, "Saro"},
      {6, 17, "Teskar-Orv"},
      {6, 18, "Gastrel"},
      {6, 19, "Quenta"},
      {6, 20, "Z9"},
      {6, 22, "Tindra"},
      {6, 23, "Olvo"},
      {6, 25, "Zuzu"},
      {0xB, 0, "Brume"},
      {0xB, 2, "Ossel"},
      {0xB, 4, "Ossel-I/O"},
      {0xB, 5, "Trevo2"},
      {0xB, 7, "Duskel"},
      {0xB, 8, "Grult"},
      {0xB, 10, "Vankel"},
      {0xC, 0, "Harl/Brume"},
      {0xC, 2, "Ossel"},
      {0xC, 7, "Duskel"},
      {0xC, 8, "Grult"},
      {0x2800, 0, "Siltor"},
      {0x2800, 1, "Orrex"},
      {0x2800, 2, "Caldor"},
      {0x2800, 3, "Tobu"},
      {0x2800, 5, "Nerrin"},
      {0x2800, 7, "Whimple"},
      {0x2800, 16, "Glauce"},
      {0x2800, 17, "Siltor_WF"},
      {0x2800, 18, "Orrex_WF"},
      {0x2800, 19, "Caldor_WF"},
      {0x2800, 20, "Glauce_WF"},
      {0x2800, 21, "Ulmo"},
  };
  if (asic != 6 && asic != 0xB && asic != 0xC && asic != 0x2600 && asic != 0x2700 && asic != 0x2800)
    return "Unknown ASIC!";
  if (asic == 0x2600)
    return board ? "Drevoplete" : "Unknown";
  for (auto& n : names)
    if (n.asic == asic && n.board == board)
      return n.name;
  return "Unknown";
}

void fill_kind_params(scnr_t* s) {
  uint32_t k = s->scanner_kind;
  int col = k <= 1 ? 0 : k == 4 ? 1
                     : k == 5   ? 2
                     : k == 6   ? 3
                     : k == 10  ? 4
                                : -1;
  const scan_mode_t* modes = nullptr;
  int n = 0;
  if (col >= 0)
    for (auto& r : kParams)
      s->kind_params[r.element] = r.v[col];
  if (k <= 1) {
    modes = kModes01, n = s->if_fpga ? 12 : 3;
  } else if (k == 4) {
    modes = kModes4, n = 4;
  } else if (k == 5) {
    modes = kModes5, n = 5;
  } else if (k == 6) {
    modes = kModes6, n = 5;
  } else if (k == 10) {
    modes = kModes10, n = 4;
  }
  for (int i = 0; i < n; i++)
    s->modes[i] = modes[i];
  s->kind_params[49] = s->asic_id == 6 && (k == 4 || k == 10) ? 50 : 0;
  int count = 0;
  for (auto& m : s->modes)
    if (m.m[0])
      count++;
  s->kind_params[25] = count;
  s->attr_valid = 1;
}

// ---- hardware set-up ----

void fpga_bringup(scnr_t* s) {
  io_rmw(s, 0x04, 0x00100000, 0);
  io_rmw(s, 0x04, 0xFF, 0);
  if (s->asic_id == 2) {
    io_rmw(s, 0x00, 0xED, 0x12);
    io_rmw(s, 0x00, 0xED0000, 0x120000);
    io_rmw(s, 0x04, 0xEE00, 0x1100);
  } else if (s->asic_id == 6) {
    io_rmw(s, 0x00, 0xE9, 0x16);
    io_rmw(s, 0x00, 0xE90000, 0x160000);
    io_rmw(s, 0x04, 0xEA00, 0x1500);
  }
  io_rmw(s, 0x00, 0xFF00, 0);
  io_rmw(s, 0x04, 0, 0x10000000);
  io_rmw(s, 0x2C, 0x01, 0);
  io_rmw(s, 0x2C, 0, 0x08);
  io_rmw(s, 0x18, 0, 0x01);
  io_rmw(s, 0x24, 0x3FFFF, 0);
  busy_wait_us(1000);
  uint8_t ver = readb(s->fpga_regs + 0x2F);
  printk("SCNR: FPGA ver: %X.%X", ver >> 4, ver & 0xF);
  switch (s->scanner_kind) {
    case 0:
      fpga_rmw(s, 0x20, 0x03, 0);
      break;
    case 1:
    case 13:
      fpga_rmw(s, 0x20, 0x02, 0x01);
      break;
    case 4:
      fpga_rmw(s, 0x20, 0x01, 0x02);
      break;
    default:
      printk("SCNR: ERROR: - product code=%d not set in FPGA!", static_cast<int>(s->scanner_kind));
      break;
  }
}

void idle_state(scnr_t* s) {
  bool fp = s->if_fpga, sv = s->if_svi;
  uint32_t k = s->scanner_kind;
  if (s->has_fpga)
    fpga_rmw(s, 0x30, 0x04, 0);
  if (fp) {
    if (s->asic_id == 6)
      svi_rmw(s, 0x34, 0x03, 0);
    fpga_rmw(s, 0x30, 0, 0x04);
  }
  if (s->asic_id == 6 && (fp || s->scnr_link == LINK_SERIAL)) {
    svi_rmw(s, 0x08, 0, 0x100);
    svi_rmw(s, 0x08, 0, 0x200);
    svi_rmw(s, 0x08, 0, 0x400);
  }
  if (sv) {
    if (s->has_fpga) {
      fpga_rmw(s, 0x30, 0x04, 0);
      fpga_rmw(s, 0x21, 0, 0x40);
    }
    svi_rmw(s, 0x34, 0x01, 0x02);
    svi_rmw(s, 0x34, 0, 0x20);
    svi_rmw(s, 0x58, 0xFFFF, static_cast<uint32_t>(s->kind_params[1]) & 0xFFFF);
    svi_rmw(s, 0x64, 0, 0x10);
    svi_rmw(s, 0x64, 0x80000000, 0);
    svi_rmw(s, 0x0C, 0x3FFF, 0x54);
    svi_rmw(s, 0x64, 0, 0xF00);
    svi_rmw(s, 0x64, 0, 0xF000);
    if (k == 7 || k == 10) {
      svi_write(s, 0x74, 0);
      svi_write(s, 0x70, 8);
      svi_rmw(s, 0x80, 0x04, 0);
      svi_write(s, 0x74, 0x1FF);
      svi_rmw(s, 0x64, 0, 0x1000000);
      svi_write(s, 0x60, 0x10000);
    }
  }
  if (fp) {
    hist_add(s, 11);
    fpga_rmw(s, 0x30, 0x40, 0);
  }
  hist_add(s, 13);
  if (fp)
    fpga_port_setbit(s, 0x106, 0x01, 0x01);
  if (sv)
    svi_rmw(s, 0x64, 0, 0x10000);
  hist_add(s, 9);
  if (fp) {
    fpga_rmw(s, 0x0E, 0x04, 0);
    fpga_rmw(s, 0x0E, 0x08, 0);
  }
  if (sv)
    svi_rmw(s, 0x64, 0x01, 0);
  if (fp)
    writeb(0x08, s->fpga_regs + 0x1C);
  if (sv)
    svi_write(s, 0x2C, 0x08);
  if (fp)
    writeb(0x20, s->fpga_regs + 0x1D);
  if (sv)
    svi_write(s, 0x2C, 0x2000);
  if (fp) {
    if (k == 4 || k == 10) {
      fpga_rmw(s, 0x0E, 0, 0x10);
      fpga_port_setbit(s, 0x340, 0x7F, 0x03);
      fpga_port_setbit(s, 0x340, 0x80, 0x80);
    } else {
      fpga_rmw(s, 0x0E, 0x10, 0);
    }
  }
  if (s->asic_id == ASIC_TAMBER && s->scnr_link != LINK_REMOTE) {
    if (ext_lvds == 0)
      svi_write(s, 0xC8, 0x21);
    else
      printk("FSS NO PHY control for ext LVDS");
  }
}

void serial_setup(scnr_t* s) {
  serp_rmw(s, 0x00, 0, 0x04);
  serp_rmw(s, 0x00, 0xC0, 0);
  serp_rmw(s, 0x00, 0x2000, 0);
  serp_rmw(s, 0x08, 0xFFFF, 0x5A);
  serp_rmw(s, 0x00, 0, 0x4000);
  serp_rmw(s, 0x00, 0, 0x8000);
  serp_rmw(s, 0x00, 0x100, 0);
}

void irq_mask_clear(scnr_t* s) {
  scan_irqs_off(s);
  scan_irqs_ack(s);
}

// ---- load and unload ----

namespace {

void free_irqs(scnr_t* s) {
  if (s->irqs_held & IRQ_FPGA)
    free_irq(s->irq_lsb, s);
  if (s->irqs_held & IRQ_SVI)
    free_irq(s->irq_svi, s);
  if (s->irqs_held & IRQ_LSBDMA)
    free_irq(s->irq_lsbdma, s);
  if (s->irqs_held & IRQ_SERP)
    free_irq(s->irq_serp, s);
  s->irqs_held = 0;
}

int fail_load(scnr_t* s, int err) {
  free_irqs(s);
  unregister_chrdev(static_cast<unsigned>(s->chr_major), " SCANDEV ");
  scnr_global = nullptr;
  scnr_free(s);
  return err;
}

void asic_table(scnr_t* s) {
  uint32_t strap = readl(kStrap);
  switch (s->asic_id) {
    case 2:
      s->fpga_regs = 0xF0078000, s->io_regs = 0xF0071000, s->aux_regs = 0xF0073000;
      s->has_fpga = s->if_fpga = 1;
      s->irq_lsb = 50, s->irq_lsbdma = 51;
      break;
    case 6:
      s->fpga_regs = 0xF0068000, s->io_regs = 0xF0061000, s->svi_regs = 0xF0132000;
      s->aux_regs = 0xF0063000, s->serp_regs = 0xF0055000;
      s->has_fpga = (strap >> 20) & 1;
      s->if_fpga = (strap >> 21) & 1;
      s->if_svi = !s->if_fpga;
      s->irq_lsb = 43, s->irq_lsbdma = 44, s->irq_svi = 41, s->irq_serp = 65;
      break;
    case 0xB:
      s->svi_regs = 0xF1042000, s->aux_regs = 0xF0063000, s->serp_regs = 0xF1170800;
      s->if_svi = 1;
      s->irq_svi = 43, s->irq_serp = 36;
      break;
    case 0x2800:
      s->svi_regs = 0xF1C42000, s->serp_regs = 0xF1C4C800;
      break;
    default:
      break;
  }
}

void ploma_clocks(scnr_t* s) {
  printk("-----------------------------------");
  printk("------          PLOMA        -------");
  printk("-----------------------------------");
  s->if_svi = getboardid() != 0;
  svi_write(s, 0xC8, 0x23);
  svi_write(s, 0xB0, 0xE0000000);
  timeq_sleep(s, 2);
  svi_write(s, 0xB0, 0xC0000000);
  timeq_sleep(s, 2);
  svi_write(s, 0xD4, 0x7C4);
  svi_write(s, 0xDC, 0x0F530202);
  timeq_sleep(s, 2);
  svi_rmw(s, 0xD4, 0, 2);
  timeq_sleep(s, 2);
  svi_write(s, 0xD0, 0x21002A);
  timeq_sleep(s, 3);
}

struct IrqReq {
  const char* name;
  uint32_t scnr_t::*line;
  uint32_t bit;
  irq_handler_t handler;
  const char* fail;
};

}  // namespace

int init_module() {
  printk("SCNR: Scanner driver ver %04X.%04X", 0x2011, 0x514);
  scnr_init_globals();
  scnr_t* s = scnr_alloc();
  if (!s) {
    printk("SCNR: Couldn't allocate scanner struct.  Dying!");
    return -EINVAL;
  }
  scnr_global = s;
  int major = register_chrdev(0, " SCANDEV ", &scandev_fops);
  if (major < 0) {
    printk("SCNR: can't get major %d", major);
    scnr_global = nullptr;
    scnr_free(s);
    return major;
  }
  s->chr_major = major;
  sema_init(&s->fpga_port_sem, 1);
  init_waitqueue_head(&s->poll_wq);
  init_timer(&s->timeq_timer);
  s->asic_id = getasicid();
  asic_table(s);
  if (s->asic_id == ASIC_TAMBER) {
    writel(0x800080, kSysgpio + 0x20);
    writel(0x800000, kSysgpio + 0x1C);
    uint32_t g = readl(kSysgpio + 0x24);
    printk("FSS SYSGPIO reg = %08x", g);
    if (g & 0x08) {
      ext_lvds = g & 0x20;
      printk("FSS Vankel found! SYSGPIO reg = %08x, ext LVDS %d", g, static_cast<int>(ext_lvds));
    }
  }
  if (s->asic_id == ASIC_PLOMA)
    ploma_clocks(s);
  printk("FSS getboardid is %d", static_cast<int>(getboardid()));
  uint32_t board = getboardid();
  board_kind(board, &s->scanner_kind, &s->scnr_link);
  printk("SCNR: Board: %s (%s), ASIC: %s, FPGA: %s, I/F method: %s", board_name(s->asic_id, board),
         kind_label(s->scanner_kind),
         s->asic_id == ASIC_TAMBER  ? "TAMBER"
         : s->asic_id == ASIC_PLOMA ? "PLOMA"
                                    : "KELVAR",
         s->has_fpga ? "yes" : "no", s->if_fpga ? "FPGA" : "SVI");
  if (s->scanner_kind <= 1 && s->if_fpga)
    s->fpga_halfres = s->fpga_colour_ctl = s->attr_h21 = 1;
  if (s->has_fpga)
    fpga_bringup(s);
  if (s->scnr_link == LINK_LOCAL || s->scnr_link == LINK_SERIAL)
    fill_kind_params(s);
  idle_state(s);
  if (s->scnr_link == LINK_SERIAL) {
    if (s->asic_id != 6 && s->asic_id != ASIC_TAMBER && s->asic_id != ASIC_PLOMA) {
      printk("SCNR: Cannot support serial scanner on non-KELVAR ASIC!");
      printk("SCNR: No scanner hardware found!  Exiting!");
      return fail_load(s, -EINVAL);
    }
    serial_setup(s);
  }
  if (!s->irq_lsb && !s->irq_svi) {
    // Without interrupts no command could be answered: the load fails.
    printk("SCNR: No IRQ!  Exiting!");
    return fail_load(s, -ENODEV);
  }
  irq_mask_clear(s);
  sema_init(&s->ioctl_sem, 1);
  sema_init(&s->work_sem, 0);
  sema_init(&s->status_sem, 0);
  sema_init(&s->blkbg_sem, 0);
  sema_init(&s->mode_lock, 1);
  sema_init(&s->status_start_sem, 0);
  sema_init(&s->lsb_sem, 1);
  sema_init(&s->lsb_done_sem, 0);
  sema_init(&s->attr_valid_sem, 0);
  sema_init(&s->spare_sem1, 1);
  sema_init(&s->spare_sem0, 0);
  sema_init(&s->first_status_sem, 0);
  sema_init(&s->deep_sleep_sem, 0);
  sema_init(&s->proxy_sem, 0);
  bool remoteAsic = s->asic_id == ASIC_TAMBER || s->asic_id == ASIC_PLOMA;
  const IrqReq reqs[] = {
      {"SCNRFPGA", &scnr_t::irq_lsb, IRQ_FPGA, scnr_isr_scan, "SCNR: Couldn't get LSB IRQ %d.  Exiting!"},
      {"SCNRSVI", &scnr_t::irq_svi, IRQ_SVI, scnr_isr_scan, "SCNR: Couldn't get SVI IRQ %d.  Exiting!"},
      {"SCNRLSBDMA", &scnr_t::irq_lsbdma, IRQ_LSBDMA, scnr_isr_scan, "SCNR: Couldn't get LSB DMA IRQ %d.  Exiting!"},
      {"SCNRSERP", &scnr_t::irq_serp, IRQ_SERP, scnr_isr_serial, "SCNR: Couldn't get SERP IRQ %d.  Exiting!"},
  };
  for (auto& r : reqs) {
    uint32_t line = s->*r.line;
    bool want = line != 0;
    if (r.bit == IRQ_FPGA || r.bit == IRQ_LSBDMA)
      want = want && !remoteAsic;
    if (r.bit == IRQ_SERP)
      want = want && s->scnr_link == LINK_SERIAL;
    if (!want)
      continue;
    int e = request_irq(line, r.handler, SA_INTERRUPT | SA_SHIRQ, r.name, s);
    if (e == -EBUSY) {
      printk("SCNR: IRQ is already claimed.  Exiting!");
      return fail_load(s, -EINVAL);
    }
    if (e) {
      printk(r.fail, static_cast<int>(line));
      return fail_load(s, -EINVAL);
    }
    s->irqs_held |= r.bit;
  }
  s->work_pid = kernel_thread(scnr_work, s, CLONE_FS);
  s->status_pid = kernel_thread(scnr_status, s, CLONE_FS);
  s->blkbg_pid = kernel_thread(scnr_blkbg, s, CLONE_FS);
  if (s->work_pid < 0 || s->status_pid < 0 || s->blkbg_pid < 0)
    printk("SCNR: Couldn't start the driver's threads (%d %d %d)", s->work_pid, s->status_pid, s->blkbg_pid);
  if (s->scnr_link == LINK_REMOTE) {
    proxy_alloc(s);
    s->proxy_pid = kernel_thread(scnr_proxy, s, CLONE_FS);
    if (s->proxy_pid < 0)
      printk("SCNR: Couldn't start the proxy thread (%d)", s->proxy_pid);
  }
  return 0;
}

void cleanup_module() {
  scnr_t* s = scnr_global;
  if (!s)
    return;
  // The scan interrupts off at their sources, then the lines given back.
  unsigned long f;
  if (s->if_fpga) {
    writeb(0, s->fpga_regs + 0x18);
    writeb(0, s->fpga_regs + 0x19);
  }
  if (s->if_svi)
    svi_write(s, 0x24, 0);
  if (s->scnr_link == LINK_SERIAL) {
    local_irq_save(f);
    serp_write(s, 0x10, 0);
    (void)serp_read(s, 0x10);
    local_irq_restore(f);
  }
  free_irqs(s);
  irq_sync();
  // Each thread is signalled and woken, and its end waited for: none runs the driver's code
  // once the record goes. The work thread goes last: until then it ends, by their time-outs,
  // the commands the others may still wait on.
  struct {
    int pid;
    semaphore* sem;
  } threads[] = {{s->status_pid, &s->status_sem},
                 {s->blkbg_pid, &s->blkbg_sem},
                 {s->proxy_pid, &s->proxy_sem},
                 {s->work_pid, &s->work_sem}};
  for (auto& t : threads) {
    if (t.pid < 0)
      continue;
    kill_proc(t.pid, SIGINT, 1);
    if (t.sem)
      up(t.sem);
    if (t.sem == &s->status_sem || t.sem == &s->blkbg_sem)
      up(&s->status_start_sem);  // it may still wait for the first initialisation
    kthread_join(t.pid);
  }
  // The time queue's timer stopped with no thread left to arm it again.
  del_timer(&s->timeq_timer);
  irq_mask_clear(s);
  unregister_chrdev(static_cast<unsigned>(s->chr_major), " SCANDEV ");
  scnr_global = nullptr;
  scnr_free(s);
}
