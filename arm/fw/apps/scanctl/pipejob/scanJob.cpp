// Scan job set-up: the SCAN_TICKET into the image pipe's scan attributes, the scan window to
// the scanner control thread, CP_BEGIN_JOB and REQUEST_MEMORY; CANCEL_SCAN and FLUSH_IMAGE;
// the end of a job with the calibration scan, PRNU and bounding-box jobs.
#include "appEventLog.h"
#include "currencyDetect.h"
#include "imageClient.h"
#include "imgpipe.h"
#include "jobControl.h"
#include "opticalCompensation.h"
#include "pipeTags.h"
#include "pipelineJob.h"
#include "pipelineJobState.h"
#include "scanImageSetup.h"
#include "scanModeSupport.h"
#include "scanctlGlobals.h"
#include "scannerControl.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <utility>

namespace {

const char kFile[] = "pipelineConfig";

// Scan-mode support numbers of the window.
constexpr uint32_t kFbStartX = 0x1A, kAdfCentre = 0x24, kFbXCorrect = 0x25, kFbYCorrect = 0x26;
constexpr uint32_t kAdfFrontXCorrect = 0x27, kAdfFrontYCorrect = 0x28, kAdfBackXCorrect = 0x29;
constexpr uint32_t kAdfBackYCorrect = 0x2A, kFbYStep = 0x2B, kAdfYStep = 0x2C;
constexpr uint32_t kFbMinOffsetX = 0x31, kAdfMinOffsetX = 0x33, kDuplexTiers = 0x55;
// These values index plcState.edgeValues, so their order is the array's layout: three Y
// corrections first, then three X.
enum Edge { kYFlatbed,
            kYAdfFront,
            kYAdfBack,
            kXFlatbed,
            kXAdfFront,
            kXAdfBack };

// Reads a tag as signed, so a tag holding 0xFFFFFFFF comes back as -1, which plcScanTicket takes
// to mean "not set".
int32_t tv(uint32_t id) { return static_cast<int32_t>(pitGetTagValue(id)); }
void setTag(uint32_t id, int32_t value) { pitSetTagValue(id, uint32_t(value)); }

void must(int ok) {
  if (!ok) die(kFile, __LINE__);
}

// The line number given to die is the one inside this helper, whoever calls it, so the printed
// text is what tells one failure from another.
[[noreturn]] void fail(const char* line) {
  printf("%s\n", line);
  die(kFile, __LINE__);
}

void command(unsigned long code, void* arg, const char* failure) {
  if (ioctl(plcHandlesOfJob().cpFd, code, arg) != 0) fail(failure);
}

void toJc(uint32_t type, void* data = nullptr) { thdMqSend(plcJob.jcQueue, plcNewMessage(type, data)); }
void toScanner(uint32_t type, void* data = nullptr) { scSend(plcNewMessage(type, data)); }

// Type 2 depends on rawCaptureJobType, which plcScanTicket must set before the attributes are
// prepared. Type 4 falls to CP_COPY here; plcPrepareScanAttributes replaces that with CP_PRNU when
// a calibration scan is due.
uint16_t jobTypeOf(int32_t scanType) {
  switch (scanType) {
    case 1: return CP_DIGITAL_SEND;
    case 5: return CP_BOUNDING_BOX;
    case 2: return plcState.rawCaptureJobType;
    default: return CP_COPY;
  }
}

// Swaps the job type bits and leaves the other flags, such as colour, as they were.
void setJobType(scanAttr& a, uint16_t type) {
  a.flags = uint16_t((a.flags & ~kAttrJobTypeMask) | (type << kAttrJobTypeShift));
}
uint16_t jobType(const scanAttr& a) { return uint16_t((a.flags & kAttrJobTypeMask) >> kAttrJobTypeShift); }

void alignedSizes(scanAttr& a) {
  command(CP_GET_ALIGNED_SIZES, &a, "PLC:  CP_GET_ALIGNED_SIZES command failed!\n");
  // The sizes are kept while a duplex ADF calibration scan is being set up. A call in any other
  // state zeroes both, so a caller that needs the saved sizes must read them first.
  const bool keep = plcState.calibrationScan && tv(eScanSource) == 1 && tv(eInputDuplexMode) == 4;
  plcState.calInputWidth = keep ? a.inputWidth : 0;
  plcState.calInputHeight = keep ? a.inputHeight : 0;
}

// A step of 0 returns the value unchanged instead of dividing by zero. Otherwise 3301 with step 64
// gives 52 * 64 = 3328.
uint16_t roundUp(uint32_t value, uint32_t step) {
  return step == 0 ? uint16_t(value) : uint16_t((value + step - 1) / step * step);
}

// eQvReadyPath: the output (and an unscaled input) height a whole number of strips.
void qvReadyRounding(scanAttr& a) {
  if (tv(eQvReadyPath) == 0) return;
  const uint32_t strip = uint32_t(tv(eStripHeight));
  const uint16_t h = roundUp(a.outputHeight, strip);
  // The padding must grow before outputHeight is replaced, since it is the difference of the two.
  // With strips of 128 lines, 3300 becomes 3328 and bottomPad gains 28.
  a.bottomPad = uint16_t(a.bottomPad + (h - a.outputHeight));
  a.outputHeight = h;
  if (a.scaleFactorY == 100000) a.inputHeight = roundUp(a.inputHeight, strip);
}

// A factor of 100000 is 100%. With unequal resolutions the halved axis needs 200000 to come out at
// the same size, so 600 x 300 with factors 100000 and 200000 counts as unscaled. Resolution pairs
// not listed, 300 x 300 among them, return false.
bool scaledCopy(int32_t scanType, int32_t xq, int32_t yq, uint32_t fx, uint32_t fy) {
  if (scanType == 1 || scanType == 2) return false;
  if (xq == 600 && yq == 600) return fx == fy && fx != 100000;
  if (xq == 600 && yq == 300) return !(fx == 100000 && fy == 200000);
  if (xq == 300 && yq == 600) return !(fx == 200000 && fy == 100000);
  return false;
}

// Reads an 8-bit value as two's complement: 127 stays 127, 200 becomes -56.
int32_t sign8(int32_t v) { return v > 127 ? v - 256 : v; }

// The window's white area: a start below it moves right, its stop with it.
void whiteCompensation(int32_t* startX, int32_t* stopX, int32_t* backStart, int32_t* backStop, int32_t white) {
  const int32_t sensor = ssupGet(SSUP_SUPPORTED_WIDTH);
  // The width is preserved. With white 40, a window from 26 to 5126 becomes 40 to 5140. A stop
  // pushed to the sensor width or beyond ends the process instead of being cut short.
  if (*startX < white) {
    const int32_t diff = white - *startX;
    *startX = white;
    *stopX += diff;
    if (*stopX >= sensor) {
      printf("PLC:  ERROR: cannot compensate for white values *pStopX would be 0x%08x, diff=%d, stopWhite=%d\n\n",
             unsigned(*stopX), diff, white);
      die(kFile, __LINE__);
    }
  }
  // A back window of 0 to 0 means there is none; without this test it would be moved to the white
  // limit and look like a real one.
  if (backStart == nullptr || (*backStart == 0 && *backStop == 0)) return;
  if (*backStart < white) {
    const int32_t diff = white - *backStart;
    *backStart = white;
    *backStop += diff;
    if (*backStop >= sensor) {
      printf("PLC:  ERROR: cannot compensate for white values *pStopXBack would be 0x%08x, diff=%d, stopWhite=%d\n\n",
             unsigned(*backStop), diff, white);
      die(kFile, __LINE__);
    }
  }
}

// A window past the sensor's last pixel moves left when it can stay at or right of pixel 0.
void clamp(int32_t* start, int32_t* stop) {
  const int32_t last = ssupGet(SSUP_SUPPORTED_WIDTH) - 1;
  // With a last pixel of 5183, a window from 100 to 5200 moves by 17 to 83 to 5183. Starting at 10
  // it would reach -7, so it is left as it is.
  if (*stop > last && *start - (*stop - last) >= 0) {
    const int32_t excess = *stop - last;
    *start -= excess;
    *stop -= excess;
  }
}

// Turns an 8-bit edge value into scan lines, in steps of 0.1 mm, or 0.042 mm when the support
// number is 0. An edge of 250 is -6; at 600 dpi with 0.1 that is -14.17, cut towards zero to -14.
int32_t yCorrection(int32_t edge, uint32_t stepNumber) {
  const double step = ssupGet(stepNumber) == 0 ? 0.042 : 0.1;
  return static_cast<int32_t>(sign8(edge) * tv(eYImageQuality) / 25.4 * step);
}

// The ADF's front X correction of step 3 of the window.
int32_t adfFrontCorrection(int32_t mo) {
  const PlcJobState& s = plcState;
  int32_t c = mo != 0 ? ssupGet(kAdfMinOffsetX) * 600 / ssupGet(SSUP_MODE_XDPI)
                      : (ssupGet(kAdfFrontXCorrect) != 0 ? s.edgeValues[kXAdfFront] : 0);
  // One calibration window serves both sides of a duplex sheet, so it starts at the smaller
  // correction: front 12 and back 5 give 5. plcScanTicket widens the input by the difference of 7
  // to match. With a minimum offset set and back correction supported, the offset stands.
  if (s.calibrationScan && tv(eInputDuplexMode) == 4 && (mo == 0 || ssupGet(kAdfBackXCorrect) == 0)) {
    const int32_t back = ssupGet(kAdfBackXCorrect) != 0 ? s.edgeValues[kXAdfBack] : 0;
    const int32_t front = ssupGet(kAdfFrontXCorrect) != 0 ? s.edgeValues[kXAdfFront] : 0;
    c = front < back ? front : back;
  }
  return c;
}

// The scaler header: the CDS buffer the pipe reports (offset and bytes), mapped from the pipe's
// descriptor, its lines of the CDS geometry, reduced to the scaled sizes.
void sendCdsHeader(const scanAttr& a) {
  thdMqSend(plcHandlesOfJob().cdsQueue,
            cdScalerHeaderMessage(a.detectWord[0], a.detectWord[1], plcHandlesOfJob().cpFd, a.cdsWidthBytes,
                                  a.cdsWidthBytes, uint32_t(tv(eXScanScaledSizeFront)), a.cdsBufferHeight,
                                  a.cdsImageHeight, uint32_t(tv(eYScanScaledSizeFront)), plcHandlesOfJob().plcQueue));
  plcState.cdsHeaderSent = true;
  // Each header sent adds one result that detection still owes.
  plcDetection.resultsOwed++;
  plcDetection.imageBegun = true;
}

// Detection runs on image jobs whose CDS buffer and sizes the detection threads can take; any
// other job of a ticket that asks for it goes on without it (END_IMAGE's result stays 0).
void chooseDetection(scanAttr& a, uint16_t type) {
  // Must run before CP_BEGIN_JOB, because it may take a feature bit out of the attributes handed
  // to that command.
  if (!sfEnabled(SF_CURRENCY) || !plcTicket.endImageWaitsForDetection) return;
  if (type == CP_CALIBRATION || type == CP_PRNU || type == CP_FAUX_PRNU || type == CP_BOUNDING_BOX) return;
  if (cdJobFits(a.detectWord[1], a.cdsWidthBytes, a.cdsWidthBytes, uint32_t(tv(eXScanScaledSizeFront)),
                a.cdsBufferHeight, a.cdsImageHeight, uint32_t(tv(eYScanScaledSizeFront))))
    return;
  printf("PLC:  currency detection cannot take this job's sizes (%u x %u); the job goes on without it\n",
         unsigned(tv(eXScanScaledSizeFront)), unsigned(tv(eYScanScaledSizeFront)));
  // The feature bit and the wait flag go together: plcBeginJob tests both before it sends the
  // scaler header.
  a.jobFeature = uint8_t(a.jobFeature & ~kFeaturePostCdsBuffers);
  plcTicket.endImageWaitsForDetection = false;
}

// Writes 8-byte records at a moving pointer: a 2-byte id, a 2-byte length of 4, then the value in
// host byte order. It does no bounds check, so the caller's buffer must hold every record it adds.
struct MemoryAttributes {
  uint8_t* at;
  void add(uint16_t id, uint32_t value) {
    const uint16_t four = 4;
    memcpy(at, &id, 2);
    memcpy(at + 2, &four, 2);
    memcpy(at + 4, &value, 4);
    at += 8;
  }
};

// The real job after the calibration scan, or a job without one.
void beginRealJob(int32_t scanType) {
  // A bounding-box job asks the client for no memory, so its pipeline counts as built at once. For
  // other jobs cpBeginJobCalled marks the wait for memory, and plcCancelScan relies on it to end a
  // job in that state.
  plcBeginJob();
  if (scanType == 5) {
    plcState.pipelineBuilt = true;
    toJc(JCQ_BOUNDINGBOX_READY);
  } else {
    plcState.cpBeginJobCalled = true;
    plcRequestMemory();
  }
}

}  // namespace

