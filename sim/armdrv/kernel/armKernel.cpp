// The kernel services of the ARM side's modules on a PC (include/armKernel.h).
#include "armKernel.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <thread>
#include <unordered_set>

#include "armDevice.h"
#include "armRunFolder.h"

std::atomic<unsigned long> jiffies{0};

namespace {

// ---- clock and timers ----

struct Clock {
  std::mutex m;
  bool held = false;
  uint64_t nowUs = 1000000000ull;  // time of day while held
  uint64_t baseUs = 0;             // time of day at jiffies 0
  std::chrono::steady_clock::time_point realStart = std::chrono::steady_clock::now();
  bool tickThread = false;
  std::vector<timer_list*> timers;
  std::recursive_mutex fire;  // held while timer functions run
};

Clock& clk() {
  static Clock* c = new Clock;
  return *c;
}

uint64_t realNowUs(Clock& c) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  (void)c;
  return static_cast<uint64_t>(tv.tv_sec) * 1000000ull + static_cast<uint64_t>(tv.tv_usec);
}

bool due(unsigned long expires, unsigned long now) { return static_cast<long>(now - expires) >= 0; }

// Runs the timers due at `now`, earliest expiry first, on the calling thread.
void fireDue(unsigned long now) {
  Clock& c = clk();
  std::lock_guard<std::recursive_mutex> f(c.fire);
  for (;;) {
    // The handler and its argument are taken with the timer off the list: once the lock is
    // dropped the owner may set the timer up again before its handler runs.
    void (*function)(unsigned long) = nullptr;
    unsigned long data = 0;
    {
      std::lock_guard<std::mutex> g(c.m);
      auto it = std::min_element(c.timers.begin(), c.timers.end(), [](timer_list* a, timer_list* b) {
        return static_cast<long>(a->expires - b->expires) < 0;
      });
      if (it == c.timers.end() || !due((*it)->expires, now))
        return;
      timer_list* t = *it;
      c.timers.erase(it);
      t->pending = false;
      function = t->function;
      data = t->data;
    }
    if (function)
      function(data);
  }
}

void tickLoop() {
  Clock& c = clk();
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
    {
      std::lock_guard<std::mutex> g(c.m);
      if (c.held)
        continue;
    }
    unsigned long now = jiffies.fetch_add(1) + 1;
    fireDue(now);
  }
}

void startTicks() {
  Clock& c = clk();
  std::lock_guard<std::mutex> g(c.m);
  if (c.tickThread)
    return;
  c.tickThread = true;
  std::thread(tickLoop).detach();
}

void delTimerSync(timer_list* t) {
  std::lock_guard<std::recursive_mutex> f(clk().fire);
  del_timer(t);
}

// A timer that marks `flag` and wakes `cv` (under `m`) when ms pass.
struct Deadline {
  timer_list timer;
  std::mutex* m;
  std::condition_variable* cv;
  bool fired = false;
  static void expire(unsigned long data) {
    Deadline* d = reinterpret_cast<Deadline*>(data);
    std::lock_guard<std::mutex> g(*d->m);
    d->fired = true;
    d->cv->notify_all();
  }
  Deadline(std::mutex* mm, std::condition_variable* c, long ms) : m(mm), cv(c) {
    init_timer(&timer);
    timer.function = expire;
    timer.data = reinterpret_cast<unsigned long>(this);
    timer.expires = jiffies + std::max(1ul, msecs_to_jiffies(static_cast<unsigned long>(ms)));
    add_timer(&timer);
  }
  ~Deadline() { delTimerSync(&timer); }
};

// ---- threads ----

struct Thread {
  int pid = 0;
  std::thread t;
  std::string name;
  std::atomic<bool> signalled{false};
  std::atomic<semaphore*> waiting{nullptr};
  std::atomic<bool> running{true};
};

struct Threads {
  std::mutex m;
  std::map<int, Thread*> all;
  int nextPid = 100;
  int refuse = 0;
};

Threads& threads() {
  static Threads* t = new Threads;
  return *t;
}

thread_local Thread* self = nullptr;

Thread* findThread(int pid) {
  Threads& ts = threads();
  std::lock_guard<std::mutex> g(ts.m);
  auto it = ts.all.find(pid);
  return it == ts.all.end() ? nullptr : it->second;
}

