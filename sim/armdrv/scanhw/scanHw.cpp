// The scan hardware and the scanner control board (include/scanHw.h).
#include "scanHw.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "armKernel.h"
#include "armRunFolder.h"

namespace scanhw {
namespace {
// The image of a download, written whole at its end.
void writeCapture(const std::string& path, const std::vector<uint8_t>& image) {
  // Truncating first keeps the tail of a longer earlier image from staying behind a shorter new
  // one.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

// The way a frame came in. Its answer goes back the same way, and the link of the last frame also
// decides where attentions show up.
enum class Link { Fpga,
                  Svi,
                  Serial };

// An address of 0 means the ASIC has no such block: start() leaves it unmapped, and scanBlock()
// and attnBlock() test svi to choose between SVI and FPGA.
struct Layout {
  uint32_t fpga = 0, io = 0, svi = 0, serial = 0;
  Lines lines;
};

// An ASIC not named here gets zeros throughout, so start() maps just SYSGPIO and the fixed words
// for it. 0x2800 has addresses but no lines: its pending bits are set and can be read, yet check()
// raises nothing.
Layout layoutOf(uint32_t asic) {
  Layout l;
  if (asic == 2) {
    l.fpga = 0xF0078000, l.io = 0xF0071000;
    l.lines.fpga = 50, l.lines.dma = 51;
  } else if (asic == 6) {
    l.fpga = 0xF0068000, l.io = 0xF0061000, l.svi = 0xF0132000, l.serial = 0xF0055000;
    l.lines = {43, 44, 41, 65};
  } else if (asic == 0xB) {
    l.svi = 0xF1042000, l.serial = 0xF1170800;
    l.lines.svi = 43, l.lines.serial = 36;
  } else if (asic == 0x2800) {
    l.svi = 0xF1C42000, l.serial = 0xF1C4C800;
  }
  return l;
}

// Bit 0 of the input is dropped and worked out anew. The command 0x8C gives 0xC0 | 0x0C = 0xCC,
// which has four ones, so bit 0 is set and the answer is 0xCD.
uint8_t oddParity(uint8_t v) {
  int ones = __builtin_popcount(v & 0xFE);
  return static_cast<uint8_t>((v & 0xFE) | ((ones & 1) ? 0 : 1));
}

// Laid over the value when the driver reads; the stored register stays as it is, so peek() still
// shows the real one.
struct Stuck {
  uint32_t mask, value;
};

class Board;

// One register block as the kernel layer sees it. It holds no state of its own: it takes the
// board's lock and passes the access on with its block number. The board is not owned.
class Regs : public KRegs {
 public:
  Regs(Board* b, Block k) : board_(b), kind_(k) {}
  uint32_t read(uint32_t offset, int bytes) override;
  void write(uint32_t offset, uint32_t value, int bytes) override;

 private:
  Board* board_;
  Block kind_;
};

// The whole state of the simulated hardware. Register accesses, timer events, the answer thread
// and the functions of scanHw.h all meet here under the lock m. It is recursive, so a register
// access on a thread that already holds it does not deadlock. The methods below expect the lock to
// be held, except answerLoop() and the timer callbacks, which take it themselves.
class Board {
 public:
  std::recursive_mutex m;
  Settings s;
  Layout lay;
  bool started = false;
  // Indexed by the number of the Block, so the size must follow that enum. A register not yet
  // written reads 0, because the map creates it so.
  std::map<uint32_t, uint32_t> regs[6];
  std::map<std::pair<int, uint32_t>, Stuck> stuck;
  // The FPGA's own address space, kept sparse: a byte that was not written reads 0. Both the port
  // at 0x3B and the DMA work on it.
  std::map<uint32_t, uint8_t> space;
  // serialTx holds what the driver wrote until the next tick; the two receive queues hold answer
  // bytes the driver has not popped yet.
  std::deque<uint8_t> sviRx, serialRx, serialTx;
  // A finished serial answer is parked here while the driver still has the line turned to
  // transmit; serialWaiting says that one is parked.
  std::vector<uint8_t> serialAnswer;
  uint32_t serialAnswerBits = 0;
  bool serialWaiting = false;
  std::vector<uint8_t> frame;
  // Full length of the frame being collected; 0 until its length byte has come.
  size_t frameNeed = 0;
  Link frameLink = Link::Svi;
  Link lastLink = Link::Svi;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> image;
  int imageEnds = 0;
  // After a reset the board stays in power state 2 until a status read has seen it.
  bool resetSeen = true;
  // Faults still to be played, one used up by each completed frame in the order they were queued.
  std::deque<Fault> faults;
  std::vector<std::string> trace;
  // Keyed by the jiffies value at which they are due. Entries of the same tick keep the order they
  // were added in, and the scan model relies on that.
  std::multimap<unsigned long, std::function<void()>> events;
  timer_list timer;
  timer_list txTimer;
  // The scan model.
  uint32_t sheets = 0, picked = 0, lines = 100, inTransport = 0, scanGen = 0;
  uint8_t option = 0;
  // stopAsked bars further picks, whether a 0x8F or a jam set it; feederJob marks a scan that
  // began from the feeder, which the cancel boundary applies to.
  bool scanOn = false, stopAsked = false, feederJob = false;
  // The scanning state lasts until a status read has reported it: a scan shorter than one
  // status exchange ends once it has been seen.
  bool scanSeen = false, endWaiting = false;
  // The sheet that jammed (counted from 1 since start; 0: none).
  uint32_t jammedSheet = 0;
  std::function<int32_t()> cancelWindow;
  std::map<uint32_t, uint8_t> devregs;
  Regs* files[6] = {};

  uint32_t& reg(Block b, uint32_t off) { return regs[static_cast<int>(b)][off]; }

  // The board's answers, and what follows a frame by the answer time, on a clock of its own:
  // a board answers latency-ms after a frame, not at the kernel's next 10 ms tick. In a
  // program the answer thread runs them then (in order of their times), under
  // the board's lock; on a held kernel clock they go on the kernel clock as every other
  // event, so the tests' steps see them as before.
  struct Answers {
    // Guards the queue alone. answerLater() takes it while holding the board's lock, so the order
    // is board first, then this one.
    std::mutex m;
    std::condition_variable cv;
    std::multimap<std::chrono::steady_clock::time_point, std::pair<uint32_t, std::function<void()>>> due;
    bool thread = false;
  };
  Answers answers;
  uint32_t answerGen = 0;  // stop() forgets the answers still on their way

  // Runs fn after ms on the clock that fits the mode. The answer thread is started by the first
  // use and stays for the life of the process; it may keep this pointer because board() never
  // deletes the board.
  void answerLater(unsigned long ms, std::function<void()> fn) {
    if (kclock_held()) {
      later(ms, std::move(fn));
      return;
    }
    std::lock_guard<std::mutex> g(answers.m);
    // The entry carries the current generation because stop() empties the events but not this
    // queue; the thread compares it before running the answer.
    answers.due.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms),
                        std::make_pair(answerGen, std::move(fn)));
    if (!answers.thread) {
      answers.thread = true;
      std::thread([this] { answerLoop(); }).detach();
    }
    answers.cv.notify_one();
  }
  void answerLoop() {
    std::unique_lock<std::mutex> g(answers.m);
    for (;;) {
      if (answers.due.empty()) {
        answers.cv.wait(g);
        continue;
      }
      // The earliest entry is looked up again after each wait, since a new one may have been put
      // in front of it or the wake-up may have been spurious.
      auto first = answers.due.begin();
      if (std::chrono::steady_clock::now() < first->first) {
        answers.cv.wait_until(g, first->first);
        continue;
      }
      // Moved out before the erase, which destroys the entry.
      auto [gen, fn] = std::move(first->second);
      answers.due.erase(first);
      // Released before the board's lock is taken. Holding both here would reverse the order used
      // by answerLater() and could deadlock with it.
      g.unlock();
      {
        std::lock_guard<std::recursive_mutex> b(m);
        // An answer queued before a stop() is dropped here, also when start() has run again in the
        // meantime.
        if (gen == answerGen && started)
          fn();
      }
      g.lock();
    }
  }

