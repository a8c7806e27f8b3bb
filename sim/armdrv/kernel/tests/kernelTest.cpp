// The kernel services on the held clock: timers in expiry order, bounded and interruptible
// waits, threads and their stop signal, failing allocations and user copies, handlers under
// the global lock, the log, character devices through the dispatcher, register windows.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "armKernel.h"
#include "armRunFolder.h"

namespace {

// Runs each kernel service through its public calls, on a clock that moves only when a test steps
// it. The fixture resets the shared kernel state around each test, so planted failures and marks
// do not carry over. Where a second thread is involved, a test waits in real time until that
// thread has got far enough, if the order matters, and then steps the clock, signals it or wakes
// it. Callbacks are plain functions, so they report to the test bodies through namespace-scope
// variables or the argument they are given.
struct Kernel : testing::Test {
  void SetUp() override {
    kreset();
    kclock_hold();
  }
  void TearDown() override { kreset(); }
};

// Waits in real time for a condition another thread makes true (bounded).
template <class F>
bool eventually(F cond) {
  // The deadline uses the steady clock because the held virtual clock stands still while this loop
  // runs.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (cond())
      return true;
    std::this_thread::yield();
  }
  // One last check catches a condition that came true after the final pass of the loop.
  return cond();
}

// Needs no lock: on the held clock, timer functions run on the thread that calls kclock_step.
std::vector<int> fired;
void record(unsigned long v) { fired.push_back(static_cast<int>(v)); }

TEST_F(Kernel, TimersFireInExpiryOrderOnTheStep) {
  fired.clear();
  timer_list a, b, c;
  for (auto* t : {&a, &b, &c})
    init_timer(t);
  a.function = b.function = c.function = record;
  a.data = 1, a.expires = jiffies + 10;
  // Added second but due first, at tick 5; a and c share tick 10.
  b.data = 2, b.expires = jiffies + 5;
  c.data = 3, c.expires = jiffies + 10;
  add_timer(&a);
  add_timer(&b);
  add_timer(&c);
  // 49 ms is four whole ticks and 9 ms over. The remainder is kept, so the next 1 ms completes
  // tick 5 and fires b.
  kclock_step(49);
  EXPECT_TRUE(fired.empty());
  kclock_step(1);
  EXPECT_EQ(fired, std::vector<int>({2}));
  // Removing c while it is pending leaves a as the only timer to fire at tick 10.
  EXPECT_EQ(del_timer(&c), 1);
  EXPECT_EQ(del_timer(&c), 0);
  kclock_step(50);
  EXPECT_EQ(fired, std::vector<int>({2, 1}));
  EXPECT_EQ(jiffies.load(), 10ul);
  struct timeval tv;
  do_gettimeofday(&tv);
  EXPECT_EQ(tv.tv_sec, 1000);
  // 49 + 1 + 50 ms is 100 ms past the starting time of 1000.000000 s.
  EXPECT_EQ(tv.tv_usec, 100000);
}