// Converts the pipe's input width back to the width plcBeginJob uses for the scan window. An
// inputWidth of 10200 with avgDivisor 2 gives 5100, as does hscaleFactor 1 on the other branch. A
// zero divisor or factor leaves the width as it is.
void plcScanSizeFromInput() {
  const scanAttr& a = plcJob.attr;
  uint32_t w = a.inputWidth;
  if (sighGet(4) == 0) {
    if (a.avgDivisor != 0) w /= a.avgDivisor;
  } else if (a.hscaleFactor != 0) {
    w /= 2 * a.hscaleFactor;
  }
  setTag(eXScanSizeFront, int32_t(w));
}

// Builds plcJob.attr from the ticket's tags, then writes the aligned sizes back into the tags. It
// must not run twice on the same tags: book modes 2 and 3, for instance, shift the Y origin each
// time. A false return means sighScanInit refused the set-up; other failures end the process.
bool plcPrepareScanAttributes() {
  PlcJobState& s = plcState;
  scanAttr& a = plcJob.attr;
  memset(&a, 0, sizeof a);
  const int32_t scanType = tv(eScanType), bookCopy = tv(eBookCopy);
  const int32_t sendType = tv(eSendJobType), lowRes = tv(eLowResCapture), currency = tv(eCurrencyDetection);
  const int32_t compression = tv(eCompressionMode), otData = tv(eTransferOTData), duplex = tv(eInputDuplexMode);
  s.duplexJob = duplex == 4;
  s.stripSide = 1;
  a.stripHeight = uint16_t(tv(eStripHeight) << 1);  // the field starts at bit 1
  a.linesRequired = uint16_t(tv(eMultipleNumberOfLinesRequired));

  if (bookCopy == 1) {
    const int32_t y = tv(eYScanSizeFront), h = tv(eYScanScaledSizeFront);  // y / 2 > 0: checked
    const double ratio = double((h / 2) / (y / 2)) / (tv(eXImageQuality) == 600 ? 1.0 : 2.0);
    setTag(eYScanScaledSizeFront, static_cast<int32_t>(y * ratio));
  } else if (bookCopy == 2) {
    setTag(eYScanOriginFront, tv(eYScanOriginFront) + tv(eXScanOriginFront));
  } else if (bookCopy == 3) {
    setTag(eYScanOriginFront, tv(eYScanOriginFront) - tv(eXScanOriginFront));
  }

  // The type goes in before sighScanInit receives the attributes, and is set again after the sizes
  // are aligned, when a calibration scan turns it into CP_PRNU.
  setJobType(a, jobTypeOf(scanType));
  if (sfEnabled(SF_MIXED_MEDIA) && !sfEnabled(SF_AUTO_SCALE)) a.jobFeature |= kFeatureNoImagePadding;
  if (sfRequires(1)) a.flags |= kAttrBufferDataT1;

  // The message is created first because sighScanInit fills in its pData. It stays pending for the
  // image job; PRNU and bounding-box jobs drop it in plcScanTicket.
  s.pendingTableSelection = plcNewMessage(JOB_TAG, nullptr);
  if (sighScanInit(&a, &s.pendingTableSelection->pData, plcTicket.colorScan, &s.analysis) != kImageSetupOk)
    return false;
  if (otData == 1 && (a.override & 0x200000) != 0) fail("PLC:  ScanTicket selects unsupported otData configuration\n");

  a.capture = compression == 0 ? 0x80000 : 0;
  if (scanType == 2) {
    a.capture |= s.rawCaptureJobType == CP_RAW_SCAN_CAPTURE_8BIT ? 0x20 : 0x1;
  } else {
    // plcRequestMemory repeats these otData, lowRes and currency conditions when it lists strip
    // buffers, so a change here must be made there too.
    a.capture |= otData == 1 && a.interleave == 0 ? 0x30 : 0x20;
    if (lowRes != 0) a.capture |= 0x40;
    if (currency == 1) a.capture |= 0x80;
  }

  const uint32_t* analysis = s.analysis;
  const bool duplexTiers = ssupGet(kDuplexTiers) != 0 && s.duplexJob && scanType != 2;
  for (int t = 0; t < kTiers; t++) {
    bool need = false;
    if (analysis != nullptr && sfEnabled(SF_AUTO_COLOR)) need = analysis[11 + t] != 0;
    if (analysis != nullptr && sfEnabled(SF_AOIT)) need = need || analysis[21 + t] != 0;
    if (sfEnabled(SF_AUTO_SCALE) && t == 5) need = true;
    if (duplexTiers && t >= 1 && sighState().duplexScanTier[t] != 0) need = true;
    s.tierNeedsAnalysis[t] = need;
  }
  a.reconfigTier = 0;
  // Tier t takes bit t - 1, and tier 0 has none: tiers 2 and 5 give 0x02 | 0x10 = 0x12.
  for (int t = 1; t < kTiers; t++)
    if (s.tierNeedsAnalysis[t]) a.reconfigTier |= uint8_t(1 << (t - 1));
  plcImage.imagesOutstanding = 0;
  plcImage.stripsOutstanding = 0;

  // Fit test (step 8).
  int32_t sa = tv(eXScanScaledSizeFront), sb = tv(eYScanScaledSizeFront);
  int32_t c = tv(eOutputXMediaSize), d = tv(eOutputYMediaSize);
  // Turns the media to the scan's orientation before comparing: a 5100 x 6600 scan on 6600 x 5100
  // media is tested against 5100 x 6600.
  if ((sb < sa && c < d) || (sa < sb && d < c)) {
    const int32_t t = c;
    c = d;
    d = t;
  }
  // The origin is a margin on both sides, so media 5100 wide with an origin of 50 leaves 5000.
  const int32_t target = c - 2 * tv(eXScanOriginFront);
  const int32_t xq = tv(eXImageQuality), yq = tv(eYImageQuality);
  const uint32_t fx = uint32_t(tv(eScaleFactorX)), fy = uint32_t(tv(eScaleFactorY));
  bool fits = false;
  if (scanType == 1 && sendType == 2) {
    fits = true;
  } else if (scaledCopy(scanType, xq, yq, fx, fy)) {
    fits = abs(target - sa) <= 1 && abs(d - 2 * tv(eYScanOriginFront) - sb) <= 1;
  }

  if (sfEnabled(SF_AUTO_SCALE) && scanType != 1) {
    const int32_t w = tv(eXScanSizeFront);  // positive: checked with the ticket
    const int32_t length = tv(eOutputYMediaSize) - 2 * tv(eYScanOriginFront);
    // Scales the scanned width up to the usable media length: 5100 onto 6600 gives 129411. A width
    // beyond that length keeps the factors already set.
    if (w > 0 && w <= length) a.scaleFactorX = a.scaleFactorY = uint32_t(double(length) / w * 100000);
  }
  alignedSizes(a);
  // Alignment can make the output wider than the space it has to fit. The width is then cut to a
  // multiple of 64 and one more step of 64 taken off: 5000 becomes 4992, then 4928. For an
  // inputWidth of 4096 the factor is 120312, and the sizes must be aligned again with it.
  if (fits && abs(target - sa) <= 1 && target < a.outputWidth && a.inputWidth != 0) {
    const int32_t width = (a.outputWidth & ~63) - 64;
    a.scaleFactorX = a.scaleFactorY = uint32_t(double(width) / a.inputWidth * 100000);
    // The axis scanned at 300 dpi has half the pixels, so it needs twice the factor to keep the
    // proportions.
    if (xq == 600 && yq == 300 && !(a.scaleFactorX == 100000 && a.scaleFactorY == 200000)) a.scaleFactorY *= 2;
    if (xq == 300 && yq == 600 && !(a.scaleFactorX == 200000 && a.scaleFactorY == 100000)) a.scaleFactorX *= 2;
    alignedSizes(a);
  }
  setJobType(a, s.calibrationScan ? uint16_t(CP_PRNU) : jobTypeOf(scanType));
  qvReadyRounding(a);

  // Comes after the last alignment and rounding because it needs the final inputHeight: 3300 gives
  // an origin of 900.
  if (bookCopy == 1) setTag(eYScanOriginFront, 4200 - a.inputHeight);
  if (bookCopy == 1 || scanType == 1) {
    must(syncBeginImageValues(2, 20, a.scaleFactorX, 21, a.scaleFactorY));
  } else {
    setTag(eSourceWidth, a.outputWidth);
    setTag(eSourceHeight, a.outputHeight);
  }
  plcScanSizeFromInput();
  const int32_t book = bookCopy == 1 ? 2 : 1;
  switch (a.vscaleFactor) {
    case 0: setTag(eYScanSizeFront, a.inputHeight * book); break;
    // Book copy would halve and then double the height; using it whole keeps an odd line, where
    // 3301 / 2 * 2 would give 3300.
    case 1: setTag(eYScanSizeFront, bookCopy == 1 ? a.inputHeight : a.inputHeight / 2); break;
    case 5: setTag(eYScanSizeFront, a.inputHeight * 2 * book); break;
    default: break;
  }
  setTag(eXScanScaledSizeFront, a.outputWidth);
  setTag(eYScanScaledSizeFront, a.outputHeight * book);
  if (sfEnabled(SF_AUTO_COLOR) && sfEnabled(SF_AOIT)) fail("Logic not in place to support ACS and AOIT together!!\n");
  uint32_t features = 0;
  for (uint32_t f : {SF_AUTO_COLOR, SF_AUTO_BRIGHTNESS, SF_AUTO_CONTRAST, SF_AUTO_BACKGROUND, SF_NEAT_FAX})
    if (sfEnabled(f)) features |= f;
  setupT1StatsAnalysis(t1StatsSetupFor(plcTicket.colorScan, pitGetTagValue(eAcsSupportsBinary), pitGetTagValue(eScanMode)),
                       features);
  return true;
}

