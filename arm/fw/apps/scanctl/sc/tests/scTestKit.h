// Scanner control in this process over the scanner driver, loaded over the scan hardware
// simulator with the kernel clock held: the pools and records as the daemon has them, the
// device node, and the test standing in for job control's queue.
#pragma once

#include "diagReports.h"
#include "driverKit.h"
#include "imageClient.h"
#include "imageClientProxy.h"
#include "scControl.h"
#include "servers.h"
#include "scanModeSupport.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cstdio>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace sctest {

using Bytes = std::vector<uint8_t>;

struct Framework : testing::Environment {
  MessageCounters records[24] = {};
  void SetUp() override {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // As the daemon: the signals go to SIGS alone (threads made from here on inherit it).
    sigset_t served;
    sigsServedSignals(&served);
    pthread_sigmask(SIG_SETMASK, &served, nullptr);
    ASSERT_EQ(bufInit(0x800000), 1);
    ASSERT_EQ(messagePowerOnInit(bufAlloc(8000), 8000), 1);
    tsdInitialize(records, sizeof(MessageCounters), sizeof records);
    tsdAllocate();
    ASSERT_EQ(cpbsInitialize(), 0);
  }
};

inline std::vector<uint32_t> waits;
inline void recordWait(uint32_t ms) { waits.push_back(ms); }

inline scanhw::Settings board(uint32_t asic, uint32_t id, uint32_t strap = 0) {
  scanhw::Settings hw;
  hw.asic = asic, hw.board = id, hw.strap = strap, hw.sysgpio = 0x20;
  return hw;
}
inline const scanhw::Settings kKind4 = board(6, 12);

// The driver loaded and initialised, its node open as SC's device, SC's queues made.
struct Sc : testing::Test {
  scnr_t* s = nullptr;
  void start(const scanhw::Settings& hw = kKind4, bool initialise = true) {
    ASSERT_EQ(scandevtest::load(hw), 0);
    s = scnr_global;
    kdev_unlink("/tmp/scanner");
    ASSERT_EQ(kdev_mknod("/tmp/scanner", s->chr_major), 0);
    ScControl fresh;
    if (scControl.jobQueue != -1) thdMqDestroy(scControl.jobQueue);
    scControl = fresh;
    scControl.device = open("/tmp/scanner", O_RDWR);
    ASSERT_GE(scControl.device, 0);
    scControl.jobQueue = thdMqCreate();
    for (int k = 0; k < 7; k++) setScannerState(k, k == 5 ? 0 : -1);
    waits.clear();
    scSetWait(recordWait);
    if (initialise) {
      ASSERT_EQ(run([] { return ioctl(scControl.device, SCNRIOCTL_INITIALIZE, nullptr); }), 0);
    }
    static scnr_attributes_t a;
    ASSERT_EQ(run([] { return ioctl(scControl.device, SCNRIOCTL_GETATTRIBUTES, &a); }), 0);
    testing::internal::CaptureStdout();
    ssupInit(&a);
    testing::internal::GetCapturedStdout();
    status();  // what the initialisation posted
    got();
  }
  void TearDown() override {
    if (scControl.device != -1) close(scControl.device);
    scControl.device = -1;
    scandevtest::unload();
  }
  // Runs fn on its own thread while the clock is stepped; its result.
  template <class F>
  int run(F fn) {
    return scandevtest::whileStepping([&] { return fn(); });
  }
  void process(ThreadMessage* m) {
    run([m] {
      scProcessMessage(m);
      return 0;
    });
  }
  void status() {
    run([] {
      scReadStatus();
      return 0;
    });
  }