// Marks the calling kernel thread as waiting on sem for the scope. kquiet() looks at the
// semaphore under the same lock, so the semaphore outlives the look.
std::mutex& markLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

struct WaitMark {
  explicit WaitMark(semaphore* sem) {
    if (self) {
      std::lock_guard<std::mutex> g(markLock());
      self->waiting = sem;
    }
  }
  ~WaitMark() {
    if (self) {
      std::lock_guard<std::mutex> g(markLock());
      self->waiting = nullptr;
    }
  }
};

// ---- heap, user copies ----

struct Heap {
  std::mutex m;
  long calls = 0;
  long failAt = 0;
  long failFrom = 0;
  std::vector<std::pair<uintptr_t, size_t>> bad;
  std::unordered_set<const void*> live;
};

Heap& heap() {
  static Heap* h = new Heap;
  return *h;
}

bool badRange(const void* p, unsigned long n) {
  Heap& h = heap();
  std::lock_guard<std::mutex> g(h.m);
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  for (auto& r : h.bad)
    if (a < r.first + r.second && r.first < a + std::max(n, 1ul))
      return true;
  return false;
}

// ---- interrupt lock ----

std::recursive_mutex& irqLock() {
  static std::recursive_mutex* m = new std::recursive_mutex;
  return *m;
}

// ---- log ----

struct Log {
  std::mutex m;
  std::deque<std::string> ring;
  FILE* f = nullptr;
};

Log& klog() {
  static Log* l = new Log;
  return *l;
}

// ---- character devices ----

struct Chrdev {
  std::string name;
  const file_operations* fops;
};

struct Devices {
  std::mutex m;
  std::map<int, Chrdev> majors;
  std::vector<std::string> nodes;
  std::vector<armdev::Driver*> drivers;  // of the nodes made, kept for good
  int refuse = 0;
};

Devices& devices() {
  static Devices* d = new Devices;
  return *d;
}

class NodeFile : public armdev::File {
 public:
  NodeFile(int major, const file_operations* fops) : fops_(fops) { ino_.major = major; }
  int start(int flags) {
    filp_.dev = this;
    filp_.f_flags = flags;
    return fops_->open ? fops_->open(&ino_, &filp_) : 0;
  }
  ~NodeFile() override {
    if (opened_ && fops_->release)
      fops_->release(&ino_, &filp_);
  }
  long ioctl(unsigned long code, unsigned long arg) override {
    if (!fops_->ioctl)
      return -ENOTTY;
    return fops_->ioctl(&ino_, &filp_, static_cast<unsigned int>(code), arg);
  }
  uint32_t poll() override {
    if (!fops_->poll)
      return 0;
    poll_table pt;
    pt.dev = this;
    unsigned int r = fops_->poll(&filp_, &pt);
    return (r & (POLLIN | POLLRDNORM)) ? armdev::kPollIn : 0;
  }
  bool opened_ = false;

 private:
  const file_operations* fops_;
  inode ino_;
  file filp_;
};

class NodeDriver : public armdev::Driver {
 public:
  explicit NodeDriver(int major) : major_(major) {}
  int open(int, int flags, armdev::File** out) override {
    const file_operations* fops = nullptr;
    {
      Devices& d = devices();
      std::lock_guard<std::mutex> g(d.m);
      auto it = d.majors.find(major_);
      if (it == d.majors.end())
        return -ENODEV;
      fops = it->second.fops;
    }
    NodeFile* f = new NodeFile(major_, fops);
    int r = f->start(flags);
    if (r < 0) {
      delete f;
      return r;
    }
    f->opened_ = true;
    *out = f;
    return 0;
  }

 private:
  int major_;
};

// ---- interrupt lines ----

struct Claim {
  irq_handler_t handler;
  unsigned long flags;
  std::string name;
  void* dev;
};

struct Lines {
  std::mutex m;
  std::condition_variable cv;
  std::map<unsigned int, std::vector<Claim>> claims;
  std::map<unsigned int, int> refuse;
  std::deque<unsigned int> raised;
  unsigned long raisedCount = 0, handledCount = 0;
  bool thread = false;
};

Lines& lines() {
  static Lines* l = new Lines;
  return *l;
}