// Computes the scan window from tags, edge corrections and sensor limits, starts the pipe's job,
// then sends the window to the scanner thread. A ticket with a calibration scan comes through here
// twice, first for the calibration and again from plcEndJobDone for the real scan.
void plcBeginJob() {
  PlcJobState& s = plcState;
  scanAttr& a = plcJob.attr;
  addCpbAppEvent(kAppModulePLC, kEv_CP_BEGIN_JOB_call, nullptr);
  // Calibrates in colour when the scan is in colour; plcEndJobDone clears the flag again if the
  // ticket is not a colour one.
  if (jobType(a) == CP_PRNU && (a.flags & kAttrScanColor) != 0) a.flags |= kAttrColor;
  auto* w = static_cast<ScWindow*>(bufAlloc(sizeof(ScWindow)));
  memset(w, 0, sizeof *w);
  w->fpgaoutmode = 1 - int32_t((a.override >> 10) & 1);

  const int32_t scanType = tv(eScanType), source = tv(eScanSource), mo = tv(eMinimumOffset);
  const bool adf = source == 1, adfDuplex = adf && tv(eInputDuplexMode) == 4;
  int32_t width = tv(eXScanSizeFront), height = tv(eYScanSizeFront);
  int32_t xm = tv(eXMediaSize), ym = tv(eYMediaSize);
  // The window is counted at 600 dpi, so 300 dpi sizes are doubled: 2550 becomes 5100. The media
  // tag is written back outside the calibration pass, so the second pass of the same ticket does
  // not double it again.
  if (tv(eXImageQuality) == 300) {
    width *= 2;
    xm *= 2;
    if (!s.calibrationScan) setTag(eXMediaSize, xm);
  }
  if (tv(eYImageQuality) == 300) {
    height *= 2;
    ym *= 2;
    if (!s.calibrationScan) setTag(eYMediaSize, ym);
  }

  int32_t fx;
  if (adf) {
    // Centres the media on the ADF: centre 2600 and width 5100 give 50 before the correction.
    fx = ssupGet(kAdfCentre) - xm / 2 + adfFrontCorrection(mo);
  } else {
    fx = ssupGet(kFbStartX) + (mo != 0 ? ssupGet(kFbMinOffsetX) * 600 / ssupGet(SSUP_MODE_XDPI)
                                       : (ssupGet(kFbXCorrect) != 0 ? s.edgeValues[kXFlatbed] : 0));
  }
  w->startX = fx + tv(eXScanOriginFront);
  w->stopX = w->startX + width;
  // During calibration a single window covers both sides, so a back window is set for the real
  // duplex scan alone.
  const bool back = adfDuplex && !s.calibrationScan;
  if (back) {
    const int32_t b = ssupGet(kAdfCentre) - xm / 2 +
                      (mo != 0 ? ssupGet(kAdfMinOffsetX) * 600 / ssupGet(SSUP_MODE_XDPI)
                               : (ssupGet(kAdfBackXCorrect) != 0 ? s.edgeValues[kXAdfBack] : 0));
    w->bsstartX = b + tv(eXScanOriginBack);
    w->bsstopX = w->bsstartX + width;
  }
  // Applies the one-pixel shift that the calibration pass noted for an odd PRNU offset, so that
  // the real window stays in step with the rounded offset.
  if (ssupGet(SSUP_PRNU_SUPPORTED) != 0 && a.avgDivisor == 2) {
    w->startX += s.prnuEvenFront;
    w->stopX += s.prnuEvenFront;
    if (back) {
      w->bsstartX += s.prnuEvenBack;
      w->bsstopX += s.prnuEvenBack;
    }
  }
  clamp(&w->startX, &w->stopX);
  if (w->bsstartX != 0 || w->bsstopX != 0) clamp(&w->bsstartX, &w->bsstopX);
  const bool plainScan = scanType != 1 && scanType != 5 && !s.calibrationScan && !sfEnabled(SF_REMOVE_EDGE);
  w->validpixcnt = plainScan ? w->stopX - a.inWidthPad : 0;

  const int32_t white = a.white & 0x7F;
  int32_t correction = 0;
  if (adf) {
    // Runs after clamp, which can move a start left, below the white limit.
    whiteCompensation(&w->startX, &w->stopX, &w->bsstartX, &w->bsstopX, white);
    if (ssupGet(kAdfFrontYCorrect) != 0) correction = yCorrection(s.edgeValues[kYAdfFront], kAdfYStep);
  } else if (ssupGet(kFbYCorrect) != 0) {
    correction = yCorrection(s.edgeValues[kYFlatbed], kFbYStep);
  }
  w->startY = tv(eYScanOriginFront) + correction;
  // stopY is the last line itself, so start 100 and height 6600 give 6699; stopX, by contrast, is
  // start plus width.
  w->stopY = w->startY + height - 1;
  if (back) {
    w->bsstartY = tv(eYScanOriginBack) +
                  (ssupGet(kAdfBackYCorrect) != 0 ? yCorrection(s.edgeValues[kYAdfBack], kAdfYStep) : 0);
    w->bsstopY = w->bsstartY + height - 1;
  }
  w->minscanlen = sfEnabled(SF_MIXED_MEDIA) && !s.calibrationScan ? 3350 : 0;
  w->scanmode = ssupGet(SSUP_MODE_INDEX);

  s.prnuOffsetFront = s.prnuOffsetBack = 0;
  // Finds where each side begins within the calibration window, as a distance from its startX: a
  // front start of 60 in a window from 50 gives 10. imageWidth is the width plcScanTicket saved
  // before widening the input.
  if (adfDuplex && s.calibrationScan) {
    const int32_t base = ssupGet(kAdfCentre) - xm / 2 + adfFrontCorrection(mo);
    int32_t front = base + tv(eXScanOriginFront), frontStop = front + a.imageWidth;
    int32_t rear = base + tv(eXScanOriginBack), rearStop = rear + a.imageWidth;
    clamp(&front, &frontStop);
    clamp(&rear, &rearStop);
    whiteCompensation(&front, &frontStop, &rear, &rearStop, white);
    s.prnuOffsetFront = front - w->startX;
    s.prnuOffsetBack = rear - w->startX;
    s.prnuEvenFront = s.prnuEvenBack = 0;
    // An offset of 7 becomes 8 and prnuEvenFront 1; the next plcBeginJob moves the front window
    // right by the same pixel.
    if (a.avgDivisor == 2 && (s.prnuOffsetFront & 1) != 0) s.prnuOffsetFront++, s.prnuEvenFront = 1;
    if (a.avgDivisor == 2 && (s.prnuOffsetBack & 1) != 0) s.prnuOffsetBack++, s.prnuEvenBack = 1;
  }
  // Kept so that plcEndJobDone can report a bounding box in scanner coordinates instead of window
  // ones.
  s.scanStartX = w->startX;
  s.scanStartY = w->startY;
  a.whiteStart = 0;
  a.startX = uint32_t(w->startX);
  a.bsstartX = uint32_t(w->bsstartX);
  const int32_t widest = w->bsstopX != 0 && w->bsstopX > w->stopX ? w->bsstopX : w->stopX;
  a.ccdWidth = uint32_t(widest + (w->validpixcnt == 0 ? 1 : 0));

  const uint16_t type = jobType(a);
  s.digitalGainActive = s.calibrationScan && type != CP_CALIBRATION && type != CP_PRNU && adf && white != 0;
  if (s.digitalGainActive) a.reconfigTier |= 1;
  chooseDetection(a, type);
  command(CP_BEGIN_JOB, &a, "PLC:  CP_BEGIN_JOB command failed!\n");
  if ((a.jobFeature & kFeaturePostCdsBuffers) != 0 && plcTicket.endImageWaitsForDetection &&
      type != CP_CALIBRATION && type != CP_PRNU && type != CP_FAUX_PRNU && type != CP_BOUNDING_BOX)
    sendCdsHeader(a);

  // windowLines is read after CP_BEGIN_JOB, which is why the window goes out last. In a 300 dpi
  // mode each skipped line counts as two window lines, so 8 lengthen the window by 16.
  w->lineskip = a.windowLines[0];
  const int32_t skip = a.windowLines[0] * (ssupGet(SSUP_MODE_YDPI) == 300 ? 2 : 1);
  w->stopY += skip;
  if (back) w->bsstopY += skip;
  w->boundpad = a.windowLines[1];
  toScanner(SC_REQ_SET_WINDOW, w);
}

