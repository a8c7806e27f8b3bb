/*
 * Implements one end of a shared-memory channel: callers queue buffers, and one engine thread per
 * end exchanges messages with the far end and copies the data. Calls such as wrFull or doorbell
 * change the queues under mu_ and then write an eventfd, which gets run() to call pump(); finished
 * buffers wait in wrSent_ or rdFilled_ until the caller collects them. Lock files in the run
 * folder decide which slot an end holds, and a per-channel set-up lock puts opening and closing in
 * order. Once the engine runs, it alone changes the connection, until close() has joined it. A
 * process-wide registry of ends and a table of error words per link have locks of their own.
 */
#include "shmioChannel.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "armDevice.h"
#include "armPhysMem.h"
#include "armRunFolder.h"

namespace shmiosim {
namespace {

// Message types on the wire. Both ends must agree on the numbers, and as they start at 1 a zeroed
// Msg matches none of them. kHello carries the sender's pid in seq, kTaken carries the bytes
// delivered in len, and kRecall carries the last offered seq in seq.
enum : uint32_t { kHello = 1,
                  kOffer,
                  kTaken,
                  kRecall,
                  kDoorbell };

struct Registry {
  std::mutex lock;
  std::vector<End*> ends;
};

// Allocated once and never deleted, so exit handlers and late destructors can still use it
// whatever the order of static destruction.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

struct LinkErrors {
  std::mutex lock;
  uint32_t words[kLinks][8] = {};
};

LinkErrors& errorWords() {
  static auto* e = new LinkErrors;
  return *e;
}

// Word 0 gathers the kinds as a bit mask, and word n+1 counts how often bit n was raised. A kind
// of 0x4 sets bit 2 in word 0 and adds one to word 3. Bits 7 and up show in word 0 alone, as there
// are just eight words.
void recordError(int link, uint32_t kind) {
  LinkErrors& e = errorWords();
  std::lock_guard<std::mutex> g(e.lock);
  e.words[link][0] |= kind;
  for (int bit = 0; bit < 7; bit++) {
    if (kind & (1u << bit)) e.words[link][bit + 1]++;
  }
}

// A socket address for name in dir; a long folder is reached through its descriptor.
bool socketAddress(const std::string& dir, const std::string& name, sockaddr_un* a, int* dirFd) {
  memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  *dirFd = -1;
  std::string full = dir + "/" + name;
  // Strictly less, so that the terminating null still fits in sun_path.
  if (full.size() < sizeof a->sun_path) {
    memcpy(a->sun_path, full.c_str(), full.size() + 1);
    return true;
  }
  *dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (*dirFd < 0) return false;
  // The path resolves through the open descriptor, so the caller must keep *dirFd open until its
  // bind, connect or unlink is done, and close it afterwards, also when this returns false.
  int n = snprintf(a->sun_path, sizeof a->sun_path, "/proc/self/fd/%d/%s", *dirFd, name.c_str());
  return n > 0 && n < static_cast<int>(sizeof a->sun_path);
}

// Returns a descriptor that holds the lock, or a negative errno. The lock lasts until that
// descriptor is closed or the process ends. With LOCK_NB, -EWOULDBLOCK means that someone else
// holds it.
int lockFile(const std::string& path, int how) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -errno;
  int rc;
  while ((rc = flock(fd, how)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return -e;
  }
  return fd;
}

std::string folder() {
  std::string dir = armdev::armRunPath("shmio");
  // The result is ignored: the folder usually exists already, and any real trouble shows when a
  // file in it is opened.
  mkdir(dir.c_str(), 0755);
  return dir;
}

// At the end of a process: what it left with the driver, on the kernel log.
void exitReport() {
  const Leftovers left = programLeftovers();
  if (left.ends > 0) klog("SHMIO: %d channel end(s) still open at exit\n", left.ends);
  if (left.held > 0) klog("SHMIO: %zu descriptor(s) still held by the driver at exit\n", left.held);
  if (left.bytes > 0)
    klog("SHMIO: %llu bytes of contiguous memory still allocated at exit\n", static_cast<unsigned long long>(left.bytes));
}

}  // namespace

// Counts what the whole process holds and takes away the kernel clients' share. The totals are
// read inside the callback so that both sets of figures describe the same moment.
Leftovers programLeftovers() {
  Leftovers all, kernel;
  kernelClientHoldings(&kernel.ends, &kernel.held, &kernel.bytes, [&] {
    forEachEnd([&](End&) { all.ends++; });
    all.held = heldCount();
    all.bytes = allocatedBytes();
  });
  // The min keeps the subtraction from going below zero, which for the unsigned figures would wrap
  // to a huge number.
  all.ends -= std::min(all.ends, kernel.ends);
  all.held -= std::min(all.held, kernel.held);
  all.bytes -= std::min(all.bytes, kernel.bytes);
  return all;
}

const char* linkName(int link) {
  static const char* const names[kLinks] = {"shmio", "shmiob", "shmioc"};
  return link >= 0 && link < kLinks ? names[link] : nullptr;
}

// Link 1, channel 3 and ".lock" give "shmiob3.lock" in the run folder. The link must be valid,
// since linkName returns null otherwise; open() checks it before it constructs an End.
std::string End::path(const char* suffix) const {
  return folder() + "/" + linkName(link_) + std::to_string(channel_) + suffix;
}

int End::open(int link, int channel, std::unique_ptr<End>* out) {
  if (!linkName(link) || channel < 0 || channel >= SHMIO_MAX_CHANNELS || out == nullptr) return -EINVAL;
  std::unique_ptr<End> e(new End(link, channel));
  // Held until this end is either fully listening or given up, so two ends opening at once cannot
  // each find the other absent. Every return from here on must close it first: on the early ones
  // the destructor runs close(), which locks the same file again and would wait for this
  // descriptor forever.
  int setup = lockFile(e->path(".lock"), LOCK_EX);
  // Registered once the run folder is known, so the report runs before its names go.
  static std::once_flag reportAtExit;
  std::call_once(reportAtExit, [] { atexit(exitReport); });
  if (setup < 0) return setup;
  int rc = 0;
  // Takes the first free slot. A slot held elsewhere is passed over; another error is kept in rc
  // and reported if no slot is obtained at all.
  for (int k = 0; k < 2 && e->slot_ < 0; k++) {
    int fd = lockFile(e->path((".end" + std::to_string(k)).c_str()), LOCK_EX | LOCK_NB);
    if (fd >= 0) {
      e->slot_ = k;
      e->slotFd_ = fd;
    } else if (fd != -EWOULDBLOCK) {
      rc = fd;
    }
  }
  if (e->slot_ < 0) {
    ::close(setup);
    if (rc < 0) return rc;
    klog("SHMIO: Error.  Channel %d already opened\n", channel);
    return -EBUSY;
  }
  const std::string dir = folder();
  const std::string base = std::string(linkName(link)) + std::to_string(channel);
  sockaddr_un mine, theirs;
  int dirFd = -1, theirDirFd = -1;
  e->listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (e->listenFd_ < 0 || !socketAddress(dir, base + ".sock" + std::to_string(e->slot_), &mine, &dirFd)) {
    rc = -EMFILE;
  } else {
    // A process that died leaves its socket name behind, and bind would then fail with EADDRINUSE.
    // Holding the slot's lock means that no live end is using the name.
    unlink(mine.sun_path);
    if (bind(e->listenFd_, reinterpret_cast<sockaddr*>(&mine), sizeof mine) != 0 || listen(e->listenFd_, 4) != 0) rc = -errno;
  }
  // The far end is open when its slot's lock is held; it listens then.
  if (rc == 0) {
    const int other = 1 - e->slot_;
    // flock belongs to the open file, not to the process, so this probe also works when both ends
    // live in one process. Getting the lock means that the other slot is free: there is nobody to
    // connect to, and the end that opens later will connect to this one.
    int probe = lockFile(e->path((".end" + std::to_string(other)).c_str()), LOCK_EX | LOCK_NB);
    if (probe >= 0) {
      ::close(probe);
    } else if (socketAddress(dir, base + ".sock" + std::to_string(other), &theirs, &theirDirFd)) {
      int c = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (c >= 0 && connect(c, reinterpret_cast<sockaddr*>(&theirs), sizeof theirs) == 0) {
        e->connected(c);
      } else if (c >= 0) {
        ::close(c);
      }
    }
  }
  if (dirFd >= 0) ::close(dirFd);
  if (theirDirFd >= 0) ::close(theirDirFd);
  e->wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  e->own_ = ownView();
  if (rc == 0 && (e->wakeFd_ < 0 || !e->own_)) rc = -ENOMEM;
  if (rc < 0) {
    if (e->connFd_ >= 0) ::close(e->connFd_);
    if (e->listenFd_ >= 0) ::close(e->listenFd_);
    if (e->wakeFd_ >= 0) ::close(e->wakeFd_);
    ::close(e->slotFd_);
    ::close(setup);
    // The descriptors were closed by hand just above, so the destructor's close() must find
    // nothing to do.
    e->closed_ = true;
    return rc;
  }
  ::close(setup);
  e->history_.add("opened as end %d of %s%d", e->slot_, linkName(link), channel);
  // Started last, when the sockets, the eventfd and the memory view are in place, because run()
  // uses them at once.
  e->engine_ = std::thread(&End::run, e.get());
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.ends.push_back(e.get());
  }
  *out = std::move(e);
  return 0;
}

