#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "portrelay.h"

FILE* relay_out = stdout;

namespace {

const char LETTERS[] = "ULACTft";

void status_line(const conentry* c) {
  fprintf(relay_out, "%c %d:%d %u %u %u %u\n", LETTERS[c->state], c->listenport, c->destport, c->client_rd,
          c->client_wr, c->dest_rd, c->dest_wr);
  fflush(relay_out);
}

void enter(conentry* c, uint32_t state) {
  c->state = state;
  status_line(c);
}

timespec now_mono() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

long us_until(const timespec& t, const timespec& now) {
  int64_t us = (int64_t)(t.tv_sec - now.tv_sec) * 1000000 + (t.tv_nsec - now.tv_nsec) / 1000;
  return us < 0 ? 0 : us > RETRY_US ? RETRY_US
                                    : (long)us;
}

void add_fd(relaysel* sel, fd_set* set, int fd) {
  FD_SET(fd, set);
  if (fd > sel->maxfd) sel->maxfd = fd;
}

void ask_timeout(relaysel* sel, long us) {
  if (us < 0) us = 0;
  if (sel->timeout_us < 0 || us < sel->timeout_us) sel->timeout_us = us;
}

// A direction is finished when its sink can take nothing more, or its source has ended and
// everything read from it has been written.
int c2d_done(const conentry* c) { return c->dst_gone || (c->cli_eof && !c->todest); }
int d2c_done(const conentry* c) { return c->cli_gone || (c->dst_eof && !c->toclient); }

// Read from a side only while its direction goes on and has a buffer to read into; a full
// direction so waits for its sink in select instead of waking the loop again at once.
int can_read_client(const conentry* c) { return !c->cli_eof && !c2d_done(c) && (c->freec2d || gemptyq); }
int can_read_dest(const conentry* c) { return !c->dst_eof && !d2c_done(c) && (c->freed2c || gemptyq); }

void clear_session(conentry* c) {
  c->client_rd = c->client_wr = c->dest_rd = c->dest_wr = 0;
  c->cli_eof = c->cli_gone = c->cli_shut = 0;
  c->dst_eof = c->dst_gone = c->dst_shut = 0;
  c->conn_inflight = 0;
  c->conn_next = timespec{0, 0};
}

void back_to_listening(conentry* c) {
  close_and_cleanup(c->clientsock, &c->toclient);
  close_and_cleanup(c->destsock, &c->todest);
  c->clientsock = c->destsock = 0;
  clear_session(c);
  enter(c, ST_L);
}

void begin_connecting(conentry* c) {
  c->destsock = setup_connecting_socket();
  c->conn_inflight = 0;
  c->conn_next = timespec{0, 0};
  enter(c, ST_C);
}

// One connect call, paced: after an attempt has failed, the next one starts no sooner than
// RETRY_US after the start of the failed one. Returns 1 when connected.
int connect_step(conentry* c, relaysel* sel) {
  timespec now = now_mono();
  if (!c->conn_inflight) {
    long wait = us_until(c->conn_next, now);
    if (wait > 0) {
      if (sel) ask_timeout(sel, wait);
      return 0;
    }
    c->conn_next = now;
    c->conn_next.tv_nsec += RETRY_US * 1000;
    if (c->conn_next.tv_nsec >= 1000000000L) {
      c->conn_next.tv_sec++;
      c->conn_next.tv_nsec -= 1000000000L;
    }
  }
  int failed = 0;
  if (try_to_connect(c->destsock, c->host, c->destport, &failed)) return 1;
  c->conn_inflight = !failed;
  if (sel) {
    if (c->conn_inflight) {
      add_fd(sel, &sel->wr, c->destsock);
      ask_timeout(sel, RETRY_US);
    } else {
      ask_timeout(sel, us_until(c->conn_next, now));
    }
  }
  return 0;
}

void connected(conentry* c) {
  clear_session(c);
  enter(c, ST_T);
}

void transfer_sets(conentry* c, relaysel* sel) {
  if (can_read_client(c)) {
    add_fd(sel, &sel->rd, c->clientsock);
    add_fd(sel, &sel->ex, c->clientsock);
  }
  if (can_read_dest(c)) {
    add_fd(sel, &sel->rd, c->destsock);
    add_fd(sel, &sel->ex, c->destsock);
  }
  if (c->toclient && !c->cli_gone) add_fd(sel, &sel->wr, c->clientsock);
  if (c->todest && !c->dst_gone) add_fd(sel, &sel->wr, c->destsock);
}

// Counters and transfer lines: only for the calls of a step that began with both sides up.
void account(conentry* c, uint32_t* counter, int n, int live) {
  if (!live || quiet_mode) return;
  if (n > 0)
    *counter += (uint32_t)n;
  else if (n < 0 && n != REDIR_ENDED_EMPTY)
    *counter += (uint32_t)-n;
  else
    return;
  status_line(c);
}

void client_ended(conentry* c) {
  if (c->state == ST_T) enter(c, ST_F);
}

void dest_ended(conentry* c) {
  if (c->state == ST_T) enter(c, ST_TT);
}

// After a side has ended, the other direction goes on until it has ended too; its sink gets
// everything read so far, then the end of data (shutdown for writing).
void finish_directions(conentry* c) {
  if (c->dst_gone) discard_q_data(&c->todest);
  if (c->cli_gone) discard_q_data(&c->toclient);
  int up = c2d_done(c), down = d2c_done(c);
  if (up && !c->dst_gone && !c->dst_shut) {
    shutdown(c->destsock, SHUT_WR);
    c->dst_shut = 1;
  }
  if (down && !c->cli_gone && !c->cli_shut) {
    shutdown(c->clientsock, SHUT_WR);
    c->cli_shut = 1;
  }
  if (up && down) back_to_listening(c);
}

void transfer_step(conentry* c, const relaysel* sel) {
  int live = c->state == ST_T;
  int err = 0, n;
  if (can_read_client(c) && FD_ISSET(c->clientsock, &sel->rd)) {
    n = try_to_read(c->clientsock, &c->freec2d, &c->todest, &err);
    account(c, &c->client_rd, n, live);
    if (n < 0) {
      c->cli_eof = 1;
      if (err) c->cli_gone = 1;
      client_ended(c);
    }
  }
  if (can_read_dest(c) && FD_ISSET(c->destsock, &sel->rd)) {
    n = try_to_read(c->destsock, &c->freed2c, &c->toclient, &err);
    account(c, &c->dest_rd, n, live);
    if (n < 0) {
      c->dst_eof = 1;
      if (err) c->dst_gone = 1;
      dest_ended(c);
    }
    if (c->cli_gone) discard_q_data(&c->toclient);
  }
  if (c->toclient && !c->cli_gone && FD_ISSET(c->clientsock, &sel->wr)) {
    n = try_to_write(c->clientsock, &c->toclient, &err);
    account(c, &c->client_wr, n, live);
    if (n < 0) {
      c->cli_gone = 1;
      client_ended(c);
    }
  }
  if (c->todest && !c->dst_gone && FD_ISSET(c->destsock, &sel->wr)) {
    n = try_to_write(c->destsock, &c->todest, &err);
    account(c, &c->dest_wr, n, live);
    if (n < 0) {
      c->dst_gone = 1;
      dest_ended(c);
    }
  }
  finish_directions(c);
}

void free_queue(redirq* q) {
  while (redirbuf* b = getfirstredirq(q)) free(b);
}

void history_before_exit(void) {
  fflush(stdout);
  dump_history();
}

}  // namespace