// Asks the pipe for its strip buffer sizes and passes them to job control as REQUEST_MEMORY: a
// 4-byte header, then 8 bytes per attribute. A low-resolution or CDS size of 0 for data the ticket
// wants ends the process, so no zero-sized buffer of those kinds is requested.
void plcRequestMemory() {
  const scanAttr& a = plcJob.attr;
  CpCaptureSetupInfo info{};
  command(CP_GET_CAPTURE_SETUP_INFO, &info, "PLC:  CP_GET_CAPTURE_SETUP_INFO command failed!\n");
  // Room for eight records, exactly the most that can be added below: one image, one OT, three
  // low-resolution and three CDS. Another attribute needs a larger array.
  uint8_t body[8 * 8];
  MemoryAttributes out{body};
  const bool raw16 = tv(eScanType) == 2 && plcState.rawCaptureJobType == CP_RAW_SCAN_CAPTURE;
  out.add(eItStripBufferBytes, info.words[raw16 ? kCaptureRawStripBytes : kCaptureImageStripBytes]);
  if (tv(eTransferOTData) == 1 && a.interleave == 0) out.add(eOtStripBufferBytes, info.words[kCaptureOtStripBytes]);
  if (tv(eLowResCapture) != 0) {
    if (info.words[kCaptureLowResStripBytes] == 0)
      fail("PLC:  Asked to capture lowres data but cpCaptureInfo is saying none will be provided??\n");
    out.add(eLowResStripBufferBytes, info.words[kCaptureLowResStripBytes]);
    out.add(eLowResStripHeight, a.lrStripHeight);
    out.add(eLowResStripWidthBytes, a.lrStripWidthBytes);
  }
  if (tv(eCurrencyDetection) == 1) {
    if (info.words[kCaptureCdsStripBytes] == 0)
      fail("PLC:  Asked to capture CDS data but cpCaptureInfo is saying none will be provided??\n");
    // Also guards the division that gives the number of strips.
    if (a.cdsBufferHeight == 0) fail("PLC:  cdsBufferHeight is zero!! Why??\n");
    out.add(eCDSStripBufferBytes, info.words[kCaptureCdsStripBytes]);
    // The record's address is taken before add moves the pointer on. Its length field is then
    // changed from 4 to 1, though the record still fills 8 bytes.
    const uint8_t* strips = out.at;
    out.add(eCDSNumberOfStrips, uint32_t(a.cdsImageHeight / a.cdsBufferHeight));
    const uint16_t one = 1;
    memcpy(const_cast<uint8_t*>(strips) + 2, &one, 2);
    out.add(eCDSWidthInBytes, a.cdsWidthBytes);
  }
  const uint32_t bytes = 4 + uint32_t(out.at - body);
  auto* m = static_cast<uint8_t*>(bufAlloc(bytes));
  m[0] = REQUEST_MEMORY;
  m[1] = 0;
  const uint16_t length = uint16_t(bytes);
  memcpy(m + 2, &length, 2);
  memcpy(m + 4, body, bytes - 4);
  addCpbAppEvent(kAppModulePLC, kEv_JOB_TAG_REQUEST_MEMORY_to_ICLIP, nullptr);
  toJc(JOB_TAG, m);
}

