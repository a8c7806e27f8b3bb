// The scan image set-up: resolution and scaling from the pipe tags, the scan attributes, the
// image set-up variables, the TABLE_SELECTION message and the scanner's share of the set-up.
#include "scanImageSetup.h"

#include "imageClient.h"
#include "pipeTags.h"
#include "scanModeSupport.h"
#include "scanctlGlobals.h"
#include "scannerControl.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cstdio>
#include <cstring>

namespace {

const char kFile[] = "sigh";

constexpr uint32_t kSmallMemory = 0x10100000;
constexpr uint32_t kWorkAroundA3ColorDuplex = 0x40;
constexpr uint32_t kWorkAroundPrnuTable = 0x80;

// Scan-mode support numbers of this set-up.
constexpr uint32_t kFbDataTier = 0x16;    // must be 0
constexpr uint32_t kFbAlignOrder = 0x17;  // the flatbed's "ebgr" order
constexpr uint32_t kAdfMirror = 0x18;     // the ADF's data comes mirrored, "ebgr"
constexpr uint32_t kMonoModes = 0x21;
constexpr uint32_t k600x300[2][2] = {{0x20, 0x1F}, {0x1E, 0x1D}};  // [adf][colour]
constexpr uint32_t k300x600[2][2] = {{0x3E, 0x3D}, {0x3C, 0x3B}};

SighState state{-1, 0, 0, 600, 600, {}, {}, {1, 1, 1, 1, 0, 1}};
pipeSetup setup{};
uint32_t needsT1[6], needsMode[6];

// Ends the message line its callers leave open, then dies with the caller's line number, so the
// report names the failing check and not this helper.
[[noreturn]] void stop(int line) {
  printf("\n");
  die(kFile, line);
}

int32_t tag(uint32_t id) { return static_cast<int32_t>(pitGetTagValue(id)); }
void setTag(uint32_t id, int32_t v) { pitSetTagValue(id, static_cast<uint32_t>(v)); }
void halveTag(uint32_t id) { setTag(id, tag(id) / 2); }

bool hasMode(const uint32_t (&flags)[2][2], int adf, int colour) { return ssupGet(flags[adf != 0][colour != 0]) != 0; }

// Horizontal reduction by the product's front-end block.
void horizontalReduction(scanAttr* a) {
  // Both known blocks bring 600 dpi down to 300: value 0 with an average divisor of 2, value 1
  // with hscaleFactor 1 and no averaging. An unknown block stops here.
  switch (setup.productConfig[1]) {
    case 0: a->avgDivisor = 2; break;
    case 1:
      a->hscaleFactor = 1;
      a->avgDivisor = 1;
      break;
    default:
      printf("SIGH: Unknown FRONT_END_SCALE_BLOCK value %d.", static_cast<int>(setup.productConfig[1]));
      stop(__LINE__);
  }
}

bool orientationRule() { return setup.productConfig[6] != 0 || tag(eScanOrientation) != tag(eContentOrientation); }

void setFlag(scanAttr* a, uint16_t bit, bool on) { a->flags = uint16_t(on ? a->flags | bit : a->flags & ~bit); }
void setFeature(scanAttr* a, uint8_t bit, bool on) { a->jobFeature = uint8_t(on ? a->jobFeature | bit : a->jobFeature & ~bit); }

// Turns the pipe tags into the set-up variables and the first scan attributes, and writes some
// tags back. A low-resolution scan leaves both image qualities at 300, so a second run on the same
// tags would stop at the 600 check; each scan needs its tags filled afresh.
void buildVars(scanAttr* a) {
  imageSetupVars& v = state.vars;
  int32_t* w = v.w;
  // The place in this list is the word number in the variables, so the order must not change. The
  // 0 holds the place of the colour word, which comes from colorScan and not from a tag.
  const uint32_t ids[27] = {eScanType, eScanMode, ePhotoModeType, 0, eXImageQuality, eYImageQuality, eSharpness,
                            eBrightnessContrast, eBackGroundRemoval, eTextGraphicsPriority, eDSFileSize, eScanSource,
                            eSendJobType, eEmailFileType, eNegativeImage, eContrast, eSaturation, eColorTemp,
                            eColorSpace, eBitDepth, eDSOutputBitDepth, eOneTwoColorMode, eOneTwoColorSelection,
                            eXOutputImageQuality, eYOutputImageQuality, eCompressionMode, eTransferOTData};
  for (int i = 0; i < 27; i++) w[i] = i == kVarColor ? state.colorScan : tag(ids[i]);
  w[kVarSide] = 0;
  w[kVarTonerSave] = 0;
  w[kVarBacking] = 1;
  const bool book = tag(eBookCopy) == 1;
  a->inputWidth = uint16_t(tag(eXScanSizeFront));
  a->inputHeight = uint16_t(tag(eYScanSizeFront) / (book ? 2 : 1));
  // References into the variables: lowering xq or yq further down changes what the image set-up
  // reads.
  int32_t& xq = w[kVarXImageQuality];
  int32_t& yq = w[kVarYImageQuality];
  if (xq != 600 && yq != 600) {
    printf("ERROR: ImageQuality values are not 600x600 as expected, pC->xImageQuality=%d, pC->yImageQuality=%d\n", xq, yq);
    die(kFile, __LINE__);
  }
  state.xScanDpi = xq;
  state.yScanDpi = yq;
  // A mono job can still be scanned in colour, when the mono support number is 0 or product word 0
  // is set. kAttrScanColor is then on while kAttrColor stays off.
  state.scanColor = state.colorScan || ssupGet(kMonoModes) == 0 || setup.productConfig[0] != 0;
  setFlag(a, kAttrScanColor, state.scanColor);
  setFlag(a, kAttrColor, state.scanColor && state.colorScan);

  const int32_t scanType = w[kVarScanType];
  const int32_t xo = tag(eXOutputImageQuality), yo = tag(eYOutputImageQuality);
  if (scanType == 1) {
    if (xo == -1) {
      printf("ERROR: digital send scan requested without OutputImageQuality specified x=%d, y=%d", xo, yo);
      stop(__LINE__);
    }
    // Scale factors are in thousandths of a percent and the fraction is dropped: 300 dpi out of
    // 600 gives 50000, 200 dpi gives 33333.
    setTag(eScaleFactorX, int32_t(uint32_t(double(xo) * 100 * 1000 / xq)));
    setTag(eScaleFactorY, int32_t(uint32_t(double(yo) * 100 * 1000 / yq)));
  } else if (tag(eScaleFactorX) == 0 && tag(eScaleFactorY) == 0) {
    printf("ERROR: Scan requested without valid scale factors x=%d y=%d", tag(eScaleFactorX), tag(eScaleFactorY));
    stop(__LINE__);
  }
  const int adf = w[kVarSource] == 1;
  // Needs the factors set above. The limit of 25000 is 25 percent: a factor of 24999 takes this
  // path, 25000 does not, unless the job is a digital send of at most 300 dpi both ways.
  const bool lowRes = (scanType == 1 && xo <= 300 && yo <= 300) || tag(eScaleFactorX) < 25000 || tag(eScaleFactorY) < 25000;
  if (lowRes) {
    if (ssupGet(SSUP_INPUT_TIER) != 0) {
      printf("SIGH: Unachievable scale factor.");
      stop(__LINE__);
    }
    if (xq != 600 || yq != 600) {
      printf(
          "SIGH: Scale factors less than 25 percent or we want to do300dpiForDs but our imageQualities are not in "
          "600dpi??");
      stop(__LINE__);
    }
    // From here the job counts as a 300 dpi one. Sizes are halved and scale factors doubled
    // together, so the output size stays: 5100 pixels at 20000 become 2550 at 40000, 1020 either
    // way.
    xq = yq = 300;
    setTag(eXImageQuality, 300);
    setTag(eYImageQuality, 300);
    halveTag(eXMediaSize);
    halveTag(eYMediaSize);
    const int32_t width = tag(eXScanSizeFront) / 2;
    a->inputWidth = uint16_t(width);
    setTag(eXScanSizeFront, width);
    setTag(eXScanSizeBack, width);
    const int32_t height = (tag(eYScanSizeFront) / (book ? 2 : 1)) / 2;
    a->inputHeight = uint16_t(height);
    setTag(eYScanSizeFront, book ? height * 2 : height);
    setTag(eYScanSizeBack, height);
    setTag(eScaleFactorX, tag(eScaleFactorX) * 2);
    setTag(eScaleFactorY, tag(eScaleFactorY) * 2);
    // Picks how 300 dpi is reached. Without a 600x300 mode the scan runs at 600x600 and both
    // directions are reduced afterwards. With a 300x600 mode and the orientation rule met, only
    // the vertical is left to reduce, otherwise only the horizontal.
    if (!hasMode(k600x300, adf, state.scanColor)) {
      state.xScanDpi = state.yScanDpi = 600;
      horizontalReduction(a);
      a->vscaleFactor = 1;
    } else if (hasMode(k300x600, adf, state.scanColor) && orientationRule()) {
      state.xScanDpi = 300;
      state.yScanDpi = 600;
      a->vscaleFactor = 1;
    } else {
      state.xScanDpi = 600;
      state.yScanDpi = 300;
      horizontalReduction(a);
    }
  }
  a->scaleFactorX = uint32_t(tag(eScaleFactorX));
  a->scaleFactorY = uint32_t(tag(eScaleFactorY));
  a->flags = uint16_t((a->flags & ~kAttrInplexMask) | (tag(eInputDuplexMode) == 4 ? CP_SEQUENTIAL_DUPLEX : CP_SIMPLEX));
  setFlag(a, kAttrInputTier, (ssupGet(SSUP_INPUT_TIER) & 1) != 0);
  setFeature(a, kFeatureBookCopy, book);
  setFeature(a, kFeatureNiae, tag(eRemoveNonimageEdge) != 0);
  setFeature(a, kFeatureNegativeImage, tag(eNegativeImage) != 0);
  setFeature(a, kFeatureAoit, tag(eScanMode) == 0xFF);
  setFeature(a, kFeaturePostCdsBuffers, sfEnabled(SF_CURRENCY));
  a->override = 0;
  a->outputWidth = a->outputHeight = 0;

  // Low-resolution jobs are at 300 by now and do not enter. A full-resolution ADF scan is halved
  // in one direction if the mode exists, and outside scan type 2 the scale factor is doubled to
  // make up for it: 6600 lines at 100000 become 3300 at 200000.
  if (adf && xq == 600 && yq == 600 && hasMode(k600x300, 1, state.scanColor)) {
    if (scanType == 2) {
      if (setup.productConfig[7] == 0) {
        state.yScanDpi = 300;
        a->inputHeight = uint16_t(a->inputHeight / 2);
        yq /= 2;
        setTag(eYImageQuality, yq);
        halveTag(eYMediaSize);
        setTag(eYOutputImageQuality, yq);
      }
    } else if (hasMode(k300x600, 1, state.scanColor) && orientationRule()) {
      state.xScanDpi = 300;
      a->inputWidth = uint16_t(a->inputWidth / 2);
      a->scaleFactorX *= 2;
      xq /= 2;
      setTag(eXImageQuality, xq);
      halveTag(eXMediaSize);
    } else {
      state.yScanDpi = 300;
      a->inputHeight = uint16_t(a->inputHeight / 2);
      a->scaleFactorY *= 2;
      yq /= 2;
      setTag(eYImageQuality, yq);
      halveTag(eYMediaSize);
    }
  }
  const uint8_t pad = scanType == 1 ? 0xFF : 0;
  memset(a->padPlane, pad, sizeof a->padPlane);
  a->padOt = uint8_t((a->padOt & ~3u) | 2);
}

struct SelectionEntry {
  uint16_t id;
  uint16_t length;
  uint32_t offset;
};
// Plain, colour and mono ids copy the same bytes of a pipeSetup, 40 from offset 20 and 1460 from
// offset 60; the id is only a label. The caller must therefore pass a set-up computed for the
// colour that the id names.
const SelectionEntry kSelection[] = {
    {eJpegCommandStruct, 40, 20},
    {eJpegTableStruct, 1460, 60},
    {eColorJpegCommandStruct, 40, 20},
    {eColorJpegTableStruct, 1460, 60},
    {eMonoJpegCommandStruct, 40, 20},
    {eMonoJpegTableStruct, 1460, 60},
};

void colourPair(int colour, uint16_t ids[2]) {
  ids[0] = uint16_t(colour ? eColorJpegCommandStruct : eMonoJpegCommandStruct);
  ids[1] = uint16_t(colour ? eColorJpegTableStruct : eMonoJpegTableStruct);
}

// Step 9 of the scan set-up: the input tier's data order and the 300 dpi halves.
void inputTierZero(scanAttr* a, uint32_t savedAvg, uint32_t savedH, uint32_t savedV) {
  // Runs after the image set-up calls, but with the reduction factors saved before them, as
  // buildVars left them.
  const int32_t* w = state.vars.w;
  if (w[kVarSource] == 1) {
    ssupGet(DUPLEX_DATA_SEQUENCE);
    if (ssupGet(kFbDataTier) != 0) die(kFile, __LINE__);
    const bool mirrored = ssupGet(kAdfMirror) != 0;
    a->mirror = mirrored ? 1 : 0;
    a->align = uint16_t(mirrored ? a->align | kAlignOrderEbgr : a->align & ~kAlignOrderEbgr);
  } else {
    if (ssupGet(kFbDataTier) != 0) die(kFile, __LINE__);
    a->align = uint16_t(ssupGet(kFbAlignOrder) != 0 ? a->align | kAlignOrderEbgr : a->align & ~kAlignOrderEbgr);
  }
  if (w[kVarScanType] == 2) a->mirror = 0;

  // buildVars counted the width at 300 dpi. A 600 dpi scan delivers twice the pixels, so 2550
  // becomes 5100 and the saved reduction goes back in. With no reduction saved the data could not
  // come down to 300 dpi, hence the die.
  if (w[kVarXImageQuality] == 300) {
    if (state.xScanDpi == 600) {
      if (savedAvg != 2 && savedH != 1) {
        printf("ERROR: xScanDpi==600 and xImageQuality==300 but no average (%d) or HScale factor (%d) saved???\n",
               int(savedAvg), int(savedH));
        die(kFile, __LINE__);
      }
      a->avgDivisor = savedAvg;
      a->hscaleFactor = savedH;
      a->inputWidth = uint16_t(a->inputWidth * 2);
    } else if (state.xScanDpi != 300) {
      printf("ERROR: unsupported xImageQuality = %d with xScanDpi = %d (not 600 or 300)\n", w[kVarXImageQuality],
             state.xScanDpi);
      die(kFile, __LINE__);
    }
  }
  if (w[kVarYImageQuality] == 300) {
    if (state.yScanDpi == 600) {
      if (savedV != 1) {
        printf("ERROR: yScanDpi==600 and yImageQuality==300 but VScale factor (%d) saved???\n", int(savedV));
        die(kFile, __LINE__);
      }
      a->vscaleFactor = 1;
      a->inputHeight = uint16_t(a->inputHeight * 2);
    } else if (state.yScanDpi != 300) {
      printf("ERROR: unsupported yImageQuality = %d with yScanDpi = %d (not 600 or 300)\n", w[kVarYImageQuality],
             state.yScanDpi);
      die(kFile, __LINE__);
    }
  }
  // A reduction already made earlier is taken off the low-resolution factors, or it would count
  // twice: with vscaleFactor 1, an lrScaleFactorY of 3 becomes 2. An lrScaleFactorY of 0 has
  // nothing to take off and ends in the die.
  if (a->captureLowRes != 0) {
    if (a->vscaleFactor == 1 && a->lrScaleFactorY >= 1) {
      a->lrScaleFactorY--;
    } else if (a->vscaleFactor != 0) {
      printf("ERROR: unsupported vscaleFactor = %d with lowresolution data on!! lrscaleFactorY = %d\n",
             int(a->vscaleFactor), int(a->lrScaleFactorY));
      die(kFile, __LINE__);
    }
    if (a->vscaleFactor == 1 || (a->vscaleFactor == 0 && (a->hscaleFactor != 0 || a->avgDivisor == 2))) {
      if (setup.productConfig[1] == 1) {
        // hscaleFactor must be 1 to 4 and no larger than lrScaleFactorX, so the subtraction cannot
        // go below 0.
        if (a->hscaleFactor < 1 || a->hscaleFactor > 4 || a->hscaleFactor > a->lrScaleFactorX) die(kFile, __LINE__);
        a->lrScaleFactorX -= a->hscaleFactor;
      } else {
        if (a->avgDivisor != 2 || a->lrScaleFactorX != 3) die(kFile, __LINE__);
        a->lrScaleFactorX = 2;
      }
    }
  }
  if ((a->override & 0x10) == 0) {
    const int32_t xq = w[kVarXImageQuality], yq = w[kVarYImageQuality];
    if (xq == 600) {
      a->cdsScaleFactorX = 1;
    } else if (xq == 300) {
      // At 300 dpi the factor is 1 when hscaleFactor makes the reduction, and 0 when averaging
      // does or the scan itself runs at 300.
      if (a->hscaleFactor == 1) {
        a->cdsScaleFactorX = 1;
      } else if (a->avgDivisor == 2 || state.xScanDpi == 300) {
        a->cdsScaleFactorX = 0;
      } else {
        printf("SIGH: unsupported xImageQuality %d with CDS turned on? avg=%d, hscale=%d, xScanDpi=%d, yScanDpi=%d\n", xq,
               int(a->avgDivisor), int(a->hscaleFactor), state.xScanDpi, state.yScanDpi);
        stop(__LINE__);
      }
    } else {
      printf("SIGH: unsupported xImageQuality %d with CDS turned on? avg = %d, hscale = %d\n", xq, int(a->avgDivisor),
             int(a->hscaleFactor));
      stop(__LINE__);
    }
    if (yq == 600) {
      a->cdsScaleFactorY = 1;
    } else if (yq == 300) {
      a->cdsScaleFactorY = 0;
    } else {
      printf("SIGH: unsupported yImageQuality %d with CDS turned on?\n", yq);
      stop(__LINE__);
    }
  }
}

void sendScannerSetup() {
  auto* words = static_cast<uint32_t*>(bufAlloc(8));
  words[0] = setup.scanner[3] == 0 ? 1 : 0;
  words[1] = setup.scanner[4];
  ThreadMessage* m = messageAlloc();
  if (m == nullptr) die(kFile, __LINE__);
  m->type = SC_REQ_SET_SCANNER_SETUP;
  m->pData = words;
  scSend(m);
}

}  // namespace

