// Image begin: the IMAGE_TICKET of each image with its sizes for the image quality, its
// paddings and its rotation.
#include "appEventLog.h"
#include "imageClient.h"
#include "imgpipe.h"
#include "pipeTags.h"
#include "pipelineJobState.h"
#include "scanImageSetup.h"
#include "scanModeSupport.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cstdio>

namespace {

// Works out the sizes, paddings and rotation of an image, stores them as begin-image values and
// queues the resulting ticket as a JOB_TAG message. plcBeginImage and plcCompleteImage count
// images up and down in plcImage and do nothing once the job is cancelled. They share pageSide,
// which tells the sides of a page or the halves of a book apart, and endImagePending, which marks
// an END_IMAGE left for later.
const char kFile[] = "pipelineConfig";
constexpr uint32_t kBackSideTurned = 0x4A;  // scan-mode support: the ADF's back side comes turned

int32_t tagValue(uint32_t id) { return static_cast<int32_t>(pitGetTagValue(id)); }

void must(int ok) {
  if (!ok) die(kFile, __LINE__);
}

// Sizes are replaced only where the quality now in force differs from the one in the ticket; a
// quality of 300 doubles them.
void sizesForQuality(const uint8_t* ticket, const scanAttr& a) {
  if (tagValue(eScanType) == 2) return;
  const uint32_t total = icTotalLength(ticket);
  uint32_t xq = 0, yq = 0;
  icFindValue(ticket, total, eXImageQuality, &xq);
  icFindValue(ticket, total, eYImageQuality, &yq);
  const int32_t x = tagValue(eXImageQuality), y = tagValue(eYImageQuality);
  if (uint32_t(x) != xq) must(setBeginImageValue(18, uint32_t(tagValue(eXScanSizeFront) * (x == 300 ? 2 : 1))));
  // Under mixed media value 19 is left alone, because applyAnalysisResults sets it from the
  // counted lines. Otherwise 3300 lines with a pad of 20 at quality 300 give (3300 - 20) * 2 =
  // 6560.
  if (!sfEnabled(SF_MIXED_MEDIA) && uint32_t(y) != yq)
    must(setBeginImageValue(19, uint32_t((tagValue(eYScanSizeFront) - a.inHeightPad) * (y == 300 ? 2 : 1))));
}

// Carries the input padding through the same steps as the image: the horizontal factor, then the
// scale, then the doubling. A pad of 48 with factor 2 is 12, at scale 50000 it is 6, and at 300 by
// 600 dpi it is 12 again.
uint32_t leftPadding(const scanAttr& a) {
  uint32_t left = a.inWidthPad;
  switch (a.hscaleFactor) {
    case 1: left /= 2; break;
    case 2: left /= 4; break;
    case 3: left /= 8; break;
    case 4: left /= 16; break;
    case 5: left *= 2; break;
    case 6: left /= 3; break;
    // The lowest bit is cleared to keep the padding even: 50 gives 33, then 32.
    case 7: left = (left * 2 / 3) & ~1u; break;
    default: break;
  }
  // The product is taken in 64 bits, since at scale 100000 a padding above 42949 would overflow
  // 32.
  left = static_cast<uint32_t>(uint64_t(left) * pitGetTagValue(eScaleFactorX) / 100000);
  const SighState& s = sighState();
  if (s.xScanDpi == 300 && s.yScanDpi == 600) left *= 2;
  return left;
}

uint32_t bottomPadding(const scanAttr& a) {
  const int64_t h = tagValue(eYScanScaledSizeFront), q = tagValue(eYOutputImageQuality), o = tagValue(eYScanOriginFront);
  // What reaches beyond 11 inches' worth of lines, with the origin allowed for. For q = 600, o =
  // 30 and h = 6700 the limit is 6600 - 60 = 6540, so 160 lines are cut.
  const int64_t cut = h - (11 * q - 2 * q * o / 600);
  const int32_t type = tagValue(eScanType);
  if (type == 1 && sfEnabled(SF_MIXED_MEDIA | SF_AUTO_SCALE) && 11 * q < h && h < 11 * q + 1000 * q / 600)
    return uint32_t(cut);
  // For the second duplex side the height must lie between 11 and 11.6 times q, both ends
  // excluded; at q = 600 that is 6601 to 6959.
  if (type == 0 && sfEnabled(SF_MIXED_MEDIA) && h * 10 < 116 * q && tagValue(eInputDuplexSide) == 1 && 11 * q < h)
    return uint32_t(cut);
  return a.bottomPad;
}

// (image angle, content angle) from the scan and content orientations.
void rotation(uint32_t* image, uint32_t* content) {
  const int32_t scan = tagValue(eScanOrientation), cont = tagValue(eContentOrientation);
  const bool adf = tagValue(eScanSource) == 1;
  const bool back = adf && tagValue(eInputDuplexMode) == 4 && tagValue(eInputDuplexSide) == 1;
  const bool turned = ssupGet(kBackSideTurned) != 0;
  const int32_t binding = tagValue(ePageBindingMode);
  // Equal orientations need no content angle; the image turns by 180 only on a duplex back side
  // whose turn and binding call for it.
  if (scan == cont && (scan == 0 || scan == 1)) {
    *content = 0;
    *image = back && ((turned && binding == 0) || (!turned && binding == 1)) ? 180 : 0;
    return;
  }
  if ((scan == 0 && cont == 1) || (scan == 1 && cont == 0)) {
    *content = scan == 0 ? 270 : 90;
    // With a source other than 1 this is true, so scan 0 with content 1 gives image 0 and content
    // 270, while scan 1 with content 0 gives image 180 and content 90.
    const bool plain = !adf || (back && ((turned && binding == 1) || (!turned && binding == 0)));
    *image = (scan == 0) == plain ? 0 : 180;
    return;
  }
  printf("PLC:  unknown orientation combination scan %d content %d\n", scan, cont);
  printf("PLC: Bad scan and content orientation combination!\n\n");
  die(kFile, __LINE__);
}

}  // namespace