End::~End() { close(); }

// Must not be called from the listener: the listener runs with mu_ held, and possibly on the
// engine thread that this function joins.
void End::close() {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return;
  }
  {
    // Leaving the registry comes first, and waits for any forEachEnd in progress, so no visitor
    // meets an end that is being torn down. mu_ is not held here, because a visitor may lock mu_
    // while the registry is locked, and the opposite order could deadlock.
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.ends.erase(std::remove(r.ends.begin(), r.ends.end(), this), r.ends.end());
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    closed_ = true;
    stopping_ = true;
  }
  // The engine may be asleep in poll without a timeout; this makes it look at stopping_.
  wake();
  if (engine_.joinable()) engine_.join();
  // What the far end has not been told yet (buffers taken, recalls) goes out before the
  // connection closes: a far end that reads nothing for a second loses it.
  {
    std::unique_lock<std::mutex> g(mu_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!out_.empty() && connFd_ >= 0) {
      flushLocked();
      if (out_.empty() || std::chrono::steady_clock::now() > until) break;
      // Waits for room in the socket with mu_ released, in steps of at most 50 ms so that the
      // deadline is checked again.
      pollfd room{connFd_, POLLOUT, 0};
      g.unlock();
      ::poll(&room, 1, 50);
      g.lock();
    }
  }
  // With the set-up lock held, an opener sees this slot either locked and listening or free, not
  // half gone.
  int setup = lockFile(path(".lock"), LOCK_EX);
  if (connFd_ >= 0) ::close(connFd_);
  connFd_ = -1;
  ::close(listenFd_);
  sockaddr_un mine;
  int dirFd = -1;
  // The socket name goes before the slot's lock does; otherwise a new owner of the slot could have
  // its fresh socket unlinked here.
  if (socketAddress(folder(), std::string(linkName(link_)) + std::to_string(channel_) + ".sock" + std::to_string(slot_), &mine, &dirFd)) unlink(mine.sun_path);
  if (dirFd >= 0) ::close(dirFd);
  ::close(slotFd_);
  if (setup >= 0) ::close(setup);
  std::lock_guard<std::mutex> g(mu_);
  // Descriptors still in a queue are released but not handed back on a list, so a caller that
  // wants them must reclaim before closing.
  const size_t held = wrPending_.size() + wrSent_.size() + rdPosted_.size() + rdFilled_.size();
  if (held > 0) klog("SHMIO: Channel %d closed while the driver held %zu of its descriptors\n", channel_, held);
  for (auto* q : {&wrPending_, &wrSent_, &rdPosted_, &rdFilled_}) {
    for (const Held& h : *q) release(h.d);
    q->clear();
  }
  offers_.clear();
  peer_.reset();
  own_.reset();
  listener_ = nullptr;
  ::close(wakeFd_);
  wakeFd_ = -1;
}