int sighProductInit(int imagePipe) {
  state.productHandle = imagePipe;
  if (cpbsInstalledMem() < kSmallMemory) workArounds |= kWorkAroundA3ColorDuplex | kWorkAroundPrnuTable;
  if (imageSetupInit() == 1) imageSetupProductConfig(&setup);
  return 0;
}

int sighScanInit(scanAttr* a, void** tableSelection, int colour, const uint32_t** analysis) {
  if (tableSelection == nullptr || *tableSelection != nullptr) die(kFile, __LINE__);
  state.colorScan = colour == 1;
  buildVars(a);
  // Done before the values are saved, so that inputTierZero cannot put back a divisor of 0.
  if (a->avgDivisor == 0) a->avgDivisor = 1;
  const uint32_t savedAvg = a->avgDivisor, savedH = a->hscaleFactor, savedV = a->vscaleFactor;
  // Each tier gets its own copy, which sighSetupTier changes later without touching the job's
  // variables. The copies are taken before the colour is flipped below.
  for (imageSetupVars& t : state.tierVars) t = state.vars;
  const int fd = state.productHandle;
  // Here the selection carries the tables of both colours. Tier 4 is run for the other colour into
  // a scratch set-up, which leaves the real one alone, and the colour word is flipped back on both
  // ways out: 1 goes to 0, the mono pair is added, and 1 returns before the scanner set-up.
  if (tag(eColorSpace) == 0xFF) {
    int32_t& c = state.vars.w[kVarColor];
    c = !c;
    pipeSetup scratch{};
    if (imageSetupTier(4, fd, a, &state.vars, &scratch) != kImageSetupOk) {
      c = !c;
      return kImageSetupRefused;
    }
    uint16_t pair[2];
    colourPair(c, pair);
    tableSelectionAdd(tableSelection, &scratch, 2, pair);
    c = !c;
  }
  // A refusal by the scanner set-up skips the second call. The slot may by then hold the other
  // colour's tables, which stay with the caller.
  if (imageSetupScanner(fd, a, &state.vars, &setup) != kImageSetupOk ||
      imageSetupAll(fd, a, &state.vars, &setup) != kImageSetupOk)
    return kImageSetupRefused;
  uint16_t ids[4] = {uint16_t(eJpegCommandStruct), uint16_t(eJpegTableStruct)};
  colourPair(state.vars.w[kVarColor], ids + 2);
  tableSelectionAdd(tableSelection, &setup, 4, ids);
  for (int t = 0; t < 6; t++) {
    needsT1[t] = setup.imageAnalysis[11 + t];
    needsMode[t] = setup.imageAnalysis[21 + t];
  }
  // Points into the shared set-up, so the words last only until a later set-up writes over them.
  if (analysis != nullptr) *analysis = setup.imageAnalysis;
  const int duplexTiers[6] = {0, 1, 1, 1, 0, 1};
  memcpy(state.duplexScanTier, duplexTiers, sizeof duplexTiers);
  sendScannerSetup();
  if (ssupGet(SSUP_INPUT_TIER) == 0) inputTierZero(a, savedAvg, savedH, savedV);
  if ((workArounds & kWorkAroundA3ColorDuplex) && state.colorScan && tag(eScanType) == 1 && tag(eXMediaSize) > 6300) {
    const int32_t xo = tag(eXOutputImageQuality), yo = tag(eYOutputImageQuality);
    if ((xo == 600 && yo == 600) || (xo == 400 && yo == 400)) a->jobFeature |= kFeatureA3ColorDuplex;
  }
  SsupScanJob job{state.vars.w[kVarColor], state.vars.w[kVarSource], tag(eScannerSpeed), sighGet(0) == 1};
  if (!ssupScanInit(job, state.xScanDpi, state.yScanDpi)) {
    printf("SIGH: ssupScanInit() failed.\n");
    stop(__LINE__);
  }
  a->align = uint16_t(a->align & ~kAlignValueMask);
  if (state.scanColor) a->align = uint16_t(a->align | (ssupGet(SSUP_MODE_FPGA_PARAM) & 0xF) << kAlignValueShift);
  return kImageSetupOk;
}