void irqLoop() {
  Lines& l = lines();
  for (;;) {
    unsigned int irq;
    std::vector<Claim> claims;
    {
      std::unique_lock<std::mutex> g(l.m);
      l.cv.wait(g, [&] { return !l.raised.empty(); });
      irq = l.raised.front();
      l.raised.pop_front();
      auto it = l.claims.find(irq);
      if (it != l.claims.end())
        claims = it->second;
    }
    {
      std::lock_guard<std::recursive_mutex> g(irqLock());
      for (auto& c : claims)
        c.handler(static_cast<int>(irq), c.dev, nullptr);
    }
    std::lock_guard<std::mutex> g(l.m);
    l.handledCount++;
    l.cv.notify_all();
  }
}

// ---- registers ----

struct Window {
  uint32_t base, size;
  KRegs* regs;
};

struct Windows {
  std::mutex m;
  std::vector<Window> all;
  uint32_t cpuid = 0;
};

Windows& windows() {
  static Windows* w = new Windows;
  return *w;
}

// The register file behind addr and the offset in it; null for an address of no window.
KRegs* window(uint32_t addr, uint32_t* off) {
  Windows& w = windows();
  std::lock_guard<std::mutex> g(w.m);
  for (auto& win : w.all) {
    if (addr >= win.base && addr - win.base < win.size) {
      *off = addr - win.base;
      return win.regs;
    }
  }
  return nullptr;
}

uint32_t regRead(uint32_t addr, int bytes) {
  uint32_t off = 0;
  KRegs* regs = window(addr, &off);
  if (!regs) {
    printk("kernel: read of unmapped register 0x%08X", addr);
    return 0;
  }
  return regs->read(off, bytes);
}

void regWrite(uint32_t addr, uint32_t v, int bytes) {
  uint32_t off = 0;
  KRegs* regs = window(addr, &off);
  if (!regs) {
    printk("kernel: write of unmapped register 0x%08X", addr);
    return;
  }
  regs->write(off, v, bytes);
}

std::map<std::string, const void*>& exports() {
  static auto* e = new std::map<std::string, const void*>;
  return *e;
}

std::mutex& exportLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

}  // namespace

// ---- clock ----

void do_gettimeofday(struct timeval* tv) {
  Clock& c = clk();
  uint64_t us;
  {
    std::lock_guard<std::mutex> g(c.m);
    us = c.held ? c.nowUs : realNowUs(c);
  }
  tv->tv_sec = static_cast<time_t>(us / 1000000ull);
  tv->tv_usec = static_cast<suseconds_t>(us % 1000000ull);
}

void kclock_hold() {
  Clock& c = clk();
  std::lock_guard<std::mutex> g(c.m);
  c.held = true;
  c.nowUs = 1000000000ull;
  c.baseUs = c.nowUs;
  jiffies = 0;
}

bool kclock_held() {
  Clock& c = clk();
  std::lock_guard<std::mutex> g(c.m);
  return c.held;
}

void kclock_step(unsigned long ms) {
  Clock& c = clk();
  uint64_t target;
  {
    std::lock_guard<std::mutex> g(c.m);
    if (!c.held)
      return;
    target = c.nowUs + static_cast<uint64_t>(ms) * 1000ull;
  }
  for (;;) {
    unsigned long tick;
    {
      std::lock_guard<std::mutex> g(c.m);
      uint64_t next = c.baseUs + ((c.nowUs - c.baseUs) / 10000ull + 1) * 10000ull;
      if (next > target) {
        c.nowUs = target;
        return;
      }
      c.nowUs = next;
      tick = static_cast<unsigned long>((next - c.baseUs) / 10000ull);
      jiffies = tick;
    }
    fireDue(tick);
  }
}

unsigned long msecs_to_jiffies(unsigned long ms) { return (ms + 9) / 10; }

// ---- semaphores ----

void sema_init(semaphore* sem, int count) {
  std::lock_guard<std::mutex> g(sem->m);
  sem->count = count;
}

void down(semaphore* sem) {
  WaitMark mark(sem);
  std::unique_lock<std::mutex> g(sem->m);
  sem->cv.wait(g, [&] { return sem->count > 0; });
  sem->count--;
}