// Takes mu_, under which the listener is also called, so the old listener is not running any more
// once this returns.
void End::setListener(std::function<void(uint32_t)> listener) {
  std::lock_guard<std::mutex> g(mu_);
  listener_ = std::move(listener);
}

// Several wakes before the engine gets to run merge into one readable event. That is enough,
// because pump() looks at the queues and not at how often it was woken. For the same reason a
// failed write to a full counter does no harm.
void End::wake() {
  const uint64_t one = 1;
  if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
}

// The caller holds mu_, which is not recursive, so a listener that calls back into a method that
// locks it would deadlock.
void End::notifyLocked(uint32_t events) {
  if (listener_) listener_(events);
}

int End::wrFull(shmiobuf* head) {
  std::vector<Held> list;
  // The list is checked as a whole before anything is queued, so a refused list leaves the queues
  // as they were.
  if (holdList(head, true, &list) < 0) return -EINVAL;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) {
      for (const Held& h : list) release(h.d);
      return -EBADF;
    }
    for (Held& h : list) {
      // Numbers rise by one per buffer in queue order. The kTaken match and the kRecall cutoff
      // both depend on that.
      h.seq = nextSeq_++;
      wrPending_.push_back(h);
    }
    if (!list.empty()) history_.add("WR_FULL %zu buffer(s), first seq %u", list.size(), list.front().seq);
  }
  if (!list.empty()) wake();
  return 0;
}

