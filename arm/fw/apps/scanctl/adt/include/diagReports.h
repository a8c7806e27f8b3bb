// TCP dump channel, message and allocation reports, contiguous memory from "/tmp/sys".
#pragma once

#include <cstdint>

struct TcpDump;
using TcpDumpTransfer = int (*)(TcpDump* h, const void* buffer, int bytes);
using TcpDumpShutDown = void (*)(TcpDump* h);

struct TcpDump {
  TcpDumpTransfer transfer;  // returns the bytes not sent
  TcpDumpShutDown shutDown;  // closes and frees the handle
  int32_t socket;
};
static_assert(sizeof(TcpDump) == 12);

TcpDump* tcpDataDump(const char* host, int port);

struct MessageCounters {
  uint32_t thdId;
  uint32_t allocs;
  uint32_t deallocs;
  uint32_t receipts;
  uint32_t sends;
  uint32_t impliedReceipts;
  uint32_t delayedSends;
};
static_assert(sizeof(MessageCounters) == 28);

constexpr int kMessageCounterRecords = 24;
extern MessageCounters messageCounters[kMessageCounterRecords];

struct BufferBaseline {
  uint32_t FBC;
  uint32_t FBB;
  uint32_t LFBB;
};
extern BufferBaseline bufferBaseline;

int messageReport();
int mallocReport();
struct ThreadMessage;
// Gives the message and its buffer back; when that fails, prints the "****:" line, the message
// inventory and the allocation report and stops in die with the caller's file and line.
void giveBackOrDie(ThreadMessage* m, const char* file, int line);
int isStringData(uint32_t id, const void* value);

constexpr unsigned long kSysAllocContig = 0x1388;
void* sysUtilsAllocContig(uint32_t bytes);
int sysUtilsAllocContig2(uint32_t bytes, void** virtAddr, uint32_t* physOffset);
// The kernel log: control code 0x1389 fills the buffer (room bytes) with its last bytes.
// The bytes written, or -1 when the driver cannot be reached or refuses.
constexpr unsigned long kSysGetKernelLog = 0x1389;
int sysUtilsGetKernelLog(char* buffer, uint32_t room);