  // Runs fn ms from now on the kernel clock.
  void later(unsigned long ms, std::function<void()> fn) {
    // At least one tick ahead, even for 0 ms. An event queued by a running event is therefore not
    // yet due, and the loop in fireEvents() comes to an end.
    unsigned long at = jiffies + std::max(1ul, msecs_to_jiffies(ms));
    events.emplace(at, std::move(fn));
    arm();
  }
  // One kernel timer serves the whole queue, set to the earliest event. It is taken down first
  // because it may still be pending for a later time than the new first entry.
  void arm() {
    del_timer(&timer);
    if (events.empty())
      return;
    init_timer(&timer);
    timer.function = fireEvents;
    timer.data = reinterpret_cast<unsigned long>(this);
    timer.expires = events.begin()->first;
    add_timer(&timer);
  }
  static void fireEvents(unsigned long data) {
    Board* b = reinterpret_cast<Board*>(data);
    std::lock_guard<std::recursive_mutex> g(b->m);
    // The signed difference stays right when jiffies wraps: with an event due at 2 before the wrap
    // and jiffies at 2 after it, the difference is 4 and the event is due.
    while (!b->events.empty() && static_cast<long>(jiffies - b->events.begin()->first) >= 0) {
      // Taken out of the queue before it runs, since the event may itself call later() and change
      // the queue and the timer.
      auto fn = std::move(b->events.begin()->second);
      b->events.erase(b->events.begin());
      fn();
    }
    b->arm();
  }

  // Pending bits and lines.
  void pend(Block b, uint32_t bits) {
    // The FPGA's 16 pending bits lie in two byte registers: bit 13, page at CCD, becomes 0x20 in
    // 0x1F. SVI and serial keep theirs in one word. For the other blocks nothing is recorded.
    if (b == Block::Fpga) {
      reg(b, 0x1E) |= bits & 0xFF;
      reg(b, 0x1F) |= (bits >> 8) & 0xFF;
    } else if (b == Block::Svi) {
      reg(b, 0x30) |= bits;
    } else if (b == Block::Serial) {
      reg(b, 0x0C) |= bits;
    }
    check(b);
  }
  // Tests the current state of pending and enable bits, not a change, and raises the line when
  // they meet. It runs after bits are set and after an enable is written; clearing bits does not
  // call it, so bits left over raise no new interrupt by themselves.
  void check(Block b) {
    unsigned line = 0;
    bool on = false;
    if (b == Block::Fpga) {
      on = ((reg(b, 0x1E) | (reg(b, 0x1F) << 8)) & (reg(b, 0x18) | (reg(b, 0x19) << 8))) != 0;
      line = lay.lines.fpga;
    } else if (b == Block::Svi) {
      // SVI has two groups of enables and pending bits on one line; a match in either is enough.
      on = (reg(b, 0x30) & reg(b, 0x24)) != 0 || (reg(b, 0x9C) & reg(b, 0x98)) != 0;
      line = lay.lines.svi;
    } else if (b == Block::Serial) {
      on = (reg(b, 0x0C) & reg(b, 0x10) & 0xFF) != 0;
      line = lay.lines.serial;
    }
    if (on && line)
      irq_raise(line);
  }

  // The block whose pending word carries the page events: SVI where the ASIC has one, but the FPGA
  // on ASIC 6 when strap bit 21 is set (strap 0x200000).
  Block scanBlock() const { return lay.svi && !(s.asic == 6 && (s.strap & (1u << 21))) ? Block::Svi : Block::Fpga; }
  // Attentions follow the link of the last frame, so they arrive where the driver is talking to
  // the board. Without an SVI block they fall back to the FPGA.
  Block attnBlock() const {
    if (lastLink == Link::Serial)
      return Block::Serial;
    return lastLink == Link::Fpga || !lay.svi ? Block::Fpga : Block::Svi;
  }

  void attention() {
    Block b = attnBlock();
    pend(b, b == Block::Serial ? 0x80 : 0x02);
  }

  // Replaces bits 4 and 5 alone: 0x83 with state 1 becomes 0x93. The attention is raised even when
  // the state was the same already.
  void setPower(int ps) {
    if (s.status.empty())
      s.status.push_back(0);
    s.status[0] = static_cast<uint8_t>((s.status[0] & ~0x30) | ((ps & 3) << 4));
    attention();
  }