int End::rdEmpty(shmiobuf* head) {
  std::vector<Held> list;
  if (holdList(head, false, &list) < 0) return -EINVAL;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) {
      for (const Held& h : list) release(h.d);
      return -EBADF;
    }
    for (const Held& h : list) rdPosted_.push_back(h);
    if (!list.empty()) history_.add("RD_EMPTY %zu buffer(s)", list.size());
  }
  if (!list.empty()) wake();
  return 0;
}

// Builds the caller's list by walking the queue from its back, so the result keeps queue order and
// ends in tail. A queue of A, B with tail C gives A, B, C; an empty queue gives back tail itself,
// which is null by default. The caller holds mu_.
shmiobuf* End::giveBack(std::deque<Held>& q, shmiobuf* tail) {
  shmiobuf* head = tail;
  for (auto it = q.rbegin(); it != q.rend(); ++it) {
    it->d->next = head;
    head = it->d;
    release(it->d);
  }
  q.clear();
  return head;
}

int End::wrEmpty(shmiobuf** head) {
  std::lock_guard<std::mutex> g(mu_);
  if (closed_) return -EBADF;
  *head = giveBack(wrSent_);
  return 0;
}

int End::rdFull(shmiobuf** head) {
  std::lock_guard<std::mutex> g(mu_);
  if (closed_) return -EBADF;
  *head = giveBack(rdFilled_);
  return 0;
}

// Returns the sent buffers first and then the unsent ones, on one list.
int End::wrReclaim(shmiobuf** head) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return -EBADF;
    const size_t sent = wrSent_.size(), pending = wrPending_.size();
    // Withdraws what the far end has been offered. With 5, 6 and 7 pending and two offered, the
    // recall names 6, and 7 needs none as it was never announced. This must come before giveBack,
    // which empties wrPending_.
    if (offered_ > 0) {
      Msg m{};
      m.type = kRecall;
      m.seq = wrPending_[offered_ - 1].seq;
      queueMsg(m);
    }
    offered_ = 0;
    shmiobuf* rest = giveBack(wrPending_);
    *head = giveBack(wrSent_, rest);
    history_.add("WR_RECLAIM %zu sent, %zu not sent", sent, pending);
  }
  wake();
  return 0;
}

int End::rdReclaim(shmiobuf** head) {
  std::lock_guard<std::mutex> g(mu_);
  if (closed_) return -EBADF;
  const size_t filled = rdFilled_.size(), posted = rdPosted_.size();
  // The engine is copying into rdPosted_.front() with mu_ released. The flag tells pump() that
  // this buffer has left the queue, so that it neither pops another one in its place nor reports
  // the data as delivered.
  if (filling_) fillingReclaimed_ = true;
  shmiobuf* rest = giveBack(rdPosted_);
  *head = giveBack(rdFilled_, rest);
  history_.add("RD_RECLAIM %zu filled, %zu not filled", filled, posted);
  return 0;
}

namespace {

// A range of this process for a copy: inside a mapping of the caller's contiguous memory, or
// a physical address of this board (kernel clients), or else an ordinary address of the
// process, which the copy reaches through the checked process copy (as copy_to_user would).
uint8_t* localRange(const std::shared_ptr<View>& own, uint32_t addr, uint32_t len, bool* checked) {
  uint32_t phys = 0;
  *checked = true;
  // Mappings are tried first, so an address that could be both a mapped address and a physical one
  // counts as mapped.
  if (memTranslate(reinterpret_cast<const void*>(uintptr_t(addr)), len, &phys) == 0) return own->at(phys, len);
  if (uint8_t* p = own->at(addr, len)) return p;
  *checked = false;
  return reinterpret_cast<uint8_t*>(uintptr_t(addr));
}

}  // namespace

