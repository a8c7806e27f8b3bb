// The detection server on TCP 9333: a request, then the image in strips over the connection
// (protocol 1) or in pieces over "/dev/shmiob2" (protocol 2), then the result.
#include "acpCallbacks.h"
#include "detectApp.h"
#include "diagReports.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Serves detection requests one connection at a time: start-up obtains the buffers, descriptors,
// log thread and listening port, and the run loop then accepts clients. Each request is checked,
// the component is prepared, and image lines go to it as they arrive, until the last strip or
// piece brings the result back. Both protocols put their image data in the same input buffer, so
// images cannot overlap in time. For protocol 2, descriptors circulate between three lists and the
// channel and are gathered again after every image.
int shmio_fd = -1;
uint8_t* gInBuffer = nullptr;
uint8_t* gOutBuffer = nullptr;
int32_t gPageWidth = 0;
int listen_fd = -1;
// Spare headers without a buffer wait in emptymbpq, pieces ready to be filled in emptyq, and
// filled pieces not yet searched in fullq. A descriptor is on one list at most, since all use the
// same next link.
shmiobuf* emptymbpq = nullptr;
shmiobuf* emptyq = nullptr;
shmiobuf* fullq = nullptr;

// Only kResult makes serveRequest send a result, and only then can a protocol 2 connection go on
// to another request.
enum class Outcome { kResult,
                     kAbort,
                     kClose };

shmiobuf* newDescriptor() { return static_cast<shmiobuf*>(calloc(1, sizeof(shmiobuf))); }

void spare(shmiobuf* chain) {
  while (chain != nullptr) {
    // Saved first, because the memset wipes the link.
    shmiobuf* next = chain->next;
    memset(chain, 0, sizeof *chain);
    addlastshmiobufq(&emptymbpq, chain);
    chain = next;
  }
}

// The channel's error flag (a far end that closed, a cut piece) is left behind by the image
// it ended: the next image starts without it.
void clearChannelErrors() {
  shmioerrors errors{};
  ioctl(shmio_fd, SHMIOIOCTL_GET_ERRORS, &errors);
}

// Protocol 2: gInBuffer cut into pieces from its start, at most a chain's worth.
void cutPieces(uint32_t piece) {
  clearChannelErrors();
  uint32_t count = 0;
  for (uint32_t at = 0; at < kInBufferBytes && count < SHMIO_MAX_CHAIN; at += piece, count++) {
    shmiobuf* d = getfirstshmiobufq(&emptymbpq);
    // An empty spare list is topped up from the heap. If that fails too, the image goes on with
    // the pieces cut so far.
    if (d == nullptr && (d = newDescriptor()) == nullptr) {
      printf("ACPs: Error: unable to allocate additional shmio buf header!\n");
      break;
    }
    d->buf = gInBuffer + at;
    // The last piece may be shorter: with 500 bytes left and pieces of 1000, it gets 500.
    d->maxlen = std::min(piece, kInBufferBytes - at);
    addlastshmiobufq(&emptyq, d);
  }
}

// Protocol 2: every piece back from the channel and from the lists.
void takePiecesBack() {
  shmiobuf* chain = nullptr;
  // A failed reclaim counts as an empty chain, so the pieces on the local lists are still
  // recovered.
  if (ioctl(shmio_fd, SHMIOIOCTL_RD_RECLAIM, &chain) != 0) chain = nullptr;
  spare(chain);
  spare(emptyq);
  // Its headers now belong to emptymbpq; a pointer left here would put them on two lists.
  emptyq = nullptr;
  spare(fullq);
  fullq = nullptr;
}