// Prepares the attributes, then takes one of four ways: a PRNU job, a calibration scan with the
// real job to follow, a bounding-box job, or an image job that goes straight to REQUEST_MEMORY.
void plcScanTicket(ThreadMessage* m) {
  PlcJobState& s = plcState;
  scanAttr& a = plcJob.attr;
  addCpbAppEvent(kAppModulePLC, kEv_JOB_TAG_SCAN_TICKET, nullptr);
  s.rawCaptureJobType = cpbsBoardId() == 8 ? CP_RAW_SCAN_CAPTURE : CP_RAW_SCAN_CAPTURE_8BIT;
  plcJob.scanTicket = static_cast<const uint8_t*>(m->pData);
  // Must be set before the attributes are prepared, since the job type and the saved calibration
  // sizes depend on it.
  s.calibrationScan = ssupGet(SSUP_PRNU_SUPPORTED);
  s.prnuTable = 0;
  must(setBeginImageValues(2, 20, pitGetTagValue(eScaleFactorX), 21, pitGetTagValue(eScaleFactorY)));
  if (!plcPrepareScanAttributes()) {
    printf("PLC:  ticket refused: the board's image tables cannot set the scan up\n");
    plcResetJobState();
    // The ticket's own message becomes the refusal and passes to job control, so this path returns
    // before the messageDealloc at the end.
    m->pData = nullptr;
    m->type = JCQ_TICKET_REFUSED;
    thdMqSend(plcJob.jcQueue, m);
    return;
  }
  const int32_t scanType = tv(eScanType);
  const auto dropSelection = [&s] {
    if (s.pendingTableSelection != nullptr) messageReleaseResources(s.pendingTableSelection);
    s.pendingTableSelection = nullptr;
  };
  // Tested before calibrationScan, so a PRNU job comes here even when the board does calibration
  // scans; prnuJob then makes plcEndJobDone finish without a real scan.
  if (scanType == 4) {
    dropSelection();
    s.prnuJob = true;
    const std::pair<uint32_t, uint32_t> fromFront[] = {
        {eXScanScaledSizeFront, eXScanSizeFront}, {eXScanOriginBack, eXScanOriginFront}, {eXScanSizeBack, eXScanSizeFront}, {eXScanScaledSizeBack, eXScanSizeBack}, {eYScanScaledSizeFront, eYScanSizeFront}, {eYScanOriginBack, eYScanOriginFront}, {eYScanSizeBack, eYScanSizeFront}, {eYScanScaledSizeBack, eYScanSizeBack}};
    // The order of the pairs matters: eXScanSizeBack is filled from the front before
    // eXScanScaledSizeBack copies it, and the Y sizes work the same way.
    for (const auto& [to, from] : fromFront)
      if (tv(to) == -1) setTag(to, tv(from));
    toScanner(SC_REQ_PRNUDSNU_ON);
    a.imageWidth = a.inputWidth;
    const int32_t half = tv(eXMediaSize) / 2;
    int32_t lo = 0, hi = 0;
    bool any = false;
    // Tracks the lowest and highest edge value of the sources in use; the first one sets both
    // limits. Edges 5, 12 and 9 widen the input by 7, and no source leaves it unchanged.
    auto spread = [&](bool use, int32_t edge) {
      if (!use) return;
      lo = any ? (edge < lo ? edge : lo) : edge;
      hi = any ? (edge > hi ? edge : hi) : edge;
      any = true;
    };
    spread(ssupGet(kAdfCentre) + ssupGet(kAdfFrontXCorrect) != half, s.edgeValues[kXAdfFront]);
    spread(ssupGet(kAdfCentre) + ssupGet(kAdfBackXCorrect) != half, s.edgeValues[kXAdfBack]);
    spread(ssupGet(kFbStartX) + ssupGet(kFbXCorrect) != 0, s.edgeValues[kXFlatbed]);
    a.inputWidth = uint16_t(a.inputWidth + (hi - lo));
    alignedSizes(a);
    setTag(eXScanSizeFront, a.inputWidth);
    plcBeginJob();
    s.pipelineBuilt = true;
    toJc(JCQ_PRNUDSNU_READY);
  } else if (s.calibrationScan) {
    toScanner(SC_REQ_PRNUDSNU_ON);
    // The width before widening is kept for the PRNU offsets in plcBeginJob.
    a.imageWidth = a.inputWidth;
    if (tv(eScanSource) == 1 && tv(eInputDuplexMode) == 4) {
      const int32_t back = ssupGet(kAdfBackXCorrect) != 0 ? s.edgeValues[kXAdfBack] : 0;
      const int32_t front = ssupGet(kAdfFrontXCorrect) != 0 ? s.edgeValues[kXAdfFront] : 0;
      a.inputWidth = uint16_t(a.inputWidth + abs(back - front));
      alignedSizes(a);
      plcScanSizeFromInput();
    }
    plcBeginJob();
    s.pipelineBuilt = true;
    toJc(JCQ_PRNUDSNU_READY);
  } else if (scanType == 5) {
    dropSelection();
    plcBeginJob();
    s.pipelineBuilt = true;
    toJc(JCQ_BOUNDINGBOX_READY);
  } else {
    plcBeginJob();
    // pipelineBuilt is not set here, so a cancel before the client's memory answer takes the
    // cpBeginJobCalled branch of plcCancelScan.
    s.cpBeginJobCalled = true;
    plcRequestMemory();
  }
  messageDealloc(m);
}