// Sets the tier up again only if the results or the side differ from the tier's own variables. The
// colour flag in the attributes is brought up to date even when no set-up follows.
int sighSetupTier(int t, const uint32_t* result, scanAttr* a) {
  if (t < 0 || t > 5) die(kFile, __LINE__);
  imageSetupVars& tv = state.tierVars[t];
  bool changed = false;
  if (sfEnabled(SF_AUTO_COLOR)) {
    if (needsT1[t] == 0) {
      tv.w[kVarColor] = 1;
      a->flags |= kAttrColor;
    } else {
      // Result 1 means colour; 3 clears the send bit depth word and other values set it. A result
      // of 2 thus gives colour 0 and bit depth word 1.
      const int colour = result[0] == 1;
      const int notOther = result[0] != 3;
      state.colorScan = colour;
      setFlag(a, kAttrColor, state.scanColor && colour);
      if (colour != tv.w[kVarColor] || notOther != tv.w[kVarSendBitDepth]) {
        tv.w[kVarColor] = colour;
        tv.w[kVarSendBitDepth] = notOther;
        changed = true;
      }
    }
  }
  if (sfEnabled(SF_AOIT) && needsMode[t] != 0 && int32_t(result[4]) != tv.w[kVarScanMode]) {
    tv.w[kVarScanMode] = int32_t(result[4]);
    changed = true;
  }
  const int32_t side = tag(eInputDuplexSide);
  // A new side alone counts only for tiers marked in duplexScanTier (not tier 4) and with support
  // number 0x55 on; a changed colour or mode is enough by itself. The side is stored only along
  // with a set-up, so a tier skipped now still sees the difference later.
  if ((ssupGet(0x55) != 0 && state.duplexScanTier[t] && side != tv.w[kVarSide]) || changed) {
    tv.w[kVarSide] = side;
    return imageSetupTier(t, state.productHandle, a, &tv, &setup);
  }
  return kImageSetupOk;
}

