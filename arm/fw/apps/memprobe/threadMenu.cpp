// The thread menu (main entry 9): five workers that each wait on a semaphore of their own; the
// user wakes one, has one leave after its next wake-up, or cancels one.
#include <pthread.h>
#include <semaphore.h>

#include <atomic>

#include "memprobe.h"

namespace {

constexpr const char* kMenu =
    "\nThread Menu:\n1  - launch 5 threads\n2  - wake thread n\n3  - voluntarily exit thread n\n4  - kill thread n\n"
    "99 - return\n";
constexpr int kWorkers = 5;

struct threadinfo {
  pthread_t handle;
  int32_t index;
  sem_t semaphore;
  std::atomic<int32_t> exitflag;
  bool launched;              // created and not yet joined (main thread only)
  std::atomic<bool> running;  // from its creation until it leaves or is cancelled
};

// The records live as long as the program: a worker keeps using its own until it ends, also
// after the menu has been left.
threadinfo workers[kWorkers];

void* thread_function(void* arg) {
  auto* t = static_cast<threadinfo*>(arg);
  // Cancellation only inside the wait: a worker cancelled while it prints would leave the
  // dialogue's lock taken.
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  out_printf("thread %d initialized\n", t->index);
  for (;;) {
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    const int r = sem_wait(&t->semaphore);
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    if (r == 0) out_printf("thread %d woke up\n", t->index);
    if (t->exitflag.load()) break;
  }
  out_printf("thread %d exiting\n", t->index);
  t->running = false;
  return nullptr;
}

// A worker of an earlier launch is ended (cancelled if it still waits) and joined before its
// record is used again.
void endWorker(threadinfo* t) {
  if (!t->launched) return;
  pthread_cancel(t->handle);
  pthread_join(t->handle, nullptr);
  sem_destroy(&t->semaphore);
  t->launched = false;
  t->running = false;
}

void launch() {
  for (int i = 0; i < kWorkers; i++) {
    threadinfo* t = &workers[i];
    endWorker(t);
    t->index = i;
    sem_init(&t->semaphore, 0, 0);
    t->exitflag = 0;
    t->running = true;
    if (pthread_create(&t->handle, nullptr, thread_function, t) == 0) {
      t->launched = true;
    } else {
      t->running = false;
      sem_destroy(&t->semaphore);
    }
  }
}

// The worker a prompt names, or null after its line.
threadinfo* worker(const char* prompt) {
  int n = 0;
  prompt_dec(prompt, &n);
  if (dialogue_stopped()) return nullptr;
  if (static_cast<unsigned>(n) >= kWorkers) {
    out_printf("value out of range\n");
    return nullptr;
  }
  if (!workers[n].running) {
    out_printf("thread %d is not running\n", n);
    return nullptr;
  }
  return &workers[n];
}

}  // namespace

int threadmenu() {
  int choice = 0;
  return menu_loop(
      &choice, [] { out_printf("%s", kMenu); }, [&](int c) {
        threadinfo* t = nullptr;
        switch (c) {
          case 1: launch(); break;
          case 2:
            if ((t = worker("Thread to wake -> ")) != nullptr) sem_post(&t->semaphore);
            break;
          case 3:
            if ((t = worker("Thread to wake & force to exit -> ")) != nullptr) {
              t->exitflag = 1;
              sem_post(&t->semaphore);
            }
            break;
          case 4:
            if ((t = worker("Thread to directly kill -> ")) != nullptr) endWorker(t);
            break;
          default: return MENU_INVALID;
        }
        return MENU_NEXT; });
}