TEST_F(Kernel, BoundedWaitEndsOnTheVirtualClockOrOnUp) {
  semaphore s;
  sema_init(&s, 0);
  auto late = std::async(std::launch::async, [&] { return down_timeout(&s, 100); });
  // The pending timer shows that the wait has begun. Stepping sooner would let the wait start at a
  // later virtual time, and the 100 ms stepped here would not end it.
  ASSERT_TRUE(eventually([] { return ktimer_count() == 1; }));
  kclock_step(90);
  EXPECT_EQ(late.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  kclock_step(10);
  EXPECT_EQ(late.get(), -ETIME);

  auto early = std::async(std::launch::async, [&] { return down_timeout(&s, 100); });
  // Either order works: an up() that comes before the wait leaves a count of 1 for down_timeout to
  // take.
  up(&s);
  EXPECT_EQ(early.get(), 0);
  EXPECT_EQ(sem_count(&s), 0);
  EXPECT_EQ(down_trylock(&s), 1);
}

struct ThreadArg {
  semaphore sem;
  std::atomic<int> passes{0};
  // Starts at 1, which down_interruptible does not return, so a worker that never left its loop
  // cannot pass for one that was signalled.
  std::atomic<int> result{1};
};

int worker(void* p) {
  auto* a = static_cast<ThreadArg*>(p);
  daemonize("scnr_test_worker_long_name");
  for (;;) {
    int r = down_interruptible(&a->sem);
    if (r < 0 || signal_pending()) {
      a->result = r;
      return 0;
    }
    a->passes++;
  }
}

TEST_F(Kernel, ThreadsStopOnTheSignalWhileWaiting) {
  ThreadArg a;
  sema_init(&a.sem, 0);
  int pid = kernel_thread(worker, &a, CLONE_FS);
  ASSERT_GT(pid, 0);
  up(&a.sem);
  up(&a.sem);
  // Both counts must be taken before the signal, or the worker could stop with fewer than two
  // passes.
  ASSERT_TRUE(eventually([&] { return a.passes == 2; }));
  // The name is cut to 15 characters, as Linux does with its task names.
  EXPECT_EQ(kthread_name(pid), "scnr_test_worke");
  EXPECT_TRUE(kthread_running(pid));
  EXPECT_EQ(kill_proc(pid, SIGKILL, 1), 0);
  // The worker uses a, which lives on this stack, so it must have ended before the test returns.
  kthread_join(pid);
  EXPECT_FALSE(kthread_running(pid));
  EXPECT_EQ(a.result, -EINTR);
  EXPECT_EQ(kill_proc(99999, SIGKILL, 1), -ESRCH);

  kthread_refuse(EAGAIN);
  EXPECT_EQ(kernel_thread(worker, &a, 0), -EAGAIN);
}

TEST_F(Kernel, AllocationsAndUserCopiesFailWhenAsked) {
  // Counted from here and good for one call: a succeeds, b fails, c succeeds again.
  kmalloc_fail_at(2);
  void* a = kmalloc(8, GFP_KERNEL);
  void* b = kmalloc(8, GFP_KERNEL);
  void* c = kmalloc(8, GFP_KERNEL);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(c, nullptr);
  kfree(a);
  kfree(c);
  kmalloc_fail_from(1);
  EXPECT_EQ(kmalloc(4, GFP_ATOMIC), nullptr);
  EXPECT_EQ(kmalloc(4, GFP_ATOMIC), nullptr);
  kmalloc_fail_from(0);
  void* d = kmalloc(4, GFP_ATOMIC);
  EXPECT_NE(d, nullptr);
  kfree(d);

  char user[32] = "from user space";
  char bad[16];
  char kern[32] = {};
  EXPECT_EQ(copy_from_user(kern, user, sizeof user), 0ul);
  EXPECT_STREQ(kern, "from user space");
  // Marks bad[8] to bad[11]. Copying 8 bytes stops just short of it; copying 16 touches it and
  // reports all 16 as not copied, not just those from the mark on.
  kuser_mark_bad(bad + 8, 4);
  EXPECT_EQ(copy_to_user(bad, kern, 8), 0ul);
  EXPECT_EQ(copy_to_user(bad, kern, 16), 16ul);
  EXPECT_EQ(copy_from_user(kern, bad + 10, 2), 2ul);
  kuser_clear_bad();
  EXPECT_EQ(copy_to_user(bad, kern, 16), 0ul);
}

std::atomic<int> handled{0};
int handler(int irq, void* dev, void*) {
  (void)irq;
  // dev is the counter given at request_irq, which tells apart two claims that share this handler.
  static_cast<std::atomic<int>*>(dev)->fetch_add(1);
  handled++;
  return IRQ_HANDLED;
}

TEST_F(Kernel, HandlersRunUnderTheGlobalLockOncePerRaise) {
  std::atomic<int> one{0}, two{0};
  handled = 0;
  ASSERT_EQ(request_irq(41, handler, SA_SHIRQ | SA_INTERRUPT, "ONE", &one), 0);
  ASSERT_EQ(request_irq(41, handler, SA_SHIRQ | SA_INTERRUPT, "TWO", &two), 0);
  // Refused although both holders share the line, because this request lacks SA_SHIRQ.
  EXPECT_EQ(request_irq(41, handler, SA_INTERRUPT, "THREE", &two), -EBUSY);
  EXPECT_EQ(irq_claims(41), std::vector<std::string>({"ONE", "TWO"}));

  unsigned long flags;
  local_irq_save(flags);
  local_irq_save(flags);  // recursive
  irq_raise(41);
  std::this_thread::yield();
  EXPECT_EQ(handled, 0);
  // The lock was taken twice, so the handlers stay shut out until the second restore.
  local_irq_restore(flags);
  local_irq_restore(flags);
  // Must come after the lock is given back; with it held, the handlers being waited for could not
  // run.
  irq_sync();
  EXPECT_EQ(one, 1);
  EXPECT_EQ(two, 1);

  // The dev pointer picks the claim to drop, so TWO stays and its count goes on to 2.
  free_irq(41, &one);
  irq_raise(41);
  irq_sync();
  EXPECT_EQ(one, 1);
  EXPECT_EQ(two, 2);

  irq_refuse(43, EIO);
  EXPECT_EQ(request_irq(43, handler, SA_SHIRQ, "X", &one), -EIO);
}

TEST_F(Kernel, LogLinesGoToTheRingAndTheRunFolder) {
  printk("SCNR: line %d\n", 1);
  printk("FSS second");
  auto lines = printk_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "SCNR: line 1");
  EXPECT_TRUE(printk_has("FSS sec"));
  std::ifstream f(armdev::armRunPath("kernel.log"));
  std::stringstream all;
  all << f.rdbuf();
  // Searches for the text instead of comparing the whole file, which may hold lines of other
  // tests.
  EXPECT_NE(all.str().find("SCNR: line 1\nFSS second\n"), std::string::npos);
}