  // The board takes one byte of a command frame.
  void take(uint8_t byte, Link link) {
    // The first byte fixes the link for the whole frame and, by bit 7, whether the frame is
    // already complete.
    if (frame.empty()) {
      frameLink = link;
      frame.push_back(byte);
      if (byte & 0x80) {
        complete();
        return;
      }
      frameNeed = 0;
      return;
    }
    frame.push_back(byte);
    // Code, length and checksum add three to the payload: 0x62 with length 2 is complete at its
    // fifth byte, a frame with length 0 at its third.
    if (frame.size() == 2)
      frameNeed = static_cast<size_t>(byte) + 3;
    if (frameNeed && frame.size() >= frameNeed)
      complete();
  }

  // The checksum covers the length and the payload but not the code. Code 0x52 with payload 02 00:
  // 0xFF ^ 0x02 = 0xFD, ^ 0x02 = 0xFF, ^ 0x00 = 0xFF, so the answer is 52 02 02 00 FF. A bad sum
  // differs from the right one for certain, as the XOR with 0x5A flips four bits.
  std::vector<uint8_t> multi(uint8_t code, const std::vector<uint8_t>& payload, bool badSum) {
    std::vector<uint8_t> a = {code, static_cast<uint8_t>(payload.size())};
    uint8_t sum = static_cast<uint8_t>(0xFF ^ payload.size());
    for (auto b : payload) {
      a.push_back(b);
      sum ^= b;
    }
    a.push_back(badSum ? static_cast<uint8_t>(sum ^ 0x5A) : sum);
    return a;
  }

  // Works out the answer to a whole frame at once and queues its delivery, so a status answer
  // shows the state when the frame arrived, not when the answer is read. The frame is copied and
  // the collecting state reset first, ready for the next byte.
  void complete() {
    std::vector<uint8_t> f = frame;
    frame.clear();
    frameNeed = 0;
    // Recorded before the checksum test, so refused and unanswered frames are in the list too.
    frames.push_back(f);
    lastLink = frameLink;
    Link link = frameLink;
    uint8_t code = f[0];
    bool sumOk = true;
    if (!(code & 0x80)) {
      uint8_t sum = static_cast<uint8_t>(0xFF ^ f[1]);
      for (size_t i = 2; i + 1 < f.size(); i++)
        sum ^= f[i];
      sumOk = sum == f.back();
    }
    // Just a starting value; it means nothing unless faulted is set.
    Fault fault = Fault::Overrun;
    bool faulted = false;
    if (!faults.empty()) {
      fault = faults.front();
      faults.pop_front();
      faulted = true;
    }
    // Leaves before the image and the scan model are touched: a frame without an answer is listed
    // but has no other effect.
    if (faulted && fault == Fault::NoAnswer)
      return;
    std::vector<uint8_t> answer;
    // A single-byte answer has no checksum to spoil, so for those commands a multi-byte answer
    // 0x50 holding the code is sent with a wrong one.
    bool bad = faulted && fault == Fault::BadChecksum;
    if (!sumOk || (faulted && fault == Fault::Nak))
      answer = {0xFF};
    else if (code == 0x91) {
      answer = multi(0x51, s.status, bad);
      // A status answer with a spoilt checksum does not count as having reported the scan.
      if (scanOn && !bad && ((s.status[0] >> 4) & 3) == 1) {
        scanSeen = true;
        // endScan() was put off because no status read had seen the scan. It runs 1 ms after this
        // answer, so the driver first reads state 1 and then gets the attention of state 0. The
        // generation check drops it if another scan has begun.
        if (endWaiting) {
          endWaiting = false;
          answerLater(s.latencyMs + 1, [this, gen = scanGen] {
            if (gen == scanGen)
              endScan();
          });
        }
      }
      if (!resetSeen && ((s.status[0] >> 4) & 3) == 2) {
        resetSeen = true;
        later(50, [this] { setPower(0); });
      }
    } else if (code == 0x92)
      answer = multi(0x52, s.error, bad);
    else if (code == 0x94)
      answer = multi(0x54, s.scanLength, bad);
    else if (code == 0x98) {
      // Nine blanks, filled with up to six name characters and two digits; index 6 stays blank.
      // "SCBSIM" with version 2, 7 gives "SCBSIM 27". A version number above 9 shows its last
      // digit.
      std::vector<uint8_t> p(9, ' ');
      for (size_t i = 0; i < 6 && i < s.name.size(); i++)
        p[i] = static_cast<uint8_t>(s.name[i]);
      p[7] = static_cast<uint8_t>('0' + s.major % 10);
      p[8] = static_cast<uint8_t>('0' + s.minor % 10);
      answer = multi(0x58, p, bad);
    } else if (code == 0x64 && f.size() == 4)
      answer = multi(0x64, {f[2], devregs[f[2]]}, bad);
    else if (code == 0x9E)
      answer = multi(0x5E, {static_cast<uint8_t>(s.sensors), static_cast<uint8_t>(s.sensors >> 8)}, bad);
    else if (code == 0xA8)
      answer = multi(0x68, {static_cast<uint8_t>(s.verify)}, bad);
    else if (bad)
      answer = multi(0x50, {static_cast<uint8_t>(code)}, true);
    else
      answer = {oddParity(static_cast<uint8_t>(0xC0 | (code & 0x3E)))};
    if (faulted && fault == Fault::LeadingZero)
      answer[0] = 0;
    // A refused frame must not change the image, as the driver will take it as not received.
    if (sumOk && answer[0] != 0xFF) {
      if (code == 0xA7 || (code == 0x67 && f.size() == 4 && f[2] == 0x01)) {
        image.clear();
        imageEnds = 0;
      }
      // The payload without code, length and checksum.
      if (code == 0x76)
        image.insert(image.end(), f.begin() + 2, f.end() - 1);
      // The image stays until the next begin, so it can still be fetched after the end; a repeated
      // end counts again and writes the whole file again.
      if (code == 0xA8) {
        imageEnds++;
        if (!s.captureFile.empty())
          writeCapture(armdev::armRunPath(s.captureFile), image);
      }
    }
    // The line errors travel with the answer and become pending bits in serialDeliver(); deliver()
    // has no use for them on the other two links.
    uint32_t serialBits = 0;
    if (faulted)
      serialBits = fault == Fault::Overrun ? 0x08 : fault == Fault::Framing ? 0x10
                                                : fault == Fault::TxOverrun ? 0x20
                                                : fault == Fault::Parity    ? 0x40
                                                                            : 0;
    // Queued before the effects of the command. On a held clock with 10 ms ticks, an answer after
    // 2 ms and a scan start after 3 ms fall on the same tick, and the order of queueing is what
    // keeps the answer first.
    answerLater(s.latencyMs, [this, answer, link, serialBits] { deliver(answer, link, serialBits); });
    if (sumOk && !(faulted && fault == Fault::Nak))
      scanCommand(f);
    // resetSeen is cleared when the state changes to 2, not now, so a status read in between does
    // not count as having seen the reset.
    if (code == 0x80 && sumOk && !(faulted && fault == Fault::Nak)) {
      answerLater(s.latencyMs + 10, [this] {
        resetSeen = false;
        setPower(2);
      });
    }
  }

