// The image-client protocol: lengths, the attribute walk, the framer, the name maps and the
// trace.
#include "imageClient.h"

#include <cstdio>
#include <cstring>

namespace {

// Cuts a received byte stream into whole messages, walks the attribute array inside a message, and
// turns numeric ids into names for the trace. A caller alternates icFramerWant and icFramerGot
// until a message is complete. The length helpers and icWalkBegin then locate the attribute array,
// and icWalkNext steps through it; icFindValue and icTrace both rest on that walk. Progress lives
// only in the caller's IcFramer and IcWalk, and the name tables are constant. Walks and attributes
// point into the message itself, so its buffer must outlive them.
struct Name {
  uint32_t id;
  const char* name;
};

const Name scannerStatusNames[] = {
    {0, "eFlatbedPageLoaded"}, {1, "eADFPageLoaded"}, {2, "eNoFlatbedPageLoaded"}, {3, "eNoADFPageLoaded"}, {4, "eSCBfwUpgrade"}, {5, "eSCBfwUpgradeComplete"}, {6, "eFlushingPipe"}, {7, "eBoundingboxInfo"}, {8, "eSCBfwUpgradePercentage"}, {9, "eScannerCalibrationNeeded"}, {10, "eScannerCalibrationDataAvailable"}, {43, "eSkipPages"}, {44, "eTransferOTData"}, {45, "eDSOutputBitDepth"}, {1042, "eNeatFaxThreshold"}};
const Name jobStatusNames[] = {{1, "eScanningPage"}, {2, "eScanningDone"}, {4, "eRejectedJobTag"}, {6, "eScanCount"}};
const Name exceptionNames[] = {
    {1, "eCoverStatusFB"}, {2, "eCoverStatusADF"}, {3, "eJamError"}, {4, "eCommError"}, {5, "eVendorSpecific"}, {6, "eInitFailError"}, {7, "eCPBDead"}, {8, "eAppCommError"}, {9, "eSCBfwUpgradeError"}, {10, "eADFNotPresent"}, {11, "eSCBDead"}, {12, "ePickError"}, {13, "eInexecutableError"}};
// Id 8 has no entry, so it prints this map's fallback text.
const Name configRequestNames[] = {
    {1, "eRequestAttrID"}, {2, "eSetAttrID"}, {3, "eSetAttrData"}, {4, "eSCBdevice"}, {5, "eParkScanHead"}, {6, "eEnterPowerSave"}, {7, "eExitPowerSave"}, {10, "eSensorDiagnosticInfo"}, {11, "eScannerFBDoor"}};
// Printed at a fixed width.
const Name configReplyNames[] = {
    {1, "eCPBfwver          "}, {3, "eScannerVer        "}, {4, "eSCBdevice         "}, {5, "eSCBdeviceData     "}, {6, "ePaperSensor       "}, {7, "ePowerSave         "}, {255, "eInvalidAttributeId"}};
// One table serves message types 1 to 9. Lookup is a linear search, so gaps such as 20 and 1026
// are harmless and simply give the fallback.
const Name scanNames[] = {
    {1, "eScanType"},
    {2, "eScanSource"},
    {3, "eScanOrientation"},
    {4, "eQvReadyPath"},
    {5, "eInputDuplexMode"},
    {6, "eXScanOriginFront"},
    {7, "eYScanOriginFront"},
    {8, "eXScanSizeFront"},
    {9, "eYScanSizeFront"},
    {10, "eXScanScaledSizeFront"},
    {11, "eYScanScaledSizeFront"},
    {12, "eXScanOriginBack"},
    {13, "eYScanOriginBack"},
    {14, "eXScanSizeBack"},
    {15, "eYScanSizeBack"},
    {16, "eXScanScaledSizeBack"},
    {17, "eYScanScaledSizeBack"},
    {18, "eBrightnessContrast"},
    {19, "eScanMode"},
    {21, "eColorSpace"},
    {22, "eXImageQuality"},
    {23, "eYImageQuality"},
    {24, "eXOutputImageQuality"},
    {25, "eYOutputImageQuality"},
    {26, "eScannerSpeed"},
    {27, "eSharpness"},
    {28, "eTextGraphicsPriority"},
    {29, "eBackGroundRemoval"},
    {30, "eXMediaSize"},
    {31, "eYMediaSize"},
    {32, "eOutputXMediaSize"},
    {33, "eOutputYMediaSize"},
    {34, "ePhotoModeType"},
    {35, "eJobScanLimit"},
    {36, "eScaleFactorX"},
    {37, "eScaleFactorY"},
    {38, "eNegativeImage"},
    {39, "eRemoveNonimageEdge"},
    {40, "eContrast"},
    {41, "eSaturation"},
    {42, "eColorTemp"},
    {43, "eSkipPages"},
    {44, "eTransferOTData"},
    {45, "eDSOutputBitDepth"},
    {46, "eProofCopy"},
    {47, "eMixedMediaInput"},
    {48, "eAutoScaleMixedMedia"},
    {49, "eScannerMedia"},
    {50, "eContentOrientation"},
    {51, "eBookCopy"},
    {52, "ePageBindingMode"},
    {53, "eLowResCapture"},
    {54, "eTonerSaver"},
    {55, "eEmailFileType"},
    {56, "eSendJobType"},
    {57, "eStripHeight"},
    {58, "eStripWidth"},
    {59, "eQvReadyImageHeight"},
    {60, "eDSFileSize"},
    {61, "eCurrencyDetection"},
    {62, "eOneTwoColorMode"},
    {63, "eOneTwoColorSelection"},
    {64, "eMinimumOffset"},
    {65, "eAcsSupportsBinary"},
    {66, "eBitDepth"},
    {67, "eCompressionMode"},
    {68, "eMultipleNumberOfLinesRequired"},
    {69, "eCalibrationData"},
    {1024, "eSourceWidth"},
    {1025, "eSourceHeight"},
    {1027, "eNumberOfStrips"},
    {1028, "eImageRotationAngle"},
    {1029, "eContentRotationAngle"},
    {1030, "eUsableImage"},
    {1031, "eItStripBufferBytes"},
    {1032, "eOtStripBufferBytes"},
    {1033, "eScanCompleteTimeEstimate"},
    {1034, "eLowResStripBufferBytes"},
    {1035, "eLowResStripHeight"},
    {1036, "eLowResStripWidthBytes"},
    {1037, "eImagePaddingTop"},
    {1038, "eImagePaddingBottom"},
    {1039, "eImagePaddingRight"},
    {1040, "eImagePaddingLeft"},
    {1041, "eInputDuplexSide"},
    {1042, "eNeatFaxThreshold"},
    {1043, "eAcsResult"},
    {1049, "eJpegCommandStruct"},
    {1050, "eJpegTableStruct"},
    {1059, "eCDSStripBufferBytes"},
    {1060, "eCDSNumberOfStrips"},
    {1061, "eCDSWidthInBytes"},
    {1062, "eColorJpegCommandStruct"},
    {1063, "eColorJpegTableStruct"},
    {1064, "eMonoJpegCommandStruct"},
    {1065, "eMonoJpegTableStruct"},
    {1066, "eCurrencyDetectionResult"}};
const Name typeNames[] = {
    {1, "SCAN_TICKET"}, {2, "PAUSE_SCAN"}, {3, "RESUME_SCAN"}, {4, "CANCEL_SCAN"}, {5, "IMAGE_TICKET"}, {6, "END_IMAGE"}, {7, "FLUSH_IMAGE"}, {8, "REQUEST_MEMORY"}, {9, "TABLE_SELECTION"}, {10, "REQUEST_CALIBRATION"}, {11, "GET_CALIBRATION_DATA"}, {12, "SET_CALIBRATION_DATA"}, {32, "SCANNER_STATUS"}, {33, "JOB_STATUS"}, {34, "EXCEPTION_STATUS"}, {35, "CPB_READY"}, {36, "STATUS_PROBE"}, {127, "SCANNER_CONFIG_REQUEST"}, {138, "REQUEST_CALIBRATION_ACK"}, {139, "GET_CALIBRATION_DATA_ACK"}, {140, "SET_CALIBRATION_DATA_ACK"}, {255, "SCANNER_CONFIG_REPLY"}};
const Name jobSourceNames[] = {{0, "eFlatbed"}, {1, "eADF"}};
const Name inplexNames[] = {{0, "eSimplexIn"}, {4, "eDuplexIn"}};
const Name assertionNames[] = {{0, "fileNumber"}, {1, "lineNumber"}};
const Name jobTypeNames[] = {{1, "CP_COPY"}, {2, "CP_DIGITAL_SEND"}, {3, "CP_CALIBRATION"}, {4, "CP_PRNU"}, {5, "CP_FAUX_PRNU"}, {6, "CP_BOUNDING_BOX"}, {7, "CP_RAW_SCAN_CAPTURE"}};
// Printed at a fixed width.
const Name databaseNames[] = {
    {55, "eMaxPixelsLeadFb       "}, {56, "eMaxPixelsLeftFb       "}, {57, "eMaxPixelsLeadAdfFront "}, {58, "eMaxPixelsLeftAdfFront "}, {59, "eMaxPixelsLeadAdfBack  "}, {60, "eMaxPixelsLeftAdfBack  "}, {61, "eMaxPixelsTrailFb      "}, {62, "eMinPixelsLeftFb       "}, {63, "eMaxPixelsTrailAdfFront"}, {64, "eMinPixelsLeftAdfFront "}, {65, "eMaxPixelsTrailAdfBack "}, {66, "eMinPixelsLeftAdfBack  "}, {1, "eCcdPpi                "}};
const Name calibrationNames[] = {{69, "eCalibrationData"}};

struct Map {
  const Name* names;
  size_t count;
  const char* fallback;
};

// N is deduced from the array, so a table can gain or lose rows without a count to keep in step.
template <size_t N>
constexpr Map map(const Name (&names)[N], const char* fallback) {
  return {names, N, fallback};
}

// The position is the map id that getAttributeTypeMapId returns and mapToString indexes with, so
// entries must not be reordered. Slots 9 and 10 are only placeholders: mapToString answers those
// ids before it reads the table. Slot 15 has no names and always yields its fallback.
const Map maps[16] = {
    map(scannerStatusNames, "Unknown Status Attr ID"),
    map(jobStatusNames, "Unknown Status Attr ID"),
    map(exceptionNames, "Unknown scanner exception attribute ID"),
    map(configRequestNames, "Unknown scanner configuration request attribute ID"),
    map(configReplyNames, "Unknown scanner configuration reply attribute ID"),
    map(scanNames, "Unknown Scan Attr ID"),
    map(typeNames, "Unknown Attr Type"),
    map(jobSourceNames, "Unknown job source attribute value ID"),
    map(inplexNames, "Unknown inplex  attribute value ID"),
    {nullptr, 0, nullptr},  // paper sensor
    {nullptr, 0, nullptr},  // door
    map(assertionNames, "Unknown assertion failure attribute id"),
    map(jobTypeNames, "Unknown CP job type"),
    map(databaseNames, "Unknown scanner database key"),
    map(calibrationNames, "Unknown GET_CALIBRATION_DATA_ACK_ATTRIBUTE key"),
    {nullptr, 0, "Unknown Attr ID"},
};

// Copied with memcpy because a message may start at any address, where a direct 16-bit load could
// be misaligned. The bytes are taken in host order, which matches the protocol on a little-endian
// machine.
uint16_t u16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

uint32_t u32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

}  // namespace