int down_interruptible(semaphore* sem) {
  Thread* me = self;
  WaitMark mark(sem);
  std::unique_lock<std::mutex> g(sem->m);
  sem->cv.wait(g, [&] { return sem->count > 0 || (me && me->signalled); });
  if (sem->count > 0) {
    sem->count--;
    return 0;
  }
  return -EINTR;
}

int down_trylock(semaphore* sem) {
  std::lock_guard<std::mutex> g(sem->m);
  if (sem->count <= 0)
    return 1;
  sem->count--;
  return 0;
}

int down_timeout(semaphore* sem, long ms) {
  if (ms <= 0)
    return down_trylock(sem) ? -ETIME : 0;
  if (!kclock_held())
    startTicks();
  Deadline d(&sem->m, &sem->cv, ms);
  WaitMark mark(sem);
  std::unique_lock<std::mutex> g(sem->m);
  sem->cv.wait(g, [&] { return sem->count > 0 || d.fired; });
  if (sem->count > 0) {
    sem->count--;
    return 0;
  }
  return -ETIME;
}

void up(semaphore* sem) {
  std::lock_guard<std::mutex> g(sem->m);
  sem->count++;
  sem->cv.notify_all();
}

int sem_count(semaphore* sem) {
  std::lock_guard<std::mutex> g(sem->m);
  return sem->count;
}

// ---- wait queues ----

void init_waitqueue_head(wait_queue_head_t* q) {
  std::lock_guard<std::mutex> g(q->m);
  q->files.clear();
  q->wakes = 0;
}

void wake_up_interruptible(wait_queue_head_t* q) {
  std::vector<armdev::File*> files;
  {
    std::lock_guard<std::mutex> g(q->m);
    q->wakes++;
    q->cv.notify_all();
    files = q->files;
  }
  for (auto* f : files)
    f->notify();
}

void poll_wait_file(armdev::File* f, wait_queue_head_t* q) {
  if (!f)
    return;
  std::lock_guard<std::mutex> g(q->m);
  if (std::find(q->files.begin(), q->files.end(), f) == q->files.end())
    q->files.push_back(f);
}

void remove_wait_file(armdev::File* f, wait_queue_head_t* q) {
  std::lock_guard<std::mutex> g(q->m);
  q->files.erase(std::remove(q->files.begin(), q->files.end(), f), q->files.end());
}

bool wait_event_timeout(wait_queue_head_t* q, const std::function<bool()>& cond, long ms) {
  if (ms >= 0 && !kclock_held())
    startTicks();
  std::unique_ptr<Deadline> d;
  if (ms >= 0)
    d = std::make_unique<Deadline>(&q->m, &q->cv, std::max(ms, 1l));
  for (;;) {
    unsigned long seen;
    {
      std::lock_guard<std::mutex> g(q->m);
      seen = q->wakes;
    }
    if (cond())
      return true;
    std::unique_lock<std::mutex> g(q->m);
    if (d && d->fired)
      return false;
    q->cv.wait(g, [&] { return q->wakes != seen || (d && d->fired); });
  }
}

// ---- threads ----

int kernel_thread(int (*fn)(void*), void* arg, unsigned long) {
  Threads& ts = threads();
  Thread* t = new Thread;
  {
    std::lock_guard<std::mutex> g(ts.m);
    if (ts.refuse) {
      delete t;
      return -ts.refuse;
    }
    t->pid = ts.nextPid++;
    ts.all[t->pid] = t;
  }
  t->t = std::thread([t, fn, arg] {
    self = t;
    fn(arg);
    t->running = false;
  });
  return t->pid;
}

void daemonize(const char* name) {
  if (!self)
    return;
  Threads& ts = threads();
  std::lock_guard<std::mutex> g(ts.m);
  self->name = std::string(name).substr(0, 15);
}

int kill_proc(int pid, int, int) {
  Thread* t = findThread(pid);
  if (!t)
    return -ESRCH;
  t->signalled = true;
  std::lock_guard<std::mutex> mark(markLock());
  if (semaphore* s = t->waiting.load()) {
    std::lock_guard<std::mutex> g(s->m);
    s->cv.notify_all();
  }
  return 0;
}

int signal_pending() { return self && self->signalled ? 1 : 0; }

void kthread_join(int pid) {
  Thread* t = findThread(pid);
  if (t && t->t.joinable())
    t->t.join();
}