  // ---- the scan model ----

  uint32_t pageMs() const { return std::max<uint32_t>(1, (s.lineUs * lines + 999) / 1000); }

  // Grows the status payload when the configured byte lies beyond it: byte 3 on a three-byte
  // status makes it four bytes long.
  void paperBits() {
    if (s.status.size() <= s.feederByte)
      s.status.resize(s.feederByte + 1);
    uint8_t& b = s.status[s.feederByte];
    b = static_cast<uint8_t>(sheets ? (b | s.feederMask) : (b & ~s.feederMask));
  }

  // Settings are stored at once, while scan starts and stops wait until 1 ms after the answer.
  // Payload byte n is f[n + 2] and the sizes tested include the checksum: in 4A 04 xx xx 64 00 the
  // line count is f[4] | f[5] << 8 = 100.
  void scanCommand(const std::vector<uint8_t>& f) {
    uint8_t code = f[0];
    if (code == 0x4A && f.size() >= 7)
      lines = f[4] | (f[5] << 8);
    else if (code == 0x49 && f.size() >= 4)
      option = f[2];
    else if (code == 0x62 && f.size() >= 5)
      devregs[f[2]] = f[3];
    else if (code == 0x8C)
      answerLater(s.latencyMs + 1, [this] { beginScan(false); });
    else if (code == 0xB0 || code == 0xB5)
      answerLater(s.latencyMs + 1, [this] { beginScan(true); });
    else if (code == 0x8F)
      answerLater(s.latencyMs + 1, [this] { stopScan(); });
  }

  // A start during a running scan is ignored. For a feeder job this picks the first sheet, and
  // from there pick() and pageDone() carry the scan on until endScan().
  void beginScan(bool calibration) {
    if (scanOn)
      return;
    scanOn = true;
    stopAsked = false;
    feederJob = false;
    inTransport = 0;
    // The events queued below keep this number and do nothing once it has changed, so leftovers of
    // an ended scan cannot touch the next one.
    uint32_t gen = ++scanGen;
    scanSeen = endWaiting = false;
    setPower(1);
    if (calibration) {
      later(s.calibrationMs, [this, gen] {
        if (gen == scanGen)
          endScan();
      });
      return;
    }
    // An empty feeder falls back to the flatbed even when the option asks for the feeder.
    if (!(option & 1) || !sheets) {
      Block blk = scanBlock();
      inTransport = 1;
      later(10, [this, gen, blk] {
        if (gen == scanGen)
          pend(blk, 1u << 13);
      });
      // At 100 us a line and 100 lines a page takes 10 ms: it reaches the CCD at 10 ms and ends at
      // 20 ms.
      later(10 + pageMs(), [this, gen, blk] {
        if (gen != scanGen)
          return;
        pend(blk, 1u << 3);
        pageDone(gen);
      });
      return;
    }
    feederJob = true;
    pick(gen);
  }

  // Needs at least one sheet, as the count is unsigned; the callers test it. It queues the sheet's
  // CCD event, its end and the next pick. With a 10 ms page and pick-ms 0, times from the pick are
  // CCD 10 ms, next pick 15 ms and end 20 ms, so two sheets can be in transport together.
  void pick(uint32_t gen) {
    sheets--;
    picked++;
    inTransport++;
    paperBits();
    Block blk = scanBlock();
    bool duplex = (option & 2) != 0;
    uint32_t sheet = picked;
    later(10, [this, gen, blk] {
      if (gen == scanGen)
        pend(blk, 1u << 13);
    });
    // The jam event takes the place of the next pick, which is what keeps further sheets in the
    // feeder.
    if (s.jamSheet && sheet == s.jamSheet) {
      // The sheet jams halfway through the scanner; the feeder picks no further sheet.
      later(10 + pageMs() / 2, [this, gen, sheet] {
        if (gen == scanGen)
          jam(gen, sheet);
      });
    } else {
      // Stop and sheet count are tested when the event runs, not when it is queued; that is how a
      // 0x8F in the meantime still holds the sheet back.
      later(10 + (s.pickMs ? s.pickMs : pageMs() / 2), [this, gen] {
        if (gen == scanGen && !stopAsked && sheets)
          pick(gen);
      });
    }
    // A jammed sheet was already taken out of the transport by jam(); counting it here again would
    // end the scan while pages ahead of it were still moving.
    later(10 + pageMs(), [this, gen, blk, duplex, sheet] {
      if (gen != scanGen || sheet == jammedSheet)
        return;
      pend(blk, 1u << 3);
      if (duplex && blk == Block::Fpga)
        pend(blk, 1u << 2);
      pageDone(gen);
    });
  }

  // Called once for a page that leaves the transport, by its end or by a jam. A flatbed job ends
  // here even with sheets in the feeder.
  void pageDone(uint32_t gen) {
    if (inTransport)
      inTransport--;
    // The count is tested again after the 10 ms because a late stop may have picked another sheet
    // by then.
    if (!inTransport && (stopAsked || !sheets || !(option & 1)))
      later(10, [this, gen] {
        if (gen == scanGen && !inTransport)
          endScan();
      });
  }