uint32_t icHeaderBytes(const uint8_t* message) { return u16(message + 2) == kLongLength ? 8 : 4; }

// The length counts the header too: a message without attributes reads 4, or 8 in the long form.
uint32_t icTotalLength(const uint8_t* message) {
  const uint16_t length = u16(message + 2);
  return length == kLongLength ? u32(message + 4) : length;
}

void icWalkBegin(IcWalk* w, const uint8_t* message, uint32_t total, bool escapes) {
  w->escapes = escapes;
  w->corrupt = false;
  w->corruptLength = 0;
  w->corruptAt = nullptr;
  w->corruptNext = 0;
  w->end = message + total;
  // total is tested first so that bytes 2-3 are read only when present. The long message header is
  // recognised even when escapes is false; that flag governs attribute lengths only.
  const uint32_t header = total >= 4 && u16(message + 2) == kLongLength ? 8 : 4;
  // A message too short for its header starts at its end, so the first icWalkNext returns false
  // without marking it corrupt.
  w->base = w->next = total >= header ? message + header : w->end;
}

// False means either the end or damage, and w->corrupt tells them apart. In both cases *a is left
// as it was.
bool icWalkNext(IcWalk* w, IcAttribute* a) {
  if (w->corrupt || w->next >= w->end) return false;
  const uint8_t* at = w->next;
  const size_t room = static_cast<size_t>(w->end - at);
  if (room < 4) return false;  // padding at the end
  uint32_t length = u16(at + 2);
  size_t head = 4;
  // Without escapes, 0xFFFF is an ordinary length of 65535 and is held against the message's end
  // like any other.
  if (w->escapes && length == kLongLength) {
    if (room < 8) {
      w->corrupt = true;
      w->corruptLength = length;
      w->corruptAt = at;
      w->corruptNext = 0;
      return false;
    }
    length = u32(at + 4);
    head = 8;
  }
  // Offsets from the array's start, wide enough that no length wraps.
  const unsigned long long valueAt = static_cast<unsigned long long>(at - w->base) + head;
  // Successors start on a multiple of 4 counted from the array's start, not from the memory
  // address. A short-form attribute at offset 0 with length 5 has its value at 4, ends at 9, and
  // is followed at 12.
  const unsigned long long nextAt = (valueAt + length + 3) & ~3ull;
  // Only the value itself must fit. In an array of 9 bytes, that length-5 attribute ends exactly
  // at 9 and is accepted although its padding is absent.
  if (valueAt + length > static_cast<unsigned long long>(w->end - w->base)) {
    w->corrupt = true;
    w->corruptLength = length;
    w->corruptAt = at;
    w->corruptNext = nextAt;
    return false;
  }
  a->id = u16(at);
  a->length = length;
  a->value = at + head;
  a->start = at;
  // Missing final padding would put the next position beyond the message (12 against 9), so it is
  // clamped to the end.
  w->next = nextAt >= static_cast<unsigned long long>(w->end - w->base) ? w->end : w->base + nextAt;
  return true;
}

