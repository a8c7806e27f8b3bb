// Stand-in of the log server: the event ring without a server.
#include "appEventLogStandIn.h"

#include "threadSupport.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Keeps time-stamped events in a deque behind one mutex, so threads may add events while a test
// takes a snapshot or empties the ring. Once kAppEventRing is exceeded, the oldest event drops
// out.
std::mutex lock;
std::deque<CpbAppEvent> events;

}  // namespace

void addCpbAppEvent(uint32_t module, uint32_t event, const char* text) {
  CpbAppEvent e{};
  timeval now;
  gettimeofday(&now, nullptr);
  e.seconds = static_cast<uint32_t>(now.tv_sec);
  e.microseconds = static_cast<uint32_t>(now.tv_usec);
  e.module = module;
  e.event = event;
  // The record starts zeroed and the copy stops one byte short, so a text that is cut still ends
  // in a zero; a null text stays empty.
  if (text != nullptr) strncpy(e.text, text, sizeof e.text - 1);
  std::lock_guard<std::mutex> g(lock);
  events.push_back(e);
  if (events.size() > size_t(kAppEventRing)) events.pop_front();
}

void* cpbLogServer(void*) {
  tsdAllocate();
  cpbsSetThreadName("LOGS");
  // pause() returns after a handled signal, hence the loop.
  for (;;) pause();
}

std::vector<CpbAppEvent> appEventsKept() {
  std::lock_guard<std::mutex> g(lock);
  // The copy is built before the guard lets go, so the caller reads it without the lock.
  return {events.begin(), events.end()};
}

void appEventsForget() {
  std::lock_guard<std::mutex> g(lock);
  events.clear();
}