  // The error of a jam (status byte 0 bit 7, the error payload jam-error) with an
  // attention; the jammed sheet leaves the transport and the feeder stops, the scan ends once
  // the pages ahead of it are through. The jam clears jam-clear-ms later.
  void jam(uint32_t gen, uint32_t sheet) {
    jammedSheet = sheet;
    // Kept so that the clearing puts back the payload that was set before the jam.
    std::vector<uint8_t> before = s.error;
    s.error = s.jamError;
    if (s.status.empty())
      s.status.push_back(0);
    s.status[0] |= 0x80;
    attention();
    stopAsked = true;
    pageDone(gen);
    // Not tied to the scan's generation: the jam clears at its time even if the scan has ended by
    // then.
    later(s.jamClearMs, [this, before] {
      s.error = before;
      s.status[0] &= ~0x80;
      attention();
    });
  }

  void stopScan() {
    if (!scanOn)
      return;
    // Against a cancel boundary the driver's offset decides: below it the stop is late and
    // the next sheet goes through.
    if (s.cancelBoundaryMs && feederJob && !stopAsked && sheets) {
      int32_t offset = cancelWindow ? cancelWindow() : 0;
      if (offset < *s.cancelBoundaryMs)
        pick(scanGen);
    }
    // Set after the late pick, whose own next-pick event, like one queued earlier, then finds it
    // and does nothing. Pages still in transport end the scan through pageDone().
    stopAsked = true;
    if (!inTransport)
      endScan();
  }

  void endScan() {
    if (!scanOn)
      return;
    // Without a status read that has shown state 1 the end is only noted; complete() brings it
    // about after the next such read.
    if (!scanSeen) {
      endWaiting = true;
      return;
    }
    scanOn = false;
    // Makes events of this scan that are still queued harmless.
    scanGen++;
    setPower(0);
  }

  // Puts an answer where the driver will read it and sets the matching pending bits. The FPGA's
  // twelve response bytes are written in full, zeros behind the answer, so nothing of an earlier
  // one remains. On SVI a new answer replaces unread bytes, and the count goes into the low byte
  // of 0x04.
  void deliver(const std::vector<uint8_t>& answer, Link link, uint32_t serialBits) {
    if (link == Link::Fpga) {
      for (uint32_t i = 0; i < 12; i++)
        reg(Block::Fpga, 0x02 + i) = i < answer.size() ? answer[i] : 0;
      pend(Block::Fpga, 0x01);
    } else if (link == Link::Svi) {
      sviRx.assign(answer.begin(), answer.end());
      reg(Block::Svi, 0x04) = (reg(Block::Svi, 0x04) & ~0xFFu) | static_cast<uint32_t>(answer.size());
      pend(Block::Svi, 0x01);
    } else {
      serialAnswer = answer;
      serialAnswerBits = serialBits;
      serialWaiting = true;
      serialDeliver();
    }
  }

  // Called when an answer is ready and when the driver writes the line direction; whichever comes
  // second moves the bytes to the receiver.
  void serialDeliver() {
    if (!serialWaiting || !(reg(Block::Serial, 0x1C) & 1))
      return;
    serialWaiting = false;
    for (auto b : serialAnswer)
      serialRx.push_back(b);
    pend(Block::Serial, 0x02 | 0x80 | serialAnswerBits);
  }

  // The FIFO empties in one tick, and a frame completed on the way is handled before the driver is
  // told by pending bit 0 that there is room.
  static void drainTx(unsigned long data) {
    Board* b = reinterpret_cast<Board*>(data);
    std::lock_guard<std::recursive_mutex> g(b->m);
    while (!b->serialTx.empty()) {
      uint8_t byte = b->serialTx.front();
      b->serialTx.pop_front();
      b->take(byte, Link::Serial);
    }
    b->pend(Block::Serial, 0x01);
  }

  // Copies up to 65535 bytes within the register write that starts it. The bus address is used as
  // a 32-bit pointer, so the buffer must lie in the low 4 GB of this process; with address 0
  // nothing is copied but completion is still signalled. The line is raised without an enable
  // test.
  void dma() {
    uint32_t addr = reg(Block::Fpga, 0x3C) | (reg(Block::Fpga, 0x3D) << 8) | (reg(Block::Fpga, 0x3E) << 16) |
                    (reg(Block::Fpga, 0x3F) << 24);
    uint32_t bus = reg(Block::Io, 0x1C);
    uint32_t len = reg(Block::Io, 0x20) & 0xFFFF;
    bool toFpga = !(reg(Block::Io, 0x28) & (1u << 14));
    uint8_t* mem = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(bus));
    for (uint32_t i = 0; i < len && mem; i++) {
      if (toFpga)
        space[addr + i] = mem[i];
      else
        mem[i] = space[addr + i];
    }
    reg(Block::Io, 0x28) |= 1u << 16;
    if (lay.lines.dma)
      irq_raise(lay.lines.dma);
  }

  // Lowest byte first: 0x34 in 0x3C and 0x12 in 0x3D, the rest 0, give address 0x1234.
  uint32_t portAddr() {
    return reg(Block::Fpga, 0x3C) | (reg(Block::Fpga, 0x3D) << 8) | (reg(Block::Fpga, 0x3E) << 16) |
           (reg(Block::Fpga, 0x3F) << 24);
  }

  // Reads can change state: SVI 0x20 and serial 0x18 take a byte out of their queue, and give 0
  // when it is empty.
  uint32_t read(Block b, uint32_t off) {
    uint32_t v;
    if (b == Block::Fpga && off == 0x3B)
      v = space[portAddr()];
    else if (b == Block::Svi && off == 0x20) {
      v = 0;
      if (!sviRx.empty()) {
        v = sviRx.front();
        sviRx.pop_front();
      }
    } else if (b == Block::Serial && off == 0x04) {
      // Bits 2 and 4 come from the queues, the rest from what was written. With both queues empty
      // they read as 0x14: room to send, nothing received.
      v = (reg(b, 0x04) & ~0x14u) | (serialTx.size() < 16 ? 0x04u : 0) | (serialRx.empty() ? 0x10u : 0);
    } else if (b == Block::Serial && off == 0x18) {
      v = 0;
      if (!serialRx.empty()) {
        v = serialRx.front();
        serialRx.pop_front();
      }
    } else {
      v = reg(b, off);
    }
    // Applied last, so it also covers computed values: 0x14 with mask 0x04 and value 0 reads 0x10.
    // A byte popped above is gone all the same.
    auto st = stuck.find({static_cast<int>(b), off});
    if (st != stuck.end())
      v = (v & ~st->second.mask) | (st->second.value & st->second.mask);
    return v;
  }

