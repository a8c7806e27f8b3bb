// The pipe tag table with its defaults and actions, the delayed actions, the ticket walk and
// the scan feature mask.
#include "pipeTags.h"

#include "pitInternal.h"

#include "fileHelpers.h"
#include "imageClient.h"
#include "threadSupport.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Holds the settings of the current scan as a table of tags and lets code react when one changes.
// pitParse resets the table, applies a ticket on top and runs a tag's action after each store; the
// delayed actions enabled along the way run last, once the ticket has been applied in full. The
// feature mask is cleared at the start of a parse and can then be built up by whatever runs during
// it. The state is static and has no lock.
const char kFile[] = "pipeTags";

struct PipeTag {
  uint32_t id;
  uint32_t defaultValue;
  PipeTagAction action;
  uint32_t value;
};

constexpr uint32_t kNone = 0xFFFFFFFF;  // -1

// A tag starts with its default as its value and without an action, so lookups work before any
// ticket has been parsed.
constexpr PipeTag tag(uint32_t id, uint32_t def) { return PipeTag{id, def, nullptr, def}; }

PipeTag tags[kPipeTags] = {
    tag(eScanType, 0),
    tag(eScanSource, 0),
    tag(eScanOrientation, 0),
    tag(eQvReadyPath, 0),
    tag(eInputDuplexMode, 0),
    tag(eXScanOriginFront, kNone),
    tag(eYScanOriginFront, kNone),
    tag(eXScanSizeFront, kNone),
    tag(eYScanSizeFront, kNone),
    tag(eXScanScaledSizeFront, kNone),
    tag(eYScanScaledSizeFront, kNone),
    tag(eXScanOriginBack, kNone),
    tag(eYScanOriginBack, kNone),
    tag(eXScanSizeBack, kNone),
    tag(eYScanSizeBack, kNone),
    tag(eXScanScaledSizeBack, kNone),
    tag(eYScanScaledSizeBack, kNone),
    tag(eBrightnessContrast, 4),
    tag(eScanMode, 0),
    tag(eColorSpace, kNone),
    tag(eXImageQuality, 600),
    tag(eYImageQuality, 600),
    tag(eXOutputImageQuality, 600),
    tag(eYOutputImageQuality, 600),
    tag(eScannerSpeed, 50),
    tag(eSharpness, 3),
    tag(eTextGraphicsPriority, 2),
    tag(eBackGroundRemoval, 2),
    tag(eXMediaSize, kNone),
    tag(eYMediaSize, kNone),
    tag(eOutputXMediaSize, kNone),
    tag(eOutputYMediaSize, kNone),
    tag(ePhotoModeType, 0),
    tag(eJobScanLimit, kNone),
    tag(eScaleFactorX, 0),
    tag(eScaleFactorY, 0),
    tag(eNegativeImage, 0),
    tag(eRemoveNonimageEdge, 0),
    tag(eContrast, 4),
    tag(eSaturation, 4),
    tag(eColorTemp, 4),
    tag(eTransferOTData, 0),
    tag(eDSOutputBitDepth, 1),
    tag(eMixedMediaInput, 0),
    tag(eAutoScaleMixedMedia, 0),
    tag(eScannerMedia, 0),
    tag(eContentOrientation, 0),
    tag(eBookCopy, 0),
    tag(ePageBindingMode, 0),
    tag(eLowResCapture, 0),
    tag(eTonerSaver, 0),
    tag(eEmailFileType, 1),
    tag(eSendJobType, 0),
    tag(eDSFileSize, 1),
    tag(eCurrencyDetection, 0),
    tag(eOneTwoColorMode, 0),
    tag(eOneTwoColorSelection, 0),
    tag(eMinimumOffset, 0),
    tag(eAcsSupportsBinary, 0),
    tag(eBitDepth, 0),
    tag(eCompressionMode, 0),
    tag(eMultipleNumberOfLinesRequired, 8),
    tag(eImageRotationAngle, 0),
    tag(eContentRotationAngle, 0),
    tag(eSourceHeight, 0),
    tag(eSourceWidth, 0),
    tag(eImagePaddingTop, 0),
    tag(eImagePaddingBottom, 0),
    tag(eImagePaddingRight, 0),
    tag(eImagePaddingLeft, 0),
    tag(eInputDuplexSide, 0),
    tag(eNeatFaxThreshold, 0),
    tag(eStripHeight, 128),
};