bool kthread_running(int pid) {
  Thread* t = findThread(pid);
  return t && t->running;
}

std::string kthread_name(int pid) {
  Threads& ts = threads();
  std::lock_guard<std::mutex> g(ts.m);
  auto it = ts.all.find(pid);
  return it == ts.all.end() ? std::string() : it->second->name;
}

bool kquiet() {
  {
    std::lock_guard<std::mutex> mark(markLock());
    Threads& ts = threads();
    std::lock_guard<std::mutex> g(ts.m);
    for (auto& [pid, t] : ts.all) {
      if (!t->running)
        continue;
      semaphore* sem = t->waiting.load();
      if (!sem)
        return false;
      std::lock_guard<std::mutex> sg(sem->m);
      if (sem->count > 0 && !t->signalled)
        return false;
    }
  }
  Lines& l = lines();
  std::lock_guard<std::mutex> g(l.m);
  return l.raised.empty() && l.handledCount == l.raisedCount;
}

void kthread_refuse(int err) {
  Threads& ts = threads();
  std::lock_guard<std::mutex> g(ts.m);
  ts.refuse = err;
}

// ---- timers ----

void init_timer(timer_list* t) {
  t->pending = false;
  t->expires = 0;
  t->function = nullptr;
  t->data = 0;
}

void add_timer(timer_list* t) {
  Clock& c = clk();
  bool real;
  {
    std::lock_guard<std::mutex> g(c.m);
    if (!t->pending) {
      t->pending = true;
      c.timers.push_back(t);
    }
    real = !c.held;
  }
  if (real)
    startTicks();
}

int del_timer(timer_list* t) {
  Clock& c = clk();
  std::lock_guard<std::mutex> g(c.m);
  auto it = std::find(c.timers.begin(), c.timers.end(), t);
  if (it == c.timers.end())
    return 0;
  c.timers.erase(it);
  t->pending = false;
  return 1;
}

int timer_pending(const timer_list* t) {
  Clock& c = clk();
  std::lock_guard<std::mutex> g(c.m);
  return t->pending ? 1 : 0;
}

size_t ktimer_count() {
  Clock& c = clk();
  std::lock_guard<std::mutex> g(c.m);
  return c.timers.size();
}

// ---- heap, user copies ----

void* kmalloc(size_t size, int) {
  Heap& h = heap();
  {
    std::lock_guard<std::mutex> g(h.m);
    h.calls++;
    bool fail = false;
    if (h.failAt > 0 && --h.failAt == 0)
      fail = true;
    if (h.failFrom > 0 && --h.failFrom == 0) {
      fail = true;
      h.failFrom = 1;
    }
    if (fail)
      return nullptr;
  }
  void* p = malloc(size ? size : 1);
  if (p) {
    std::lock_guard<std::mutex> g(h.m);
    h.live.insert(p);
  }
  return p;
}

void kfree(const void* p) {
  if (p) {
    Heap& h = heap();
    std::lock_guard<std::mutex> g(h.m);
    h.live.erase(p);
  }
  free(const_cast<void*>(p));
}

long kmalloc_live() {
  Heap& h = heap();
  std::lock_guard<std::mutex> g(h.m);
  return static_cast<long>(h.live.size());
}

void kmalloc_fail_at(long n) {
  Heap& h = heap();
  std::lock_guard<std::mutex> g(h.m);
  h.failAt = n;
}

void kmalloc_fail_from(long n) {
  Heap& h = heap();
  std::lock_guard<std::mutex> g(h.m);
  h.failFrom = n;
}

long kmalloc_count() {
  Heap& h = heap();
  std::lock_guard<std::mutex> g(h.m);
  return h.calls;
}

unsigned long copy_from_user(void* to, const void* from, unsigned long n) {
  if (!from || badRange(from, n))
    return n;
  memcpy(to, from, n);
  return 0;
}

unsigned long copy_to_user(void* to, const void* from, unsigned long n) {
  if (!to || badRange(to, n))
    return n;
  memcpy(to, from, n);
  return 0;
}

void kuser_mark_bad(const void* p, size_t n) {
  Heap& h = heap();
  std::lock_guard<std::mutex> g(h.m);
  h.bad.emplace_back(reinterpret_cast<uintptr_t>(p), n);
}

