// The assertion stop and its death certificate.
#include "threadSupport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace {

std::atomic<DeathCallback> registeredPanegyricServices{nullptr};

std::mutex certificateLock;
int lineNumber = 0;
std::atomic<int> deadFlag{0};
char fileName[512] = "unknown.c";

std::mutex exitLock;
std::condition_variable exitWake;
bool reported = false;
std::atomic<uint32_t> exitDelayMs{kDeathExitDelayMs};

[[noreturn]] void endProcess() {
  fflush(stdout);
  fflush(stderr);
  _exit(kDeathExitStatus);
}

}  // namespace

void die(const char* file, int line) {
  if (file == nullptr) file = "";
  char text[1024];
  snprintf(text, sizeof text, "In %s at line %d thread %x encountered an assertion failure.", file, line,
           static_cast<unsigned>(pthread_self()));
  printf("%s\n", text);
  fflush(stdout);
  if (DeathCallback cb = registeredPanegyricServices.load()) cb(text);
  {
    std::lock_guard<std::mutex> g(certificateLock);
    lineNumber = line;
    strncpy(fileName, file, sizeof fileName - 1);
    fileName[sizeof fileName - 1] = 0;
    deadFlag.store(1);
  }
  // The thread stays parked while the others report the death; then the process ends with
  // a status that tells a supervisor to start the daemon again.
  std::unique_lock<std::mutex> g(exitLock);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(exitDelayMs.load());
  exitWake.wait_until(g, deadline, [] { return reported; });
  endProcess();
}

void deathRegister(DeathCallback callback) { registeredPanegyricServices.store(callback); }

int clinicallyDead() { return deadFlag.load(); }

int deathCertificateLine() {
  std::lock_guard<std::mutex> g(certificateLock);
  return lineNumber;
}

int16_t deathCertificateNumber() {
  std::lock_guard<std::mutex> g(certificateLock);
  const size_t len = strlen(fileName);
  if (len == 0) return 0;
  const char* dot = strrchr(fileName, '.');
  unsigned char hi;
  if (dot != nullptr && dot != fileName)
    hi = static_cast<unsigned char>(dot[-1]);
  else
    hi = static_cast<unsigned char>(fileName[len - 1]);
  const unsigned char lo = static_cast<unsigned char>(fileName[0]);
  return static_cast<int16_t>(static_cast<uint16_t>(hi << 8 | lo));
}

void deathReported() {
  {
    std::lock_guard<std::mutex> g(exitLock);
    reported = true;
  }
  exitWake.notify_all();
}

void deathSetExitDelay(uint32_t ms) {
  exitDelayMs.store(ms);
  exitWake.notify_all();
}