wait_queue_head_t pollq;
std::atomic<int> readable{0};
int opens = 0, releases = 0;
int devOpen(inode*, file*) {
  opens++;
  return 0;
}
int devRelease(inode*, file* f) {
  // The queue holds plain File pointers, so a file left on it would be notified after its release.
  remove_wait_file(f->dev, &pollq);
  releases++;
  return 0;
}
int devIoctl(inode*, file*, unsigned int code, unsigned long arg) {
  if (code == 1)
    return -EFAULT;
  return static_cast<int>(arg + 1);
}
unsigned int devPoll(file* f, poll_table* pt) {
  // Registers before reading readable, so a change that comes after the read still finds the file
  // on the queue.
  poll_wait(f, &pollq, pt);
  return readable ? POLLIN : 0;
}

TEST_F(Kernel, CharacterDeviceServesItsNodeWithPoll) {
  static const file_operations fops = [] {
    file_operations f;
    f.open = devOpen;
    f.release = devRelease;
    f.ioctl = devIoctl;
    f.poll = devPoll;
    return f;
  }();
  init_waitqueue_head(&pollq);
  int major = register_chrdev(0, " TEST ", &fops);
  ASSERT_GE(major, 240);
  EXPECT_EQ(register_chrdev(static_cast<unsigned>(major), "again", &fops), -EBUSY);
  std::string name;
  ASSERT_TRUE(chrdev_registered(major, &name));
  EXPECT_EQ(name, " TEST ");
  ASSERT_EQ(kdev_mknod("/tmp/armkernel-test-node", major), 0);
  int fd = open("/tmp/armkernel-test-node", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(ioctl(fd, 2, 41), 42);
  EXPECT_EQ(ioctl(fd, 1, 0), -1);
  EXPECT_EQ(errno, EFAULT);

  readable = 0;
  auto waiter = std::async(std::launch::async, [&] {
    fd_set r;
    FD_ZERO(&r);
    FD_SET(fd, &r);
    // A real-time limit: a lost wake-up makes select return 0 instead of hanging the test.
    struct timeval tv = {10, 0};
    return select(fd + 1, &r, nullptr, nullptr, &tv);
  });
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
  // Must be set before the wake-up, since the wake-up makes select poll again and a poll that saw
  // 0 would go back to waiting.
  readable = 1;
  wake_up_interruptible(&pollq);
  EXPECT_EQ(waiter.get(), 1);
  close(fd);
  EXPECT_TRUE(eventually([] { return releases == 1; }));
  EXPECT_EQ(unregister_chrdev(static_cast<unsigned>(major), " TEST "), 0);
  EXPECT_EQ(kdev_unlink("/tmp/armkernel-test-node"), 0);
  chrdev_refuse(EIO);
  EXPECT_EQ(register_chrdev(0, "x", &fops), -EIO);
}

struct Regs : KRegs {
  std::vector<std::string> writes;
  // Encodes offset and width in the result: a 4-byte read at 0x10 gives 0x10 * 16 + 4 = 0x104.
  uint32_t read(uint32_t off, int bytes) override { return off * 16 + static_cast<uint32_t>(bytes); }
  void write(uint32_t off, uint32_t v, int bytes) override {
    writes.push_back(std::to_string(off) + "=" + std::to_string(v) + "/" + std::to_string(bytes));
  }
};

int exported_value = 7;
EXPORT_SYMBOL(exported_value);

TEST_F(Kernel, RegisterWindowsAndExports) {
  Regs regs;
  kreg_map(0xF0068000, 0x100, &regs);
  EXPECT_EQ(readl(0xF0068010), 0x104u);
  EXPECT_EQ(readb(0xF0068001), 0x11u);
  writeb(5, 0xF006800F);
  writel(0x12345678, 0xF0068004);
  // Offsets are relative to the window's base and in decimal: 0x0F is 15, 0x12345678 is 305419896.
  EXPECT_EQ(regs.writes, std::vector<std::string>({"15=5/1", "4=305419896/4"}));
  EXPECT_EQ(readl(0xF0069000), 0u);
  EXPECT_TRUE(printk_has("unmapped register 0xF0069000"));
  kcpu_set_id(0x41069460);
  EXPECT_EQ(read_cpuid_id(), 0x41069460u);
  EXPECT_EQ(ksym_lookup("exported_value"), &exported_value);
  EXPECT_EQ(ksym_lookup("nothing"), nullptr);
}

TEST_F(Kernel, WaitEventEndsOnItsConditionOrTheClock) {
  wait_queue_head_t q;
  init_waitqueue_head(&q);
  std::atomic<bool> flag{false};
  auto w = std::async(std::launch::async, [&] { return wait_event_timeout(
                                                    &q, [&] { return flag.load(); }, 200); });
  flag = true;
  wake_up_interruptible(&q);
  EXPECT_TRUE(w.get());
  // Cleared only after w.get() has returned, or the first waiter could miss the true value.
  flag = false;
  auto t = std::async(std::launch::async, [&] { return wait_event_timeout(
                                                    &q, [&] { return flag.load(); }, 200); });
  ASSERT_TRUE(eventually([] { return ktimer_count() == 1; }));
  kclock_step(200);
  EXPECT_FALSE(t.get());
}

}  // namespace
