// portrelay: listens on up to eight TCP ports and relays each connection to its host and port.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <sys/select.h>
#include <time.h>

#include "redir.h"

constexpr int MAXCHANNELS = 8;
constexpr int RELAYBUFSIZE = 16384;  // data area of a relay buffer
constexpr int CHANBUFS = 8;          // own buffers of each direction of a channel
constexpr int DEFAULT_POOL = 16;     // shared pool, option -n
constexpr int HOSTMAX = 254;         // longest host name accepted
constexpr long RETRY_US = 500000;    // wait for a port in use or before a new connect attempt

// Channel states; their letters are "ULACTft".
enum { ST_U = 0,
       ST_L = 1,
       ST_A = 2,
       ST_C = 3,
       ST_T = 4,
       ST_F = 5,
       ST_TT = 6 };

struct conentry {
  uint32_t state;
  char host[256];
  int32_t listenport;
  int32_t destport;
  int listensock;
  int clientsock;
  int destsock;
  redirq toclient;  // read from the destination
  redirq todest;    // read from the client
  redirq freec2d;   // own free buffers, client-to-destination direction
  redirq freed2c;   // own free buffers, destination-to-client direction
  uint32_t client_rd;
  uint32_t client_wr;
  uint32_t dest_rd;
  uint32_t dest_wr;
  // How far each side has ended: eof = it sends no more; gone = it can take no more;
  // shut = its write side has been shut down after everything toward it was written.
  uint8_t cli_eof, cli_gone, cli_shut;
  uint8_t dst_eof, dst_gone, dst_shut;
  // Connect pacing: an attempt under way, and when the next one may start.
  uint8_t conn_inflight;
  timespec conn_next;
};

extern conentry contable[MAXCHANNELS];
extern int nchannels;
extern int npool;
extern uint16_t af_to_use;
extern int use_xip;
extern int quiet_mode;
extern FILE* relay_out;  // status lines and history (standard output)

// Command line.
enum { OPTS_OK = 0,
       OPTS_USAGE,
       OPTS_HELP,
       OPTS_HOSTLONG };
int parse_command_line(int argc, char** argv);
void print_usage(FILE* f);
[[noreturn]] void print_options(int status);
void print_banner(void);

// History ring.
constexpr int HISTSIZE = 200;
struct histentry {
  uint32_t valid;
  uint32_t kind;
  uint32_t sec;
  uint32_t usec;
  uint32_t error;
  int32_t fd;
  uint32_t value;
  int32_t length;
  int32_t result;
};
static_assert(sizeof(histentry) == 36, "history record of 32-bit words");
extern histentry hist[HISTSIZE];
extern int histcur;
void make_hist(uint32_t kind, int fd, uint32_t value, int32_t length, int32_t result);
void dump_history(void);
void clear_history(void);

// Relay.
void relay_configure(void);  // redir_conf for this program
int allocate_buffers(void);  // 0, or 1 after the failure message
void release_buffers(void);  // returns every buffer to the heap (tests)
[[noreturn]] void relay_fatal(void);

struct relaysel {
  fd_set rd, wr, ex;
  int maxfd;
  long timeout_us;  // -1: none asked for
};
void relay_build(relaysel* sel);
int relay_wait(relaysel* sel);  // select(); fatal on failure
void relay_service(relaysel* sel);
void relay_cycle(void);
