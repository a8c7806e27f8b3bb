// The shared-memory channel menu: the state of one visit, which its options share, and the
// options of its files (throughput tests in shmioMenu.cpp, buffer tests in shmioBufTests.cpp,
// diagnostics and controls in shmioDiag.cpp).
#pragma once

#include <stdint.h>

#include "shmio.h"

struct ShmioMenuState {
  int fd;         // the channel, open for the visit
  int channel;    // its number, as the menu shows it
  uint32_t mem;   // M: bytes of contiguous memory for the visit
  uint32_t half;  // H = M / 2: the receive area is [base, base + H), the send area the rest
  int allocated;  // the memory is allocated from the driver
  uint32_t phys;  // its physical address
  uint8_t* base;  // where it is mapped; null until the first choice that needs it
  int choice;
  // Answers kept from one prompt to the next in the visit.
  int iterations;
  int compare;
  int nbufs, bufsize, reclaimAfter;
  int txEnabled, txCount, txCompare, rxEnabled, rxCount, rxCompare;
  uint32_t txSize, txMax, rxSize, rxMax;
};

// Results of an option: 1 back to the menu, 0 the menu ends with 0 (a failure exit).
int shmio_throughput(ShmioMenuState* st, bool sender);    // 1 and 2
int shmio_continuous(ShmioMenuState* st, bool sender);    // 4 and 5: returns only when the dialogue stops
void shmio_xferloop(ShmioMenuState* st);                  // 3
void shmio_reclaim_test(ShmioMenuState* st, bool write);  // 6 (read) and 7 (write)
void shmio_one_buffer(ShmioMenuState* st, bool send);     // 12 and 13
void shmio_zero_length_send(ShmioMenuState* st);          // 14
void shmio_receive_24(ShmioMenuState* st);                // 15
void shmio_debug_levels(ShmioMenuState* st);              // 8
void shmio_history(ShmioMenuState* st);                   // 9
int shmio_copy_test(ShmioMenuState* st);                  // 10
void shmio_controls(ShmioMenuState* st);                  // 11

// Time-out of the buffer tests' waits for the far end, in seconds.
constexpr int SHMIO_BUFTEST_WAIT = 20;
