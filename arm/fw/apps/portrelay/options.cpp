#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "portrelay.h"

conentry contable[MAXCHANNELS];
int nchannels = 0;
int npool = DEFAULT_POOL;
uint16_t af_to_use = 2;  // AF_INET
int use_xip = 0;
int quiet_mode = 0;

namespace {

// A decimal port in 1..65535 (0 for "none given" where allowed), -1 when out of range.
long port_value(const char* s, int zero_ok) {
  char* end;
  long v = strtol(s, &end, 10);
  if (end == s) v = 0;
  if (v == 0) return zero_ok ? 0 : -1;
  return (v < 1 || v > 65535) ? -1 : v;
}

int define_channel(const char* pair, const char* host) {
  if (nchannels >= MAXCHANNELS) return OPTS_USAGE;
  long lport = port_value(pair, 0);
  if (lport < 0) return OPTS_USAGE;
  long dport = lport;
  if (const char* colon = strchr(pair, ':')) {
    long d = port_value(colon + 1, 1);
    if (d < 0) return OPTS_USAGE;
    if (d) dport = d;
  }
  conentry* c = &contable[nchannels++];
  strcpy(c->host, host);
  c->listenport = (int32_t)lport;
  c->destport = (int32_t)dport;
  return OPTS_OK;
}

}  // namespace

int parse_command_line(int argc, char** argv) {
  char host[256] = "";
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (a[0] != '-' && a[0] != '/') {
      if (strlen(a) > HOSTMAX) return OPTS_HOSTLONG;
      strcpy(host, a);
      for (int c = 0; c < nchannels; c++)
        if (!contable[c].host[0]) strcpy(contable[c].host, host);
      continue;
    }
    int letter = tolower((unsigned char)a[1]);
    int digit = a[1] && isdigit((unsigned char)a[2]);
    switch (letter) {
      case 'p':
        if (digit) {
          int r = define_channel(a + 2, host);
          if (r != OPTS_OK) return r;
        }
        break;
      case 'n':
        if (digit) {
          long n = strtol(a + 2, nullptr, 10);
          npool = n > 0x7fffffffL ? 0x7fffffff : (int)n;
        }
        break;
      case 'q':
        quiet_mode = 1;
        break;
      case 'x':
        use_xip = 1;
        break;
      case '?':
      case 'h':
        return OPTS_HELP;
      default:
        break;  // -j and every other letter
    }
  }
  if (nchannels == 0) return OPTS_USAGE;
  for (int c = 0; c < nchannels; c++)
    if (!contable[c].host[0] || contable[c].listenport == 0) return OPTS_USAGE;
  return OPTS_OK;
}

void print_usage(FILE* f) {
  fputs(
      "usage: portrelay [options] host1 -psocket1 -psocket2 ... host2 -psocketn ...\n"
      "       where socketx can be single or a pair (eg -p8888 or -p8888:7777)\n"
      "       options:\n"
      "         -x : bind to xip (lynxos only)\n"
      "         -j : bind to WCX address family (windows only)\n",
      f);
}

void print_options(int status) {
  print_usage(stdout);
  fflush(stdout);
  exit(status);
}

void print_banner(void) {
  printf("portrelay\n");
  for (int c = 0; c < nchannels; c++)
    printf("  *:%d -> %s:%d\n", contable[c].listenport, contable[c].host, contable[c].destport);
  printf("\n");
  fflush(stdout);
}