// Turns the cancel message itself into the reply. If no pipe job was begun it goes back at once;
// otherwise it waits in pendingCancelReply and must not be freed here.
void plcCancelScan(ThreadMessage* m) {
  PlcJobState& s = plcState;
  addCpbAppEvent(kAppModulePLC, kEv_JOB_TAG_CANCEL_JOB, nullptr);
  m->type = JOB_TAG_RESPONSE;
  if (!s.pipelineBuilt) {
    if (s.cpBeginJobCalled) {
      // A cancel between CP_BEGIN_JOB and the client's REQUEST_MEMORY answer: the pipe's job
      // ends, and its clean-up answers the cancel.
      plcImage.jobCancelled = true;
      s.pendingCancelReply = m;
      ioctl(plcHandlesOfJob().cpFd, CP_TIER_CANCEL, 0);
      plcEndJob();
      return;
    }
    thdMqSend(plcJob.jcQueue, m);
    plcResetJobState();
    return;
  }
  plcImage.jobCancelled = true;
  s.pendingCancelReply = m;
  // The ioctl's result is ignored, unlike in command, so a failed cancel does not end the process
  // and plcEndJob still runs.
  ioctl(plcHandlesOfJob().cpFd, CP_TIER_CANCEL, 0);
  // Job control passes a cancel on after the scan's PLCQ_SCAN_DONE, or, when no scan was
  // started, instead of it: then the pipe's job ends here, so that its clean-up answers.
  plcEndJob();
}

