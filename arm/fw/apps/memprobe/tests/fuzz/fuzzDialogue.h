// The dialogue of memprobe's fuzz targets: the keyboard gives the input's bytes, then ends;
// an exit must have status 1. With a budget the dialogue stops after that many messages, or
// once that much time has passed, so that menus without end end too.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <chrono>

#include "memprobeDialogue.h"

namespace fuzzdialogue {

inline const uint8_t* keys;
inline size_t keysLeft;
inline int messages;
inline int messageBudget;
inline std::chrono::milliseconds timeBudget;
inline std::chrono::steady_clock::time_point started;

inline void start(const uint8_t* keyboard, size_t size, int budget = 0,
                  std::chrono::milliseconds time = std::chrono::milliseconds(0)) {
  keys = keyboard;
  keysLeft = size;
  messages = 0;
  messageBudget = budget;
  timeBudget = time;
  started = std::chrono::steady_clock::now();
  DialogueSettings s;
  s.consoleWrite = [](const char*, size_t) {
    if (messageBudget == 0 || dialogue_stopped()) return;
    if (++messages >= messageBudget || std::chrono::steady_clock::now() - started > timeBudget) dialogue_exit(1);
  };
  s.keyboardRead = [] {
    if (keysLeft == 0) return -1;
    keysLeft--;
    return static_cast<int>(*keys++);
  };
  s.exitProgram = [](int status) {
    if (status != 1) __builtin_trap();
  };
  dialogue_start(s);
}

}  // namespace fuzzdialogue
