// The shared-memory transfer loop of memprobe, and the whole-buffer moves through any
// descriptor.
//
// shmioxferloop moves buffers over one channel of the shared-memory channel driver: it
// sends, receives, or both at once, until each enabled direction has completed `maxbufs`
// buffers after its priming buffer (a direction with `maxbufs` 0 is done from its first
// completed buffer and keeps moving buffers for as long as the run lasts). The buffers are
// fixed slices of the caller's mapping of contiguous memory: the loop copies nothing, it
// hands descriptors to the driver and takes them back, and waits for the channel.
//
// Records: the caller fills each xferctl with zeros, sets the parameter fields of each
// direction that takes part (enabled, area, arealen, nbufs, bufsize, maxbufs, compare,
// showdots, showrate) and leaves the rest to the loop. A record serves one run.
//
// Result 1: every enabled direction is done; its ndone, bytes, ratebytes, elapsed and rate
// are valid and the loop has freed its descriptors. Result 0: the run failed ("No can do!",
// a descriptor that cannot be made, the wait's time limit, a received length other than the
// buffer's); its messages are printed, the driver's history log dumped where a time-out or a
// wrong length ended it, and every descriptor the loop made is taken back from the driver
// and freed. A received buffer that differs from the test pattern ends the program with
// status 1 (dialogue_exit) after the report, the dump and the history log; where
// dialogue_exit returns (tests), the loop then cleans up as for result 0.
//
// The wait: 20 seconds, or 600 when either record has `compare` set, anew for every pass.
// A pass that moved no buffer does not restart the limit: once no buffer has moved for the
// whole limit, the run takes the time-out path even when waits end early (an exception, a
// failed wait). The channel's error flag stays set until someone clears it, so after one
// "Error FDSET is set!  Ignoring" line the exceptions are left out of the waits until a
// buffer moves again.
//
// Messages go out through out_printf (console and log).
//
// Threads: the loop runs on the caller's thread and waits only in the channel's wait.
#pragma once

#include <functional>
#include <stdint.h>

struct shmiobuf;

// A time of day, seconds and microseconds.
struct xfertime {
  int32_t sec;
  int32_t usec;
};

// One direction of a run (see the header comment for who sets what).
struct xferctl {
  int32_t enabled;     // nonzero: the direction takes part
  uint8_t* area;       // its buffers: buffer i at area + i * bufsize
  uint32_t arealen;    // bytes available in the area
  int32_t nbufs;       // descriptors to make
  uint32_t bufsize;    // bytes of each buffer
  int32_t maxbufs;     // buffers to complete after the priming buffer; 0: no limit
  int32_t compare;     // lay the test pattern into sent buffers, check it in received ones
  int32_t priming;     // 1 while the priming buffer is out
  int32_t showdots;    // up to five progress dots
  int32_t showrate;    // the rate line at the end
  int32_t nqueued;     // buffers handed to the channel after the priming buffer
  int32_t ndone;       // buffers completed after the priming buffer
  int32_t nextdot;     // ndone at which the next dot is due
  int32_t ndots;       // dots printed
  int64_t bytes;       // sum of len of the completed buffers
  int64_t lastbytes;   // bytes when the last counter line was printed
  int64_t ratebytes;   // ndone * bufsize
  shmiobuf* readyq;    // descriptors ready to be handed over
  shmiobuf* spareq;    // descriptors held back
  xfertime starttime;  // the priming buffer came back
  xfertime endtime;    // ndone reached maxbufs (with maxbufs 0: the latest completion)
  float elapsed;       // seconds from starttime to endtime
  float rate;          // ratebytes / elapsed, bytes per second (0 when elapsed is not positive)
};

// The channel as the loop reaches it: what the builds do apart.
struct XferChannel {
  // One driver command with its argument; the loop does not look at the result.
  std::function<int(unsigned long code, void* arg)> command;
  // Waits at most `seconds` for the channel, watching exceptions only when `exceptions`.
  // -1: the wait failed (nothing is ready), 0: time-out, otherwise *rd (filled read buffers
  // wait), *wr (sent write buffers wait) and *ex (the error flag is set) say what is ready.
  std::function<int(int seconds, bool exceptions, bool* rd, bool* wr, bool* ex)> wait;
  // The time of day.
  std::function<xfertime()> now;
  // The channel whose history the error paths ask for.
  int32_t channel = 15;
};

// The ARM build: driver commands by ioctl on fd, the wait by select on fd, gettimeofday.
XferChannel xfer_select_channel(int fd);

// The loop over the channel descriptor `fd` (the ARM build's channel).
int shmioxferloop(int fd, xferctl* tx, xferctl* rx, int counterlines);
int shmioxferloop(const XferChannel& channel, xferctl* tx, xferctl* rx, int counterlines);

// Rate display: bytes per second shown scaled by 2^-30, 2^-20 or 2^-10 with 'G', 'M' or
// 'K' when strictly above that power, else unscaled with ' '.
void xfer_rate_unit(float rate, float* shown, char* unit);

// The bytes [start, end) in whole 32-byte lines of the process's addresses: "%08X: " before
// an address that is a multiple of 32, "......%X: " (its low 8 bits) before another multiple
// of 16, "%02X " for a byte of the range and three blanks for one outside it.
void xfer_hex_dump(const uint8_t* start, const uint8_t* end);

// Moves all `length` bytes through `fd`, waiting (select, no time limit) before every write
// or read: 1 when all have moved, 0 on failure (printed). Interrupted and would-block calls
// are retried without a word; a peer that has gone, a read of 0 and other failures end it.
int waitWrite(int fd, const void* buf, uint32_t length);
int waitRead(int fd, void* buf, uint32_t length);
