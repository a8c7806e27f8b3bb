// Stand-in for the thread message-queue driver "/tmp/mq": every open is a new queue of
// message addresses. 0x1001 appends, 0x1002 puts at the head, 0x1003 takes the first into
// the word given (left alone when empty), 0x1004 takes it waiting. Readable while not empty.
// The driver never touches the messages themselves.
#include "armDevice.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace armdrv {
namespace {

constexpr unsigned long kSend = 0x1001;
constexpr unsigned long kPrioritySend = 0x1002;
constexpr unsigned long kTryReceive = 0x1003;
constexpr unsigned long kReceive = 0x1004;

class MqFile : public armdev::File {
 public:
  long ioctl(unsigned long code, unsigned long arg) override {
    switch (code) {
      case kSend:
      case kPrioritySend: {
        if (arg == 0) return -EINVAL;
        std::unique_lock<std::mutex> g(lock_);
        if (closed_) return -EBADF;
        bool wasEmpty = queue_.empty();
        if (code == kSend)
          queue_.push_back(arg);
        else
          queue_.push_front(arg);
        bool wake = receivers_ > 0;
        g.unlock();
        if (wake) ready_.notify_one();
        if (wasEmpty) notify();
        return 0;
      }
      case kTryReceive:
      case kReceive: {
        if (arg == 0) return -EFAULT;
        std::unique_lock<std::mutex> g(lock_);
        if (code == kReceive) {
          while (queue_.empty() && !closed_) {
            receivers_++;
            ready_.wait(g);
            receivers_--;
          }
        }
        if (closed_) return -EBADF;
        if (queue_.empty()) return 0;
        *reinterpret_cast<unsigned long*>(arg) = queue_.front();
        queue_.pop_front();
        return 0;
      }
      default:
        return -ENOTTY;
    }
  }

  uint32_t poll() override {
    std::lock_guard<std::mutex> g(lock_);
    return armdev::kPollOut | (queue_.empty() ? 0 : armdev::kPollIn);
  }

  void flush() override {
    {
      std::lock_guard<std::mutex> g(lock_);
      closed_ = true;
    }
    ready_.notify_all();
    notify();
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<unsigned long> queue_;
  int receivers_ = 0;
  bool closed_ = false;
};

class MqDriver : public armdev::Driver {
 public:
  int open(int, int, armdev::File** file) override {
    *file = new MqFile;
    return 0;
  }
};

struct Registrar {
  Registrar() { armdev::registerDevice("/tmp/mq", new MqDriver); }
} registrar;

}  // namespace
}  // namespace armdrv