// Protocol 2: the next filled piece, or null when the image is to be aborted.
shmiobuf* nextPiece(int conn) {
  // Hands over all waiting pieces in one call, including the one just searched. On success the
  // list is forgotten because the channel holds them; on refusal it stays for takePiecesBack.
  if (emptyq != nullptr) {
    if (ioctl(shmio_fd, SHMIOIOCTL_RD_EMPTY, &emptyq) != 0) {
      printf("ACPs: ERROR: the channel refused the pieces: %s\n", strerror(errno));
      return nullptr;
    }
    emptyq = nullptr;
  }
  for (;;) {
    // One read can bring several pieces, so queued ones are used up before waiting again.
    if (shmiobuf* d = getfirstshmiobufq(&fullq)) return d;
    fd_set r, e;
    // select overwrites its sets, so they are rebuilt on every pass. There is no timeout: the wait
    // lasts until the client or the channel stirs.
    FD_ZERO(&r);
    FD_ZERO(&e);
    FD_SET(conn, &r);
    FD_SET(conn, &e);
    FD_SET(shmio_fd, &r);
    FD_SET(shmio_fd, &e);
    if (select(std::max(conn, shmio_fd) + 1, &r, nullptr, &e, nullptr) < 0) {
      if (errno == EINTR) continue;
      printf("errno = %d\n", errno);
      return nullptr;
    }
    if (FD_ISSET(shmio_fd, &e)) {
      printf("ACPs: ERROR: channel %s failed, image aborted\n", kDetectChannel);
      clearChannelErrors();
      return nullptr;
    }
    // A protocol 2 client has nothing to send during an image, so activity here means it closed or
    // spoke out of turn. This is tested before the channel's data, so the image is dropped even if
    // pieces are ready.
    if (FD_ISSET(conn, &r) || FD_ISSET(conn, &e)) return nullptr;
    if (FD_ISSET(shmio_fd, &r)) {
      shmiobuf* chain = nullptr;
      if (ioctl(shmio_fd, SHMIOIOCTL_RD_FULL, &chain) != 0) return nullptr;
      while (shmiobuf* c = getfirstshmiobufq(&chain)) addlastshmiobufq(&fullq, c);
    }
  }
}

// The lines of one strip or piece to the component. `result` stays once it is not 0: a find,
// or a failure of the component.
void detectLines(const DetectRequest& req, const uint8_t* data, int32_t lines, int32_t strip, int32_t* line,
                 int32_t* result, int32_t** status) {
  const int32_t fresh = std::max(0, std::min(lines, req.height - *line));
  // A result that is already set skips the search, but the caller still receives the remaining
  // strips, so the client can finish sending.
  for (int32_t k = 0; k < fresh && *result == 0; k += kDataReadyLines) {
    const int32_t n = std::min(kDataReadyLines, fresh - k);
    // The line number passed on counts from the top of the image, not of the strip.
    HDKDataParams p{data + static_cast<size_t>(k) * req.width, n, req.width, req.width, *line + k, 0};
    *status = HDKDataReady(&p, *status);
    if (**status < 0) {
      printf("ACPs: ERROR: \n===> ERROR: DataReady failed. Exiting.\n");
      *result = **status;
    } else if (**status > 0) {
      printf("ACPs: Possible watermark @strip %d\n", strip);
      *result = **status;
    }
  }
  *line += fresh;
}

// The strips of one image, until the last. kResult with *result set, kAbort without one,
// kClose when the result has been sent (a strip outside gInBuffer).
Outcome receiveImage(int conn, const DetectRequest& req, int32_t* result, int32_t** status) {
  int32_t line = 0, strips = 0;
  // Protocol 1 strips are laid end to end in gInBuffer; this is both the next write offset and the
  // space already taken.
  uint32_t used = 0;
  for (;;) {
    const uint8_t* data = nullptr;
    int32_t lines = 0;
    bool last = false;
    shmiobuf* piece = nullptr;
    if (req.proto == 1) {
      StripHeader h;
      if (tcpRead(conn, &h, sizeof h) == 0) return Outcome::kAbort;
      uint32_t bytes = 0;
      switch (checkStrip(h, req, used, &bytes)) {
        case StripVerdict::kTake:
          break;
        case StripVerdict::kZeroLines:
          return Outcome::kAbort;
        case StripVerdict::kBadLineBytes:
          printf("ACPs: ERROR: strip of %d-byte lines for an image %d bytes wide\n", h.lineBytes, req.width);
          return Outcome::kAbort;
        case StripVerdict::kOutsideBuffer: {
          printf("ACPs: ERROR: strip of %d lines does not fit the image buffer\n", h.lines);
          // Sent here because the refused strip's bytes are still unread on the connection; kClose
          // keeps serveRequest from sending a second result.
          const DetectResult r{1, req.id, 0, kStripOutsideBuffer};
          tcpWrite(conn, &r, sizeof r);
          return Outcome::kClose;
        }
      }
      strips++;
      // The size was checked against the free space just above, so the read stays inside
      // gInBuffer.
      if (tcpRead(conn, gInBuffer + used, bytes) != bytes) {
        printf("bytesRead and stripsize does not match\n");
        return Outcome::kAbort;
      }
      data = gInBuffer + used;
      used += bytes;
      lines = h.lines;
      last = h.last != 0;
    } else {
      piece = nextPiece(conn);
      if (piece == nullptr) return Outcome::kAbort;
      const StripVerdict v = checkPiece(*piece, req, gInBuffer, &lines, &last);
      if (v != StripVerdict::kTake) {
        // Neither the channel nor a list holds this piece now; without putting it back,
        // takePiecesBack would miss it.
        addlastshmiobufq(&emptyq, piece);
        return Outcome::kAbort;
      }
      strips++;
      data = piece->buf;
    }
    detectLines(req, data, lines, strips, &line, result, status);
    // Only after the search may the piece be offered for refilling, since the component reads
    // straight from its memory. Length and in-band bytes are cleared so that old values do not
    // return with it.
    if (piece != nullptr) {
      piece->len = 0;
      memset(piece->inband, 0, sizeof piece->inband);
      addlastshmiobufq(&emptyq, piece);
    }
    // The client's last mark ends the image, even if fewer lines came than the height announced.
    if (last) return Outcome::kResult;
  }
}

