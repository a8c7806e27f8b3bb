// The kernel services that the ARM side's kernel modules use, on a PC.
//
// A kernel module built for user space (the scanner driver) calls these as it would call the
// kernel's own: semaphores, wait queues, kernel threads, the 10 ms timer, the time of day,
// the heap, user copies, interrupt masking, the kernel log, character devices, interrupt
// lines and register windows. The hardware behind the lines and windows is a simulator of
// its own (sim/armdrv/scanhw/ for the scan hardware), which maps its register files here and
// raises the lines.
//
// Contract
// --------
// Clock
//   One virtual clock gives `jiffies` (HZ = 100, one tick 10 ms) and do_gettimeofday. In a
//   program it runs in real time (a tick thread, started by the first timer). A test calls
//   kclock_hold() first: from then on only kclock_step(ms) moves it, and each step fires the
//   timers that fall due, in order of expiry, on the stepping thread, one tick at a time.
//   kclock_hold() also sets the time of day to 1000.000000 s and jiffies to 0.
// Semaphores
//   down() waits without limit and is not ended by a signal. down_interruptible() returns
//   -EINTR when the calling kernel thread has been signalled (kill_proc), before or while it
//   waits. down_timeout(sem, ms) waits at most ms on the virtual clock: 0 or -ETIME.
//   sem_count() reads the count (tests). All may be called from any thread; up() from
//   interrupt and timer context too.
// Wait queues
//   wake_up_interruptible(q) wakes the waiters of wait_event_timeout(q, cond, ms) and calls
//   File::notify() of every device file that poll_wait() put on the queue, so a select on
//   the device polls again. remove_wait_file() takes a file off again (at its release).
// Kernel threads
//   kernel_thread(fn, arg) runs fn(arg) on a thread of its own and returns its pid (> 0), or
//   -EAGAIN when kthread_refuse() asked for that. daemonize(name) names the calling thread
//   (kthread_name(pid) reads it). kill_proc(pid, sig) marks the thread signalled and wakes the
//   semaphore it waits on in down_interruptible; signal_pending() reads the mark.
//   kthread_join(pid) waits for the thread's end (module exit, tests); kthread_running(pid).
// Timers
//   init_timer, add_timer (expires in jiffies, wrapping arithmetic), del_timer (1 when it was
//   pending), timer_pending. Timer functions run on the clock's thread, never two at once.
// Heap
//   kmalloc(size, flags) may fail: kmalloc_fail_at(n) makes the n-th call from now fail (1 the
//   next), kmalloc_fail_from(n) makes every call from the n-th on fail; 0 turns either off.
//   kmalloc_count() counts the calls made; kmalloc_live() the blocks not freed yet. kfree(nullptr)
//   is allowed.
// User copies
//   copy_from_user / copy_to_user return the bytes not copied: all of them when the user
//   range touches a range marked with kuser_mark_bad(), else 0. kuser_clear_bad() unmarks.
// Interrupt masking
//   local_irq_save(flags) / local_irq_restore(flags) take and give back one global recursive
//   lock: every interrupt handler runs holding it, so code that masks interrupts excludes
//   the handlers and every other masker. Never sleep while holding it.
// Kernel log
//   printk(fmt, ...) writes one line (a missing "\n" is added) to DIR/arm/kernel.log
//   (armRunPath("kernel.log")) and to a ring of the last 4096 lines: printk_lines(),
//   printk_clear(), printk_has(text) (a line contains text).
// Character devices
//   register_chrdev(0, name, fops) gives a dynamic major (>= 240), a fixed major its own value;
//   -EBUSY for a major in use, or chrdev_refuse(err)'s error. unregister_chrdev(major, name).
//   kdev_mknod(path, major) makes `path` a node of the device in the device dispatcher
//   (sim/armdrv/core/): its open, ioctl, poll and close call the fops; ioctl results below 0
//   are the errno. kdev_unlink(path) removes the node. kdev_open(major, flags, &file) opens
//   the device as a node would (for a driver of the dispatcher that serves a path for it).
// Interrupt lines
//   request_irq(irq, handler, flags, name, dev) claims the line: 0, -EBUSY when it is claimed
//   by another that is not shared (or SA_SHIRQ is clear), or the error that irq_refuse(irq,
//   err) planted. free_irq(irq, dev). irq_claims(irq) lists the names on a line.
//   irq_raise(irq) is the hardware's: the line's handlers run on the interrupt thread with the
//   global lock held, once per raise, in order of raising. irq_sync() waits until every
//   raise so far has been handled (tests).
// Register windows
//   kreg_map(base, size, regs) places a register file at [base, base + size) of the fixed I/O
//   mapping; kreg_unmap(base). readb/readw/readl and writeb/writew/writel take an address in
//   that mapping; an address of no window reads 0, and writes nothing, with a log line.
//   read_cpuid_id() is the processor's main id register, which the hardware sets with
//   kcpu_set_id().
// Exported symbols
//   EXPORT_SYMBOL(name) in a module publishes the object or function; ksym_lookup(name)
//   finds it (0 when unknown).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sched.h>
#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace armdev {
class File;
}

constexpr unsigned long HZ = 100;
constexpr int GFP_KERNEL = 0;
constexpr int GFP_ATOMIC = 1;
// SA_INTERRUPT, SIGKILL and CLONE_FS as the C library's headers give them.
#ifndef SA_INTERRUPT
#define SA_INTERRUPT 0x20000000
#endif
#ifndef CLONE_FS
#define CLONE_FS 0x00000200
#endif
constexpr unsigned long SA_SHIRQ = 0x04000000;
constexpr int IRQ_HANDLED = 1;

