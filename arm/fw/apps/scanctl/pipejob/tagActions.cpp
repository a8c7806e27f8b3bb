// The pipe-tag actions that run while a SCAN_TICKET is parsed (each first with its tag's
// default, then with every value the ticket carries), the two delayed actions after them, and
// the check of the parsed ticket before the pipeline takes it.
#include "imageClient.h"
#include "jobControl.h"
#include "pipeTags.h"
#include "pipelineJob.h"
#include "pipelineJobState.h"
#include "scannerControl.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cstdint>
#include <cstdio>

// Written by the tag actions during pitParse, then read by the delayed actions and
// plcTicketRefusal. Nothing here clears it between tickets: the fields are simply assigned again
// when their actions run.
PlcTicketState plcTicket;

namespace {

const char kFile[] = "pipelineConfig";

constexpr int kGeometrySlot = 0;  // requested by the geometry tags; nothing is registered
constexpr int kDataLinesSlot = 1;
constexpr int kNeatFaxSlot = 2;

// The word travels in the pData pointer itself, not in a buffer, so the receiver must read it as a
// number and must not free it. Running out of messages is fatal.
void toScanner(uint32_t type, uint32_t word) {
  ThreadMessage* m = messageAlloc();
  if (m == nullptr) die(kFile, __LINE__);
  m->type = type;
  m->pData = reinterpret_cast<void*>(static_cast<uintptr_t>(word));
  scSend(m);
}

// Only switches on. A later call with another value leaves a feature that is already enabled as it
// is, unlike the plcTicket fields, where the last value wins.
void enableOn(uint32_t value, uint32_t when, uint32_t feature) {
  if (value == when) sfEnable(feature);
}

// Signed, so that a tag holding 0xFFFFFFFF reads as -1 and fails the "zero or below" checks.
int32_t tagValue(uint32_t id) { return static_cast<int32_t>(pitGetTagValue(id)); }

}  // namespace

void plcActionGeometry(uint32_t) { pitEnableDelayedAction(kGeometrySlot); }
void plcActionScanType(uint32_t) { pitEnableDelayedAction(kNeatFaxSlot); }
void plcActionScanSource(uint32_t value) { toScanner(SC_REQ_SET_SOURCE, value); }

void plcActionInputDuplexMode(uint32_t value) {
  // Any nonzero mode sends 2 and alternates the sides. In mode 0 the side comes from
  // eInputDuplexSide as it stands at this moment: 1 sends 1, everything else sends 0.
  const uint32_t side = value != 0 ? 2 : (pitGetTagValue(eInputDuplexSide) == 1 ? 1 : 0);
  toScanner(SC_REQ_SET_SIDE, side);
  plcTicket.sideStep = value != 0 ? SideStep::alternate : SideStep::constant;
}

void plcActionBrightnessContrast(uint32_t value) { enableOn(value, 0xFE, SF_AUTO_BRIGHTNESS); }
void plcActionScanMode(uint32_t value) { enableOn(value, 0xFF, SF_AOIT); }

void plcActionColorSpace(uint32_t value) {
  // 0xFF counts as colour too, so a ticket with automatic colour does not get neat fax from
  // plcDelayedNeatFax.
  plcTicket.colorScan = value == 2 || value == 3 || value == 0xFF;
  enableOn(value, 0xFF, SF_AUTO_COLOR);
}

void plcActionBackGroundRemoval(uint32_t value) { enableOn(value, 0xFE, SF_AUTO_BACKGROUND); }
void plcActionContrast(uint32_t value) { enableOn(value, 0xFE, SF_AUTO_CONTRAST); }

void plcActionRemoveNonimageEdge(uint32_t value) {
  if (value != 0) sfEnable(SF_REMOVE_EDGE);
}

// Both mixed-media tags request the handler choice on every call, so that each ticket makes
// it afresh (a ticket without mixed media goes back to the defaults).
void plcActionMixedMediaInput(uint32_t value) {
  enableOn(value, 2, SF_MIXED_MEDIA);
  pitEnableDelayedAction(kDataLinesSlot);
}

void plcActionAutoScaleMixedMedia(uint32_t value) {
  if (value != 0) sfEnable(SF_AUTO_SCALE);
  pitEnableDelayedAction(kDataLinesSlot);
}

void plcActionScannerMedia(uint32_t value) { toScanner(SC_REQ_SET_MEDIA, value); }

void plcActionCurrencyDetection(uint32_t value) {
  // An action has no return value, so a bad value is only noted here and plcTicketRefusal turns it
  // into a refusal. Both flags are assigned on each call: 2 sets the wait, 3 sets the bad mark and
  // clears the wait.
  plcTicket.badCurrencyDetection = value > 2;
  plcTicket.endImageWaitsForDetection = value == 2;
  if (value == 2) sfEnable(SF_CURRENCY);
  if (value > 2) printf("PLC: Invalid eCurrencyDetection value (%d)\n", static_cast<int>(value));
}

