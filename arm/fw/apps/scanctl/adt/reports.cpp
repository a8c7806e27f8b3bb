// Message-net and buffer-pool reports.
#include "diagReports.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cstdio>

MessageCounters messageCounters[kMessageCounterRecords];
BufferBaseline bufferBaseline;

int messageReport() {
  int records = 0;
  int32_t total = 0;
  bool any = false;
  while (records < kMessageCounterRecords && messageCounters[records].thdId != 0) {
    const MessageCounters& c = messageCounters[records++];
    const int32_t net = static_cast<int32_t>(c.allocs + c.receipts + c.impliedReceipts - c.sends - c.delayedSends -
                                             c.deallocs);
    if (net != 0) any = true;
    total += net;
  }
  if (!any) return 0;
  printf("\nmessage allocation summary:\n");
  printf("                                                  implied   delayed       \n");
  printf(" thdId   allocs   deallocs  receipts    sends     receipts   sends      net \n");
  for (int i = 0; i < records; i++) {
    const MessageCounters& c = messageCounters[i];
    const int32_t net = static_cast<int32_t>(c.allocs + c.receipts + c.impliedReceipts - c.sends - c.delayedSends -
                                             c.deallocs);
    if (net == 0) continue;
    printf("%6d  %6d    %6d    %6d    %6d    %6d    %6d    %6d\n", static_cast<int>(c.thdId),
           static_cast<int>(c.allocs), static_cast<int>(c.deallocs), static_cast<int>(c.receipts),
           static_cast<int>(c.sends), static_cast<int>(c.impliedReceipts), static_cast<int>(c.delayedSends),
           static_cast<int>(net));
  }
  printf(" total                                                              %6d\n", static_cast<int>(total));
  return total > 1 ? 1 : 0;
}

int mallocReport() {
  uint32_t st[3] = {0, 0, 0};
  bufStatus(st);
  if (st[0] == bufferBaseline.FBC && st[1] == bufferBaseline.FBB && st[2] == bufferBaseline.LFBB) return 0;
  printf("\nSCANCTL:  outstanding dynamic allocations:\n");
  bufInventory();
  bufferBaseline = {st[0], st[1], st[2]};
  printf("\nSCANCTL:  (FBC, FBB, LFBB) = (%d, %d, %d)\n", static_cast<int>(st[0]), static_cast<int>(st[1]),
         static_cast<int>(st[2]));
  return 1;
}

int isStringData(uint32_t, const void*) { return 0; }

void giveBackOrDie(ThreadMessage* m, const char* file, int line) {
  if (messageReleaseResources(m) != 0) return;
  printf("****: (%p, 0x%08x, %p)= (pMsg, pMsg->type, pMsg->pData)\n", static_cast<void*>(m), m->type, m->pData);
  messageInventory();
  mallocReport();
  die(file, line);
}