void relay_fatal(void) {
  history_before_exit();
  exit(1);
}

void relay_configure(void) {
  redir_conf.bufsize = RELAYBUFSIZE;
  redir_conf.use_xip = use_xip;
  redir_conf.xip_connect = 0;
  redir_conf.tune_sockets = 1;
  redir_conf.addrnotavail_pending = 1;
  redir_conf.record = make_hist;
  redir_conf.fatal = history_before_exit;
}

int allocate_buffers(void) {
  for (int i = 0; i < npool; i++) {
    redirbuf* b = alloc_redirbuf(&gemptyq);
    if (!b) {
      printf("error : couldn't malloc buf # %d\n", i);
      relay_fatal();
    }
    addlastredirq(&gemptyq, b);
  }
  // Interleaved as the allocation order of the two directions.
  for (int c = 0; c < nchannels; c++) {
    for (int i = 0; i < CHANBUFS; i++) {
      redirbuf* up = alloc_redirbuf(&contable[c].freec2d);
      redirbuf* down = up ? alloc_redirbuf(&contable[c].freed2c) : nullptr;
      if (!up || !down) {
        free(up);
        printf("error : couldn't malloc buf # %d for chan %d\n", i, c);
        relay_fatal();
      }
      addlastredirq(&contable[c].freec2d, up);
      addlastredirq(&contable[c].freed2c, down);
    }
  }
  return 0;
}