void kuser_clear_bad() {
  Heap& h = heap();
  std::lock_guard<std::mutex> g(h.m);
  h.bad.clear();
}

// ---- interrupt masking ----

unsigned long kirq_lock() {
  irqLock().lock();
  return 1;
}

void kirq_unlock(unsigned long) { irqLock().unlock(); }

// ---- log ----

int printk(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  std::string line(buf);
  while (!line.empty() && line.back() == '\n')
    line.pop_back();
  Log& l = klog();
  std::lock_guard<std::mutex> g(l.m);
  l.ring.push_back(line);
  if (l.ring.size() > 4096)
    l.ring.pop_front();
  if (!l.f)
    l.f = fopen(armdev::armRunPath("kernel.log").c_str(), "a");
  if (l.f) {
    fprintf(l.f, "%s\n", line.c_str());
    fflush(l.f);
  }
  return n;
}

std::vector<std::string> printk_lines() {
  Log& l = klog();
  std::lock_guard<std::mutex> g(l.m);
  return std::vector<std::string>(l.ring.begin(), l.ring.end());
}

void printk_clear() {
  Log& l = klog();
  std::lock_guard<std::mutex> g(l.m);
  l.ring.clear();
}

bool printk_has(const std::string& text) {
  for (auto& line : printk_lines())
    if (line.find(text) != std::string::npos)
      return true;
  return false;
}

// ---- character devices ----

int register_chrdev(unsigned int major, const char* name, const file_operations* fops) {
  Devices& d = devices();
  std::lock_guard<std::mutex> g(d.m);
  if (d.refuse)
    return -d.refuse;
  int m = static_cast<int>(major);
  if (m == 0) {
    for (m = 254; m >= 240 && d.majors.count(m); m--) {
    }
    if (m < 240)
      return -EBUSY;
  } else if (d.majors.count(m)) {
    return -EBUSY;
  }
  d.majors[m] = Chrdev{name, fops};
  return m;
}

int unregister_chrdev(unsigned int major, const char* name) {
  Devices& d = devices();
  std::lock_guard<std::mutex> g(d.m);
  auto it = d.majors.find(static_cast<int>(major));
  if (it == d.majors.end() || it->second.name != name)
    return -EINVAL;
  d.majors.erase(it);
  return 0;
}

bool chrdev_registered(int major, std::string* name) {
  Devices& d = devices();
  std::lock_guard<std::mutex> g(d.m);
  auto it = d.majors.find(major);
  if (it == d.majors.end())
    return false;
  if (name)
    *name = it->second.name;
  return true;
}

void chrdev_refuse(int err) {
  Devices& d = devices();
  std::lock_guard<std::mutex> g(d.m);
  d.refuse = err;
}

int kdev_mknod(const char* path, int major) {
  // The dispatcher never destroys a driver (files may outlive the node): the layer keeps them.
  auto driver = std::make_unique<NodeDriver>(major);
  int r = armdev::registerDevice(path, driver.get());
  if (r == 0) {
    Devices& d = devices();
    std::lock_guard<std::mutex> g(d.m);
    d.nodes.push_back(path);
    d.drivers.push_back(driver.release());
  }
  return r;
}

int kdev_open(int major, int flags, armdev::File** out) {
  NodeDriver node(major);
  return node.open(0, flags, out);
}

int kdev_unlink(const char* path) {
  {
    Devices& d = devices();
    std::lock_guard<std::mutex> g(d.m);
    d.nodes.erase(std::remove(d.nodes.begin(), d.nodes.end(), std::string(path)), d.nodes.end());
  }
  return armdev::unregisterDevice(path);
}

// ---- interrupt lines ----

int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char* name, void* dev) {
  Lines& l = lines();
  std::lock_guard<std::mutex> g(l.m);
  auto r = l.refuse.find(irq);
  if (r != l.refuse.end())
    return -r->second;
  auto& claims = l.claims[irq];
  if (!claims.empty() && (!(flags & SA_SHIRQ) || !(claims.front().flags & SA_SHIRQ)))
    return -EBUSY;
  claims.push_back(Claim{handler, flags, name, dev});
  if (!l.thread) {
    l.thread = true;
    std::thread(irqLoop).detach();
  }
  return 0;
}