// The function stays registered across tickets, while the enabled flag lasts for one parse at
// most.
struct Delayed {
  DelayedAction action;
  bool enabled;
};
Delayed delayed[kDelayedActionSlots] = {};

uint32_t features = 0;
constexpr uint32_t kAllFeatures = 0x3FF;
// One mask per group, indexed by group number. SF_NEAT_FAX (0x010), for example, lies in groups 0,
// 2 and 4 but not in 1 (0x1A1) or 3 (0x00E).
constexpr uint32_t kGroups[] = {0x01F, 0x1A1, 0x071, 0x00E, 0x3FF};

PipeTag* table() { return tags; }

// A linear search; null means the id has no tag, and callers must test for it.
PipeTag* find(uint32_t id) {
  PipeTag* t = table();
  for (int i = 0; i < kPipeTags; i++)
    if (t[i].id == id) return &t[i];
  return nullptr;
}

void run(const PipeTag& t) {
  if (t.action != nullptr) t.action(t.value);
}

// Prints the line or writes it to the socket; false when the write failed.
bool emit(int fd, const char* line) {
  // Standard output goes through stdio so that the lines keep their order with other printf
  // output.
  if (fd == 1) {
    fputs(line, stdout);
    return true;
  }
  if (waitWrite(fd, line, strlen(line))) return true;
  printf("dumpCpbPipeTagInfo: tcpWrite failed!\n");
  return false;
}

}  // namespace

int pitSetTagAction(uint32_t id, PipeTagAction action) {
  PipeTag* t = find(id);
  if (t == nullptr) {
    printf("PIT:   %d is not a pipe tag ID.\n", static_cast<int>(id));
    return 0;
  }
  // The first registration wins. Replacing an action needs pitForget, which drops them all.
  if (t->action != nullptr) {
    printf("PIT:   %d already has an assigned action.\n", static_cast<int>(id));
    return 0;
  }
  t->action = action;
  return 1;
}

int pitSetTagActions(int count, ...) {
  va_list ap;
  va_start(ap, count);
  int rc = 1;
  for (int i = 0; i < count && rc; i++) {
    uint32_t id = va_arg(ap, uint32_t);
    PipeTagAction action = va_arg(ap, PipeTagAction);
    rc = pitSetTagAction(id, action);
  }
  va_end(ap);
  return rc;
}

int pitSetDelayedAction(int slot, DelayedAction action) {
  if (slot < 0 || slot >= kDelayedActionSlots || delayed[slot].action != nullptr) return 0;
  delayed[slot].action = action;
  return 1;
}

int pitSetDelayedActions(int count, ...) {
  va_list ap;
  va_start(ap, count);
  int rc = 1;
  for (int i = 0; i < count && rc; i++) {
    int slot = va_arg(ap, int);
    DelayedAction action = va_arg(ap, DelayedAction);
    rc = pitSetDelayedAction(slot, action);
  }
  va_end(ap);
  return rc;
}

// The flag is acted on only by pitParse, which also clears it at its start. An enable therefore
// has to come from code running inside the parse; one made beforehand is lost. A bad slot is
// ignored silently.
void pitEnableDelayedAction(int slot) {
  if (slot >= 0 && slot < kDelayedActionSlots) delayed[slot].enabled = true;
}

int pitSetTagValue(uint32_t id, uint32_t value) {
  PipeTag* t = find(id);
  if (t == nullptr) {
    printf("PIT:  setPipeTag(%d, %d), invalid tagId\n", static_cast<int>(id), static_cast<int>(value));
    return 0;
  }
  // Stored before the action runs, so an action that reads the tag back gets the new value. The
  // action runs even if the value has not changed.
  t->value = value;
  run(*t);
  return 1;
}