// A corrupt array and an absent id both give false, with *value untouched. An attribute found
// before the damage still counts.
bool icFindValue(const uint8_t* message, uint32_t total, uint16_t id, uint32_t* value) {
  IcWalk w;
  icWalkBegin(&w, message, total, false);
  IcAttribute a;
  while (icWalkNext(&w, &a)) {
    if (a.id != id) continue;
    // Starting from zero extends short values: a single byte 7 gives 7, and an empty value gives 0
    // with a true result.
    uint32_t v = 0;
    memcpy(&v, a.value, a.length < 4 ? a.length : 4);
    *value = v;
    return true;
  }
  return false;
}

// Overwrites the message pointer without releasing it, so a framer that may hold a partial message
// goes through icFramerReset instead.
void icFramerInit(IcFramer* f) {
  memset(f->header, 0, sizeof f->header);
  f->headerWanted = 4;
  f->headerHave = 0;
  f->message = nullptr;
  f->total = 0;
  f->have = 0;
}

void icFramerReset(IcFramer* f, void (*release)(void*)) {
  if (f->message != nullptr && release != nullptr) release(f->message);
  icFramerInit(f);
}

void icFramerWant(const IcFramer* f, uint8_t** into, uint32_t* count) {
  // A non-null message is what separates the body phase from the header phase, here and in
  // icFramerGot.
  if (f->message != nullptr) {
    *into = f->message + f->have;
    *count = f->total - f->have;
  } else {
    *into = const_cast<uint8_t*>(f->header) + f->headerHave;
    *count = f->headerWanted - f->headerHave;
  }
}