void free_irq(unsigned int irq, void* dev) {
  Lines& l = lines();
  std::lock_guard<std::mutex> g(l.m);
  auto it = l.claims.find(irq);
  if (it == l.claims.end())
    return;
  auto& v = it->second;
  auto c = std::find_if(v.begin(), v.end(), [&](const Claim& x) { return x.dev == dev; });
  if (c != v.end())
    v.erase(c);
  if (v.empty())
    l.claims.erase(it);
}

void irq_refuse(unsigned int irq, int err) {
  Lines& l = lines();
  std::lock_guard<std::mutex> g(l.m);
  if (err)
    l.refuse[irq] = err;
  else
    l.refuse.erase(irq);
}

std::vector<std::string> irq_claims(unsigned int irq) {
  Lines& l = lines();
  std::lock_guard<std::mutex> g(l.m);
  std::vector<std::string> names;
  auto it = l.claims.find(irq);
  if (it != l.claims.end())
    for (auto& c : it->second)
      names.push_back(c.name);
  return names;
}

void irq_raise(unsigned int irq) {
  Lines& l = lines();
  std::lock_guard<std::mutex> g(l.m);
  if (!l.claims.count(irq))
    return;
  l.raised.push_back(irq);
  l.raisedCount++;
  l.cv.notify_all();
}

void irq_sync() {
  Lines& l = lines();
  std::unique_lock<std::mutex> g(l.m);
  unsigned long want = l.raisedCount;
  l.cv.wait(g, [&] { return l.handledCount >= want; });
}

// ---- registers ----

void kreg_map(uint32_t base, uint32_t size, KRegs* regs) {
  Windows& w = windows();
  std::lock_guard<std::mutex> g(w.m);
  w.all.push_back(Window{base, size, regs});
}

void kreg_unmap(uint32_t base) {
  Windows& w = windows();
  std::lock_guard<std::mutex> g(w.m);
  w.all.erase(std::remove_if(w.all.begin(), w.all.end(), [&](const Window& x) { return x.base == base; }), w.all.end());
}

void kreg_unmap_all() {
  Windows& w = windows();
  std::lock_guard<std::mutex> g(w.m);
  w.all.clear();
}

uint8_t readb(uint32_t addr) { return static_cast<uint8_t>(regRead(addr, 1)); }
uint16_t readw(uint32_t addr) { return static_cast<uint16_t>(regRead(addr, 2)); }
uint32_t readl(uint32_t addr) { return regRead(addr, 4); }
void writeb(uint8_t v, uint32_t addr) { regWrite(addr, v, 1); }
void writew(uint16_t v, uint32_t addr) { regWrite(addr, v, 2); }
void writel(uint32_t v, uint32_t addr) { regWrite(addr, v, 4); }

uint32_t read_cpuid_id() {
  Windows& w = windows();
  std::lock_guard<std::mutex> g(w.m);
  return w.cpuid;
}

void kcpu_set_id(uint32_t id) {
  Windows& w = windows();
  std::lock_guard<std::mutex> g(w.m);
  w.cpuid = id;
}

// ---- exported symbols ----

int kexport(const char* name, const void* addr) {
  std::lock_guard<std::mutex> g(exportLock());
  exports()[name] = addr;
  return 0;
}

const void* ksym_lookup(const char* name) {
  std::lock_guard<std::mutex> g(exportLock());
  auto it = exports().find(name);
  return it == exports().end() ? nullptr : it->second;
}

// ---- tests ----

void kreset() {
  {
    Threads& ts = threads();
    std::lock_guard<std::mutex> g(ts.m);
    ts.refuse = 0;
  }
  {
    Heap& h = heap();
    std::lock_guard<std::mutex> g(h.m);
    h.failAt = h.failFrom = 0;
    h.bad.clear();
  }
  {
    Lines& l = lines();
    std::lock_guard<std::mutex> g(l.m);
    l.refuse.clear();
    l.claims.clear();
  }
  std::vector<std::string> nodes;
  {
    Devices& d = devices();
    std::lock_guard<std::mutex> g(d.m);
    d.refuse = 0;
    d.majors.clear();
    nodes = d.nodes;
    d.nodes.clear();
  }
  for (auto& n : nodes)
    armdev::unregisterDevice(n.c_str());
  kreg_unmap_all();
  printk_clear();
}
