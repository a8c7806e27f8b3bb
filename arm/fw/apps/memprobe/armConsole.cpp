// The dialogue of the ARM build: standard output, the log file as a stream, the keyboard on
// descriptor 0 one byte at a time, exit().
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "memprobe.h"

DialogueSettings arm_dialogue_settings() {
  DialogueSettings s;
  s.consoleWrite = [](const char* text, size_t len) {
    fwrite(text, 1, len, stdout);
    fflush(stdout);
  };
  s.logWrite = [](FILE* log, const char* text, size_t len) { fwrite(text, 1, len, log); };
  s.keyboardRead = [] {
    unsigned char c;
    for (;;) {
      ssize_t n = read(0, &c, 1);
      if (n == 1) return static_cast<int>(c);
      if (n < 0 && errno == EINTR) continue;
      return -1;
    }
  };
  s.exitProgram = [](int status) { exit(status); };
  return s;
}
