#include "driverKit.h"

#include <string.h>

#include <thread>

namespace scandevtest {

namespace {
bool loaded = false;
}

bool stepUntil(const std::function<bool()>& cond, long limitMs, long stepMs) {
  auto give = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (long stepped = 0; stepped <= limitMs; stepped += stepMs) {
    for (int look = 0; look < 3; look++) {
      if (cond())
        return true;
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    if (std::chrono::steady_clock::now() > give)
      return false;
    // The driver's threads and handlers first finish what the last step started.
    auto calm = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!kquiet() && std::chrono::steady_clock::now() < calm)
      std::this_thread::yield();
    kclock_step(static_cast<unsigned long>(stepMs));
  }
  return cond();
}

int load(const scanhw::Settings& hw) {
  unload();
  kreset();
  kclock_hold();
  scanhw::start(hw);
  int r = whileStepping([] { return init_module(); });
  loaded = r == 0;
  return r;
}

void unload() {
  // A thread may be in a bounded wait of the driver: the clock goes on while they stop.
  if (loaded)
    whileStepping([] {
      cleanup_module();
      return 0;
    });
  loaded = false;
  scanhw::stop();
  kreset();
}

void enableInterrupts() {
  scnr_t* s = scnr_global;
  scan_irqs_enable(s);
  // As the initialisation does: once for the status thread, once for the background thread.
  up(&s->status_start_sem);
  up(&s->status_start_sem);
}

std::string historyText() {
  std::string all;
  hist_text_t t;
  for (int i = 0; i < 200; i++) {
    memset(&t, 0, sizeof t);
    int more = get_hist(scnr_global, &t);
    all += t.text;
    if (!more)
      break;
    all += "|";  // piece boundary
  }
  return all;
}

std::vector<scnr_stat_t> takeRecords() {
  std::vector<scnr_stat_t> out;
  while (scnr_stat_t* r = stat_take(scnr_global)) {
    scnr_stat_t copy;
    copy.kind = r->kind;
    memcpy(copy.word, r->word, sizeof copy.word);
    out.push_back(copy);
    stat_release(scnr_global, r);
  }
  return out;
}

}  // namespace scandevtest