// n may be smaller than the count icFramerWant gave, but must not exceed it, since it is added
// unchecked. After tooShort, tooLong or noMemory the header stays full and icFramerWant asks for 0
// bytes until icFramerReset.
IcFrame icFramerGot(IcFramer* f, uint32_t n, void* (*allocate)(uint32_t), uint8_t** message, uint32_t* total) {
  if (f->message == nullptr) {
    f->headerHave += n;
    if (f->headerHave < f->headerWanted) return IcFrame::more;
    // The first 4 bytes are kept and 4 more requested. Testing headerWanted stops the same marker
    // from being acted on again once all 8 are there.
    if (f->headerWanted == 4 && u16(f->header + 2) == kLongLength) {
      f->headerWanted = 8;
      return IcFrame::more;
    }
    const uint32_t header = f->headerWanted;
    const uint32_t length = header == 8 ? u32(f->header + 4) : u16(f->header + 2);
    *total = length;
    // Also guarantees that the header copy below fits the buffer and that have never starts above
    // total.
    if (length < header) return IcFrame::tooShort;
    // Checked before allocating, so a length field cannot demand more than 1048576 bytes; exactly
    // that many is accepted.
    if (length > kMaxImageClientMessage) return IcFrame::tooLong;
    f->message = static_cast<uint8_t*>(allocate(length));
    if (f->message == nullptr) return IcFrame::noMemory;
    memcpy(f->message, f->header, header);
    f->total = length;
    f->have = header;
    f->headerWanted = 4;
    f->headerHave = 0;
  } else {
    f->have += n;
  }
  // Reached from the header phase as well: a message of length 4 is complete at once, with no body
  // to read.
  if (f->have < f->total) return IcFrame::more;
  *message = f->message;
  *total = f->total;
  // The caller owns the buffer from here; clearing the pointer keeps a later icFramerReset from
  // releasing it.
  f->message = nullptr;
  f->total = f->have = 0;
  return IcFrame::complete;
}