void plcImageGeometry(const uint8_t* ticket, const scanAttr& a) {
  sizesForQuality(ticket, a);
  uint32_t left = leftPadding(a), right = a.rightPad;
  // Without mirroring the left padding moves to the right: left 12 and right 8 become 0 and 20.
  if (a.mirror == 0) {
    right += left;
    left = 0;
  }
  uint32_t image, content;
  rotation(&image, &content);
  must(setBeginImageValues(6, 12, 0u, 13, bottomPadding(a), 14, right, 15, left, 4, image, 5, content));
}

namespace {

void sendImageTicket(const uint8_t* ticket, const scanAttr& a, int jcQueue) {
  // The geometry must be stored before getBeginImageTicket() below builds the message's data from
  // the begin-image values.
  plcImageGeometry(ticket, a);
  ThreadMessage* m = messageAlloc();
  if (m == nullptr) die(kFile, __LINE__);
  m->type = JOB_TAG;
  m->pData = getBeginImageTicket();
  addCpbAppEvent(kAppModulePLC, kEv_JOB_TAG_IMAGE_TICKET_to_ICLIP, nullptr);
  thdMqSend(jcQueue, m);
}

// The IMAGE_TICKET of a book copy or duplex page with its side.
void sendSynchronisedTicket(const uint8_t* ticket, const scanAttr& a, int jcQueue) {
  const PlcImageState& s = plcImage;
  const bool book = tagValue(eBookCopy) == 1;
  // The value is 1 only for a duplex page at side 2; a book copy gets 0 for both halves.
  must(syncBeginImageValue(8, book || s.pageSide == 0 ? 0 : (s.pageSide == 2 ? 1 : 0)));
  sendImageTicket(ticket, a, jcQueue);
}

}  // namespace

void plcBeginImage(const uint8_t* ticket, const scanAttr& a, int jcQueue) {
  PlcImageState& s = plcImage;
  if (s.jobCancelled) return;
  s.imagesOutstanding++;
  const bool book = tagValue(eBookCopy) == 1;
  if (book || tagValue(eInputDuplexMode) == 4) {
    sendSynchronisedTicket(ticket, a, jcQueue);
    // Side 2 was the second half of the book, so the next image starts again at 0.
    if (book && s.pageSide == 2) s.pageSide = 0;
  } else {
    sendImageTicket(ticket, a, jcQueue);
  }
}

void plcCompleteImage(const uint8_t* ticket, const scanAttr& a, int jcQueue) {
  PlcImageState& s = plcImage;
  if (s.jobCancelled) return;
  s.imagesOutstanding--;
  const bool book = tagValue(eBookCopy) == 1;
  const bool duplex = tagValue(eInputDuplexMode) == 4;
  // Duplex moves between 0 and 2, while a book counts 0, 1, 2 further down; both use 2 for the
  // second side.
  auto turnPage = [&s] { s.pageSide = s.pageSide == 0 ? 2 : 0; };
  // These images wait for nothing: their END_IMAGE goes out at once and is not marked as pending.
  if (sfEnabled(SF_CURRENCY) || (tagValue(eScanSource) == 0 && !book)) {
    if (duplex) turnPage();
    plcProcessEndImage(jcQueue);
    return;
  }
  // Set before the returns below, so that the END_IMAGE of a page that is not a book is sent by a
  // later step, such as applyAnalysisResults.
  s.endImagePending = true;
  if (!book) {
    if (duplex) turnPage();
    return;
  }
  s.pageSide++;
  if (s.pageSide == 2 && !duplex && !sfRequires(SF_GROUP_HOLD_IMAGE_TICKET)) {
    sendSynchronisedTicket(ticket, a, jcQueue);  // the second half; its END_IMAGE stays pending
    s.pageSide = 0;
  } else {
    // In the remaining book cases the END_IMAGE is sent here, so the mark set above is taken back.
    plcProcessEndImage(jcQueue);
    s.endImagePending = false;
  }
}
