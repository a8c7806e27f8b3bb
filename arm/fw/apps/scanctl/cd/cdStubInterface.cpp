// The detection table that finds nothing; its clean-up can show the page to a debug host.
#include "currencyDetect.h"

#include "diagReports.h"
#include "threadMessage.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr uint32_t kReservedLines = 128;

int32_t* init(CdInterface* t, const CdInitRecord* r) {
  printf("CD: detectInit() parameters: (%p, %ld, %ld) = (pInputBuffer, nBufferHeight, nBufferWidth)\n",
         static_cast<void*>(r->base), long(r->height), long(r->bytesPerLine));
  t->base = r->base;
  t->height = r->height > kReservedLines ? r->height - kReservedLines : 0;
  t->bytesPerLine = r->bytesPerLine;
  t->status = 0;
  return &t->status;
}

int32_t* pageInit(CdInterface* t, const CdPageRecord* r, int32_t*) {
  printf("CD: detectPageInit() page: (%ld, %ld, %ld, %ld) = (nPageHeight, nPageWidth, nPageVertDPI, nPageHorzDPI)\n",
         long(r->height), long(r->width), long(r->verticalDpi), long(r->horizontalDpi));
  return &t->status;
}

int32_t qvPageInit(CdInterface*, void* pageBuffer, uint32_t bytesPerLine) {
  printf("CD: detectQVPageInit(%p, %d)\n", pageBuffer, int(bytesPerLine));
  return 0;
}

int32_t* dataReady(CdInterface* t, const CdDataRecord*, int32_t*) { return &t->status; }

// The page as a binary PGM image to the debug host, when the setting names one. The page is a
// user's document: it leaves the board only when asked for, and never stops detection.
void sendPage(const CdInterface* t) {
  const char* host = getenv("CD_DEBUG_HOST");
  if (host == nullptr || host[0] == '\0') return;
  TcpDump* dump = tcpDataDump(host, kCdDebugPort);
  if (dump == nullptr) {
    printf("CD: no debug host at %s:%d, the page is not shown\n", host, kCdDebugPort);
    return;
  }
  char head[48];
  const int n = snprintf(head, sizeof head, "P5\n%d %d\n255\n", int(t->bytesPerLine), int(t->height));
  const int bytes = int(t->bytesPerLine * t->height);
  if (dump->transfer(dump, head, n) != 0 || (bytes > 0 && dump->transfer(dump, t->base, bytes) != 0))
    printf("CD: the page did not reach the debug host %s:%d\n", host, kCdDebugPort);
  dump->shutDown(dump);
}

int32_t* cleanup(CdInterface* t, int32_t*) {
  printf("CD: detectCleanup()\n");
  sendPage(t);
  return &t->status;
}

void destroy(CdInterface* t) {
  printf("CD: destroy()\n");
  bufFree(t);
}

}  // namespace

CdInterface* cdStubInterface() {
  printf("CD: cdStubInterface()\n");
  auto* t = static_cast<CdInterface*>(bufAlloc(sizeof(CdInterface)));
  *t = {init, pageInit, qvPageInit, dataReady, cleanup, destroy, 0, nullptr, 0, 0};
  return t;
}