const uint32_t* sighTier0And1(scanAttr* a) {
  // The set-up calls get the same record and may write over the scaling that sighScanInit settled,
  // so those fields are put back from this copy. Other fields keep what the calls wrote.
  const scanAttr kept = *a;
  imageSetupTier(0, state.productHandle, a, &state.vars, &setup);
  imageSetupTier(1, state.productHandle, a, &state.vars, &setup);
  a->align = kept.align;
  a->mirror = kept.mirror;
  a->hscaleFactor = kept.hscaleFactor;
  a->vscaleFactor = kept.vscaleFactor;
  a->lrScaleFactorX = kept.lrScaleFactorX;
  a->lrScaleFactorY = kept.lrScaleFactorY;
  a->cdsScaleFactorX = kept.cdsScaleFactorX;
  a->cdsScaleFactorY = kept.cdsScaleFactorY;
  a->avgDivisor = kept.avgDivisor;
  return setup.tier1;
}

int32_t sighGet(int number) {
  // The index is the attribute number, the value the product word: 1 reads word 2, 4 reads word 1.
  // The -1 is never used, since 7 is answered before the lookup.
  static const int kWord[] = {0, 2, 3, 4, 1, 5, 6, -1, 7};
  if (number < 0 || number > 8) {
    printf("SIGH: Invalid attribute = %d\n", number);
    stop(__LINE__);
  }
  if (number == 7) return (setup.tier4[0] & 0xFF) == 0 ? 1 : 0;
  return int32_t(setup.productConfig[kWord[number]]);
}

