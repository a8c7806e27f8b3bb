// The image pipe's output to the formatter: strips as write buffers of "/dev/shmiob" N.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "shmio.h"

namespace armdrv {

class StripSender {
 public:
  static constexpr int kBuffers = 4;

  ~StripSender();
  // For strips of at most `bytes` on channel `channel` of the formatter link: opens the
  // channel (once), and gives up what an earlier job left undelivered. False when the channel
  // or its memory cannot be had (then nothing is sent).
  bool prepare(int channel, uint32_t bytes);
  // Hands one strip of `len` bytes (written by `fill` into a free buffer) with its in-band
  // words to the channel. False, with nothing sent, when no formatter end is open, or when it
  // leaves or gives no buffer back for `waitMs`; what it holds is then taken back.
  bool send(uint32_t len, const uint32_t inband[8], const std::function<void(uint8_t*)>& fill, int waitMs = 30000);
  // Waits until the formatter's end has taken every strip handed over; false (what it did not
  // take given up) when it leaves or takes nothing for `waitMs`.
  bool flush(int waitMs = 30000);

 private:
  void collect();
  bool wait(const std::function<bool()>& done, int waitMs);
  void reclaim();
  bool farEnd() const;
  void release();

  std::mutex lock_;
  int fd_ = -1;
  int channel_ = -1;
  uint32_t phys_ = 0, bytes_ = 0, bufBytes_ = 0;
  uint8_t* base_ = nullptr;
  std::vector<shmiobuf> descs_;
  std::vector<shmiobuf*> free_;
};

}  // namespace armdrv
