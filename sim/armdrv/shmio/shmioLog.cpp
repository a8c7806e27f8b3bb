#include "shmioLog.h"

#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "armRunFolder.h"

namespace shmiosim {

void klog(const char* fmt, ...) {
  static std::mutex lock;
  static int fd = -1;
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (n >= static_cast<int>(sizeof line)) n = sizeof line - 1;
  std::lock_guard<std::mutex> g(lock);
  if (fd < 0) fd = open(armdev::armRunPath("kernel.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) (void)!write(fd, line, static_cast<size_t>(n));  // one write: lines of processes stay whole
}

void History::add(const char* fmt, ...) {
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  std::lock_guard<std::mutex> g(lock_);
  char num[16];
  snprintf(num, sizeof num, "%6lu ", ++count_);
  lines_.push_back(std::string(num) + line + "\n");
  if (lines_.size() > kLines) lines_.pop_front();
}

std::string History::text() const {
  std::lock_guard<std::mutex> g(lock_);
  std::string s;
  for (const std::string& l : lines_) s += l;
  return s;
}

}  // namespace shmiosim