// mu_ stays locked while the bytes move, apart from the wait for the far end. The pointers come
// straight from the views, and the lock keeps dropPeer() and close() from letting go of those
// views meanwhile.
int End::copy(const shmiocopyreq& req) {
  std::unique_lock<std::mutex> g(mu_);
  if (closed_) return -EBADF;
  if (req.srcremote || req.dstremote)
    peerKnown_.wait_for(g, std::chrono::seconds(2), [this] { return peer_ || connFd_ < 0 || closed_; });
  if ((req.srcremote || req.dstremote) && !peer_) return -ENOTCONN;
  if (!own_) return -EINVAL;
  // Summed in 64 bits, as 32 bits would wrap: 0xFFFFFFF0 plus 0x20 would look like 0x10. A range
  // that ends exactly at 4 GiB passes.
  if (uint64_t(req.src) + req.len > 0x100000000ull || uint64_t(req.dst) + req.len > 0x100000000ull) return -EINVAL;
  // The OR has one of its low six bits set if either address does. Such a copy is still carried
  // out.
  if ((req.src | req.dst) % 64 != 0)
    klog("SHMIO: Warning: copy from 0x%08X to 0x%08X is not on a 64-byte boundary\n", req.src, req.dst);
  bool srcChecked = true, dstChecked = true;
  uint8_t* src = req.srcremote ? peer_->at(req.src, req.len) : localRange(own_, req.src, req.len, &srcChecked);
  uint8_t* dst = req.dstremote ? peer_->at(req.dst, req.len) : localRange(own_, req.dst, req.len, &dstChecked);
  if (!src || !dst) return -EINVAL;
  history_.add("COPY %u bytes from 0x%08X (%s) to 0x%08X (%s)", req.len, req.src, req.srcremote ? "far" : "own", req.dst,
               req.dstremote ? "far" : "own");
  if (req.len == 0) return 0;
  if (srcChecked && dstChecked) {
    // memmove, because source and destination may overlap within one memory.
    memmove(dst, src, req.len);
    return 0;
  }
  iovec to{dst, req.len}, from{src, req.len};
  // A copy within this same process, done by the kernel: a bad address gives an error or a short
  // count instead of a fault. A short count is reported as -EFAULT, though some bytes may have
  // arrived by then.
  const ssize_t n = process_vm_readv(getpid(), &to, 1, &from, 1, 0);
  return n == static_cast<ssize_t>(req.len) ? 0 : -EFAULT;
}

int End::doorbell() {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return -EBADF;
    doorbellsOut_++;
    if (connFd_ >= 0) {
      Msg m{};
      m.type = kDoorbell;
      queueMsg(m);
      history_.add("doorbell rung");
    } else {
      history_.add("doorbell rung (no far end)");
    }
  }
  wake();
  return 0;
}

void End::netControl(uint32_t op) {
  std::lock_guard<std::mutex> g(mu_);
  if (op == 3) {
    history_.add("paced on the network stack");
  } else {
    // Kept for the report; operation 3 leaves an earlier forced state in place.
    netForced_ = op;
    history_.add("network state forced to %s", op == 4 ? "connected" : "disconnected");
  }
}

void End::setByteSwap(bool on) {
  std::lock_guard<std::mutex> g(mu_);
  byteSwap_ = on ? 1 : 0;
  history_.add("byte swapping %s", on ? "on" : "off");
}

// Computed from the queues on each call, so a bit stays set until the caller collects the buffers
// or clears the flag.
uint32_t End::poll() {
  std::lock_guard<std::mutex> g(mu_);
  uint32_t m = 0;
  if (!rdFilled_.empty()) m |= armdev::kPollIn;
  if (!wrSent_.empty()) m |= armdev::kPollOut;
  if (flag_) m |= armdev::kPollPri;
  return m;
}

void End::raise(uint32_t kind) {
  std::lock_guard<std::mutex> g(mu_);
  flag_ = true;
  recordError(link_, kind);
  history_.add("error flag raised (0x%X)", kind);
  notifyLocked(kEventPeer);
}

// Lowers the flag alone; the link's error words stay until linkErrors is asked to clear them.
void End::clearFlag() {
  std::lock_guard<std::mutex> g(mu_);
  flag_ = false;
}

bool End::farEndOpen() {
  std::lock_guard<std::mutex> g(mu_);
  return helloIn_;
}

