// filepost's transfer: one channel between the file and the socket, moved through the relay
// buffer queues in a select loop over non-blocking descriptors.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "filepost.h"

namespace {

const char LETTERS[] = "ULACTft??";

// The wait for the receiver's close after the last byte has gone, with its deadline.
bool lingering = false;
timeval linger_end;
// When the next connect attempt may start.
timeval next_connect;

void status_line() {
  if (!verbose) return;
  fprintf(fp_out, "%c %d %llu %llu %llu %llu\n", LETTERS[xfer.state], xfer.port, static_cast<unsigned long long>(xfer.source_rd),
          static_cast<unsigned long long>(xfer.source_wr), static_cast<unsigned long long>(xfer.sink_rd),
          static_cast<unsigned long long>(xfer.sink_wr));
  fflush(fp_out);
}

void enter(uint32_t state) {
  xfer.state = state;
  status_line();
}

[[noreturn]] void fail(const char* message) {
  if (message) fputs(message, fp_out);
  fflush(fp_out);
  exit(FP_EXIT_FAILED);
}

// The helpers' fatal end: their message is out.
void helper_fatal() {
  fflush(stdout);
  fflush(fp_out);
  exit(FP_EXIT_FAILED);
}

timeval now() {
  timeval t;
  gettimeofday(&t, nullptr);
  return t;
}

timeval later(const timeval& t, long us) {
  timeval r = t;
  r.tv_sec += us / 1000000;
  r.tv_usec += us % 1000000;
  if (r.tv_usec >= 1000000) {
    r.tv_sec++;
    r.tv_usec -= 1000000;
  }
  return r;
}

// Microseconds from now to t, 0 when t has passed.
long us_until(const timeval& t) {
  const timeval n = now();
  const int64_t us = static_cast<int64_t>(t.tv_sec - n.tv_sec) * 1000000 + (t.tv_usec - n.tv_usec);
  return us < 0 ? 0 : us > 0x7FFFFFFF ? 0x7FFFFFFF
                                      : static_cast<long>(us);
}

bool passed(const timeval& t) { return us_until(t) == 0; }

struct Sets {
  fd_set rd, wr, ex;
  int maxfd = -1;
  long timeout_us = -1;  // none
  void clear() {
    FD_ZERO(&rd);
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    maxfd = -1;
    timeout_us = -1;
  }
  void add(fd_set* set, int fd) {
    FD_SET(fd, set);
    if (fd > maxfd) maxfd = fd;
  }
  void limit(long us) {
    if (us < 0) us = 0;
    if (timeout_us < 0 || us < timeout_us) timeout_us = us;
  }
};

Sets sel;

void timeout_exceeded() {
  if (xfer.listensock >= 0) close(xfer.listensock);
  fail("filepost: timeout exceeded, aborting\n");
}

// A count of try_to_read / try_to_write into a counter, with its status line.
void account(uint64_t* counter, int n) {
  if (n == 0 || n == REDIR_ENDED_EMPTY) return;
  *counter += static_cast<uint64_t>(n < 0 ? -static_cast<int64_t>(n) : n);
  status_line();
}

bool buffer_free(redirq own) { return own != nullptr || gemptyq != nullptr; }

void create_output() {
  const int fd = open(xfer.file, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) {
    perror("Unable to create receive file :");
    fprintf(fp_out, "filename was %s\n", xfer.file);
    fail(nullptr);
  }
  xfer.sink = fd;
  enter(FP_T);
}

void connected() {
  xfer.start = now();
  xfer.connect_pending = 0;
  enter(FP_T);
}

// One connect attempt when its time has come. True when connected.
bool connect_step() {
  if (!xfer.connect_pending) {
    if (!passed(next_connect)) return false;
    next_connect = later(now(), FP_RETRY_US);
  }
  int failed = 0;
  if (try_to_connect(xfer.sink, xfer.host, xfer.port, &failed)) return true;
  xfer.connect_pending = !failed;
  return false;
}

void close_source() {
  close_and_cleanup(xfer.source, &xfer.tosource);
  xfer.source = -1;
}

void close_sink() {
  close_and_cleanup(xfer.sink, &xfer.tosink);
  xfer.sink = -1;
}

// The transfer is over once both sides have ended.
void both_ended() {
  enter(FP_DONE);
}

void source_ended(int err) {
  xfer.source_eof = err == 0;
  close_source();
  if (xfer.state == FP_TT) {
    both_ended();
  } else {
    enter(FP_F);
  }
}

void sink_ended() {
  xfer.sink_gone = 1;
  close_sink();
  if (xfer.state == FP_F) {
    both_ended();
  } else {
    enter(FP_TT);
  }
}

// Send mode: what the receiver sends is read and dropped. A read of 0 means it sends no more,
// which ends nothing; a connection that has gone ends the sink.
void drop_receiver_bytes() {
  char scratch[FP_BUFSIZE];
  for (;;) {
    const ssize_t n = read(xfer.sink, scratch, sizeof scratch);
    if (n > 0) {
      xfer.sink_rd += static_cast<uint64_t>(n);
      status_line();
      continue;
    }
    if (n == 0) {
      xfer.sink_quiet = 1;
      return;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    if (redir_peer_gone(errno)) {
      sink_ended();
      return;
    }
    perror("read failed: ");
    fail(nullptr);
  }
}

// The source has ended and everything toward the sink is written: in send mode the socket's
// sending side is shut and the receiver's close awaited (bounded), unless it has closed its
// sending side already, so that no byte of its is left unread when the socket closes (that
// would reset the connection and could cost the receiver data it has not read yet). Then the
// sink is closed.
void sink_drained() {
  if (send_mode && !lingering && !xfer.sink_quiet) {
    shutdown(xfer.sink, SHUT_WR);
    lingering = true;
    linger_end = later(now(), 1000000L * (xfer.timeout > 0 ? xfer.timeout : FP_LINGER_S));
    return;
  }
  lingering = false;
  close_sink();
  both_ended();
}

void build_sets() {
  sel.clear();
  switch (xfer.state) {
    case FP_U: {
      const int ls = start_listening(xfer.port);
      if (ls > 0) {
        xfer.listensock = ls;
        enter(FP_L);
      } else {
        sel.limit(FP_RETRY_US);
        break;
      }
    }
      [[fallthrough]];
    case FP_L:
      sel.add(&sel.rd, xfer.listensock);
      sel.add(&sel.ex, xfer.listensock);
      break;
    case FP_A:
      xfer.sink = setup_connecting_socket();
      next_connect = now();
      enter(FP_C);
      [[fallthrough]];
    case FP_C:
      if (connect_step()) {
        connected();
      } else {
        if (xfer.connect_pending) sel.add(&sel.wr, xfer.sink);
        sel.limit(xfer.connect_pending ? FP_RETRY_US : us_until(next_connect));
        break;
      }
      [[fallthrough]];
    case FP_T:
      if (buffer_free(xfer.freesource)) sel.add(&sel.rd, xfer.source);
      if (send_mode && !xfer.sink_quiet) sel.add(&sel.rd, xfer.sink);
      if (xfer.tosink) sel.add(&sel.wr, xfer.sink);
      break;
    case FP_F:
      if (lingering) {
        if (!xfer.sink_quiet) sel.add(&sel.rd, xfer.sink);
        sel.limit(us_until(linger_end));
        break;
      }
      if (xfer.tosink) sel.add(&sel.wr, xfer.sink);
      if (send_mode && !xfer.sink_quiet) sel.add(&sel.rd, xfer.sink);
      break;
    default:
      break;
  }
  // With -t every wait is bounded: the wait for the sender (or the receiver) as a whole, and
  // each wait of the transfer.
  if (xfer.timeout > 0) {
    if (xfer.state <= FP_C) {
      sel.limit(us_until(xfer.deadline) + 1);
    } else if (xfer.state == FP_T || (xfer.state == FP_F && !lingering)) {
      sel.limit(1000000L * xfer.timeout + 1);
    }
  }
}

void transfer_step() {
  // 1. The source into the queue toward the sink.
  if (xfer.source >= 0 && FD_ISSET(xfer.source, &sel.rd)) {
    int err = 0;
    const int n = try_to_read(xfer.source, &xfer.freesource, &xfer.tosink, &err);
    account(&xfer.source_rd, n);
    if (n < 0) source_ended(err);
  }
  // 2. Send mode: the receiver's bytes, dropped.
  if (send_mode && xfer.sink >= 0 && FD_ISSET(xfer.sink, &sel.rd)) drop_receiver_bytes();
  // 3. The queue toward the sink into it.
  if (xfer.sink >= 0 && xfer.tosink && FD_ISSET(xfer.sink, &sel.wr)) {
    int err = 0;
    const int n = try_to_write(xfer.sink, &xfer.tosink, &err);
    account(&xfer.sink_wr, n);
    if (n < 0) sink_ended();
  }
}

void drain_step() {
  if (xfer.state == FP_F) {
    if (lingering) {
      if (FD_ISSET(xfer.sink, &sel.rd)) drop_receiver_bytes();
      if (xfer.state == FP_F && (xfer.sink_quiet || passed(linger_end))) sink_drained();
      return;
    }
    if (send_mode && FD_ISSET(xfer.sink, &sel.rd)) drop_receiver_bytes();
    if (xfer.state != FP_F) return;
    if (xfer.tosink && FD_ISSET(xfer.sink, &sel.wr)) {
      int err = 0;
      const int n = try_to_write(xfer.sink, &xfer.tosink, &err);
      if (n > 0) xfer.sink_wr += static_cast<uint64_t>(n);
      if (n < 0) {
        if (n != REDIR_ENDED_EMPTY) xfer.sink_wr += static_cast<uint64_t>(-static_cast<int64_t>(n));
        xfer.sink_gone = 1;
        close_sink();
        both_ended();
        return;
      }
    }
    if (!xfer.tosink) sink_drained();
  } else if (xfer.state == FP_TT) {
    // Nothing is ever queued toward the source: it is closed at once.
    close_source();
    both_ended();
  }
}

void service(int ready) {
  switch (xfer.state) {
    case FP_U: {
      const int ls = start_listening(xfer.port);
      if (ls > 0) {
        xfer.listensock = ls;
        enter(FP_L);
      }
      break;
    }
    case FP_L: {
      if (!FD_ISSET(xfer.listensock, &sel.rd) && !FD_ISSET(xfer.listensock, &sel.ex)) break;
      const int s = try_to_accept(xfer.listensock);
      if (s <= 0) break;
      xfer.source = s;
      xfer.start = now();
      enter(FP_A);
      enter(FP_CREATE);
      create_output();
      break;
    }
    case FP_C:
      if (connect_step()) connected();
      break;
    case FP_T:
      if (ready == 0 && xfer.timeout > 0) timeout_exceeded();
      transfer_step();
      if (xfer.state == FP_F || xfer.state == FP_TT) drain_step();
      break;
    case FP_F:
    case FP_TT:
      if (ready == 0 && xfer.timeout > 0 && !lingering) timeout_exceeded();
      drain_step();
      break;
    default:
      break;
  }
}

}  // namespace

void filepost_prepare() {
  redir_conf.bufsize = FP_BUFSIZE;
  redir_conf.use_xip = use_xip;
  redir_conf.xip_connect = use_xip;
  redir_conf.tune_sockets = 0;
  redir_conf.addrnotavail_pending = 0;
  redir_conf.record = nullptr;
  redir_conf.fatal = helper_fatal;
  if (send_mode) {
    xfer.source = open(xfer.file, O_RDONLY);
    if (xfer.source < 0) {
      perror("Unable to open send file :");
      fprintf(fp_out, "filename was %s\n", xfer.file);
      fail(nullptr);
    }
    xfer.state = FP_A;
  } else {
    xfer.state = FP_U;
  }
  for (int i = 0; i < FP_POOL; i++) {
    redirbuf* b = alloc_redirbuf(&gemptyq);
    if (b == nullptr) {
      fprintf(fp_out, "error : couldn't malloc buf # %d\n", i);
      fail(nullptr);
    }
    addlastredirq(&gemptyq, b);
  }
  for (int i = 0; i < FP_CHANBUFS; i++) {
    redirbuf* a = alloc_redirbuf(&xfer.freesource);
    redirbuf* b = alloc_redirbuf(&xfer.freesink);
    if (a == nullptr || b == nullptr) {
      fprintf(fp_out, "error : couldn't malloc buf # %d for chan %d\n", i, 0);
      fail(nullptr);
    }
    addlastredirq(&xfer.freesource, a);
    addlastredirq(&xfer.freesink, b);
  }
  signal(SIGPIPE, SIG_IGN);
  if (xfer.timeout > 0) xfer.deadline = later(now(), 1000000L * xfer.timeout);
}

int filepost_cycle(int* status) {
  if (xfer.state == FP_DONE) {
    xfer.end = now();
    filepost_report(send_mode ? xfer.source_rd : xfer.sink_wr, xfer.start, xfer.end);
    if (xfer.listensock >= 0) close(xfer.listensock);
    const bool complete = xfer.source_eof && !xfer.sink_gone;
    if (!complete) {
      fputs("filepost: the transfer did not complete\n", fp_out);
      fflush(fp_out);
    }
    *status = complete ? FP_EXIT_DONE : FP_EXIT_FAILED;
    return 0;
  }
  build_sets();
  if (xfer.state == FP_DONE) return 1;
  timeval tv, *tvp = nullptr;
  if (sel.timeout_us >= 0) {
    tv.tv_sec = sel.timeout_us / 1000000;
    tv.tv_usec = sel.timeout_us % 1000000;
    tvp = &tv;
  }
  const int r = select(sel.maxfd + 1, &sel.rd, &sel.wr, &sel.ex, tvp);
  if (r < 0) {
    if (errno == EINTR) return 1;
    fail("select() errored out.  exiting!\n");
  }
  if (r == 0 && xfer.timeout > 0 && xfer.state <= FP_C && passed(xfer.deadline)) timeout_exceeded();
  service(r);
  return 1;
}

void filepost_report(uint64_t bytes, const timeval& start, const timeval& end) {
  long sec = end.tv_sec - start.tv_sec;
  long usec = end.tv_usec - start.tv_usec;
  if (usec < 0) {
    sec -= 1;
    usec += 1000000;
  }
  const double seconds = static_cast<double>(sec) + static_cast<double>(usec) / 1000000.0;
  const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
  fprintf(fp_out, "Transferred %llu bytes in %03.06f seconds. ", static_cast<unsigned long long>(bytes), seconds);
  if (rate > 1000000.0) {
    fprintf(fp_out, "rate=%03.03f MB/sec\n", rate / 1000000.0);
  } else if (rate > 1000.0) {
    fprintf(fp_out, "rate=%03.03f KB/sec\n", rate / 1000.0);
  } else {
    fprintf(fp_out, "rate=%03.03f B/sec\n", rate);
  }
  fflush(fp_out);
}
