// Tests of the pipeline's modules: SCAN_TICKETs of 4-byte attributes, parsed into the pipe
// tags, and the pools and thread record the modules need.
#pragma once

#include "diagReports.h"
#include "imageClient.h"
#include "pipeTags.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cstdint>
#include <utility>
#include <vector>

using TicketValues = std::vector<std::pair<uint16_t, uint32_t>>;

inline std::vector<uint8_t> testTicket(const TicketValues& values) {
  std::vector<uint8_t> m = {SCAN_TICKET, 0, 0, 0};
  for (auto [id, v] : values) {
    const uint8_t a[8] = {uint8_t(id), uint8_t(id >> 8), 4, 0, uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    m.insert(m.end(), a, a + 8);
  }
  m[2] = uint8_t(m.size());
  m[3] = uint8_t(m.size() >> 8);
  return m;
}

inline void testParse(const TicketValues& values) {
  std::vector<uint8_t> t = testTicket(values);
  pitParse(t.data());
}

// The buffer pool (unless the caller made it), the message pool and this thread's record.
inline bool testPools(bool makeBufferPool = true) {
  static MessageCounters records[24] = {};
  if (makeBufferPool && bufInit(0x200000) != 1) return false;
  if (messagePowerOnInit(bufAlloc(2040), 2040) != 1) return false;
  tsdInitialize(records, sizeof(MessageCounters), sizeof records);
  tsdAllocate();
  return true;
}