int pitGetPipeTag(uint32_t id, uint32_t* value) {
  const PipeTag* t = find(id);
  if (t == nullptr) {
    printf("PIT: pitGetPipeTag(%d, %p) invalid tagID\n", static_cast<int>(id), static_cast<void*>(value));
    return 0;
  }
  *value = t->value;
  return 1;
}

// Suits ids known to be in the table; pitGetPipeTag is the variant that reports an unknown id to
// its caller.
uint32_t pitGetTagValue(uint32_t id) {
  uint32_t value;
  if (!pitGetPipeTag(id, &value)) {
    printf("\n");
    die(kFile, __LINE__);
  }
  return value;
}

void pitParse(const uint8_t* ticket) {
  // Mask and flags are cleared before the first action runs, otherwise whatever the actions enable
  // would be wiped again.
  sfReset();
  for (Delayed& d : delayed) d.enabled = false;
  PipeTag* t = table();
  // Actions run for defaults too. While this loop is under way, tags further down the table still
  // hold the previous ticket's values, so an action that combines several tags may see a mixture
  // until the loops are done.
  for (int i = 0; i < kPipeTags; i++) {
    t[i].value = t[i].defaultValue;
    run(t[i]);
  }
  IcWalk w;
  icWalkBegin(&w, ticket, icTotalLength(ticket), false);
  IcAttribute a;
  while (icWalkNext(&w, &a)) {
    PipeTag* p = find(a.id);
    // Attributes without a tag are skipped without a log line. If an id occurs twice, its action
    // runs twice and the last value stays.
    if (p == nullptr) continue;
    // Starting from zero extends short values: the bytes 58 02 give 0x0258 = 600. There is no sign
    // extension, so a single FF byte becomes 255 and not kNone.
    uint32_t v = 0;
    memcpy(&v, a.value, a.length < 4 ? a.length : 4);
    p->value = v;
    run(*p);
  }
  for (Delayed& d : delayed) {
    if (!d.enabled) continue;
    // Cleared before the call. Slots run in ascending order, so an action can still enable a later
    // slot for this pass, but enabling its own or an earlier one has no effect, as the next parse
    // clears the flag.
    d.enabled = false;
    if (d.action != nullptr) d.action();
  }
  sfReport();
}

void dumpCpbPipeTagInfo(int fd) {
  char line[79];
  snprintf(line, sizeof line, "\nCurrent PipeTag Info\n");
  if (fd == 1) {
    printf("%s\n", line);
  } else {
    emit(fd, line);
  }
  const PipeTag* t = table();
  for (int i = 0; i < kPipeTags; i++) {
    // The cast to int makes kNone show as -1.
    snprintf(line, sizeof line, "PLC:    (%-30s, %7d, %7d)\n", mapToString(t[i].id, 5), static_cast<int>(t[i].id),
             static_cast<int>(t[i].value));
    if (!emit(fd, line)) return;
  }
  fflush(stdout);
}

// Unlike the reset in pitParse, this runs no actions. They are removed together with the values,
// and registration has to be repeated afterwards.
void pitForget() {
  for (PipeTag& t : tags) {
    t.action = nullptr;
    t.value = t.defaultValue;
  }
  for (Delayed& d : delayed) d = Delayed{};
  sfReset();
  pitForgetTickets();
}

void sfReset() { features = 0; }
// Bits outside the ten known features are dropped: 0x401 enables just 0x001. Features are only
// added here; sfReset is the way to remove them.
void sfEnable(uint32_t bits) { features |= bits & kAllFeatures; }
// Needs every requested bit, whereas sfRequires is content with one from its group. With the mask
// at 0x002, sfEnabled(0x006) is false but sfRequires(3) is true.
bool sfEnabled(uint32_t bits) { return (features & bits) == bits; }
bool sfRequires(int group) {
  if (group < 0 || group > 4) {
    printf("SF:  sfRequires(%d): Since \"action\" is invalid, it is not required.\n", group);
    return false;
  }
  return (features & kGroups[group]) != 0;
}
void sfReport() {}
uint32_t sfMask() { return features; }
