// Per-thread data records.
#include "threadSupport.h"

#include <cerrno>
#include <cstdio>
#include <pthread.h>
#include <semaphore.h>

namespace {

pthread_key_t key;
uint8_t* areaBase = nullptr;
uint32_t recordSize = 0;
uint32_t areaSize = 0;
uint32_t nextOffset = 0;
sem_t lock;

void take() {
  while (sem_wait(&lock) != 0) {
    if (errno != EINTR) die(__FILE_NAME__, __LINE__);
  }
}

void give() {
  if (sem_post(&lock) != 0) die(__FILE_NAME__, __LINE__);
}

}  // namespace

int tsdInitialize(void* base, uint32_t recordBytes, uint32_t areaBytes) {
  if (pthread_key_create(&key, nullptr) != 0) die(__FILE_NAME__, __LINE__);
  areaBase = static_cast<uint8_t*>(base);
  recordSize = recordBytes;
  areaSize = areaBytes;
  nextOffset = 0;
  if (sem_init(&lock, 0, 1) != 0) die(__FILE_NAME__, __LINE__);
  return 0;
}

void* tsdAllocate() {
  take();
  if (recordSize == 0 || nextOffset + recordSize > areaSize) {
    printf("TSD:  (%u, %u) = (records, recordBytes) all thread records are taken\n",
           recordSize ? areaSize / recordSize : 0, recordSize);
    give();
    die(__FILE_NAME__, __LINE__);
  }
  uint8_t* record = areaBase + nextOffset;
  nextOffset += recordSize;
  give();
  if (pthread_setspecific(key, record) != 0) die(__FILE_NAME__, __LINE__);
  *reinterpret_cast<uint32_t*>(record) = static_cast<uint32_t>(pthread_self());
  return record;
}

void* tsdRetrieve() {
  void* record = pthread_getspecific(key);
  if (record == nullptr) die(__FILE_NAME__, __LINE__);
  return record;
}