  // Traces the write as the driver made it, before it has an effect, then stores it or acts on it.
  // The old value is kept because commands and the DMA start on a rising bit: the driver must
  // write the bit as 0 before it can start the next one.
  void write(Block b, uint32_t off, uint32_t v, int bytes) {
    // In the order of Block, as the number of the block is the index.
    static const char* names[] = {"FPGA", "IO", "SVI", "SERIAL", "SYSGPIO", "OTHER"};
    char line[64];
    if (bytes == 1)
      snprintf(line, sizeof line, "%s+0x%02X = 0x%02X", names[static_cast<int>(b)], off, v & 0xFF);
    else
      snprintf(line, sizeof line, "%s+0x%02X = 0x%08X", names[static_cast<int>(b)], off, v);
    trace.push_back(line);
    uint32_t old = reg(b, off);
    if (b == Block::Fpga) {
      v &= 0xFF;
      // Clears the bits written as 1 and leaves the others: 0x03 pending with 0x01 written leaves
      // 0x02.
      if (off == 0x1C) {
        reg(b, 0x1E) &= ~v;
        return;
      }
      if (off == 0x1D) {
        reg(b, 0x1F) &= ~v;
        return;
      }
      // Goes to the address set in 0x3C..0x3F. The address does not move on, so the driver sets it
      // anew for another byte.
      if (off == 0x3B) {
        uint32_t a = portAddr();
        space[a] = static_cast<uint8_t>(v);
        snprintf(line, sizeof line, "PORT 0x%05X = 0x%02X", a, v);
        trace.push_back(line);
        return;
      }
      reg(b, off) = v;
      if (off == 0x0E && (v & 0x80) && !(old & 0x80))
        take(static_cast<uint8_t>(reg(b, 0x0F)), Link::Fpga);
      // An enable written over a bit already pending must raise the line now, since no later event
      // would do it.
      if (off == 0x18 || off == 0x19)
        check(b);
    } else if (b == Block::Svi) {
      if (off == 0x2C) {
        reg(b, 0x30) &= ~v;
        return;
      }
      if (off == 0x9C) {
        reg(b, 0x9C) &= ~v;
        return;
      }
      reg(b, off) = v;
      if (off == 0x08 && (v & 0x80) && !(old & 0x80))
        take(static_cast<uint8_t>(reg(b, 0x1C)), Link::Svi);
      if (off == 0x24 || off == 0x98)
        check(b);
    } else if (b == Block::Serial) {
      if (off == 0x0C) {
        reg(b, 0x0C) &= ~v;
        return;
      }
      if (off == 0x14) {
        // With 16 bytes waiting the new one is dropped and the transmit overrun bit set.
        if (serialTx.size() >= 16) {
          pend(b, 0x20);
          return;
        }
        serialTx.push_back(static_cast<uint8_t>(v));
        // The first byte starts the timer; bytes written before it fires leave in the same tick.
        if (!timer_pending(&txTimer)) {
          init_timer(&txTimer);
          txTimer.function = drainTx;
          txTimer.data = reinterpret_cast<unsigned long>(this);
          txTimer.expires = jiffies + 1;
          add_timer(&txTimer);
        }
        return;
      }
      reg(b, off) = v;
      if (off == 0x10)
        check(b);
      if (off == 0x1C)
        serialDeliver();
    } else if (b == Block::Io) {
      // Stored before the start is tested, because dma() reads the direction from this register.
      reg(b, off) = v;
      if (off == 0x28 && (v & 0x8000) && !(old & 0x8000))
        dma();
    } else {
      reg(b, off) = v;
    }
  }
};

// Created at first use, so it works from the constructor of a static object in another file. It is
// not deleted, as the detached answer thread and the timers keep pointers to it.
Board& board() {
  static Board* b = new Board;
  return *b;
}

uint32_t Regs::read(uint32_t offset, int) {
  std::lock_guard<std::recursive_mutex> g(board_->m);
  return board_->read(kind_, offset);
}

void Regs::write(uint32_t offset, uint32_t value, int bytes) {
  std::lock_guard<std::recursive_mutex> g(board_->m);
  board_->write(kind_, offset, value, bytes);
}

// A fixed word of the board (chip ids, strap, board id): reads give it, writes are traced.
class Word : public KRegs {
 public:
  explicit Word(uint32_t v) : v_(v) {}
  uint32_t read(uint32_t, int) override { return v_; }
  // Traced but not stored, so a later read still gives the fixed value. The offset in the trace
  // counts from this word, not from a block.
  void write(uint32_t offset, uint32_t value, int) override {
    Board& b = board();
    std::lock_guard<std::recursive_mutex> g(b.m);
    char line[64];
    snprintf(line, sizeof line, "OTHER+0x%02X = 0x%08X", offset, value);
    b.trace.push_back(line);
  }

 private:
  uint32_t v_;
};

std::vector<KRegs*>& words() {
  static auto* w = new std::vector<KRegs*>;
  return *w;
}

}  // namespace

namespace {
// The marker's corner, read on every sample without the board's lock; x above 0xFFFF: none.
std::atomic<uint32_t> markerX{~0u}, markerY{0};
}  // namespace