EndCounts End::counts() {
  std::lock_guard<std::mutex> g(mu_);
  return EndCounts{wrPending_.size(), wrSent_.size(), rdPosted_.size(), rdFilled_.size()};
}

std::string End::report() {
  char line[512];
  std::lock_guard<std::mutex> g(mu_);
  snprintf(line, sizeof line,
           "Channel %d: end %d, far end %s (pid %d); write %zu to send, %zu sent; read %zu to fill, %zu filled;"
           " delivered %llu, received %llu; error flag %d; doorbells %llu rung, %llu heard; byte swap %s; network %s\n",
           channel_, slot_, helloIn_ ? "open" : "not open", helloIn_ ? peerPid_ : 0, wrPending_.size(), wrSent_.size(),
           rdPosted_.size(), rdFilled_.size(), static_cast<unsigned long long>(delivered_),
           static_cast<unsigned long long>(received_), flag_ ? 1 : 0, static_cast<unsigned long long>(doorbellsOut_),
           static_cast<unsigned long long>(doorbellsIn_), byteSwap_ < 0 ? "not set" : byteSwap_ ? "on"
                                                                                                : "off",
           netForced_ == 4 ? "forced connected" : netForced_ == 5 ? "forced disconnected"
                                                                  : "as the link is");
  return line + history_.text();
}

// Appends to the end even when part of an earlier message is still unsent, so messages cannot mix.
// Nothing is sent until flushLocked() runs.
void End::queueMsg(const Msg& m) { out_.append(reinterpret_cast<const char*>(&m), sizeof m); }

void End::flushLocked() {
  while (!out_.empty() && connFd_ >= 0) {
    // The socket may accept part of a message; the rest stays at the front of out_, and run() asks
    // for POLLOUT while any is left. MSG_NOSIGNAL turns a closed far end into an error instead of
    // a SIGPIPE that could end the process.
    ssize_t n = send(connFd_, out_.data(), out_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      out_.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // full, or gone: the read side sees the end
    }
  }
}

// The hello goes out directly and not through out_, because a descriptor must travel as control
// data, which out_ cannot hold. connFd_ is set only afterwards, so no other message can get ahead
// of it.
void End::connected(int fd) {
  Msg hello{};
  hello.type = kHello;
  hello.seq = static_cast<uint32_t>(getpid());
  int memFd = armdev::physShareFd();
  char ctl[CMSG_SPACE(sizeof(int))] = {};
  iovec iov{&hello, sizeof hello};
  msghdr mh{};
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  if (memFd >= 0) {
    mh.msg_control = ctl;
    mh.msg_controllen = sizeof ctl;
    cmsghdr* c = CMSG_FIRSTHDR(&mh);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &memFd, sizeof(int));
  }
  // Without a memory descriptor to share, or if the hello does not go out whole, the connection is
  // dropped and connFd_ keeps its old value.
  if (memFd < 0 || sendmsg(fd, &mh, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof hello)) {
    ::close(fd);
    return;
  }
  std::lock_guard<std::mutex> g(mu_);
  connFd_ = fd;
  // Nothing has been offered on this connection yet, so pump() will offer every pending write
  // buffer.
  offered_ = 0;
  out_.clear();
  in_.clear();
}

void End::dropPeer(bool closed) {
  const bool was = helloIn_;
  if (connFd_ >= 0) ::close(connFd_);
  connFd_ = -1;
  helloIn_ = false;
  // Lets a copy() that waits for the far memory give up now instead of after its full two seconds.
  peerKnown_.notify_all();
  offers_.clear();
  peer_.reset();
  // Buffers that were offered but not taken stay in wrPending_ and will be offered again to the
  // next far end.
  offered_ = 0;
  in_.clear();
  out_.clear();
  // A connection that never completed its hello ends without an error flag, as does one dropped
  // for lack of a memory file.
  if (was && closed) {
    flag_ = true;
    recordError(link_, SHMIO_ERR_PEER_CLOSED);
    history_.add("far end closed");
    notifyLocked(kEventPeer);
  }
}

