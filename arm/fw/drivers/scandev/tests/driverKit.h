// The scanner driver in the process: loaded over the scan hardware simulator with the
// kernel clock held, and helpers that step the clock while a driver call blocks.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "armKernel.h"
#include "scanHw.h"
#include "scnr.h"

namespace scandevtest {

// Resets the kernel layer, holds its clock, starts the hardware and loads the driver
// (stepping the clock while start-up waits). The result of init_module.
int load(const scanhw::Settings& hw);
// Unloads the driver (when loaded) and stops the hardware.
void unload();
// What the scanner initialisation does before its first command: the scan interrupts on,
// the status thread started.
void enableInterrupts();

// Steps the clock by stepMs until cond holds; false after limitMs of stepping (or a minute
// of real time).
bool stepUntil(const std::function<bool()>& cond, long limitMs, long stepMs = 10);

// Runs fn on a thread of its own while stepping the clock, and returns its result.
template <class F>
auto whileStepping(F fn, long limitMs = 60000) -> decltype(fn()) {
  auto fut = std::async(std::launch::async, fn);
  stepUntil([&] { return fut.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready; }, limitMs);
  return fut.get();
}

// The driver's history as text, whole (every piece of one full read).
std::string historyText();
// Status records posted so far, taken off the queue.
std::vector<scnr_stat_t> takeRecords();

}  // namespace scandevtest