void plcActionMinimumOffset(uint32_t value) { toScanner(SC_REQ_SET_MINIMUM_OFFSET, value); }

// Runs after the tags because it combines eScanType with feature bits set by separate actions.
// Without mixed media the two defaults stand. With it, scan type 1 gives autoScale at unity, and
// other types give plain, or autoScale with scaleToFit when auto-scaling was asked for.
void plcDelayedDataLinesHandler() {
  plcTicket.dataLines = DataLinesHandler::ignore;
  plcTicket.outputSize = OutputSizeCalculator::unity;
  if (!sfEnabled(SF_MIXED_MEDIA)) return;
  if (pitGetTagValue(eScanType) == 1) {
    // Enabling the feature here also makes plcTicketRefusal demand a positive eXScanSizeFront for
    // this ticket.
    sfEnable(SF_AUTO_SCALE);
    plcTicket.dataLines = DataLinesHandler::autoScale;
  } else if (!sfEnabled(SF_AUTO_SCALE)) {
    plcTicket.dataLines = DataLinesHandler::plain;
  } else {
    plcTicket.dataLines = DataLinesHandler::autoScale;
    plcTicket.outputSize = OutputSizeCalculator::scaleToFit;
  }
}

// Delayed because it needs both the scan type and the colour space, whichever of them the ticket
// carries first.
void plcDelayedNeatFax() {
  if (pitGetTagValue(eScanType) == 1 && plcTicket.colorScan == 0) sfEnable(SF_NEAT_FAX);
}

// Must follow the parse and its delayed actions, since it reads the features and plcTicket they
// leave behind. The first failing check supplies the text; null means the ticket is accepted.
const char* plcTicketRefusal() {
  const int32_t scanType = tagValue(eScanType);
  if (plcTicket.badCurrencyDetection) return "eCurrencyDetection is not 0, 1 or 2";
  if (scanType == 2 && sfMask() != 0) return "the eScanCapture job type does not support any job features";
  if (sfEnabled(SF_AUTO_COLOR | SF_AOIT)) return "ACS and AOIT together";
  const uint32_t scan = pitGetTagValue(eScanOrientation), content = pitGetTagValue(eContentOrientation);
  if (scan > 1 || content > 1) return "unknown scan and content orientation combination";
  const int32_t xq = tagValue(eXImageQuality), yq = tagValue(eYImageQuality);
  // 300 by 300 passes the first two tests and is caught by the third, which wants 600 in at least
  // one direction.
  if ((xq != 600 && xq != 300) || (yq != 600 && yq != 300) || (xq != 600 && yq != 600))
    return "image qualities other than 600 by 600, 600 by 300 or 300 by 600";
  // Scan type 1 is judged by its output image quality and the other types by their scale factors;
  // the pair that does not apply is not looked at.
  if (scanType == 1) {
    if (tagValue(eXOutputImageQuality) <= 0 || tagValue(eYOutputImageQuality) <= 0)
      return "a send scan without output image quality";
  } else if (tagValue(eScaleFactorX) <= 0 || tagValue(eScaleFactorY) <= 0) {
    return "a scale factor of zero or below";
  }
  if (tagValue(eStripHeight) <= 0) return "a strip height of zero or below";
  // The halved value must stay positive, as a book copy splits the page: a size of 1 gives 0 and
  // is refused, and so does -1.
  if (tagValue(eBookCopy) == 1 && tagValue(eYScanSizeFront) / 2 <= 0) return "a book copy without eYScanSizeFront";
  if ((sfEnabled(SF_AUTO_SCALE) || plcTicket.outputSize == OutputSizeCalculator::scaleToFit) &&
      tagValue(eXScanSizeFront) <= 0)
    return "auto-scaling without eXScanSizeFront";
  return nullptr;
}

// On true the message and its payload stay with the caller. On false both are gone: the payload is
// freed and the message is on its way to jcQueue. The tags and plcTicket keep the refused ticket's
// values in either case.
bool plcTicketTaken(ThreadMessage* m, int jcQueue) {
  pitParse(static_cast<const uint8_t*>(m->pData));
  const char* why = plcTicketRefusal();
  if (why == nullptr) return true;
  printf("PLC:  ticket refused: %s\n", why);
  bufFree(m->pData);
  // Cleared so that the receiver of the refusal is not handed the freed payload.
  m->pData = nullptr;
  m->type = JCQ_TICKET_REFUSED;
  thdMqSend(jcQueue, m);
  return false;
}
