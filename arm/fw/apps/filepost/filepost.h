// filepost: sends one file to a receiver, or receives one, over one TCP connection, and
// reports the bytes, the time and the rate.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <sys/time.h>

#include "redir.h"

constexpr int FP_BUFSIZE = 4096;  // data area of every buffer
constexpr int FP_POOL = 16;       // buffers of the shared pool
constexpr int FP_CHANBUFS = 8;    // own buffers of each direction
constexpr int FP_DEFAULT_PORT = 6666;
constexpr int FP_HOSTMAX = 255;
constexpr int FP_FILEMAX = 1024;
constexpr long FP_RETRY_US = 500000;  // a port in use, or a connection pending
constexpr int FP_LINGER_S = 10;       // wait for the receiver's close after the last byte, without -t

// Exit statuses: after a completed transfer (and after the usage text), and after a failure.
constexpr int FP_EXIT_DONE = 1;
constexpr int FP_EXIT_FAILED = 2;

// States; their letters are "ULACTft??".
enum {
  FP_U = 0,       // receive: no listening socket yet
  FP_L = 1,       // receive: listening for the sender
  FP_A = 2,       // send: the start; receive: the sender has connected
  FP_C = 3,       // send: connecting
  FP_T = 4,       // transferring
  FP_F = 5,       // the source has ended; the sink is drained
  FP_TT = 6,      // the sink has ended; the source is drained
  FP_CREATE = 7,  // receive: the output file is to be made
  FP_DONE = 8     // the report follows
};

struct xferrec {
  uint32_t state;
  char host[FP_HOSTMAX + 1];
  char file[FP_FILEMAX + 1];
  int32_t port;
  int listensock;
  int source;       // send: the file; receive: the accepted socket
  int sink;         // send: the socket; receive: the output file
  int32_t timeout;  // seconds, 0 for none
  redirq tosource, tosink;
  redirq freesource, freesink;
  uint64_t source_rd, source_wr, sink_rd, sink_wr;
  // How the transfer went: the source's orderly end seen, everything read written to the sink.
  uint8_t source_eof;
  uint8_t sink_gone;
  uint8_t sink_quiet;  // send: the receiver sends no more (read 0)
  uint8_t connect_pending;
  timeval start, end;
  timeval deadline;  // of the wait in progress, with -t
};

extern xferrec xfer;
extern int send_mode, recv_mode, use_xip, verbose;
extern FILE* fp_out;  // status lines and the report (standard output)

// Results of filepost_options.
constexpr int FP_OPTS_OK = 0;
constexpr int FP_OPTS_USAGE = 1;  // the message is printed; the usage text follows

// Reads the command line into xfer and the settings, printing the message of a refusal.
int filepost_options(int argc, char** argv);
// The usage text; then the program ends with status 1.
[[noreturn]] void filepost_usage();

// The input file (send mode), the buffers, SIGPIPE ignored, the helpers set. Ends the
// program on a failure.
void filepost_prepare();
// One cycle of the select loop; returns 0 once the transfer has ended and the report is out,
// with *status the exit status.
int filepost_cycle(int* status);

// Report: decimal units, strict comparisons.
void filepost_report(uint64_t bytes, const timeval& start, const timeval& end);
