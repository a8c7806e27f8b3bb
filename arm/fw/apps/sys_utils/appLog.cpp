// The application log: two buffers, the current one `log_buf`, under `log_mutex`.
#include "detectApp.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <semaphore.h>

namespace {

// Keeps recent log text in memory, appending to the current buffer and moving the newer part to
// the other one when space runs out. Writers, the reader that empties the log and the length query
// share one semaphore, which log_init must create before any of them runs.
char* log_bufs[2] = {nullptr, nullptr};
char* log_buf = nullptr;
size_t log_len = 0;
int log_current = 0;
sem_t log_mutex;

struct Hold {
  Hold() {
    // sem_wait can return early on a signal, so it is repeated until the semaphore is really held.
    while (sem_wait(&log_mutex) != 0) {
    }
  }
  ~Hold() { sem_post(&log_mutex); }
};

}  // namespace

void log_init() {
  if (log_bufs[0] != nullptr) return;
  sem_init(&log_mutex, 0, 1);
  for (char*& b : log_bufs) b = new char[kLogBytes]();
  log_buf = log_bufs[0];
}

void log_write(const char* text) {
  // Longer text is cut below kLogKeep, so dropping kLogKeep old bytes always makes room for it.
  const size_t n = strnlen(text, kLogKeep - 1);
  Hold hold;
  if (log_len + n >= kLogBytes) {
    char* other = log_bufs[1 - log_current];
    memset(other, 0, kLogBytes);
    memcpy(other, log_buf + kLogKeep, log_len - kLogKeep);  // the newer half, without the older one
    log_current = 1 - log_current;
    log_buf = other;
    log_len -= kLogKeep;
  }
  memcpy(log_buf + log_len, text, n);
  log_len += n;
}

void log_printf(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  log_write(text);
}

std::string log_take() {
  Hold hold;
  const size_t n = std::min(log_len, kLogKeep);
  std::string part(log_buf + log_len - n, n);
  // Everything is dropped, including bytes older than the part returned.
  log_len = 0;
  return part;
}

size_t log_length() {
  Hold hold;
  return log_len;
}