void End::handle(const Msg& m) {
  switch (m.type) {
    case kHello:
      if (!peer_) return dropPeer(false);  // no memory file came with it
      helloIn_ = true;
      peerPid_ = static_cast<int>(m.seq);
      history_.add("far end opened (pid %d)", peerPid_);
      return;
    case kOffer: {
      Offer o;
      o.seq = m.seq;
      o.phys = m.phys;
      o.len = m.len;
      memcpy(o.inband, m.inband, sizeof o.inband);
      offers_.push_back(o);
      notifyLocked(kEventPeer);
      return;
    }
    case kTaken: {
      // The far end takes offers in order, so an answer must match the oldest one. After a reclaim
      // the queue may hold newer buffers that are already offered, which is why the sequence
      // number is compared as well.
      if (offered_ == 0 || wrPending_.front().seq != m.seq) return;  // reclaimed meanwhile
      Held h = wrPending_.front();
      wrPending_.pop_front();
      offered_--;
      // A 4096-byte send into a 1024-byte read buffer is answered with 1024. The buffer still
      // counts as sent, and the loss shows through the flag and the error words.
      if (m.len < h.d->len) {
        flag_ = true;
        recordError(link_, SHMIO_ERR_CUT);
        history_.add("seq %u: %u of %u bytes delivered", h.seq, m.len, h.d->len);
      }
      wrSent_.push_back(h);
      delivered_++;
      notifyLocked(kEventSent);
      return;
    }
    case kDoorbell:
      doorbellsIn_++;
      history_.add("doorbell interrupt from the far end");
      return;
    // Drops offers up to and including the recalled number. The signed difference keeps this right
    // when numbers wrap: 0xFFFFFFFF minus 2 is -3, so that older offer goes, while 7 against a
    // recall of 6 gives 1 and stays.
    case kRecall:
      while (!offers_.empty() && static_cast<int32_t>(offers_.front().seq - m.seq) <= 0) offers_.pop_front();
      return;
    default:
      return;
  }
}

