// The daemon's entry: the death callback, the system driver client, the options, the message
// counters and the buffer pool, then the pipeline control thread on this same thread.
#include "scanctl.h"

#include "appEventLog.h"
#include "diagReports.h"
#include "scanctlGlobals.h"
#include "servers.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Brings the process up on the calling thread and then hands that thread to plc(). The order
// matters: the death callback is set before the first die(), options are judged before the
// counters and the pool exist, and the counting callbacks are registered after the per-thread
// storage they write to. A failed step ends in die(), while a command line option ends the run
// early with its own status.
constexpr uint32_t kBufferPoolBytes = 0x3b2000;

void deathNotice(const char* text) {
  fflush(stdout);
  char line[kAppEventTextBytes];
  snprintf(line, sizeof line, "%s\n", text);
  // The text goes out first as an event of its own, cut to kAppEventTextBytes; the assert event
  // after it carries no text.
  addCpbAppEvent(kAppModuleSYS, kEv_Last_Event, line);
  addCpbAppEvent(kAppModuleSYS, kEv_SYSTEM_ASSERT, nullptr);
}

MessageCounters* counters() { return static_cast<MessageCounters*>(tsdRetrieve()); }
void countAllocation(ThreadMessage*) { counters()->allocs++; }
void countDeallocation(ThreadMessage*) { counters()->deallocs++; }
void countReceipt(ThreadMessage*) { counters()->receipts++; }
void countSend(ThreadMessage*) { counters()->sends++; }
void countImpliedReceipt(ThreadMessage*) { counters()->impliedReceipts++; }
void countDelayedSend(ThreadMessage*) { counters()->delayedSends++; }

void usage() {
  printf("usage: scanctl [options]\n");
  printf(" valid options\n");
  printf(" -m    : log debug data for mechanical calibration\n");
  printf(" -t    : test if imgpipe can be opened.  Returns 1 on success\n");
  printf("\nexample: cpb -s=qvbs1111\n");
}

}  // namespace

// Returns -1 when startup is to go on, otherwise the status that scanctlMain returns. For -t that
// is 1 when the path opens and 0 when it does not, the reverse of the usual exit convention.
int scanctlOptions(int argc, char** argv) {
  if (argc < 2) return -1;
  const char* arg = argv[1];
  if (arg[0] != '-' && arg[0] != '/') {
    printf("SCANCTL:  Invalid argument\n");
    usage();
    return 1;
  }
  if (arg[1] == 't' || arg[1] == 'T') {
    int fd = open("/tmp/scanner", O_RDWR);
    if (fd == -1) return 0;
    close(fd);
    return 1;
  }
  usage();
  return 1;
}

int scanctlMain(int argc, char** argv) {
  // Lines reach a log collector on a pipe as they are printed, as on the console.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  deathRegister(deathNotice);
  if (cpbsInitialize() == -1) die("scanctl", __LINE__);
  cpbsSetThreadName("SCANCTL");
  printf("SCANCTL:  I'm in control here.\n");
  fflush(stdout);
  workArounds = 0;
  if (cpbsSetLED(0, 0) == -1) die("scanctl", __LINE__);
  if (cpbsSetLED(1, 1) == -1) die("scanctl", __LINE__);
  const int status = scanctlOptions(argc, argv);
  if (status >= 0) {
    fflush(stdout);
    return status;
  }

  memset(messageCounters, 0, sizeof messageCounters);
  tsdInitialize(messageCounters, sizeof(MessageCounters), sizeof messageCounters);
  messageRegisterCallbacks(countAllocation, countDeallocation);
  thdMqRegisterCallbacks(countReceipt, countSend);
  // Delivery comes first, acceptance second: a request DELS takes counts as a delayed send, an
  // element it hands out or withdraws as an implied receipt.
  delayRegisterCallbacks(countImpliedReceipt, countDelayedSend);

  printf("SCANCTL:  Initialize the memory manager.\n");
  // Here 0 means failure, unlike the driver calls above, which report it with -1.
  if (bufInit(kBufferPoolBytes) == 0) die("scanctl", __LINE__);
  uint32_t st[3];
  bufStatus(st);
  bufferBaseline = {st[0], st[1], st[2]};
  printf("\nSCANCTL:  (%d, %d, %d) = (FBC, FBB, LFBB)\n", static_cast<int>(st[0]), static_cast<int>(st[1]),
         static_cast<int>(st[2]));
  plc();
}
