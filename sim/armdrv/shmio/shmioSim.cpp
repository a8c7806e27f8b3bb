/*
 * Runs the opposite end of a channel inside the test process, on a worker thread that receives,
 * mirrors or generates buffers, and offers lookups over the ends open in this process. Opening
 * allocates and maps one block of memory, cuts it into buffers, hands these to the channel and
 * starts the thread. From then on the end's listener sets a flag that wakes the thread, and one
 * serving pass moves the descriptors that are ready. Counters and flags are shared with callers
 * under one mutex, and closing joins the thread before the end and the memory go.
 */
#include "shmioSim.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/mman.h>
#include <thread>

#include "armRunFolder.h"
#include "shmioChannel.h"

namespace shmiosim {

namespace {

// Yields -1 for a null or unknown name, which FarEnd::open turns into -EINVAL.
int linkNumber(const char* link) {
  for (int l = 0; link != nullptr && l < kLinks; l++) {
    if (strcmp(link, linkName(l)) == 0) return l;
  }
  return -1;
}

// Links the descriptors into a list in the order given.
shmiobuf* chain(const std::vector<shmiobuf*>& ds) {
  // Building from the back means each descriptor points at one already linked, and any old next is
  // overwritten. An empty vector gives a null head.
  shmiobuf* head = nullptr;
  for (auto it = ds.rbegin(); it != ds.rend(); ++it) {
    (*it)->next = head;
    head = *it;
  }
  return head;
}

std::vector<shmiobuf*> unlink(shmiobuf* head) {
  std::vector<shmiobuf*> out;
  while (head) {
    // The successor is saved before next is cleared, so each descriptor leaves detached and can be
    // put in another list.
    shmiobuf* next = head->next;
    head->next = nullptr;
    out.push_back(head);
    head = next;
  }
  return out;
}

// Bounds the arrival records, not the counters: past this many buffers received() keeps rising
// while arrivals() stays the same size.
constexpr size_t kMaxArrivals = 100000;

}  // namespace

void layPattern(uint8_t* buf, uint32_t bytes) {
  static const uint32_t group[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0, 0};
  // Only whole 16-byte groups are written. With 40 bytes, groups land at 0 and 16 and the last 8
  // bytes keep their old content; checkPattern skips the same tail.
  for (uint32_t at = 0; at + 16 <= bytes; at += 16) memcpy(buf + at, group, 16);
}

bool checkPattern(const uint8_t* buf, uint32_t bytes) {
  static const uint32_t group[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0, 0};
  for (uint32_t at = 0; at + 16 <= bytes; at += 16) {
    if (memcmp(buf + at, group, 16) != 0) return false;
  }
  return true;
}

// The mutex guards the flags, counters and arrivals. Settings, end, mapping and descriptors are
// set up before the thread starts and are torn down only after it has been joined, so the thread
// uses them without the lock.
struct FarEnd::State {
  FarEndSettings settings;
  std::unique_ptr<End> end;
  uint32_t phys = 0, bytes = 0;
  uint8_t* base = nullptr;
  std::vector<shmiobuf> descs;
  std::thread thread;

  std::mutex lock;
  std::condition_variable cv;
  bool signalled = false;
  bool stop = false;
  bool paused = false;
  bool busy = false;  // serving
  uint64_t sent = 0, received = 0, bytesReceived = 0, queued = 0;
  std::vector<Arrival> arrivals;