// Reads until the socket is empty or the connection ends. Only the engine thread calls it, so
// connFd_ can be used without the lock.
void End::readPeer() {
  std::vector<char>& buf = readBuf_;
  if (buf.empty()) buf.resize(64 * 1024);
  for (;;) {
    char ctl[CMSG_SPACE(sizeof(int))];
    iovec iov{buf.data(), buf.size()};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = ctl;
    mh.msg_controllen = sizeof ctl;
    ssize_t r = recvmsg(connFd_, &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // Descriptors are handled before the bytes that came with them, because handle() refuses a
    // kHello when peer_ is not set yet.
    for (cmsghdr* c = CMSG_FIRSTHDR(&mh); r >= 0 && c != nullptr; c = CMSG_NXTHDR(&mh, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      // Alignment padding can leave room for more than one descriptor, so each one that arrived is
      // visited and closed; the first that gives a view becomes peer_.
      const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; i++) {
        int fd;
        memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        std::shared_ptr<View> v;
        {
          std::lock_guard<std::mutex> g(mu_);
          if (!peer_) v = viewOf(fd);
          if (v) peer_ = v;
          peerKnown_.notify_all();
        }
        ::close(fd);
      }
    }
    std::lock_guard<std::mutex> g(mu_);
    // Zero is the far end's orderly close and a negative value a failed connection. Whole messages
    // that came earlier have been handled by now.
    if (r <= 0) return dropPeer(true);
    in_.append(buf.data(), static_cast<size_t>(r));
    size_t at = 0;
    // A Msg is 48 bytes, so 100 bytes hold two messages and leave 4 for the next read. connFd_ is
    // tested first because handle() may drop the connection and clear in_, after which size() - at
    // would wrap around.
    while (connFd_ >= 0 && in_.size() - at >= sizeof(Msg)) {
      Msg m;
      memcpy(&m, in_.data() + at, sizeof m);
      at += sizeof m;
      handle(m);
    }
    if (connFd_ < 0) return;
    in_.erase(0, at);
  }
}

// Offers new write buffers, then fills read buffers for as long as there are both offers and
// posted buffers. It enters and leaves with g locked but lets go of it during each copy.
void End::pump(std::unique_lock<std::mutex>& g) {
  if (connFd_ >= 0) {
    while (offered_ < wrPending_.size()) {
      const Held& h = wrPending_[offered_++];
      Msg m{};
      m.type = kOffer;
      m.seq = h.seq;
      m.phys = h.phys;
      m.len = h.d->len;
      memcpy(m.inband, h.d->inband, sizeof m.inband);
      queueMsg(m);
    }
  }
  flushLocked();
  while (connFd_ >= 0 && peer_ && !offers_.empty() && !rdPosted_.empty() && !stopping_) {
    const Offer o = offers_.front();
    offers_.pop_front();
    // The read buffer stays in the queue during the copy, so that rdReclaim() can still return it.
    // The offer can be popped already, since only this thread touches offers_ while the engine
    // runs.
    const Held h = rdPosted_.front();
    const uint32_t maxlen = h.d->maxlen;
    uint32_t n = std::min(o.len, maxlen);
    // Own references to both views keep the memory mapped while the lock is released.
    std::shared_ptr<View> from = peer_, to = own_;
    uint8_t* src = from->at(o.phys, o.len);
    uint8_t* dst = to->at(h.phys, maxlen);
    // A range outside either memory moves nothing. The buffer still completes with length 0, and a
    // send that had bytes is recorded as cut.
    if (!src || !dst) n = 0;
    filling_ = true;
    fillingReclaimed_ = false;
    // Released so that a long copy does not hold up callers.
    g.unlock();
    if (n > 0) memcpy(dst, src, n);
    g.lock();
    filling_ = false;
    // A flag is needed, as the queue alone cannot tell: after a reclaim, the caller may have
    // posted new buffers, and the front would be a different one.
    if (fillingReclaimed_) {
      fillingReclaimed_ = false;
      offers_.push_front(o);  // its read buffer went back first: the bytes wait for the next one
      continue;
    }
    rdPosted_.pop_front();
    h.d->len = n;
    memcpy(h.d->inband, o.inband, sizeof o.inband);
    rdFilled_.push_back(h);
    received_++;
    Msg taken{};
    taken.type = kTaken;
    taken.seq = o.seq;
    taken.len = n;
    queueMsg(taken);
    if (n < o.len) {
      flag_ = true;
      recordError(link_, SHMIO_ERR_CUT);
      klog("SHMIO: Channel %d: %u-byte send cut to a %u-byte receive buffer\n", channel_, o.len, maxlen);
      history_.add("seq %u: %u-byte send cut to %u bytes", o.seq, o.len, n);
    }
    notifyLocked(kEventReceived);
    flushLocked();
  }
}

void End::run() {
  for (;;) {
    pollfd fds[3];
    int n = 0;
    fds[n++] = {wakeFd_, POLLIN, 0};
    fds[n++] = {listenFd_, POLLIN, 0};
    int conn = -1;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (stopping_) return;
      if (connFd_ >= 0) {
        conn = n;
        // POLLOUT is requested just while bytes are waiting; an idle socket is nearly always
        // writable, and poll would then return at once every time.
        fds[n++] = {connFd_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0};
      }
    }
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0 && errno != EINTR) continue;
    if (fds[0].revents & POLLIN) {
      uint64_t drain;
      (void)!::read(wakeFd_, &drain, sizeof drain);
    }
    if (conn >= 0 && (fds[conn].revents & (POLLIN | POLLHUP | POLLERR))) readPeer();
    if (fds[1].revents & POLLIN) {
      int c = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (c >= 0) {
        // Only one far end holds the other slot: one that connects now follows one that has
        // closed, whose last messages and end may still wait unread.
        bool busy;
        {
          std::lock_guard<std::mutex> g(mu_);
          busy = connFd_ >= 0;
        }
        // Reading the old connection to its end frees connFd_ if that far end has closed. If it is
        // still open, the newcomer is turned away.
        if (busy) readPeer();
        {
          std::lock_guard<std::mutex> g(mu_);
          busy = connFd_ >= 0;
        }
        if (busy)
          ::close(c);
        else
          connected(c);
      }
    }
    std::unique_lock<std::mutex> g(mu_);
    if (stopping_) return;
    // Runs after every wake-up whatever its cause, since new buffers, new offers and room in the
    // socket can each allow progress.
    pump(g);
  }
}

// f may use methods that lock an end's mu_, but must not open an end either, as that locks the
// registry again.
void forEachEnd(const std::function<void(End&)>& f) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  for (End* e : r.ends) f(*e);
}

// Reading and clearing happen under one lock, so an error recorded in between cannot be lost. link
// must be in the range 0 to kLinks - 1; it is not checked here.
void linkErrors(int link, uint32_t words[8], bool clear) {
  LinkErrors& e = errorWords();
  std::lock_guard<std::mutex> g(e.lock);
  memcpy(words, e.words[link], sizeof e.words[link]);
  if (clear) memset(e.words[link], 0, sizeof e.words[link]);
}

}  // namespace shmiosim