void release_buffers(void) {
  for (int c = 0; c < MAXCHANNELS; c++) {
    conentry* e = &contable[c];
    discard_q_data(&e->toclient);
    discard_q_data(&e->todest);
    free_queue(&e->freec2d);
    free_queue(&e->freed2c);
  }
  free_queue(&gemptyq);
}

void relay_build(relaysel* sel) {
  FD_ZERO(&sel->rd);
  FD_ZERO(&sel->wr);
  FD_ZERO(&sel->ex);
  sel->maxfd = -1;
  sel->timeout_us = -1;
  for (int i = 0; i < nchannels; i++) {
    conentry* c = &contable[i];
    switch (c->state) {
      case ST_U:
        c->listensock = start_listening(c->listenport);
        if (!c->listensock) {
          ask_timeout(sel, RETRY_US);
          break;
        }
        enter(c, ST_L);
        [[fallthrough]];
      case ST_L:
        add_fd(sel, &sel->rd, c->listensock);
        add_fd(sel, &sel->ex, c->listensock);
        break;
      case ST_A:
        begin_connecting(c);
        [[fallthrough]];
      case ST_C:
        if (!connect_step(c, sel)) break;
        connected(c);
        [[fallthrough]];
      case ST_T:
      case ST_F:
      case ST_TT:
        transfer_sets(c, sel);
        break;
    }
  }
}

int relay_wait(relaysel* sel) {
  timeval tv;
  timeval* tp = nullptr;
  if (sel->timeout_us >= 0) {
    tv.tv_sec = sel->timeout_us / 1000000;
    tv.tv_usec = sel->timeout_us % 1000000;
    tp = &tv;
  }
  int n = select(sel->maxfd + 1, &sel->rd, &sel->wr, &sel->ex, tp);
  if (n < 0) {
    printf("select() errored out.  exiting!\n");
    relay_fatal();
  }
  return n;
}

void relay_service(relaysel* sel) {
  for (int i = 0; i < nchannels; i++) {
    conentry* c = &contable[i];
    switch (c->state) {
      case ST_U:
        c->listensock = start_listening(c->listenport);
        if (c->listensock) enter(c, ST_L);
        break;
      case ST_L:
        if (!FD_ISSET(c->listensock, &sel->rd)) break;
        c->clientsock = try_to_accept(c->listensock);
        if (!c->clientsock) break;
        enter(c, ST_A);
        [[fallthrough]];
      case ST_A:
        begin_connecting(c);
        [[fallthrough]];
      case ST_C:
        if (!connect_step(c, nullptr)) break;
        connected(c);
        [[fallthrough]];
      case ST_T:
      case ST_F:
      case ST_TT:
        transfer_step(c, sel);
        break;
    }
  }
}

void relay_cycle(void) {
  relaysel sel;
  relay_build(&sel);
  relay_wait(&sel);
  relay_service(&sel);
}