// Brings the board up from a clean state: stop() first, then registers and scan state, then the
// mappings, the fixed words and the processor id. It must be done before the driver's module looks
// at the hardware, which is why the boot code calls it ahead of init_module().
void start(const Settings& s) {
  stop();
  Board& b = board();
  {
    std::lock_guard<std::recursive_mutex> g(b.m);
    b.s = s;
    markerX = s.marker ? s.marker->first : ~0u;
    markerY = s.marker ? s.marker->second : 0;
    b.lay = layoutOf(s.asic);
    b.started = true;
    // Cleared before the version and SYSGPIO values are put in below.
    for (auto& r : b.regs)
      r.clear();
    b.image.clear();
    b.imageEnds = 0;
    b.resetSeen = true;
    b.reg(Block::Fpga, 0x2F) = s.fpgaVersion & 0xFF;
    b.reg(Block::Sysgpio, 0x24) = s.sysgpio;
    b.sheets = s.feederSheets, b.picked = 0, b.lines = 100, b.inTransport = 0;
    b.option = 0, b.scanOn = false, b.stopAsked = false, b.scanGen++;
    b.jammedSheet = 0;
    b.devregs.clear();
    for (auto& d : s.devregs)
      b.devregs[d.first] = d.second;
    if (b.sheets)
      b.paperBits();
    // Until the first frame arrives this decides where an attention shows up.
    b.lastLink = b.lay.svi ? Link::Svi : Link::Fpga;
    // Made once and used again after a restart, as they hold nothing but the block number.
    for (int i = 0; i < 6; i++)
      if (!b.files[i])
        b.files[i] = new Regs(&b, static_cast<Block>(i));
  }
  if (b.lay.fpga)
    kreg_map(b.lay.fpga, 0x100, b.files[0]);
  if (b.lay.io)
    kreg_map(b.lay.io, 0x100, b.files[1]);
  if (b.lay.svi)
    kreg_map(b.lay.svi, 0x100, b.files[2]);
  if (b.lay.serial)
    kreg_map(b.lay.serial, 0x40, b.files[3]);
  kreg_map(0xF1172000, 0x100, b.files[4]);
  uint32_t part = 0;
  std::vector<std::pair<uint32_t, uint32_t>> fixed;
  if (s.asic == 2 || s.asic == 6) {
    part = 0x946;
    fixed.push_back({0xF0020000, s.asic << 8});
  } else if (s.asic == 0xB || s.asic == 0xC) {
    part = 0xB02;
    fixed.push_back({0xF1030000, s.asic << 8});
  } else if (s.asic == 0x2600 || s.asic == 0x2700 || s.asic == 0x2800) {
    part = 0xC08;
    fixed.push_back({0xF1030100, s.asic});
  }
  // The board id takes the place of the strap's low byte: strap 0x200000 with board 12 gives
  // 0x20000C.
  fixed.push_back({0xF00500D0, (s.strap & ~0xFFu) | (s.board & 0xFF)});
  fixed.push_back({0xF1002408, s.board});
  fixed.push_back({0x10002408, s.board});
  for (auto& f : fixed) {
    KRegs* w = new Word(f.second);
    words().push_back(w);
    kreg_map(f.first, 4, w);
  }
  // The part number sits above the low four bits: 0x946 gives 0x41009460.
  kcpu_set_id(0x41000000u | (part << 4));
  if (s.coverOpenMs) {
    std::lock_guard<std::recursive_mutex> g(b.m);
    b.later(s.coverOpenMs, [&b] {
      if (b.s.status.empty())
        b.s.status.push_back(0);
      b.s.status[0] |= 0x02;
      b.attention();
    });
  }
}

// Does nothing when the board is not running, so start() can call it without a test. The download
// image is left alone and can still be read until the next start().
void stop() {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  if (!b.started)
    return;
  del_timer(&b.timer);
  del_timer(&b.txTimer);
  b.events.clear();
  // Answers already queued for the answer thread carry the old number and are dropped when their
  // time comes.
  b.answerGen++;
  b.started = false;
  kreg_unmap_all();
  b.sviRx.clear(), b.serialRx.clear(), b.serialTx.clear();
  b.serialWaiting = false;
  b.frame.clear();
  b.frames.clear();
  b.faults.clear();
  b.trace.clear();
  b.stuck.clear();
  b.space.clear();
}

Lines lines() {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  return b.lay.lines;
}

// A file that cannot be opened counts as no settings and returns 0. On a bad line it returns -1
// with path, line number and text in *error; values from the lines before it are already in *s.
int loadSettings(const std::string& path, Settings* s, std::string* error) {
  std::ifstream in(path);
  if (!in)
    return 0;
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    n++;
    auto hash = line.find('#');
    if (hash != std::string::npos)
      line.resize(hash);
    std::istringstream words(line);
    std::string key;
    if (!(words >> key))
      continue;
    // Handled ahead of the numbers, like name, because its value is text. A '/' is refused so that
    // the file stays directly in the run folder.
    if (key == "capture") {
      std::string file;
      if (!(words >> file) || file.find('/') != std::string::npos) {
        *error = path + ":" + std::to_string(n) + ": " + line;
        return -1;
      }
      s->captureFile = file;
      continue;
    }
    if (key == "name") {
      std::string text;
      if (!(words >> text)) {
        *error = path + ":" + std::to_string(n) + ": " + line;
        return -1;
      }
      s->name = text;
      continue;
    }
    std::vector<uint32_t> v;
    std::string w;
    bool ok = true;
    while (words >> w) {
      char* end = nullptr;
      // Base 0 takes 0x20 as 32, and also a leading zero as octal: 010 is 8. Characters left over
      // after the number make the line bad.
      unsigned long x = strtoul(w.c_str(), &end, 0);
      if (!end || *end)
        ok = false;
      v.push_back(static_cast<uint32_t>(x));
    }
    // Accepts one to nine values and cuts each to a byte. It empties the target before testing, so
    // it stands last in its conditions and runs just for the matching key.
    auto bytes = [&](std::vector<uint8_t>* out) {
      out->clear();
      for (auto x : v)
        out->push_back(static_cast<uint8_t>(x));
      return !v.empty() && v.size() <= 9;
    };
    bool one = v.size() == 1;
    // The number of values is part of each condition, so a known key with the wrong count ends in
    // the error branch just like an unknown one.
    if (ok && key == "asic" && one)
      s->asic = v[0];
    else if (ok && key == "board" && one)
      s->board = v[0];
    else if (ok && key == "strap" && one)
      s->strap = v[0];
    else if (ok && key == "sysgpio" && one)
      s->sysgpio = v[0];
    else if (ok && key == "fpga-version" && one)
      s->fpgaVersion = v[0];
    else if (ok && key == "latency-ms" && one)
      s->latencyMs = v[0];
    else if (ok && key == "status" && bytes(&s->status)) {
    } else if (ok && key == "error" && bytes(&s->error)) {
    } else if (ok && key == "scan-length" && bytes(&s->scanLength)) {
    } else if (ok && key == "version" && v.size() == 2) {
      s->major = v[0], s->minor = v[1];
    } else if (ok && key == "sensors" && one) {
      s->sensors = v[0];
    } else if (ok && key == "verify" && one) {
      s->verify = v[0];
    } else if (ok && key == "feeder" && one) {
      s->feederSheets = v[0];
    } else if (ok && key == "line-us" && one) {
      s->lineUs = v[0];
    } else if (ok && key == "pick-ms" && one) {
      s->pickMs = v[0];
    } else if (ok && key == "feeder-bits" && v.size() == 2 && v[0] < 9) {
      s->feederByte = v[0], s->feederMask = v[1];
    } else if (ok && key == "calibration-ms" && one) {
      s->calibrationMs = v[0];
    } else if (ok && key == "cover-open-ms" && one) {
      s->coverOpenMs = v[0];
    } else if (ok && key == "cancel-boundary-ms" && one) {
      // A negative number arrives wrapped to 32 bits and the cast brings it back: -5 is read as
      // 0xFFFFFFFB and stored as -5.
      s->cancelBoundaryMs = static_cast<int32_t>(v[0]);
    } else if (ok && key == "jam" && one) {
      s->jamSheet = v[0];
    } else if (ok && key == "jam-clear-ms" && one) {
      s->jamClearMs = v[0];
    } else if (ok && key == "jam-error" && bytes(&s->jamError)) {
    } else if (ok && key == "marker" && v.size() == 2 && v[0] <= 0xFFFF && v[1] <= 0xFFFF) {
      // The limit keeps the corner apart from the value that stands for no marker.
      s->marker = std::make_pair(v[0], v[1]);
    } else if (ok && key == "devreg" && v.size() == 2) {
      s->devregs.push_back({v[0], static_cast<uint8_t>(v[1])});
    } else {
      *error = path + ":" + std::to_string(n) + ": " + line;
      return -1;
    }
  }
  return 0;
}

