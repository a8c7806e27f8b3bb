// The deferred configuration of the image pipe's tiers: a tier that asked for its
// configuration waits for the analysis results it needs (T1 statistics, AOIT, auto-scale,
// the digital gain's command matrix), then gets it with CP_CONFIG_COMPLETED.
#include "appEventLog.h"
#include "configBlocks.h"
#include "imageClient.h"
#include "imgpipe.h"
#include "pipeTags.h"
#include "pipelineJob.h"
#include "pipelineJobState.h"
#include "scanImageSetup.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>

namespace {

const char kFile[] = "pipelineConfig";

// Unlinks the head of a result list, or returns null when the list is empty. A buffer starts with
// its link to the next one, which is why reCfgTier reads the results from word 1 on.
void* takeFirst(void** list) {
  void* r = *list;
  if (r != nullptr) {
    *list = *static_cast<void**>(r);
    *static_cast<void**>(r) = nullptr;
  }
  return r;
}

// Pushes at the head, so a result that was taken and not used is again the first one found. Null
// is ignored, which lets giveUp pass whatever it holds.
void putBack(void** list, void* r) {
  if (r == nullptr) return;
  *static_cast<void**>(r) = *list;
  *list = r;
}

void configured(int tier) {
  PlcJobState& s = plcState;
  // Clearing the flag is what keeps plcRunPendingTiers from configuring this tier again.
  s.configRequestPending[tier] = false;
  char text[128];
  fflush(stdout);
  snprintf(text, sizeof text, "CP_CONFIG_COMPLETED to tier %d", tier);
  addCpbAppEvent(kAppModulePLC, kEv_Last_Event, text);
  if (ioctl(plcHandlesOfJob().cpFd, CP_CONFIG_COMPLETED, &s.tierConfig[tier]) != 0) {
    printf("PLC:  CP_CONFIG_COMPLETED command failed!\n\n");
    die(kFile, __LINE__);
  }
}

// Uses up the matrix: the buffer is freed here, so the caller must neither put it back nor read it
// afterwards.
void applyMatrix(void* matrix) {
  ConfigBlock12(plcHandlesOfJob().cpFd, static_cast<uint8_t*>(matrix), &plcJob.attr);
  bufFree(matrix);
}

}  // namespace

// Returns 1 once the tier is configured and 0 when a result is still missing. In that case the
// request stays pending and the results already taken go back on their lists, so a later call can
// start over.
int reCfgTier(int tier) {
  PlcJobState& s = plcState;
  scanAttr& a = plcJob.attr;
  const bool needs = s.tierNeedsAnalysis[tier];
  void* matrix = nullptr;
  if (s.digitalGainActive && tier == 1) {
    matrix = takeFirst(&s.commandMatrices);
    if (matrix == nullptr) {
      printf("PLC:  reCfgTier(): no command matrix result in the queue\n");
      return 0;
    }
    // A tier 1 that needs no analysis is complete with the matrix alone.
    if (!needs) {
      applyMatrix(matrix);
      configured(tier);
      return 1;
    }
  }
  void* t1 = nullptr;
  void* aoit = nullptr;
  void* scale = nullptr;
  // The auto-scale result is not put back here because it is taken last: when that step gives up,
  // there is none.
  auto giveUp = [&] {
    putBack(&s.commandMatrices, matrix);
    putBack(&s.tierT1[tier], t1);
    putBack(&s.tierAoit[tier], aoit);
    return 0;
  };
  if (sfEnabled(SF_AUTO_COLOR) && needs) {
    t1 = takeFirst(&s.tierT1[tier]);
    if (t1 == nullptr) return giveUp();
  }
  if (sfEnabled(SF_AOIT) && needs) {
    aoit = takeFirst(&s.tierAoit[tier]);
    if (aoit == nullptr) {
      printf("PLC:  reCfgTier(): no aoit result in the queue\n");
      return giveUp();
    }
  }
  const bool autoScaleTier = sfEnabled(SF_AUTO_SCALE) && tier == 5;
  if (autoScaleTier) {
    scale = takeFirst(&plcResults.autoScale);
    if (scale == nullptr) return giveUp();
  }
  // Words without a result stay 0. The values are copied out here, so both buffers can be freed
  // after the set-up call.
  uint32_t result[5] = {};
  if (t1 != nullptr) result[0] = static_cast<const uint32_t*>(t1)[1];
  if (aoit != nullptr) result[4] = static_cast<const uint32_t*>(aoit)[1];
  sighSetupTier(tier, result, &a);
  if (t1 != nullptr) bufFree(t1);
  if (aoit != nullptr) bufFree(aoit);
  if (matrix != nullptr) applyMatrix(matrix);

  uint32_t* record = s.tierRecords[tier];
  auto* bytes = reinterpret_cast<uint8_t*>(record);
  bytes[0] = uint8_t((bytes[0] & ~1) | ((a.flags & kAttrColor) != 0 ? 1 : 0));
  record[1] = a.override;
  const scanAttr* sizes = &a;
  // Declared outside the block because sizes may still point to it when the record is filled.
  // Working on a copy leaves the job's own attributes without the auto-scaled sizes.
  scanAttr copy;
  if (autoScaleTier) {
    const auto* r = static_cast<const uint32_t*>(scale);
    copy = a;
    const uint32_t lines = r[1];
    if (a.vscaleFactor == 1) {
      // With 3300 lines, factor 1 gives 6600 and factor 5 gives 1650. The mask keeps the doubled
      // value within 16 bits.
      copy.inputHeight = uint16_t((lines & 0x7FFF) * 2);
    } else if (a.vscaleFactor == 5) {
      copy.inputHeight = uint16_t(lines / 2);
    } else {
      copy.inputHeight = uint16_t(lines);
    }
    if (pitGetTagValue(eScanType) != 1) {
      copy.scaleFactorX = copy.scaleFactorY = r[2];
      const uint32_t xq = pitGetTagValue(eXImageQuality), yq = pitGetTagValue(eYImageQuality);
      // The axis with the lower quality gets twice the factor: at 600 by 300, a result of 100000
      // gives X 100000 and Y 200000. Scan type 1 skips this and keeps the job's factors.
      if (xq == 600 && yq == 300) copy.scaleFactorY *= 2;
      if (xq == 300 && yq == 600) copy.scaleFactorX *= 2;
    }
    if (ioctl(plcHandlesOfJob().cpFd, CP_GET_ALIGNED_SIZES, &copy) != 0) {
      printf("PLC:  CP_GET_ALIGNED_SIZES command failed!\n\n");
      die(kFile, __LINE__);
    }
    // Word 0 is left for the list link, so the sizes start at word 1. The buffer is on the list
    // before processTickets runs.
    auto* o = static_cast<uint32_t*>(bufAlloc(16));
    o[1] = copy.outputWidth;
    o[2] = copy.outputHeight;
    plcAppendResult(&plcResults.outputSizes, o);
    processTickets();
    sizes = &copy;
    bufFree(scale);
  }
  record[2] = sizes->scaleFactorX;
  record[3] = sizes->scaleFactorY;
  memcpy(bytes + 24, &sizes->outputWidth, 2);
  memcpy(bytes + 26, &sizes->outputHeight, 2);
  configured(tier);
  return 1;
}

void plcRunPendingTiers() {
  // Tier 0 is not looked at here. The return value can be ignored, since a tier that still lacks a
  // result keeps its flag and is tried again on the next call.
  for (int t = 1; t < kTiers; t++)
    if (plcState.configRequestPending[t]) reCfgTier(t);
}
