// The loop frame of the pipeline control thread: wait for the image pipe, the PLC queue and the
// job-control queue, then drain them in that order.
#include "scanctl.h"

#include "appEventLog.h"
#include "diagReports.h"
#include "imgpipe.h"
#include "jobControl.h"
#include "servers.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cerrno>
#include <cstdio>
#include <sys/ioctl.h>

namespace {

// Forms one turn of the control loop in two calls: plcSelectStep blocks and leaves the ready
// descriptors in the caller's set, and plcLoopTurn acts on that set. Pipe events and PLC messages
// are read until none are left, while job control gets one call per turn.
const char kFile[] = "pipelineConfig";

}  // namespace

void plcSelectStep(int width, fd_set* readable) {
  FD_ZERO(readable);
  FD_SET(plcHandles.cpFd, readable);
  FD_SET(plcHandles.plcQueue, readable);
  FD_SET(plcHandles.jcQueue, readable);
  if (select(width, readable, nullptr, nullptr, nullptr) < 0) {
    if (errno == EINTR) {
      // A failed select() leaves the set as it was passed in, with all three bits on. Clearing it
      // makes the following plcLoopTurn do nothing.
      FD_ZERO(readable);
      return;
    }
    printf("PLC:  %d = errno\n\n", errno);
    die(kFile, __LINE__);
  }
}

void plcLoopTurn(const fd_set* readable) {
  if (FD_ISSET(plcHandles.cpFd, readable)) plcDrainEvents();
  if (FD_ISSET(plcHandles.plcQueue, readable)) plcDrainQueue();
  if (FD_ISSET(plcHandles.jcQueue, readable)) jcProcessRequest();
}

void plcDrainEvents() {
  for (;;) {
    CpEventRead event{1, CP_NO_NEW_STATUS, 0};
    if (ioctl(plcHandles.cpFd, CP_READ_EVENTS, &event) < 0) die(kFile, __LINE__);
    if (event.code == CP_NO_NEW_STATUS) {
      plcEventsDrained();
      return;
    }
    // Codes above the "no news" code are logged and skipped, and draining goes on.
    if (event.code > CP_NO_NEW_STATUS) {
      printf("PLC:  unknown CP status event: 0x%08x\n", event.code);
      continue;
    }
    plcHandleEvent(event.code, event.argument);
  }
}

void plcDrainQueue() {
  // Each message must be forwarded, given back or accepted by plcHandleMessage; one that nobody
  // accepts stops the program.
  while (ThreadMessage* m = thdMqTryReceive(plcHandles.plcQueue)) {
    switch (m->type) {
      case DBS_ATTACH:
      case DBS_DETACH:
        thdMqSend(plcHandles.dbsQueue, m);
        break;
      case THREAD_READY:
        addCpbAppEvent(kAppModulePLC, kEv_PLCQ_THREAD_READY, nullptr);
        plcGiveBack(m);
        break;
      default:
        if (plcHandleMessage(m)) break;
        printf("PLC:  pMsg = 0x%08x, pMsg->type = 0x%08x\n\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(m)),
               m->type);
        die(kFile, __LINE__);
    }
  }
}
