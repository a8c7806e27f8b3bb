// Thread messages, message queues, the message pool and the buffer pool of the scan daemon.
#pragma once

#include <cstdint>

struct ThreadMessage {
  ThreadMessage* pNext;
  uint32_t type;
  void* pData;
};
static_assert(sizeof(ThreadMessage) == 12);

constexpr uint32_t THREAD_READY = 0x0D0D0000;
constexpr uint32_t THREAD_READY_ACK = 0x0D0D0001;

using MessageCallback = void (*)(ThreadMessage* msg);

// Queues: handles are descriptors of "/tmp/mq", -1 for none.
constexpr unsigned long kMqSend = 0x1001;
constexpr unsigned long kMqPrioritySend = 0x1002;
constexpr unsigned long kMqTryReceive = 0x1003;
constexpr unsigned long kMqReceive = 0x1004;

int thdMqCreate();
int thdMqDestroy(int q);
int thdMqSend(int q, ThreadMessage* msg);
int thdMqPrioritySend(int q, ThreadMessage* msg);
int thdMqSendList(int q, ThreadMessage* first);
ThreadMessage* thdMqTryReceive(int q);
ThreadMessage* thdMqReceive(int q);
void thdMqRegisterCallbacks(MessageCallback receive, MessageCallback send);

// Message pool.
int messagePowerOnInit(void* base, uint32_t bytes);
int messageAddBuffers(void* base, uint32_t bytes);
ThreadMessage* messageAlloc();
int messageDealloc(ThreadMessage* msg);
void* messageDetachPayload(ThreadMessage* msg);
int messageReleaseResources(ThreadMessage* msg);
void messageStatus(uint32_t* freeCount, uint32_t* freeBytes);
void messageInventory();
void messageRegisterCallbacks(MessageCallback alloc, MessageCallback release);

// Buffer pool.
constexpr uint32_t kBufferTag = 0xCAFEBABE;
int bufInit(uint32_t bytes);
void* bufAlloc(uint32_t bytes);
// As bufAlloc, but a request the pool cannot meet gives null instead of an assertion stop
// (for sizes that come from outside).
void* bufTryAlloc(uint32_t bytes);
int bufFree(void* buffer);
// Slot addresses (void**), ending with a null slot address.
int bufFreeList(void** slot, ...);
void bufStatus(uint32_t out[3]);
void bufInventory();
