// Program entry of memprobe: options, version line, main menu.
#include <ctype.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "memprobe.h"

namespace {

constexpr int kMaxMemMB = 2047;  // the byte count must fit a signed 32-bit word

// A decimal number at the start of `text` after white space, as "%d" reads it.
bool readDecimal(const char* text, int* value) {
  const char* p = text;
  while (isspace(static_cast<unsigned char>(*p))) p++;
  const char* digits = (*p == '-' || *p == '+') ? p + 1 : p;
  if (!isdigit(static_cast<unsigned char>(*digits))) return false;
  long v = strtol(p, nullptr, 10);
  *value = static_cast<int>(v);
  return true;
}

}  // namespace

int parse_options(int argc, char** argv, MemprobeOptions* opts) {
  for (int a = 1; a < argc; a++) {
    const char* arg = argv[a];
    if (arg[0] != '-' && arg[0] != '/') {
      out_printf("Invalid argument\n");
      return OPTS_USAGE;
    }
    const char* value = arg + 2;
    switch (tolower(static_cast<unsigned char>(arg[1]))) {
      case 'b':
        snprintf(opts->basename, sizeof opts->basename, "%s", "/dev/shmiob");
        break;
      case 'e':
        snprintf(opts->basename, sizeof opts->basename, "%s", "/dev/shmioc");
        break;
      case 'c':
        if (*value != '\0' && !readDecimal(value, &opts->channel)) {
          out_printf("Error parsing shmio channel\n");
          return OPTS_USAGE;
        }
        break;
      case 'm':
        if (*value != '\0') {
          int mb;
          if (!readDecimal(value, &mb) || mb < 0 || mb > kMaxMemMB) {
            out_printf("Error parsing shmio size\n");
            return OPTS_USAGE;
          }
          opts->memsize = mb;
        }
        break;
      case 'i':
        if (*value != '\0') dialogue_set_runstring(value);
        break;
      case 'l':
        if (logfd != nullptr) fclose(logfd);
        logfd = fopen(value, "w");
        break;
      case 'q':
        quietlog = 1;
        break;
      default:
        return OPTS_USAGE;
    }
  }
  if (logfd == nullptr) quietlog = 0;
  return OPTS_OK;
}

void print_options() {
  out_printf("usage: memprobe [options]\n");
  out_printf(" valid options\n");
  out_printf(" -cchan    : Use shmio channel chan\n");
  out_printf(" -b        : Use shmiob (formatter) instead of shmio\n");
  out_printf(" -e        : Use shmioc (engine) insead of shmio\n");
  out_printf(" -msize    : Use size MB of memory for shmio menu\n");
  dialogue_exit(1);
}

int memprobe_run(int argc, char** argv) {
  MemprobeOptions opts;
  if (parse_options(argc, argv, &opts) != OPTS_OK) {
    print_options();
    return 1;
  }
  out_printf("memprobe v%04X.%04X\n", MEMPROBE_VERSION_MAJOR, MEMPROBE_VERSION_MINOR);
  mainmenu(opts.channel, opts.basename, opts.memsize << 20);
  if (logfd != nullptr) {
    fclose(logfd);
    logfd = nullptr;
  }
  return 1;
}

int memprobe_main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  dialogue_start(arm_dialogue_settings());
  return memprobe_run(argc, argv);
}
