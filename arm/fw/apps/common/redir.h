// Relay buffer queues and non-blocking socket helpers of the ARM network tools
// (portrelay, filepost). Each program sets redir_conf once before it starts.
#pragma once

#include <stdint.h>

// One relay buffer. Allocated once, zeroed, never freed by the programs; its data area of
// redir_conf.bufsize bytes follows the record in the same allocation.
struct redirbuf {
  redirbuf* link;   // next buffer of the queue that holds this one, null at the tail
  char* data;       // the data area
  int32_t length;   // valid bytes in the data area
  int32_t offset;   // bytes of them already written out
  redirbuf** home;  // free queue the buffer returns to when it is emptied
};

// A queue is kept by its head alone: null when empty.
typedef redirbuf* redirq;

// Count of try_to_read / try_to_write when the peer ended before any byte moved.
constexpr int REDIR_ENDED_EMPTY = -6000000;

// Kinds of history records.
enum { HIST_READ = 1,
       HIST_WRITE = 2,
       HIST_CLOSE = 3,
       HIST_LISTEN = 4,
       HIST_ACCEPT = 5,
       HIST_CONNECT = 6 };

struct redirconf {
  int32_t bufsize;           // data area of every buffer (and most one read takes)
  int use_xip;               // listening sockets of family 6, protocol 6
  int xip_connect;           // outgoing sockets follow use_xip as well
  int tune_sockets;          // receive buffer of accepted and outgoing sockets set, sizes printed
  int addrnotavail_pending;  // EADDRNOTAVAIL from connect means "try again", not a failure
  // Called for every socket operation when set (errno is as the operation left it).
  void (*record)(uint32_t kind, int fd, uint32_t value, int32_t length, int32_t result);
  // Called after the message of a fatal failure; the helpers exit with status 1 after it.
  void (*fatal)(void);
};

extern redirconf redir_conf;
extern redirq gemptyq;  // the shared pool

constexpr int REDIR_SOCKBUF = 87380;  // receive buffer of accepted and outgoing sockets (tune_sockets)

// A zeroed buffer with the given home, or null when memory is short.
redirbuf* alloc_redirbuf(redirq* home);

void addlastredirq(redirq* q, redirbuf* b);
void addfirstredirq(redirq* q, redirbuf* b);
redirbuf* getfirstredirq(redirq* q);
void return_empty_buf(redirbuf* b);
void discard_q_data(redirq* q);
int count_redirq(redirq q);

// An errno that means the connection is gone (reset, pipe, dead peer or path).
int redir_peer_gone(int err);

// Count convention: >= 0 bytes moved with the peer still there; < 0 the peer ended, the
// negated bytes moved before the end, or REDIR_ENDED_EMPTY when none were. On an end,
// *enderr (when given) is 0 for an orderly end and the errno of a broken connection else.
int try_to_read(int s, redirq* freeq, redirq* dataq, int* enderr = nullptr);
int try_to_write(int s, redirq* dataq, int* enderr = nullptr);

int start_listening(int port);  // listening socket, 0 when the port is in use
int try_to_accept(int ls);      // client socket, 0 when no connection is pending
int setup_connecting_socket(void);
// The socket when connected, 0 while not (yet). *failed (when given) is 1 when this attempt
// has ended without a connection, so the next call starts a new one; 0 while one is under way.
int try_to_connect(int s, const char* host, int port, int* failed = nullptr);
int close_and_cleanup(int s, redirq* dataq);

// Fatal end: the program's hook (for example its history), then exit status 1.
[[noreturn]] void redir_fatal(void);
