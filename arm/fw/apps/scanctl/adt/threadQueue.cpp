// Thread message queues over the message-queue driver "/tmp/mq".
#include "threadMessage.h"
#include "threadSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const char kQueueDevice[] = "/tmp/mq";

void noCallback(ThreadMessage*) {}

MessageCallback receiveCallback = noCallback;
MessageCallback sendCallback = noCallback;

}  // namespace

int thdMqCreate() {
  int q = open(kQueueDevice, O_RDWR);
  if (q == -1) {
    printf("TMQ: %s, %s\n\n", kQueueDevice, strerror(errno));
    die(__FILE_NAME__, __LINE__);
  }
  return q;
}

int thdMqDestroy(int q) { return close(q); }

int thdMqSend(int q, ThreadMessage* msg) {
  if (ioctl(q, kMqSend, msg) == -1) {
    const int e = errno;
    printf("TMQ: ioctl(0x%08x, MQ_SEND, %p) %d\n", static_cast<unsigned>(q), static_cast<void*>(msg), e);
    printf("TMQ: %s\n", strerror(e));
    die(__FILE_NAME__, __LINE__);
  }
  sendCallback(msg);
  return 0;
}

int thdMqPrioritySend(int q, ThreadMessage* msg) {
  if (ioctl(q, kMqPrioritySend, msg) == -1) die(__FILE_NAME__, __LINE__);
  sendCallback(msg);
  return 0;
}

int thdMqSendList(int q, ThreadMessage* first) {
  for (ThreadMessage* m = first; m != nullptr;) {
    ThreadMessage* next = m->pNext;
    m->pNext = nullptr;
    thdMqSend(q, m);
    m = next;
  }
  return 0;
}

ThreadMessage* thdMqTryReceive(int q) {
  ThreadMessage* msg = nullptr;
  if (ioctl(q, kMqTryReceive, &msg) == -1) die(__FILE_NAME__, __LINE__);
  if (msg != nullptr) receiveCallback(msg);
  return msg;
}

ThreadMessage* thdMqReceive(int q) {
  ThreadMessage* msg = nullptr;
  if (ioctl(q, kMqReceive, &msg) == -1 || msg == nullptr) die(__FILE_NAME__, __LINE__);
  receiveCallback(msg);
  return msg;
}

void thdMqRegisterCallbacks(MessageCallback receive, MessageCallback send) {
  receiveCallback = receive ? receive : noCallback;
  sendCallback = send ? send : noCallback;
}