int getAttributeTypeMapId(uint32_t type) {
  switch (type) {
    case SCANNER_STATUS: return 0;
    case JOB_STATUS: return 1;
    case EXCEPTION_STATUS: return 2;
    case SCANNER_CONFIG_REQUEST: return 3;
    case SCANNER_CONFIG_REPLY: return 4;
    case CPB_READY: return 13;
    case GET_CALIBRATION_DATA_ACK: return 14;
    // Types without a table of their own, such as 10, 36 or 138, land on the empty map 15.
    default: return type >= 1 && type <= 9 ? 5 : 15;
  }
}

const char* mapToString(uint32_t id, uint32_t mapId) {
  // An unknown map is reported and then treated as 15, so the array is never indexed out of range.
  if (mapId > 15) {
    printf("SM: Invalid map ID = 0x%08x\n", mapId);
    mapId = 15;
  }
  if (mapId == 9) return id == 0 ? "EMPTY" : "LOADED";
  if (mapId == 10) return id == 0 ? "open" : "closed";
  const Map& m = maps[mapId];
  for (size_t i = 0; i < m.count; i++)
    if (m.names[i].id == id) return m.names[i].name;
  return m.fallback;
}

// The upper half is a map id, or a message type when its top bit is set. Key 0x000C0001 gives map
// 12, attribute 1 (CP_COPY); key 0x80200001 gives type 32, hence map 0, attribute 1
// (eADFPageLoaded).
void getMapAndAttributeFromKey(uint32_t key, uint32_t* mapId, uint32_t* attribute) {
  *attribute = key & 0xFFFF;
  const uint32_t upper = key >> 16;
  *mapId = upper & 0x8000 ? static_cast<uint32_t>(getAttributeTypeMapId(upper & 0x7FFF)) : upper;
}

// Takes the extent from the message's own length field, so the whole message must already be in
// memory.
void icTrace(const uint8_t* message) {
  const uint32_t total = icTotalLength(message);
  const int mapId = getAttributeTypeMapId(message[0]);
  IcWalk w;
  icWalkBegin(&w, message, total, true);
  IcAttribute a;
  fflush(stdout);
  while (icWalkNext(&w, &a)) {
    uint32_t first = 0;
    // The bound is the message's end: a value starting 2 bytes before it fills only the low half
    // of first.
    const size_t room = static_cast<size_t>(w.end - a.value);
    memcpy(&first, a.value, room < 4 ? room : 4);
    printf("ICLIP:   (%-30s, %7d, %3d, %7d)\n", mapToString(a.id, mapId), a.id, static_cast<int>(a.length),
           static_cast<int>(first));
    fflush(stdout);
  }
  // Attributes ahead of the damage have already been printed by now.
  if (w.corrupt) {
    printf("ICLIP: Corrupt attribute array: (%d, 0x%08x, 0x%08x, 0x%08x) = (pAttr->length, pAttr, pNext, pBase)\n",
           static_cast<int>(w.corruptLength), static_cast<unsigned>(reinterpret_cast<uintptr_t>(w.corruptAt)),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(w.base) + w.corruptNext),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(w.base)));
    fflush(stdout);
  }
}