// One request on the connection: true to go on with the next request on it (protocol 2).
bool serveRequest(int conn) {
  fd_set r;
  if (waitForActivity(conn, &r) == 0) return false;
  DetectRequest req;
  if (tcpRead(conn, &req, sizeof req) == 0) return false;
  log_printf("analyze image (%d, %d, %d, %d, %d) = (proto, type, height, width, image)\n", req.proto, req.type,
             req.height, req.width, req.size);
  std::string line;
  if (checkRequest(req, &line) != RequestVerdict::kServe) {
    if (!line.empty()) printf("%s\n", line.c_str());
    return false;
  }
  const bool pieces = req.proto == 2;
  // Without the channel only protocol 1 can be served; the check comes before any pieces are cut.
  if (pieces && shmio_fd < 0) {
    printf("ACPs: ERROR: no channel %s for protocol 2\n", kDetectChannel);
    return false;
  }
  // checkRequest has made both factors positive and limited their product to the input buffer, so
  // the piece size is neither zero nor wrapped.
  if (pieces) cutPieces(static_cast<uint32_t>(req.pieceLineBytes) * static_cast<uint32_t>(req.pieceLines));
  HDKInitParams init{gInBuffer, req.height + 128, req.width, 0};
  int32_t* status = HDKInit(&init);
  gPageWidth = req.width;
  if (*status < 0) {
    // Each early exit after the cutting must gather the pieces, or the next image would find old
    // ones in emptyq.
    if (pieces) takePiecesBack();
    const DetectResult res{1, req.id, 0, *status};
    tcpWrite(conn, &res, sizeof res);
    log_printf("detection library init error, result = %d\n", *status);
    printf("ACPs: ERROR: HDKInit ERROR: %d\n", *status);
    return false;
  }
  HDKPageParams page{req.height, req.width, 100, 100};
  status = HDKPageInit(&page, status);
  if (status == nullptr || *status < 0) {
    printf("ACPs: ERROR: \n===> ERROR: Page initialization failed. Exiting.\n");
    if (pieces) takePiecesBack();
    return false;
  }
  if (QVPageInit(gOutBuffer, gPageWidth) != 0) {
    printf("ACPs: ERROR: \n===> ERROR: QV page initialization failed. Exiting.\n");
    if (pieces) takePiecesBack();
    return false;
  }
  int32_t result = 0;
  const Outcome outcome = receiveImage(conn, req, &result, &status);
  // Done before the result goes out, so the channel holds no piece of this image when the client
  // learns that it may continue.
  if (pieces) takePiecesBack();
  bool goOn = pieces && outcome == Outcome::kResult;
  if (outcome == Outcome::kResult) {
    const DetectResult res{1, req.id, 0, result};
    // A result not fully written leaves the client out of step, so the connection is not used
    // again.
    if (tcpWrite(conn, &res, sizeof res) != sizeof res) goOn = false;
    log_printf("write result back to client, result = %d\n", result);
  }
  // Runs for aborted images too, ending the component's work before the next HDKInit.
  status = HDKCleanup(status);
  if (*status < 0) goOn = false;
  return goOn;
}