// Clock.
extern std::atomic<unsigned long> jiffies;
void do_gettimeofday(struct timeval* tv);
void kclock_hold();
void kclock_step(unsigned long ms);
bool kclock_held();
unsigned long msecs_to_jiffies(unsigned long ms);

// Semaphores.
struct semaphore {
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
};
void sema_init(semaphore* sem, int count);
void down(semaphore* sem);
int down_interruptible(semaphore* sem);
int down_timeout(semaphore* sem, long ms);
int down_trylock(semaphore* sem);  // 0 taken, 1 not
void up(semaphore* sem);
int sem_count(semaphore* sem);

// Wait queues.
struct wait_queue_head_t {
  std::mutex m;
  std::condition_variable cv;
  std::vector<armdev::File*> files;
  unsigned long wakes = 0;
};
void init_waitqueue_head(wait_queue_head_t* q);
void wake_up_interruptible(wait_queue_head_t* q);
void poll_wait_file(armdev::File* f, wait_queue_head_t* q);
void remove_wait_file(armdev::File* f, wait_queue_head_t* q);
// Waits until cond() holds (checked at every wake-up) or ms pass on the virtual clock
// (ms < 0: no limit). True when cond() held.
bool wait_event_timeout(wait_queue_head_t* q, const std::function<bool()>& cond, long ms);

// Kernel threads.
int kernel_thread(int (*fn)(void*), void* arg, unsigned long flags);
void daemonize(const char* name);
int kill_proc(int pid, int sig, int priv);
int signal_pending();
void kthread_join(int pid);
bool kthread_running(int pid);
std::string kthread_name(int pid);
void kthread_refuse(int err);  // later kernel_thread calls fail with err (0: succeed)
// True while every running kernel thread waits on a semaphore that has no count to take and
// no raised interrupt waits for its handlers: a test steps the clock then, so the module's
// threads keep up with it.
bool kquiet();

// Timers.
struct timer_list {
  unsigned long expires = 0;
  void (*function)(unsigned long) = nullptr;
  unsigned long data = 0;
  bool pending = false;
};
void init_timer(timer_list* t);
void add_timer(timer_list* t);
int del_timer(timer_list* t);
int timer_pending(const timer_list* t);
size_t ktimer_count();  // timers pending (tests: a waiter has begun its bounded wait)

// Heap.
void* kmalloc(size_t size, int flags);
void kfree(const void* p);
void kmalloc_fail_at(long n);
void kmalloc_fail_from(long n);
long kmalloc_count();
long kmalloc_live();

// User copies.
unsigned long copy_from_user(void* to, const void* from, unsigned long n);
unsigned long copy_to_user(void* to, const void* from, unsigned long n);
void kuser_mark_bad(const void* p, size_t n);
void kuser_clear_bad();

// Interrupt masking.
unsigned long kirq_lock();
void kirq_unlock(unsigned long flags);
#define local_irq_save(flags) ((flags) = kirq_lock())
#define local_irq_restore(flags) kirq_unlock(flags)

// Kernel log.
int printk(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::vector<std::string> printk_lines();
void printk_clear();
bool printk_has(const std::string& text);

// Character devices.
struct inode {
  int major = 0;
  int minor = 0;
};
struct file {
  void* private_data = nullptr;
  armdev::File* dev = nullptr;  // the dispatcher's file behind it (poll registration)
  int f_flags = 0;
};
struct poll_table {
  armdev::File* dev = nullptr;
};
inline void poll_wait(file* f, wait_queue_head_t* q, poll_table*) { poll_wait_file(f->dev, q); }
struct file_operations {
  int (*open)(inode*, file*) = nullptr;
  int (*release)(inode*, file*) = nullptr;
  int (*ioctl)(inode*, file*, unsigned int, unsigned long) = nullptr;
  unsigned int (*poll)(file*, poll_table*) = nullptr;
};
constexpr unsigned int POLLIN = 0x001;
constexpr unsigned int POLLRDNORM = 0x040;
int register_chrdev(unsigned int major, const char* name, const file_operations* fops);
int unregister_chrdev(unsigned int major, const char* name);
int kdev_mknod(const char* path, int major);
int kdev_open(int major, int flags, armdev::File** out);
int kdev_unlink(const char* path);
bool chrdev_registered(int major, std::string* name);
void chrdev_refuse(int err);

// Interrupt lines.
typedef int (*irq_handler_t)(int, void*, void*);
int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char* name, void* dev);
void free_irq(unsigned int irq, void* dev);
void irq_refuse(unsigned int irq, int err);
std::vector<std::string> irq_claims(unsigned int irq);
void irq_raise(unsigned int irq);
void irq_sync();

// Register windows.
struct KRegs {
  virtual ~KRegs() = default;
  virtual uint32_t read(uint32_t offset, int bytes) = 0;
  virtual void write(uint32_t offset, uint32_t value, int bytes) = 0;
};
void kreg_map(uint32_t base, uint32_t size, KRegs* regs);
void kreg_unmap(uint32_t base);
void kreg_unmap_all();
uint8_t readb(uint32_t addr);
uint16_t readw(uint32_t addr);
uint32_t readl(uint32_t addr);
void writeb(uint8_t v, uint32_t addr);
void writew(uint16_t v, uint32_t addr);
void writel(uint32_t v, uint32_t addr);
uint32_t read_cpuid_id();
void kcpu_set_id(uint32_t id);

// Exported symbols.
int kexport(const char* name, const void* addr);
const void* ksym_lookup(const char* name);
#define EXPORT_SYMBOL(sym) static const int kexport_##sym = kexport(#sym, reinterpret_cast<const void*>(&sym))

// Tests: forget threads' marks, refusals, marks and the log ring; the clock keeps its mode.
void kreset();