  // What reached job control, one text each: the type, then what it carries.
  std::vector<std::string> got() {
    std::vector<std::string> out;
    while (ThreadMessage* m = thdMqTryReceive(scControl.jobQueue)) {
      char t[160];
      const auto* b = static_cast<const uint8_t*>(m->pData);
      if (m->type == STATUS_TAG && b != nullptr) {
        const uint32_t total = icTotalLength(b);
        uint32_t v = 0;
        if (total >= 12) memcpy(&v, b + 8, 4);
        if (total == 20 && (b[4] | b[5] << 8) == eSCBdeviceReply)
          snprintf(t, sizeof t, "%d:%d/%d=%u,%d/%d=%u", b[0], b[4] | b[5] << 8, b[6], v, b[12] | b[13] << 8, b[14], b[16] | b[17] << 8 | b[18] << 16 | uint32_t(b[19]) << 24);
        else if (total == 12)
          snprintf(t, sizeof t, "%d:%d/%d=%u", b[0], b[4] | b[5] << 8, b[6], b[6] == 1 ? v & 0xFF : v);
        else
          snprintf(t, sizeof t, "%d:%d/%d='%s'", b[0], b[4] | b[5] << 8, b[6], reinterpret_cast<const char*>(b + 8));
      } else if (m->type == JCQ_PAGE_INSERTED && b != nullptr) {
        uint32_t w[5];
        memcpy(w, b + 8, 20);
        snprintf(t, sizeof t, "inserted %d:%d %u %u-%u %u-%u", b[0], b[4], w[0], w[1], w[2], w[3], w[4]);
      } else if (m->type == SC_RPT_FW_UP_TO_DATE || m->type == SC_RPT_FW_UPDATE_START) {
        snprintf(t, sizeof t, "%08x %u", m->type, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m->pData)));
        m->pData = nullptr;
      } else if ((m->type == JCQ_PAGE_REMOVED || m->type == SC_RPT_FW_UPDATE_PROGRESS) && b != nullptr) {
        uint32_t v;
        memcpy(&v, b, 4);
        snprintf(t, sizeof t, "%08x %u", m->type, v);
      } else if (m->type == SC_RPT_EDGE_VALUES && b != nullptr) {
        uint32_t w[6];
        memcpy(w, b, 24);
        snprintf(t, sizeof t, "edges %u %u %u %u %u %u", w[0], w[1], w[2], w[3], w[4], w[5]);
      } else {
        snprintf(t, sizeof t, "%08x", m->type);
      }
      out.push_back(t);
      messageReleaseResources(m);
    }
    return out;
  }
};

// A detached thread of the daemon's stack size and more.
inline void spawnThread(void* (*fn)(void*), void* arg) {
  pthread_attr_t a;
  pthread_attr_init(&a);
  pthread_attr_setstacksize(&a, 256 * 1024);
  pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &a, fn, arg), 0);
}

inline ThreadMessage* message(uint32_t type, void* data = nullptr) {
  ThreadMessage* m = messageAlloc();
  m->type = type;
  m->pData = data;
  return m;
}
inline ThreadMessage* word(uint32_t type, uint32_t v) { return message(type, reinterpret_cast<void*>(static_cast<uintptr_t>(v))); }
inline void put16(Bytes& b, uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
inline void put32(Bytes& b, uint32_t v) { put16(b, uint16_t(v)), put16(b, uint16_t(v >> 16)); }
// A wire message of 32-bit attributes.
inline ThreadMessage* wire(uint32_t type, uint8_t wireType, std::vector<std::pair<uint16_t, uint32_t>> attrs) {
  Bytes b{wireType, 0};
  put16(b, uint16_t(4 + 8 * attrs.size()));
  for (auto [id, v] : attrs) put16(b, id), put16(b, 4), put32(b, v);
  void* p = bufAlloc(uint32_t(b.size()));
  memcpy(p, b.data(), b.size());
  return message(type, p);
}
inline ThreadMessage* config(std::vector<std::pair<uint16_t, uint32_t>> attrs) { return wire(SC_REQ_CONFIG, SCANNER_CONFIG_REQUEST, attrs); }

}  // namespace sctest
