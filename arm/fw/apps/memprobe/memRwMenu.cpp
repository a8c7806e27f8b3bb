// Direct memory operations (chooser entry 1): loads and stores at typed addresses of the
// probe's own address space, and the allocation loop.
#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "memOps.h"
#include "memprobe.h"

namespace {

constexpr const char* kMenu =
    "\nMemory Operations Menu:\n 1 - Write word\n 2 - Write half-word\n 3 - Write byte\n 4 - Write multiple words\n"
    " 5 - Read word\n 6 - Read half-word\n 7 - Read byte\n 8 - Block read\n 9 - Alloc/Free loop\n99 - return\n";

sigjmp_buf* faultJump;
volatile uintptr_t faultAddress;

void onFault(int, siginfo_t* info, void*) {
  faultAddress = reinterpret_cast<uintptr_t>(info->si_addr);
  siglongjmp(*faultJump, 1);
}

class OwnMemory : public MemBackend {
 public:
  uint32_t load(uint32_t address, int width) override { return mem_load(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), width); }
  void store(uint32_t address, uint32_t value, int width) override {
    mem_store(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), value, width);
  }
  // An address the process cannot reach ends the operation with a line instead of the
  // program.
  bool guarded(const std::function<void()>& accesses) override {
    struct sigaction sa = {}, oldSegv = {}, oldBus = {};
    sa.sa_sigaction = onFault;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigjmp_buf jump;
    faultJump = &jump;
    sigaction(SIGSEGV, &sa, &oldSegv);
    sigaction(SIGBUS, &sa, &oldBus);
    volatile bool reached = true;
    if (sigsetjmp(jump, 1) == 0) {
      accesses();
    } else {
      reached = false;
    }
    sigaction(SIGSEGV, &oldSegv, nullptr);
    sigaction(SIGBUS, &oldBus, nullptr);
    faultJump = nullptr;
    if (!reached) out_printf("\nError: memory at 0x%X cannot be reached\n", static_cast<unsigned>(faultAddress));
    return reached;
  }
};

void allocLoop(uint32_t* size, int* allocs, int* delay) {
  prompt_hex("Enter size of allocations -> ", size);
  prompt_dec("Enter number of consecutive allocations/frees -> ", allocs);
  prompt_dec("Enter delay between allocations (in mS) -> ", delay);
  for (int i = 0; i < *allocs && !dialogue_stopped(); i++) {
    out_printf("Loop %d ", i);
    void* block = malloc(*size);
    if (block == nullptr) {
      out_printf("FAILED!\n");
      return;
    }
    out_printf("\n");
    free(block);
    if (*delay > 0) {
      sleep(static_cast<unsigned>(*delay / 1000));
      usleep(static_cast<useconds_t>(*delay % 1000) * 1000);
    }
  }
}

}  // namespace

int memrwmenu() {
  int choice = 0;
  MemOpsState st;
  OwnMemory own;
  uint32_t allocSize = 0;
  int allocs = 0, delay = 0;
  return menu_loop(
      &choice, [] { out_printf("%s", kMenu); }, [&](int c) {
        if (c == 9) {
          allocLoop(&allocSize, &allocs, &delay);
          return MENU_NEXT;
        }
        return mem_operation(c, &st, &own); });
}