// Byte 108 is word 27, just past the 27 words buildVars fills from its list; the back matrix
// follows at 126. Only the job's variables change: sighTier0And1 reads them directly, while
// sighSetupTier works on copies that get the matrices at the next sighScanInit.
void setColorMatrix(const void* buffer) {
  auto* b = static_cast<const uint8_t*>(buffer);
  memcpy(reinterpret_cast<uint8_t*>(state.vars.w) + 108, b + 4, 18);
  memcpy(reinterpret_cast<uint8_t*>(state.vars.w) + 126, b + 22, 18);
}

// The used length is kept in bytes 2 and 3 of the message and starts at 4 for the header, so each
// call appends where the last one ended. sighScanInit adds at most three pairs of 44 and 1464
// bytes: 4 + 3 x 1508 = 4528, which fills the buffer exactly.
void tableSelectionAdd(void** slot, const pipeSetup* source, int count, const uint16_t* ids) {
  if (count > 6 || slot == nullptr) die(kFile, __LINE__);
  if (*slot == nullptr) {
    auto* m = static_cast<uint8_t*>(bufAlloc(kTableSelectionBytes));
    memset(m, 0, kTableSelectionBytes);
    m[0] = TABLE_SELECTION;
    m[2] = 4;
    *slot = m;
  }
  auto* m = static_cast<uint8_t*>(*slot);
  uint16_t length;
  memcpy(&length, m + 2, 2);
  const auto* src = reinterpret_cast<const uint8_t*>(source);
  for (int i = 0; i < count; i++) {
    const SelectionEntry* e = nullptr;
    for (const SelectionEntry& s : kSelection)
      if (s.id == ids[i]) e = &s;
    if (e == nullptr) {
      printf("id = %d not found", ids[i]);
      stop(__LINE__);
    }
    // A structure whose first word is not 0 is left out and takes no room.
    uint32_t first;
    memcpy(&first, src + e->offset, 4);
    if (first != 0) continue;
    // Four bytes of id and length, then the data rounded up to a multiple of 4: 40 gives 44, 1460
    // gives 1464. The check comes before the copy, so nothing is written past the buffer.
    const uint32_t next = length + 4 + ((e->length + 3u) & ~3u);
    if (next > kTableSelectionBytes) {
      printf("SIGH: ERROR: TableSelectionArray bytes %d larger than malloc'd size %d!!!\n", int(next),
             int(kTableSelectionBytes));
      stop(__LINE__);
    }
    uint8_t* at = m + length;
    memcpy(at, &e->id, 2);
    memcpy(at + 2, &e->length, 2);
    memcpy(at + 4, src + e->offset, e->length);
    length = uint16_t(next);
  }
  memcpy(m + 2, &length, 2);
}

const SighState& sighState() { return state; }
const pipeSetup& sighPipeSetup() { return setup; }