  void run();
  void serve();
};

// One pass over whatever is ready. A sink returns its descriptors straight away; a mirror sends
// the filled ones on and returns to the read side only those whose send has completed, leaving the
// others for a later pass.
void FarEnd::State::serve() {
  const bool source = settings.behaviour == Behaviour::kSource;
  shmiobuf* head = nullptr;
  if (!source) {
    end->rdFull(&head);
    std::vector<shmiobuf*> back;
    std::vector<shmiobuf*> mirror;
    for (shmiobuf* d : unlink(head)) {
      Arrival a;
      a.len = d->len;
      memcpy(a.inband, d->inband, sizeof a.inband);
      a.first = d->len > 0 ? d->buf[0] : 0;
      a.patternOk = settings.check ? checkPattern(d->buf, std::min(d->len, d->maxlen)) : true;
      // Runs without the lock and before received is raised, so once waitReceived(n) succeeds the
      // callback has already finished for those n buffers.
      if (settings.take && settings.behaviour == Behaviour::kSink) settings.take(*d);
      {
        std::lock_guard<std::mutex> g(lock);
        received++;
        bytesReceived += d->len;
        if (arrivals.size() < kMaxArrivals) arrivals.push_back(a);
      }
      if (settings.behaviour == Behaviour::kMirror) {
        mirror.push_back(d);
      } else {
        d->len = 0;
        back.push_back(d);
      }
    }
    if (!mirror.empty()) end->wrFull(chain(mirror));
    if (settings.behaviour == Behaviour::kMirror) {
      head = nullptr;
      end->wrEmpty(&head);
      for (shmiobuf* d : unlink(head)) {
        std::lock_guard<std::mutex> g(lock);
        sent++;
        d->len = 0;
        back.push_back(d);
      }
    }
    if (!back.empty()) end->rdEmpty(chain(back));
    return;
  }
  end->wrEmpty(&head);
  std::vector<shmiobuf*> out;
  std::vector<uint64_t> numbers;
  for (shmiobuf* d : unlink(head)) {
    std::lock_guard<std::mutex> g(lock);
    sent++;
    // Every returned buffer counts as sent, but it is refilled only while numbers remain. With
    // count 10 and 8 buffers, open queues 0 to 7, this step adds 8 and 9, and the later returns
    // only bring sent up to 10. A count of 0 sets no limit.
    if (settings.count == 0 || queued < settings.count) {
      out.push_back(d);
      numbers.push_back(queued++);
    }
  }
  for (size_t i = 0; i < out.size(); i++) {
    shmiobuf* d = out[i];
    const uint64_t k = numbers[i];
    d->len = settings.bufsize;
    memset(d->inband, 0, sizeof d->inband);
    if (settings.fill)
      settings.fill(k, *d);
    else
      layPattern(d->buf, settings.bufsize);
  }
  if (!out.empty()) end->wrFull(chain(out));
}

void FarEnd::State::run() {
  for (;;) {
    {
      std::unique_lock<std::mutex> g(lock);
      cv.wait(g, [&] { return stop || (signalled && !paused); });
      if (stop) return;
      // Cleared before serving, so a signal that comes during the pass causes another one. Setting
      // busy under the same lock leaves drain no moment in which pending work looks idle.
      signalled = false;
      busy = true;
    }
    serve();
    std::lock_guard<std::mutex> g(lock);
    busy = false;
  }
}

FarEnd::FarEnd(std::unique_ptr<State> s) : s_(std::move(s)) {}

int FarEnd::open(const char* link, int channel, const FarEndSettings& settings, std::unique_ptr<FarEnd>* out) {
  const int l = linkNumber(link);
  if (l < 0 || settings.nbufs < 0 || settings.nbufs > int(SHMIO_MAX_CHAIN) || out == nullptr) return -EINVAL;
  auto s = std::make_unique<State>();
  s->settings = settings;
  s->paused = settings.paused;
  const uint64_t want = uint64_t(settings.bufsize) * uint64_t(settings.nbufs);
  // Leaves room for the rounding below, which adds up to a page less one in 32 bits. Zero buffers
  // still get one page.
  if (want > UINT32_MAX - SHMIO_PAGE) return -EINVAL;
  s->bytes = (static_cast<uint32_t>(want) + SHMIO_PAGE - 1) / SHMIO_PAGE * SHMIO_PAGE;
  if (s->bytes == 0) s->bytes = SHMIO_PAGE;
  if (memAlloc(s->bytes, &s->phys) < 0) return -ENOMEM;
  void* m = nullptr;
  if (memMap(nullptr, s->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, s->phys, &m) < 0) {
    memFree(s->bytes, s->phys);
    return -ENOMEM;
  }
  s->base = static_cast<uint8_t*>(m);
  int rc = End::open(l, channel, &s->end);
  if (rc < 0) {
    munmap(s->base, s->bytes);
    memFree(s->bytes, s->phys);
    return rc;
  }
  s->descs.resize(static_cast<size_t>(settings.nbufs));
  std::vector<shmiobuf*> all;
  for (int i = 0; i < settings.nbufs; i++) {
    shmiobuf& d = s->descs[static_cast<size_t>(i)];
    memset(&d, 0, sizeof d);
    d.buf = s->base + uint32_t(i) * settings.bufsize;
    d.maxlen = settings.bufsize;
    all.push_back(&d);
  }
  State* st = s.get();
  // Installed before any buffer is handed over, so early activity is latched in signalled until
  // the thread starts. The raw pointer stays valid because moving the unique_ptr does not move the
  // State.
  s->end->setListener([st](uint32_t) {
    std::lock_guard<std::mutex> g(st->lock);
    st->signalled = true;
    st->cv.notify_all();
  });
  if (settings.behaviour == Behaviour::kSource) {
    // With count 2 and 8 buffers, only two descriptors are ever used.
    if (settings.count != 0 && all.size() > settings.count) all.resize(settings.count);
    for (shmiobuf* d : all) {
      const uint64_t k = st->queued++;
      d->len = settings.bufsize;
      if (settings.fill)
        settings.fill(k, *d);
      else
        layPattern(d->buf, settings.bufsize);
    }
    if (!all.empty()) st->end->wrFull(chain(all));
  } else if (!all.empty()) {
    st->end->rdEmpty(chain(all));
  }
  s->thread = std::thread([st] { st->run(); });
  out->reset(new FarEnd(std::move(s)));
  return 0;
}

FarEnd::~FarEnd() { close(); }

void FarEnd::close() {
  // A second call, such as the destructor's after an explicit close, ends here. The State itself
  // remains, so counters and arrivals can still be read.
  if (!s_ || !s_->end) return;
  {
    std::lock_guard<std::mutex> g(s_->lock);
    s_->stop = true;
    s_->cv.notify_all();
  }
  // The thread works on the end and the mapped buffers, so it must be gone before either is
  // released.
  if (s_->thread.joinable()) s_->thread.join();
  shmiobuf* back = nullptr;  // its descriptors come back before the end goes
  s_->end->wrReclaim(&back);
  s_->end->rdReclaim(&back);
  s_->end->close();
  s_->end.reset();
  munmap(s_->base, s_->bytes);
  memFree(s_->bytes, s_->phys);
}

// Does not interrupt a pass already running. Signals that come while paused stay latched, and
// buffers already handed to the channel can still be filled.
void FarEnd::pause() {
  std::lock_guard<std::mutex> g(s_->lock);
  s_->paused = true;
}

void FarEnd::resume() {
  std::lock_guard<std::mutex> g(s_->lock);
  s_->paused = false;
  // Forces a pass even if nothing was signalled during the pause.
  s_->signalled = true;
  s_->cv.notify_all();
}

void FarEnd::raiseError() {
  if (s_->end) s_->end->raise(SHMIO_ERR_RAISED);
}

EndCounts FarEnd::counts() { return s_->end ? s_->end->counts() : EndCounts{}; }

uint64_t FarEnd::sent() {
  std::lock_guard<std::mutex> g(s_->lock);
  return s_->sent;
}

uint64_t FarEnd::received() {
  std::lock_guard<std::mutex> g(s_->lock);
  return s_->received;
}

uint64_t FarEnd::bytesReceived() {
  std::lock_guard<std::mutex> g(s_->lock);
  return s_->bytesReceived;
}

std::vector<Arrival> FarEnd::arrivals() {
  std::lock_guard<std::mutex> g(s_->lock);
  return s_->arrivals;
}

bool FarEnd::waitReceived(uint64_t n, int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (received() < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool FarEnd::waitSent(uint64_t n, int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (sent() < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Needs no pass running or due, no filled buffer waiting to be read and no sent one waiting to be
// taken back. A signal latched during a pause therefore makes it time out.
bool FarEnd::drain(int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    bool idle;
    {
      std::lock_guard<std::mutex> g(s_->lock);
      idle = !s_->busy && !s_->signalled;
    }
    EndCounts c = counts();
    if (idle && c.rdFilled == 0 && c.wrSent == 0) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int endCounts(const char* link, int channel, int slot, EndCounts* out) {
  const int l = linkNumber(link);
  bool found = false;
  forEachEnd([&](End& e) {
    if (!found && e.link() == l && e.channel() == channel && e.slot() == slot) {
      *out = e.counts();
      found = true;
    }
  });
  return found ? 0 : -ENOENT;
}

int farEndOpen(const char* link, int channel) {
  const int l = linkNumber(link);
  int found = -ENOENT;
  forEachEnd([&](End& e) {
    // One end with an open far end is enough for 1; an earlier 0 can be raised by a later match,
    // and -ENOENT remains if no end matches.
    if (e.link() == l && e.channel() == channel && found != 1) found = e.farEndOpen() ? 1 : 0;
  });
  return found;
}

int raiseErrorFlag(const char* link, int channel, int slot) {
  const int l = linkNumber(link);
  bool found = false;
  forEachEnd([&](End& e) {
    // A negative slot accepts whichever matching end is visited first, and just that one gets the
    // flag.
    if (!found && e.link() == l && e.channel() == channel && (slot < 0 || e.slot() == slot)) {
      e.raise(SHMIO_ERR_RAISED);
      found = true;
    }
  });
  return found ? 0 : -ENOENT;
}

std::string kernelLogPath() { return armdev::armRunPath("kernel.log"); }

std::string kernelLog() {
  std::ifstream f(kernelLogPath());
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

size_t heldDescriptors() { return heldCount(); }

uint64_t contiguousBytes() { return allocatedBytes(); }

int openEnds() {
  int n = 0;
  forEachEnd([&](End&) { n++; });
  return n;
}

}  // namespace shmiosim
