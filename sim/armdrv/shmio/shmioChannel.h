// The channel core, apart from the device files: one end of a channel, its queues, and the
// meeting with the far end through the ARM run folder.
//
// An end holds one of the channel's two slots (a lock file per slot, so a process that ends
// gives its slot up with it) and listens on a socket of its slot; the end that opens second
// connects to the first, under the channel's set-up lock. Over the connection each end first
// sends its board memory file (physShareFd), then offers of its write buffers (physical
// address, length, in-band words); the receiving end's engine thread copies an offer's bytes
// from the far memory into its next read buffer and answers that it has taken it, which
// makes the write buffer sent. The copy is the only one: no bytes travel on the socket.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shmio.h"
#include "shmioLog.h"
#include "shmioMemory.h"
#include "shmioSim.h"

namespace shmiosim {

constexpr int kLinks = 3;
// "shmio", "shmiob", "shmioc"; null for another number.
const char* linkName(int link);

// What an end's listener is told happened (bits).
constexpr uint32_t kEventReceived = 1;  // data copied into a read buffer
constexpr uint32_t kEventSent = 2;      // a write buffer was sent
constexpr uint32_t kEventPeer = 4;      // the far end offered a buffer, closed, or a flag was raised

class End {
 public:
  // Opens one end of `channel` of `link`: 0 and *out, -EINVAL (no such link or channel),
  // -EBUSY (both ends are open), or -errno of the run folder.
  static int open(int link, int channel, std::unique_ptr<End>* out);
  ~End();
  End(const End&) = delete;
  End& operator=(const End&) = delete;

  // Gives the end up (see shmio.h "close"); later calls give -EBADF. Waits for the engine.
  void close();
  // Called, possibly with the end's lock held, whenever readiness may have changed, with
  // the kEvent* bits of what happened.
  void setListener(std::function<void(uint32_t)> listener);

  int link() const { return link_; }
  int channel() const { return channel_; }
  int slot() const { return slot_; }

  // The buffer commands of shmio.h: 0, -EINVAL (list refused), -EBADF (closed).
  int wrFull(shmiobuf* head);
  int rdEmpty(shmiobuf* head);
  int wrEmpty(shmiobuf** head);
  int rdFull(shmiobuf** head);
  int wrReclaim(shmiobuf** head);
  int rdReclaim(shmiobuf** head);

  // COPY (shmio.h); a far end that is connected and whose memory file is on its way is waited
  // for (at most 2 s). 0, -EINVAL (a range outside its board's memory), -ENOTCONN (a far address
  // while no far end's memory is known), -EBADF (closed).
  int copy(const shmiocopyreq& req);
  // DEBUG_CTRL operation 2: rings the far end's doorbell (a message it counts); 0 also when no
  // far end is connected (the register is written all the same).
  int doorbell();
  // DEBUG_CTRL operations 3 (pace), 4 (force connected) and 5 (force disconnected): recorded.
  void netControl(uint32_t op);
  // BYTE_SWAP: the channel's setting.
  void setByteSwap(bool on);
  // armdev::kPollIn, kPollOut, kPollPri as shmio.h "Readiness" says.
  uint32_t poll();
  // Raises the error flag and records `kind` (SHMIO_ERR_*) in the link's error word.
  void raise(uint32_t kind);
  void clearFlag();
  bool farEndOpen();
  EndCounts counts();
  // Queues, far end and history, for the history log.
  std::string report();

 private:
  struct Msg {
    uint32_t type;
    uint32_t seq;
    uint32_t phys;
    uint32_t len;
    uint32_t inband[8];
  };
  struct Offer {
    uint32_t seq;
    uint32_t phys;
    uint32_t len;
    uint32_t inband[8];
  };

  End(int link, int channel) : link_(link), channel_(channel) {}
  std::string path(const char* suffix) const;
  void run();
  void wake();
  void notifyLocked(uint32_t events);
  void connected(int fd);      // a new connection: our memory file first
  void readPeer();             // messages; the end of the connection
  void handle(const Msg& m);   // with the lock held
  void dropPeer(bool closed);  // with the lock held
  void pump(std::unique_lock<std::mutex>& g);
  void queueMsg(const Msg& m);  // with the lock held
  void flushLocked();
  shmiobuf* giveBack(std::deque<Held>& q, shmiobuf* tail = nullptr);

  const int link_;
  const int channel_;
  int slot_ = -1;
  int slotFd_ = -1;    // holds the slot's lock file
  int listenFd_ = -1;  // our slot's socket
  int connFd_ = -1;    // to the far end
  int wakeFd_ = -1;
  std::thread engine_;

  std::mutex mu_;
  bool closed_ = false;
  bool stopping_ = false;
  bool flag_ = false;
  std::function<void(uint32_t)> listener_;
  std::deque<Held> wrPending_;  // handed over, not yet taken by the far end
  size_t offered_ = 0;          // how many of wrPending_'s first entries the far end has been offered
  std::deque<Held> wrSent_;
  std::deque<Held> rdPosted_;
  std::deque<Held> rdFilled_;
  bool filling_ = false;  // the engine copies into rdPosted_.front()
  bool fillingReclaimed_ = false;
  std::deque<Offer> offers_;  // from the far end
  uint32_t nextSeq_ = 1;
  bool helloIn_ = false;  // the far end's memory file has come
  int peerPid_ = 0;
  std::shared_ptr<View> own_;
  std::shared_ptr<View> peer_;
  std::condition_variable peerKnown_;  // peer_ was set
  std::string out_;                    // bytes for the far end
  std::string in_;                     // a message not yet whole
  std::vector<char> readBuf_;          // the engine's
  History history_;
  uint64_t delivered_ = 0, received_ = 0;
  uint64_t doorbellsIn_ = 0, doorbellsOut_ = 0;
  int byteSwap_ = -1;       // -1 not set, 0 off, 1 on
  uint32_t netForced_ = 0;  // 0, or the last of operations 4 and 5
};

// What the kernel clients' ends (shmioKernel.h) hold in this process: ends open, descriptors
// with the driver, bytes of board memory behind their descriptors. `alongside` runs while the
// kernel clients cannot hand over or take back (their commands wait), so what it reads of the
// whole process agrees with these figures.
void kernelClientHoldings(int* ends, size_t* held, uint64_t* bytes, const std::function<void()>& alongside);

// Whether "shmio.conf" of the run folder makes `code` fail (read once per process).
bool commandFails(unsigned long code);

// Calls f for every end open in this process (with the registry locked: f must not close).
void forEachEnd(const std::function<void(End&)>& f);
// The link's error words (shmioerrors); `clear` empties them.
void linkErrors(int link, uint32_t words[8], bool clear);

}  // namespace shmiosim