void plcFlushImage(ThreadMessage* m) {
  addCpbAppEvent(kAppModulePLC, kEv_JOB_TAG_FLUSH_IMAGE, nullptr);
  plcImage.flushRequested = true;
  messageReleaseResources(m);
}

// Runs when the pipe's job has ended. An aborted job goes to clean-up, a finished job does too
// after reporting any bounding box, and a calibration scan loads its PRNU table and begins the
// real job from the same attributes.
void plcEndJobDone() {
  PlcJobState& s = plcState;
  scanAttr& a = plcJob.attr;
  addCpbAppEvent(kAppModulePLC, kEv_Returned_from_CP_END_JOB_command, nullptr);
  s.endJobIssued = false;
  // Fetches the results into the attributes, so it must come before the bounding box is read.
  command(CP_GET_RETURN_INFO, &a, "PLC:  CP_GET_RETURN_INFO failed!\n");
  if (s.jobAborted) {
    // Its client is gone: no table is loaded, no box reported, no real scan begun.
    if (s.calibrationScan) toScanner(SC_REQ_PRNUDSNU_OFF);
    s.calibrationScan = 0;
    thdMqSend(plcHandlesOfJob().plcQueue, plcNewMessage(PLCQ_PIPELINE_CLEANUP, nullptr));
    return;
  }
  if (!s.calibrationScan || s.prnuJob) {
    if (jobType(a) == CP_BOUNDING_BOX) {
      auto* b = static_cast<uint8_t*>(bufAlloc(28));
      b[0] = SCANNER_STATUS;
      b[1] = 0;
      // The 28 bytes are a 4-byte message header, a 4-byte attribute header and five 4-byte words.
      const uint16_t total = 28, id = eBoundingboxInfo, length = 20;
      memcpy(b + 2, &total, 2);
      memcpy(b + 4, &id, 2);
      memcpy(b + 6, &length, 2);
      // Words 1 and 2 are shifted by the window's X start, 3 and 4 by its Y start: 200 in a window
      // from 50 is reported as 250. Word 0 passes unchanged.
      const uint32_t box[5] = {a.boundingBox[0], a.boundingBox[1] + uint32_t(s.scanStartX),
                               a.boundingBox[2] + uint32_t(s.scanStartX), a.boundingBox[3] + uint32_t(s.scanStartY),
                               a.boundingBox[4] + uint32_t(s.scanStartY)};
      memcpy(b + 8, box, sizeof box);
      toJc(JCQ_PAGE_INSERTED, b);
    }
    thdMqSend(plcHandlesOfJob().plcQueue, plcNewMessage(PLCQ_PIPELINE_CLEANUP, nullptr));
    return;
  }
  if (s.prnuTable == 0 && (workArounds & 0x80) != 0) {
    printf("PLC:  PRNU job completed without producing a PRNU table.\n");
    toJc(JCQ_PRNU_SCAN_ABORTED);
    return;
  }
  if (!plcTicket.colorScan) a.flags &= uint16_t(~kAttrColor);
  uint32_t lut[2] = {cpPrnuData(a).frontTable, s.prnuTableState};
  command(CP_SET_LUT_PRNU, lut, "PLC:  CP_SET_LUT_PRNU command failed!\n");
  toScanner(SC_REQ_PRNUDSNU_OFF);
  // Cleared before the real job is set up, because alignedSizes and plcBeginJob would otherwise
  // treat it as another calibration pass.
  s.calibrationScan = 0;
  const int32_t scanType = tv(eScanType);
  setJobType(a, jobTypeOf(scanType));
  if (tv(eScanSource) == 1 && tv(eInputDuplexMode) == 4) {
    // The saved sizes must be copied before alignedSizes runs: calibrationScan is now 0, so that
    // call zeroes them.
    a.inputWidth = s.calInputWidth;
    a.inputHeight = s.calInputHeight;
    alignedSizes(a);
    qvReadyRounding(a);
    plcScanSizeFromInput();
  }
  sighTier0And1(&a);
  if (tv(eScanSource) == 1) prepareDigitalGainBuffer();
  beginRealJob(scanType);
  s.prnuTableState = 0;
}
