#include <signal.h>
#include <stdio.h>

#include "portrelay.h"

int main(int argc, char** argv) {
  switch (parse_command_line(argc, argv)) {
    case OPTS_HOSTLONG:
      printf("hostname is too long!\n");
      print_options(1);
    case OPTS_USAGE:
      print_options(1);
    case OPTS_HELP:
      print_options(0);
    default:
      break;
  }
  print_banner();
  relay_configure();
  allocate_buffers();
  signal(SIGPIPE, SIG_IGN);
  for (;;) relay_cycle();
}