bool allocateInBuffer() {
  if (shmio_fd >= 0) {
    // The channel takes only pieces of its own contiguous memory.
    shmiocontigreq req{kInBufferBytes, 0};
    if (ioctl(shmio_fd, SHMIOIOCTL_ALLOC_CONTIG, &req) != 0) return false;
    // The physical address from the allocation serves as the mapping offset, which ties this view
    // to the channel's own memory.
    void* m = mmap(nullptr, kInBufferBytes, PROT_READ | PROT_WRITE, MAP_SHARED, shmio_fd, req.phys);
    if (m == MAP_FAILED) return false;
    gInBuffer = static_cast<uint8_t*>(m);
    return true;
  }
  // Protocol 2 is refused without a channel, so memory from the general contiguous allocator is
  // enough here.
  gInBuffer = static_cast<uint8_t*>(sysUtilsAllocContig(kInBufferBytes));
  return gInBuffer != nullptr;
}

}  // namespace

// Returns 0 when ready to accept, or -1 when a buffer, a descriptor or the library fails. A
// channel that does not open is only reported, and protocol 1 still works.
int detectServerStart() {
  printf("ACPs: detect_app starts\n");
  shmio_fd = open(kDetectChannel, O_RDWR);
  if (shmio_fd < 0) {
    printf("ACPs: ERROR: failed to open driver %s\n", kDetectChannel);
  } else {
    printf("ACPs: Open driver %s succeeds, shmio_fd = %d\n", kDetectChannel, shmio_fd);
  }
  gOutBuffer = static_cast<uint8_t*>(sysUtilsAllocContig(kOutBufferBytes));
  if (gOutBuffer == nullptr) {
    printf("ACPs: DMA memory allocation for gOutBuffer failed, exit\n");
    if (shmio_fd >= 0) close(shmio_fd);
    return -1;
  }
  memset(gOutBuffer, 0, kOutBufferBytes);
  printf("ACPs: Allocation: gOutBuffer = %p, FFT2D_BLK_SIZE = %d\n", static_cast<void*>(gOutBuffer), kOutBufferBytes);
  if (!allocateInBuffer()) {
    printf("ACPs: ERROR: DMA memory allocation for gInBuffer failed, exit\n");
    return -1;
  }
  memset(gInBuffer, 0, kInBufferBytes);
  printf("ACPs: Allocation: gInBuffer = %p, size = %u\n", static_cast<void*>(gInBuffer), kInBufferBytes);
  for (int i = 0; i < kFirstDescriptors; i++) {
    shmiobuf* d = newDescriptor();
    if (d == nullptr) {
      printf("ACPs: ERROR: could not allocate shmio header!\n");
      return -1;
    }
    addlastshmiobufq(&emptymbpq, d);
  }
  // Must come before the log thread starts, as it creates the buffers and the semaphore that the
  // log functions use.
  log_init();
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
  pthread_t logThread;
  if (pthread_create(&logThread, &attr, acp_log_server, nullptr) != 0) {
    acp_crash("spawn acp_log_server thread failed\n", __FILE__, __LINE__);
  }
  pthread_attr_destroy(&attr);
  // A trial start and cleanup of the library, before the port opens, so a library that cannot
  // start stops the server before a client connects.
  HDKInitParams init{gInBuffer, 1792, 1280, 0};
  int32_t* status = HDKInit(&init);
  if (*status < 0) {
    fprintf(stderr, "\n===> ERROR: Library initialization failed. Exiting.\n");
    return -1;
  }
  status = HDKCleanup(status);
  if (*status < 0) {
    printf("\n===> ERROR: Library Cleanup failed. Exiting.\n");
    return -1;
  }
  openTcpServer(kDetectPort, &listen_fd);
  printf("ACPs: Now do TCP accept and wait ...\n");
  fflush(stdout);
  return 0;
}

// Serves each connection to its end before accepting the next. That is why the buffers, the page
// width and the descriptor lists need no lock here.
void detectServerRun() {
  for (;;) {
    const int conn = accept(listen_fd, nullptr, nullptr);
    if (conn < 0) {
      // A client that went away before its connection was taken ends nothing.
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      printf("ACPs: ERROR: connect: %d -- %s\n", errno, strerror(errno));
      closeTcpServer(listen_fd);
      exit(-1);
    }
    const int on = 1;
    if (setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
      printf("ACPs: ERROR: openTcpServer: setsockopt() call failed!\n");
      exit(-1);
    }
    log_printf("get socket connection, connect_fd = %d\n", conn);
    // Protocol 1 leaves after one request; protocol 2 repeats until a request fails or the client
    // is done.
    while (serveRequest(conn)) {
    }
    closeSocketConnect(conn);
    fflush(stdout);
  }
}
