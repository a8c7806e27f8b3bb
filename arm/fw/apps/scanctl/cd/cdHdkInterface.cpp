// The detection table over the detection component (detectComponent.h) and its hardware
// callbacks on the accelerator (acpCallbacks.h).
#include "currencyDetect.h"

#include "acpCallbacks.h"
#include "detectComponent.h"
#include "threadMessage.h"

#include <cstdio>

namespace {

constexpr uint32_t kReservedLines = 128;

int32_t* init(CdInterface* t, const CdInitRecord* r) {
  t->base = r->base;
  t->height = r->height > kReservedLines ? r->height - kReservedLines : 0;
  t->bytesPerLine = r->bytesPerLine;
  const HDKInitParams p{r->base, int32_t(r->height), int32_t(r->bytesPerLine), int32_t(r->zero)};
  return HDKInit(&p);
}

int32_t* pageInit(CdInterface*, const CdPageRecord* r, int32_t* status) {
  const HDKPageParams p{int32_t(r->height), int32_t(r->width), int32_t(r->verticalDpi), int32_t(r->horizontalDpi)};
  return HDKPageInit(&p, status);
}

int32_t qvPageInit(CdInterface*, void* pageBuffer, uint32_t bytesPerLine) {
  return QVPageInit(static_cast<uint8_t*>(pageBuffer), int32_t(bytesPerLine));
}

int32_t* dataReady(CdInterface*, const CdDataRecord* r, int32_t* status) {
  const HDKDataParams p{r->first, int32_t(r->lines), int32_t(r->width),
                        int32_t(r->bytesPerLine), int32_t(r->firstLine), int32_t(r->zero)};
  return HDKDataReady(&p, status);
}

int32_t* cleanup(CdInterface*, int32_t* status) { return HDKCleanup(status); }

void destroy(CdInterface* t) { bufFree(t); }

}  // namespace

CdInterface* cdHdkInterface() {
  auto* t = static_cast<CdInterface*>(bufAlloc(sizeof(CdInterface)));
  *t = {init, pageInit, qvPageInit, dataReady, cleanup, destroy, 0, nullptr, 0, 0};
  return t;
}
