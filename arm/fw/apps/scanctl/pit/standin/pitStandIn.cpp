// Stand-in of the pipe tags and image tickets: registrations are kept, nothing is parsed.
#include "pitStandIn.h"

#include <atomic>
#include <cstdarg>
#include <mutex>

namespace {

// Keeps each pipe-tag and image-ticket registration in lists that tests read back, without parsing
// a ticket. The four registration calls append to the lists under one lock, and the getters return
// copies made under the same lock, so a test may read while another thread registers. A switch
// makes one kind of call fail at a time. Nothing here clears the lists, so they grow for the life
// of the process.
std::mutex lock;
std::vector<std::pair<uint32_t, PipeTagAction>> tagActions;
std::vector<std::pair<int, DelayedAction>> delayedActions;
std::vector<ImageTicketId> beginIds, endIds;
std::atomic<int> failing{0};

// Reads count triples of key, length and id. It takes the lock itself, so a caller must not hold
// it. A key outside 0 to limit - 1 ends the walk with 0, but the triples before it stay stored.
int ids(std::vector<ImageTicketId>& into, int limit, int count, va_list ap) {
  std::lock_guard<std::mutex> g(lock);
  for (int i = 0; i < count; i++) {
    ImageTicketId e;
    e.itKey = va_arg(ap, int);
    e.length = va_arg(ap, int);
    e.id = va_arg(ap, int);
    if (e.itKey < 0 || e.itKey >= limit) return 0;
    into.push_back(e);
  }
  return 1;
}

}  // namespace

int pitSetDelayedActions(int count, ...) {
  // Checked before the arguments are read, so a call made to fail stores nothing.
  if (failing == 1) return 0;
  va_list ap;
  va_start(ap, count);
  std::lock_guard<std::mutex> g(lock);
  for (int i = 0; i < count; i++) {
    int slot = va_arg(ap, int);
    DelayedAction a = va_arg(ap, DelayedAction);
    delayedActions.emplace_back(slot, a);
  }
  va_end(ap);
  return 1;
}

int pitSetTagActions(int count, ...) {
  if (failing == 2) return 0;
  va_list ap;
  va_start(ap, count);
  std::lock_guard<std::mutex> g(lock);
  for (int i = 0; i < count; i++) {
    uint32_t tag = va_arg(ap, uint32_t);
    PipeTagAction a = va_arg(ap, PipeTagAction);
    tagActions.emplace_back(tag, a);
  }
  va_end(ap);
  return 1;
}

int setBeginImageIds(int count, ...) {
  if (failing == 3) return 0;
  va_list ap;
  va_start(ap, count);
  int rc = ids(beginIds, kBeginImageEntries, count, ap);
  va_end(ap);
  return rc;
}

int setEndImageIds(int count, ...) {
  if (failing == 4) return 0;
  va_list ap;
  va_start(ap, count);
  int rc = ids(endIds, kEndImageEntries, count, ap);
  va_end(ap);
  return rc;
}

std::vector<std::pair<uint32_t, PipeTagAction>> pitStandInTagActions() {
  std::lock_guard<std::mutex> g(lock);
  return tagActions;
}
std::vector<std::pair<int, DelayedAction>> pitStandInDelayedActions() {
  std::lock_guard<std::mutex> g(lock);
  return delayedActions;
}
std::vector<ImageTicketId> pitStandInBeginIds() {
  std::lock_guard<std::mutex> g(lock);
  return beginIds;
}
std::vector<ImageTicketId> pitStandInEndIds() {
  std::lock_guard<std::mutex> g(lock);
  return endIds;
}
void pitStandInFail(int which) { failing = which; }
