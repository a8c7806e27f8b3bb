// Test controls of the shared-memory channel simulator (see shmio.h for the devices).
//
// FarEnd opens the other end of a channel in this process, on its own thread and its own
// contiguous memory, and plays a peer: a sink takes what arrives, a mirror sends every
// buffer that arrives back as it came (length and in-band words), a source sends buffers.
// The program under test opens its end through "/dev/shmio..." as usual; the two ends meet
// as two processes would. A far end in another process is `shmiopeer` (shmioPeerMain.cpp).
//
// Threads: every call may come from any thread. The far end's own thread makes the only
// driver calls of the far end; the counters and the arrivals are read under its lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shmio.h"

namespace shmiosim {

class End;

enum class Behaviour { kSink,
                       kMirror,
                       kSource };

struct FarEndSettings {
  Behaviour behaviour = Behaviour::kSink;
  uint32_t bufsize = 4096;  // capacity of each of its buffers
  int nbufs = 8;            // buffers in circulation (read buffers posted, or write buffers)
  uint64_t count = 0;       // source: buffers to send, 0 for ever
  // Source: fills buffer k (from 0) before it goes out; may set len and inband. Default:
  // the transfer loop's test pattern over bufsize bytes, len = bufsize, in-band words 0.
  std::function<void(uint64_t k, shmiobuf& d)> fill;
  bool paused = false;  // starts paused (see FarEnd::pause)
  bool check = true;    // sink and mirror: check every arrival for the test pattern
  // Sink: called with each buffer that arrives (len bytes at buf, the in-band words), on the
  // far end's thread, before the buffer is posted again.
  std::function<void(const shmiobuf& d)> take;
};

// The queues of one end in its driver.
struct EndCounts {
  size_t wrPending;  // write buffers not yet taken by the far end
  size_t wrSent;     // sent, waiting for WR_EMPTY
  size_t rdPosted;   // read buffers waiting to be filled
  size_t rdFilled;   // filled, waiting for RD_FULL
};

// One buffer that a sink or mirror received, in the order of arrival.
struct Arrival {
  uint32_t len;
  uint32_t inband[8];
  uint8_t first;   // the first data byte (0 when len is 0)
  bool patternOk;  // the len / 16 whole groups hold the transfer loop's test pattern
};

// The transfer loop's test pattern: 16-byte groups of 0xFFFFFFFF, 0xFFFFFFFF, 0, 0.
void layPattern(uint8_t* buf, uint32_t bytes);
bool checkPattern(const uint8_t* buf, uint32_t bytes);

class FarEnd {
 public:
  // Opens a far end of `channel` of link "shmio", "shmiob" or "shmioc": 0, or -EINVAL (bad
  // link, channel or settings), -EBUSY (both ends are open), -ENOMEM (no contiguous memory).
  static int open(const char* link, int channel, const FarEndSettings& settings, std::unique_ptr<FarEnd>* out);
  ~FarEnd();
  FarEnd(const FarEnd&) = delete;
  FarEnd& operator=(const FarEnd&) = delete;

  // Closes the end (the program's end sees its error flag raised) and frees its memory.
  void close();
  // While paused the far end makes no driver call: what arrives waits in the channel.
  void pause();
  void resume();
  // Raises this end's error flag.
  void raiseError();
  EndCounts counts();

  uint64_t sent();
  uint64_t received();
  uint64_t bytesReceived();
  std::vector<Arrival> arrivals();  // the first 100000
  // Waits (real time, at most timeoutMs) until `received()` or `sent()` reaches n.
  bool waitReceived(uint64_t n, int timeoutMs);
  bool waitSent(uint64_t n, int timeoutMs);
  // Waits (at most timeoutMs) until its driver holds nothing for it to take: no filled read
  // buffer and no sent write buffer.
  bool drain(int timeoutMs);

 private:
  struct State;
  explicit FarEnd(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// The queues of end `slot` (0: the end that took the first slot) of `link`/`channel`, when
// that end is open in this process: 0 or -ENOENT.
int endCounts(const char* link, int channel, int slot, EndCounts* out);
// Whether an end of `link`/`channel` open in this process has its far end open: 1 (for
// any such end), 0, or -ENOENT when none is open here.
int farEndOpen(const char* link, int channel);
// Raises the error flag of the end of `link`/`channel` open in this process (of end `slot`,
// or the first found for -1): 0 or -ENOENT.
int raiseErrorFlag(const char* link, int channel, int slot = -1);
// The ARM side's kernel log (a file of the run folder), and its text.
std::string kernelLogPath();
std::string kernelLog();
// Descriptors the driver holds in this process, ends open in it, and bytes of contiguous
// memory allocated and not freed (teardown checks).
size_t heldDescriptors();
int openEnds();
uint64_t contiguousBytes();
// The same, less what the kernel clients' ends hold (a kernel module's end stays with the
// kernel at a program's end, and its threads may still run), read at one moment: what the
// report at the process's exit names as left behind.
struct Leftovers {
  int ends = 0;
  size_t held = 0;
  uint64_t bytes = 0;
};
Leftovers programLeftovers();

}  // namespace shmiosim
