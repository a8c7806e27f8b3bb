// The thread menu: five threads, each blocked on a semaphore of its own, woken, told to leave
// or ended from outside.
#include "ceMemprobe.h"
#include "windows.h"

namespace {

constexpr const char *kMenu =
    "\nThread Menu:\n1  - launch 5 threads\n2  - wake thread n\n3  - voluntarily exit thread n\n"
    "4  - kill thread n\n99 - return\n";
constexpr int kThreads = 5;

struct ThreadRecord {
    HANDLE thread = nullptr;
    int number = 0;
    HANDLE semaphore = nullptr;
    volatile LONG exitFlag = 0;
};

// Threads keep their records for as long as they run: the table lives as long as the program.
ThreadRecord table[kThreads];

DWORD WINAPI thread_function(LPVOID arg)
{
    ThreadRecord *r = static_cast<ThreadRecord *>(arg);
    out_printf("thread %d initialized\n", r->number);
    do {
        // A wait that cannot be made (no semaphore) ends the thread instead of spinning.
        if (WaitForSingleObject(r->semaphore, INFINITE) != WAIT_OBJECT_0)
            return 1;
        out_printf("thread %d woke up\n", r->number);
    } while (InterlockedCompareExchange(&r->exitFlag, 0, 0) == 0);
    out_printf("thread %d exiting\n", r->number);
    return 1;
}

ThreadRecord *pick(const char *prompt)
{
    int n = 0;
    prompt_dec(prompt, &n);
    if (n < 0 || n >= kThreads) {
        out_printf("value out of range\n");
        return nullptr;
    }
    return &table[n];
}

} // namespace

int threadmenu()
{
    int choice = 0;
    auto show = [] { out_printf("%s", kMenu); };
    auto act = [&](int c) {
        switch (c) {
        case 1:
            for (int i = 0; i < kThreads; i++) {
                table[i].number = i;
                table[i].semaphore = CreateSemaphoreW(nullptr, 0, 99999, nullptr);
                table[i].exitFlag = 0;
                table[i].thread = CreateThread(nullptr, 0, thread_function, &table[i], 0, nullptr);
            }
            return MENU_NEXT;
        case 2:
            if (ThreadRecord *r = pick("Thread to wake -> "))
                ReleaseSemaphore(r->semaphore, 1, nullptr);
            return MENU_NEXT;
        case 3:
            if (ThreadRecord *r = pick("Thread to wake & force to exit -> ")) {
                InterlockedExchange(&r->exitFlag, 1);
                ReleaseSemaphore(r->semaphore, 1, nullptr);
            }
            return MENU_NEXT;
        case 4:
            if (ThreadRecord *r = pick("Thread to directly kill -> "))
                TerminateThread(r->thread, 0);
            return MENU_NEXT;
        default: return MENU_INVALID;
        }
    };
    return menu_loop(&choice, show, act);
}
