// The driver's threads, handlers, timer and callers at once, for ThreadSanitizer: two
// senders (one waiting, one not), board attentions read by the status thread, history reads
// and status takes, while the clock is stepped; then a paced feeder job: starts and cancels by
// a caller holding the device, pace stops and restarts by the background thread, the status
// thread's stops, power-save checks. Exits 0 when every waiting send succeeded.
#include <stdio.h>

#include <atomic>
#include <thread>

#include "driverKit.h"

using namespace scandevtest;

int main() {
  scanhw::Settings hw;
  hw.asic = 6;
  hw.board = 12;
  if (load(hw) != 0) {
    fprintf(stderr, "load failed\n");
    return 1;
  }
  enableInterrupts();
  scnr_t* s = scnr_global;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread stepper([&] {
    while (!done)
      stepUntil([] { return false; }, 10);
  });
  std::thread waiting([&] {
    for (int i = 0; i < 40; i++) {
      uint8_t f[4] = {0x49, 1, static_cast<uint8_t>(i), 0};
      if (!scnr_send_cmd(s, f, nullptr, 500, 6, 1, 0))
        failures++;
    }
  });
  std::thread queued([&] {
    for (int i = 0; i < 40; i++) {
      uint8_t f[1] = {0x97};
      scnr_send_cmd(s, f, nullptr, 500, 6, 0, i % 3 == 0);
    }
  });
  std::thread board([&] {
    for (int i = 0; i < 40; i++) {
      scanhw::setStatus({static_cast<uint8_t>(i & 1), 0x00, 0x80});
      scanhw::attention();
      stepUntil([] { return false; }, 0);
    }
  });
  std::thread reader([&] {
    for (int i = 0; i < 40; i++) {
      hist_text_t t;
      get_hist(s, &t);
      if (scnr_stat_t* r = stat_take(s))
        stat_release(s, r);
    }
  });
  waiting.join();
  queued.join();
  board.join();
  reader.join();
  // A paced feeder job.
  scanhw::setStatus({0x00, 0x00, 0x80});
  scanhw::setFeeder(6);
  scanhw::attention();
  s->pace_pages = 1, s->pace_restart_ms = 20;
  s->pace_mode = 2;
  std::thread daemon([&] {
    for (int i = 0; i < 4; i++) {
      scan_req_t r = {};
      r.source = 1, r.modevalid = 1, r.stop_x = 2549, r.stop_y = 1000;
      down(&s->ioctl_sem);
      scan_start(s, &r, 1);
      up(&s->ioctl_sem);
      stepUntil([] { return false; }, 0);
      down(&s->ioctl_sem);
      scan_cancel(s);
      up(&s->ioctl_sem);
      scanhw::setFeeder(3);
    }
  });
  std::thread idle([&] {
    for (int i = 0; i < 20; i++) {
      if (scnr_msg_t* m = msg_alloc(s)) {
        m->kind = i % 2 ? MSG_PSAVE : MSG_PACE_STOP;
        bufq_put(&s->blkbg_msgs, m);
        up(&s->blkbg_sem);
      }
      if (scnr_stat_t* r = stat_take(s))
        stat_release(s, r);
    }
  });
  daemon.join();
  idle.join();
  done = true;
  stepper.join();
  unload();
  printf("%d failed\n", failures.load());
  return failures ? 1 : 0;
}
