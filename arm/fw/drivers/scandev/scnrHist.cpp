// The scanner history: a ring of 50 entries appended with interrupts off, and its text,
// one piece per call of get_hist.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "scnr.h"

namespace {

void stamp(hist_entry_t* e, uint32_t kind) {
  struct timeval tv;
  do_gettimeofday(&tv);
  e->sec = static_cast<uint32_t>(tv.tv_sec);
  e->usec = static_cast<uint32_t>(tv.tv_usec);
  e->used = 1;
  e->unread = 1;
  e->kind = kind;
}

void advance(scnr_t* s) {
  s->hist_idx = s->hist_idx == HIST_ENTRIES - 1 ? 0 : s->hist_idx + 1;
  s->hist[s->hist_idx].used = 0;
  s->hist[s->hist_idx].unread = 0;
}

// Appends a bounded piece to the text.
void put(hist_text_t* t, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void put(hist_text_t* t, const char* fmt, ...) {
  size_t len = strnlen(t->text, sizeof t->text);
  if (len + 1 >= sizeof t->text)
    return;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(t->text + len, sizeof t->text - len, fmt, ap);
  va_end(ap);
}

const char* separator() {
  static char line[64];
  if (!line[0]) {
    memset(line, '-', 62);
    line[62] = '\n';
  }
  return line;
}

const char* msg_name(uint32_t kind) {
  static const char* names[] = {"resend cmd", "reenable vsyncs", "enter psave", "state change",
                                "pace stop", "pace restart", "pace flush", "check scb flash"};
  return kind < 8 ? names[kind] : "?";
}

const char* status_name(uint32_t kind) {
  static const char* names[] = {"Page inserted", "Page removed",
                                "Page complete", "Cover open",
                                "Cover closed", "Size adjustment",
                                "Scan complete", "Error update",
                                "No new status", "vals adjusted",
                                "Calibration Data Available", "Calibration Needed",
                                "SCB Asserted:Error!!!"};
  return kind < 13 ? names[kind] : "STATUS-unknown!";
}

struct ErrName {
  int bit;
  const char* name;
};
const ErrName kErrNames[] = {{0, "jam "}, {1, "pick "}, {2, "param "}, {3, "inexec "}, {4, "scnrfan "}, {5, "comm "}, {8, "scnrhome "}, {9, "pickhome "}, {10, "adffan "}, {11, "skew "}, {12, "adfasic "}, {13, "scnrasic "}, {14, "eeprom "}, {15, "init "}, {16, "adfwidth "}, {17, "homepos "}, {18, "asic "}, {19, "lamp "}, {20, "adfoutfull "}, {24, "dcfifo "}, {25, "ssififo "}, {26, "corruptscan "}, {27, "swath "}, {7, "cable "}};

const char* state_name(int32_t st) {
  switch (st) {
    case ESENDING:
      return "esending";
    case ESENT:
      return "esent";
    case ERECEIVED:
      return "ereceived";
    case EDONE:
      return "edone";
    case EERROR:
      return "eerror";
    default:
      return "unknown";
  }
}

void header(scnr_t* s, hist_text_t* t) {
  t->text[0] = 0;
  put(t, "%s", separator());
  put(t, "Scanner Driver History log:\n");
  uint8_t ver = s->if_fpga ? readb(s->fpga_regs + 0x2F) : 0;
  put(t, "Scanner: (%s) %s v%d.%d FPGA %X.%X\n", kind_label(s->scanner_kind), s->scanner_name,
      static_cast<int>(s->scanner_major), static_cast<int>(s->scanner_minor), ver >> 4, ver & 0xF);
  if (s->adf_name[0])
    put(t, "ADF: %s v%d.%d\n", s->adf_name, static_cast<int>(s->adf_major), static_cast<int>(s->adf_minor));
  put(t, "scnr at 0x%08X, len=%d\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(s)), 8320);
  unsigned long f;
  local_irq_save(f);
  scnr_cmd_t cur;
  bool have = s->cmd_cur != nullptr;
  if (have) {
    memcpy(cur.frame, s->cmd_cur->frame, sizeof cur.frame);
    cur.state = s->cmd_cur->state;
    cur.tx_idx = s->cmd_cur->tx_idx;
    cur.tx_len = s->cmd_cur->tx_len;
  }
  local_irq_restore(f);
  if (have) {
    put(t, "Current Command: ");
    int n = (cur.frame[0] & 0x80) ? 1 : cur.frame[1] + 3;
    if (n > 32)
      n = 32;
    for (int i = 0; i < n; i++)
      put(t, "0x%02X ", cur.frame[i]);
    put(t, " state: %s\n", state_name(cur.state));
    if (cur.state == ESENDING)
      put(t, "%d/%d\n", cur.tx_idx, cur.tx_len);
  }
  put(t, "History Queue:\n");
}

const uint8_t* bytes_of(const hist_entry_t& e) { return reinterpret_cast<const uint8_t*>(e.p); }

// The text of one entry after its time line. False for kinds that show nothing.
bool entry_text(scnr_t* s, hist_text_t* t, int index, hist_entry_t& e) {
  uint32_t v1 = e.p[1], v2 = e.p[2], v3 = e.p[3];
  switch (e.kind) {
    case 1: {
      if (e.p[0] > 32)
        e.p[0] = s->hist[index].p[0] = 32;
      if (e.p[1] > 12)
        e.p[1] = s->hist[index].p[1] = 12;
      put(t, "cmd: ");
      for (uint32_t i = 0; i < e.p[0]; i++)
        put(t, "0x%02X ", bytes_of(e)[8 + i]);
      put(t, "\n             rsp: ");
      for (uint32_t i = 0; i < e.p[1]; i++)
        put(t, "0x%02X ", bytes_of(e)[40 + i]);
      put(t, "\n");
      return true;
    }
    case 2: {
      uint32_t k = e.p[0];
      put(t, "%d=%s ", static_cast<int>(k), status_name(k));
      const char* src = e.p[1] == 1 ? "eadf" : "eflatbed";
      if (k == 0 || k == 5) {
        const char* det = e.p[6] ? "det" : "not det";
        if (e.p[1] != 1 && !s->kind_params[14])
          det = "";
        put(t, "%s %s (%d-%d)x(%d-%d) mm\n", src, det, static_cast<int>(e.p[7]), static_cast<int>(e.p[8]),
            static_cast<int>(e.p[9]), static_cast<int>(e.p[10]));
      } else if (k == 1 || k == 3 || k == 4) {
        put(t, "%s\n", src);
      } else if (k == 2) {
        put(t, "side:%s l:%d w:%d\n", e.p[1] ? "ebackside" : "efrontside", static_cast<int>(e.p[2]),
            static_cast<int>(e.p[3]));
      } else if (k == 7) {
        put(t, "0x%X ", e.p[1]);
        for (auto& n : kErrNames)
          if (e.p[1] & (1u << n.bit))
            put(t, "%s", n.name);
        if (e.p[2])
          put(t, "fatal ");
        put(t, "\n");
      } else {
        put(t, "\n");
      }
      return true;
    }
    case 3: {
      uint32_t w = e.p[0];
      static const char* suffix[] = {"", " (PRNU/DSNU)", " (startpos)", " (White cal)", " (Dark cal)", " (Light cal)"};
      uint32_t prnu = (w >> 7) & 7, side = (w >> 1) & 3, mode = (w >> 14) & 0xF, out = (w >> 10) & 3;
      put(t, "startscanning%s: %s %s\n", prnu < 6 ? suffix[prnu] : "", (w & 1) ? "adf" : "fb",
          side == 0 ? "simplex" : side == 2 ? "duplex"
                                            : "invalid!");
      const scan_mode_t& m = s->modes[mode];
      put(t, "             mode %d (%dx%d dpi, %s in %s out, %d ipm)\n", static_cast<int>(mode), m.m[5], m.m[6],
          m.m[3] ? "color" : "mono", m.m[4] ? "color" : "mono", m.m[9]);
      put(t, "             (%d,%d)-(%d,%d) (%d,%d)-(%d,%d)\n", static_cast<int>(e.p[1]), static_cast<int>(e.p[2]),
          static_cast<int>(e.p[3]), static_cast<int>(e.p[4]), static_cast<int>(e.p[5]), static_cast<int>(e.p[6]),
          static_cast<int>(e.p[7]), static_cast<int>(e.p[8]));
      put(t, "             media:%s fpgaoutmode:%s lineskip:%d\n", (w >> 6) & 1 ? "heavy" : "plain",
          out == 0 ? "8 lines" : out == 1 ? "10 lines"
                                          : "?",
          static_cast<int>((w >> 18) & 0x3F));
      return true;
    }
    case 4:
      put(t, "continue scan\n");
      return true;
    case 5:
      put(t, "cancel scan (%s)\n", v1 == 0 ? "auto-pacing" : "from app");
      return true;
    case 6:
      put(t, "restarting scan\n");
      return true;
    case 7:
      put(t, "flushing pages from duplexor\n");
      return true;
    case 8:
      if (v1)
        put(t, "emergency stop: the scanner did not stop in %dmS\n", static_cast<int>(v2));
      else
        put(t, "emergency stop\n");
      return true;
    case 9:
      put(t, "disable VSYNCs\n");
      return true;
    case 10:
      put(t, "enable VSYNCs\n");
      return true;
    case 11:
      put(t, "disable FPGA PLLs\n");
      return true;
    case 12:
      put(t, "enable FPGA PLLs\n");
      return true;
    case 13:
      put(t, "disable DC FIFO\n");
      return true;
    case 14:
      put(t, "enable DC FIFO\n");
      return true;
    case 15:
      put(t, "page at CCD\n");
      return true;
    case 16:
      put(t, "SDM: %s in %dmS\n", msg_name(v2), static_cast<int>(v1));
      return true;
    case 17:
      put(t, "Cancel DM: %s\n", msg_name(v1));
      return true;
    case 18:
      put(t, "DM deliver: %s\n", msg_name(v1));
      return true;
    case 19:
      if (v1 == 0)
        put(t, "resending command 0x%X\n", v2);
      else
        put(t, "max retries for command 0x%X.  Giving up!\n", v2);
      return true;
    case 20:
      if (v1 == 0)
        put(t, "%s", v2 == 0 ? "Ignored. not scanning\n" : v2 == 1 ? "contrxed\n"
                                                                   : "");
      return true;
    case 21: {
      int ch = v1 ? 1 : 0;
      put(t, "VSYNC %c %s interrupt", ch ? 'B' : 'A', v2 == 0 ? "hi->lo" : "lo->hi");
      struct timeval& last = s->vsync_last[ch];
      if (last.tv_sec) {
        long sec = static_cast<long>(e.sec) - last.tv_sec;
        long usec = static_cast<long>(e.usec) - last.tv_usec;
        if (usec < 0) {
          sec--;
          usec += 1000000;
        }
        long d = sec * 1000 + usec / 1000;
        // "gap": from the end of the last page to this page's start; "page": its length.
        if (d)
          put(t, " (%s=%dmS)", v2 ? "gap" : "page", static_cast<int>(d));
      }
      if (v2)
        put(t, " (cr:%d)", static_cast<int>(v3));
      put(t, "\n");
      last.tv_sec = static_cast<time_t>(e.sec);
      last.tv_usec = static_cast<suseconds_t>(e.usec);
      return true;
    }
    case 22:
      put(t, "corrupt scanner response (ESD event?)\n");
      return true;
    case 23:
      put(t, "DCFIFO error (ESD event?) - ignoring\n");
      return true;
    case 24:
      put(t, "enter %ssleep\n", v1 ? "deep " : "");
      return true;
    case 25:
      put(t, "exit sleep\n");
      return true;
    default:
      return false;
  }
}

// Runs fn on each entry from the oldest to the one at hist_idx (read afresh at each step),
// each with interrupts off, until fn returns true.
template <class F>
void walk(scnr_t* s, F fn) {
  unsigned long f;
  local_irq_save(f);
  int i = (s->hist_idx + 1) % HIST_ENTRIES;
  local_irq_restore(f);
  for (;;) {
    local_irq_save(f);
    bool stop = fn(i);
    int cur = s->hist_idx;
    local_irq_restore(f);
    if (stop || i == cur)
      return;
    i = (i + 1) % HIST_ENTRIES;
  }
}

}  // namespace

const char* kind_label(uint32_t kind) {
  static const char* labels[] = {"Teskar/Marro", "Z9", "Bellik", "Wisterel",
                                 "Movane/Quillet/Saro/Gastrel/Quenta", "Ferra", "Bastor", "Pellis",
                                 "Duskel", "Dunmar", "Brume", "Ossel",
                                 "Whimple", "remote"};
  return kind < 14 ? labels[kind] : "KIND-unknown";
}

void hist_add(scnr_t* s, uint32_t kind, uint32_t v1, uint32_t v2, uint32_t v3) {
  unsigned long f;
  local_irq_save(f);
  hist_entry_t* e = &s->hist[s->hist_idx];
  e->p[1] = v1;
  e->p[2] = v2;
  e->p[3] = v3;
  stamp(e, kind);
  advance(s);
  local_irq_restore(f);
}

void hist_add_words(scnr_t* s, uint32_t kind, const uint32_t* words, int n) {
  unsigned long f;
  local_irq_save(f);
  hist_entry_t* e = &s->hist[s->hist_idx];
  for (int i = 0; i < n && i < 17; i++)
    e->p[i] = words[i];
  stamp(e, kind);
  advance(s);
  local_irq_restore(f);
}

void hist_add_cmd(scnr_t* s, const scnr_cmd_t* c) {
  uint32_t w[17] = {};
  uint8_t* b = reinterpret_cast<uint8_t*>(w);
  int n = frame_len(c->frame);
  int r = rsp_len(c->rsp);
  w[0] = static_cast<uint32_t>(n);
  w[1] = static_cast<uint32_t>(r);
  memcpy(b + 8, c->frame, static_cast<size_t>(n < 32 ? n : 32));
  memcpy(b + 40, c->rsp, static_cast<size_t>(r < 12 ? r : 12));
  hist_add_words(s, 1, w, 17);
}

int get_hist(scnr_t* s, hist_text_t* t) {
  t->more = 0;
  t->text[0] = 0;
  if (s->hist_state == 0) {
    header(s, t);
    t->more = 1;
    s->hist_state = 1;
  }
  if (s->hist_state == 1 && !t->more)
    s->hist_state = 2;
  if (s->hist_state == 2) {
    // One entry per call: the first unread one from the oldest on.
    walk(s, [&](int i) {
      hist_entry_t e = s->hist[i];
      s->hist[i].unread = 0;
      if (!(e.unread && e.used))
        return false;
      t->text[0] = 0;
      uint32_t sec = e.sec % 86400;
      if (s->scnr_link == LINK_REMOTE)
        put(t, "%02d:%02d:%02d.%06d ", sec / 3600, sec / 60 % 60, sec % 60, static_cast<int>(e.usec));
      else
        put(t, "%02d:%02d:%02d.%03d ", sec / 3600, sec / 60 % 60, sec % 60, static_cast<int>(e.usec / 1000));
      if (!entry_text(s, t, i, e))
        return false;
      t->more = 1;
      return true;
    });
    if (!t->more) {
      t->text[0] = 0;
      s->hist_state = 3;
    }
  }
  if (s->hist_state == 3) {
    walk(s, [&](int i) {
      if (s->hist[i].used)
        s->hist[i].unread = 1;
      return false;
    });
    put(t, "%s", separator());
    t->more = 1;
    if (s->scnr_link == LINK_REMOTE) {
      put(t, "Remote driver history:\n");
      s->hist_state = 4;
    } else {
      s->hist_state = 6;
    }
  }
  if (s->hist_state == 4 && !t->more) {
    hist_text_t remote = {};
    if (!scnr_remote_call(s, 16, &remote)) {
      printk("SCNR: Error:  Remote proxy log request failed!\n");
      t->more = 0;
      s->hist_state = 5;
    } else {
      t->more = remote.more;
      if (remote.more) {
        memcpy(t->text, remote.text, sizeof t->text);
        t->text[sizeof t->text - 1] = 0;
      } else {
        s->hist_state = 5;
      }
    }
    if (!t->more)
      t->text[0] = 0;
  }
  if (s->hist_state == 5) {
    put(t, "%s", separator());
    s->hist_state = 6;
  }
  if (!t->more && s->hist_state == 6)
    s->hist_state = 0;
  return static_cast<int>(t->more);
}
