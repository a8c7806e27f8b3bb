// filepost's command line.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "filepost.h"

xferrec xfer;
int send_mode = 0, recv_mode = 0, use_xip = 0, verbose = 0;
FILE* fp_out = stdout;

namespace {

void copy_cut(char* to, const char* from, size_t most) {
  size_t n = strnlen(from, most);
  memcpy(to, from, n);
  to[n] = 0;
}

}  // namespace

void filepost_usage() {
  fprintf(fp_out,
          "usage: filepost [options]\n"
          "valid options:\n"
          "   -s      : send the file\n"
          "   -r      : receive the file\n"
          "   -ffile  : filename to transfer\n"
          "   -hhost  : hostname or ip address to transfer to\n"
          "   -p#     : specify tcp port # to use\n"
          "   -x      : use XIP insted of INET (eg - use Netvora)\n"
          "   -v      : turn on verbose mode\n");
  fflush(fp_out);
  exit(FP_EXIT_DONE);
}

int filepost_options(int argc, char** argv) {
  memset(&xfer, 0, sizeof xfer);
  xfer.port = FP_DEFAULT_PORT;
  xfer.listensock = xfer.source = xfer.sink = -1;
  send_mode = recv_mode = use_xip = verbose = 0;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (a[0] != '-' && a[0] != '/') {
      fprintf(fp_out, "unknown option %s\n", a);
      return FP_OPTS_USAGE;
    }
    const char* value = a[1] ? a + 2 : a + 1;
    switch (tolower(static_cast<unsigned char>(a[1]))) {
      case 's': send_mode = 1; break;
      case 'r': recv_mode = 1; break;
      case 'f': copy_cut(xfer.file, value, FP_FILEMAX); break;
      case 'h': copy_cut(xfer.host, value, FP_HOSTMAX); break;
      case 'p': xfer.port = static_cast<int32_t>(atoi(value)); break;
      case 't': xfer.timeout = static_cast<int32_t>(atoi(value)); break;
      case 'v': verbose = 1; break;
      case 'x': use_xip = 1; break;
      case '?': return FP_OPTS_USAGE;
      default: break;
    }
  }
  if (send_mode == recv_mode) {
    fprintf(fp_out, "either -r or -s must be specified (and only one)\n");
    return FP_OPTS_USAGE;
  }
  if (send_mode && xfer.host[0] == 0) {
    fprintf(fp_out, "hostname must be specified in send mode\n");
    return FP_OPTS_USAGE;
  }
  if (xfer.file[0] == 0) {
    fprintf(fp_out, "filename must be specified\n");
    return FP_OPTS_USAGE;
  }
  if (xfer.port < 1 || xfer.port > 65535) {
    fprintf(fp_out, "port %d is not a TCP port\n", xfer.port);
    return FP_OPTS_USAGE;
  }
  if (xfer.timeout < 0) xfer.timeout = 0;
  return FP_OPTS_OK;
}
