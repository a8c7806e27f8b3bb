// The kernel log of the ARM side (a file in the run folder) and the driver's history lines.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace shmiosim {

// Appends one line, as the driver prints it, to armRunPath("kernel.log").
void klog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The last lines of a channel end's history, numbered in order.
class History {
 public:
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  std::string text() const;

 private:
  static constexpr size_t kLines = 64;
  mutable std::mutex lock_;
  std::deque<std::string> lines_;
  unsigned long count_ = 0;
};

}  // namespace shmiosim