// Replaces the payload without an attention; a caller that wants the driver to notice calls
// attention() afterwards.
void setStatus(const std::vector<uint8_t>& payload) {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  b.s.status = payload;
}

std::vector<uint8_t> status() {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  return b.s.status;
}

void setError(const std::vector<uint8_t>& payload) {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  b.s.error = payload;
}

void setScanLength(const std::vector<uint8_t>& payload) {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  b.s.scanLength = payload;
}

void setPowerState(int ps) {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  b.setPower(ps);
}

void attention() {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  b.attention();
}

void fault(Fault f, int count) {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  for (int i = 0; i < count; i++)
    b.faults.push_back(f);
}

void stuck(Block blk, uint32_t offset, uint32_t mask, uint32_t value) {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  b.stuck[{static_cast<int>(blk), offset}] = Stuck{mask, value};
}

// The offset matters for the second SVI group at 0x9C alone. Otherwise the block's main pending
// word is meant, and for the FPGA bits 8 to 15 go to 0x1F whatever offset is given.
void setPending(Block blk, uint32_t offset, uint32_t bits) {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  if (blk == Block::Svi && offset == 0x9C) {
    b.reg(blk, 0x9C) |= bits;
    b.check(blk);
    return;
  }
  b.pend(blk, bits);
}

// Shows the stored register: nothing is popped, stuck bits are not applied and the computed serial
// status bits are missing.
uint32_t peek(Block blk, uint32_t offset) {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  return b.reg(blk, offset);
}

uint8_t fpgaSpace(uint32_t addr) {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  return b.space[addr];
}

uint8_t deviceValue(uint32_t index) {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  return b.devregs[index];
}

void setDeviceValue(uint32_t index, uint8_t value) {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  b.devregs[index] = value;
}

void setSensors(uint32_t word) {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  b.s.sensors = word;
}

void setVerify(uint8_t byte) {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  b.s.verify = byte;
}

std::vector<uint8_t> downloadImage() {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  return b.image;
}

int downloadEnds() {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  return b.imageEnds;
}

std::vector<std::vector<uint8_t>> frames() {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  return b.frames;
}

void clearFrames() {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  b.frames.clear();
}

std::string traceText() {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  std::string out;
  for (auto& l : b.trace)
    out += l + "\n";
  return out;
}

void clearTrace() {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  b.trace.clear();
}

// Gives the two page events without running the scan model: power state, feeder and scanning() do
// not change. The time is rounded up, so 150 lines of 33 us, 4950 us, become 5 ms.
void startScan(uint32_t lineUs, uint32_t lines) {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  Block blk = b.scanBlock();
  b.pend(blk, 1u << 13);
  unsigned long ms = (static_cast<unsigned long>(lineUs) * lines + 999) / 1000;
  b.later(ms, [&b, blk] { b.pend(blk, 1u << 3); });
}

uint8_t patternPixel(uint32_t line, uint32_t x) { return static_cast<uint8_t>((x + 3 * line) & 0xFF); }

uint8_t videoSample(uint32_t line, uint32_t x, uint32_t plane) {
  const uint32_t mx = markerX.load(std::memory_order_relaxed), my = markerY.load(std::memory_order_relaxed);
  // The comparison comes before the subtraction, as the values are unsigned. With the corner at x
  // = 100, pixels 100 to 195 are dark, 196 to 291 light, and so on up to 483.
  if (x >= mx && x - mx < 4 * kMarkerColumn && line >= my && line - my < kMarkerLines)
    return ((x - mx) / kMarkerColumn) % 2 == 0 ? kMarkerDark : kMarkerLight;
  return patternPixel(line, x + 85 * plane);
}

uint32_t lineUs() {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  return b.s.lineUs;
}

// Can be called during a scan: a pick already queued looks at the new count when it runs. The
// paper bits follow at once, without an attention.
void setFeeder(uint32_t sheets) {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  b.sheets = sheets;
  b.paperBits();
}

uint32_t feederSheets() {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  return b.sheets;
}

uint32_t pagesPicked() {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  return b.picked;
}

uint32_t jammedSheet() {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  return b.jammedSheet;
}

bool scanning() {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  return b.scanOn;
}

uint8_t scanOption() {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  return b.option;
}

uint8_t devreg(uint32_t index) { return deviceValue(index); }

void setCancelWindowSource(std::function<int32_t()> source) {
  Board& b = board();
  std::lock_guard<std::recursive_mutex> g(b.m);
  b.cancelWindow = std::move(source);
}

}  // namespace scanhw
