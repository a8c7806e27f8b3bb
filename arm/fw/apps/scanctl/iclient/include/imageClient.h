// The image-client protocol of TCP 3600: the message header, the attribute array, the
// message types and the attribute ids. The same bytes are the payload of the thread messages
// STATUS_TAG, JOB_TAG and JOB_TAG_RESPONSE. All fields are little-endian.
#pragma once

#include <cstdint>

// Thread message types whose pData is one complete image-client message.
constexpr uint32_t STATUS_TAG = 0x01000000;
constexpr uint32_t JOB_TAG = 0x02000000;
constexpr uint32_t JOB_TAG_RESPONSE = 0x02000001;

// Message header: type, a byte nobody reads, the total length (0xFFFF: the long length in
// bytes 4 to 7 holds it). The attribute array follows at byte 4, or 8 with the long length.
struct tagHeader_t {
  uint8_t type;
  uint8_t unused;
  uint16_t length;
};
static_assert(sizeof(tagHeader_t) == 4);
constexpr uint16_t kLongLength = 0xFFFF;

// Message types; bit 0x80 marks a reply to the type without it.
enum ImageClientType : uint8_t {
  SCAN_TICKET = 1,
  PAUSE_SCAN = 2,
  RESUME_SCAN = 3,
  CANCEL_SCAN = 4,
  IMAGE_TICKET = 5,
  END_IMAGE = 6,
  FLUSH_IMAGE = 7,
  REQUEST_MEMORY = 8,
  TABLE_SELECTION = 9,
  REQUEST_CALIBRATION = 10,
  GET_CALIBRATION_DATA = 11,
  SET_CALIBRATION_DATA = 12,
  SCANNER_STATUS = 32,
  JOB_STATUS = 33,
  EXCEPTION_STATUS = 34,
  CPB_READY = 35,
  STATUS_PROBE = 36,
  SCANNER_CONFIG_REQUEST = 127,
  REQUEST_CALIBRATION_ACK = 138,
  GET_CALIBRATION_DATA_ACK = 139,
  SET_CALIBRATION_DATA_ACK = 140,
  SCANNER_CONFIG_REPLY = 255,
};
constexpr uint8_t kReplyBit = 0x80;

// Scan attributes (SCAN_TICKET, IMAGE_TICKET, END_IMAGE and the pipeline's job tags). Ids
// below 1024 are those a client may ask for; from 1024 up, values the daemon computes.
enum ScanAttributeId : uint16_t {
  eScanType = 1,
  eScanSource = 2,
  eScanOrientation = 3,
  eQvReadyPath = 4,
  eInputDuplexMode = 5,
  eXScanOriginFront = 6,
  eYScanOriginFront = 7,
  eXScanSizeFront = 8,
  eYScanSizeFront = 9,
  eXScanScaledSizeFront = 10,
  eYScanScaledSizeFront = 11,
  eXScanOriginBack = 12,
  eYScanOriginBack = 13,
  eXScanSizeBack = 14,
  eYScanSizeBack = 15,
  eXScanScaledSizeBack = 16,
  eYScanScaledSizeBack = 17,
  eBrightnessContrast = 18,
  eScanMode = 19,
  eColorSpace = 21,
  eXImageQuality = 22,
  eYImageQuality = 23,
  eXOutputImageQuality = 24,
  eYOutputImageQuality = 25,
  eScannerSpeed = 26,
  eSharpness = 27,
  eTextGraphicsPriority = 28,
  eBackGroundRemoval = 29,
  eXMediaSize = 30,
  eYMediaSize = 31,
  eOutputXMediaSize = 32,
  eOutputYMediaSize = 33,
  ePhotoModeType = 34,
  eJobScanLimit = 35,
  eScaleFactorX = 36,
  eScaleFactorY = 37,
  eNegativeImage = 38,
  eRemoveNonimageEdge = 39,
  eContrast = 40,
  eSaturation = 41,
  eColorTemp = 42,
  eSkipPages = 43,
  eTransferOTData = 44,
  eDSOutputBitDepth = 45,
  eProofCopy = 46,
  eMixedMediaInput = 47,
  eAutoScaleMixedMedia = 48,
  eScannerMedia = 49,
  eContentOrientation = 50,
  eBookCopy = 51,
  ePageBindingMode = 52,
  eLowResCapture = 53,
  eTonerSaver = 54,
  eEmailFileType = 55,
  eSendJobType = 56,
  eStripHeight = 57,
  eStripWidth = 58,
  eQvReadyImageHeight = 59,
  eDSFileSize = 60,
  eCurrencyDetection = 61,
  eOneTwoColorMode = 62,
  eOneTwoColorSelection = 63,
  eMinimumOffset = 64,
  eAcsSupportsBinary = 65,
  eBitDepth = 66,
  eCompressionMode = 67,
  eMultipleNumberOfLinesRequired = 68,
  eCalibrationData = 69,
  eSourceWidth = 1024,
  eSourceHeight = 1025,
  eNumberOfStrips = 1027,
  eImageRotationAngle = 1028,
  eContentRotationAngle = 1029,
  eUsableImage = 1030,
  eItStripBufferBytes = 1031,
  eOtStripBufferBytes = 1032,
  eScanCompleteTimeEstimate = 1033,
  eLowResStripBufferBytes = 1034,
  eLowResStripHeight = 1035,
  eLowResStripWidthBytes = 1036,
  eImagePaddingTop = 1037,
  eImagePaddingBottom = 1038,
  eImagePaddingRight = 1039,
  eImagePaddingLeft = 1040,
  eInputDuplexSide = 1041,
  eNeatFaxThreshold = 1042,
  eAcsResult = 1043,
  eJpegCommandStruct = 1049,
  eJpegTableStruct = 1050,
  eCDSStripBufferBytes = 1059,
  eCDSNumberOfStrips = 1060,
  eCDSWidthInBytes = 1061,
  eColorJpegCommandStruct = 1062,
  eColorJpegTableStruct = 1063,
  eMonoJpegCommandStruct = 1064,
  eMonoJpegTableStruct = 1065,
  eCurrencyDetectionResult = 1066,
};

// Attribute ids of the other message kinds.
enum ScannerStatusId : uint16_t {
  eFlatbedPageLoaded = 0,
  eADFPageLoaded = 1,
  eNoFlatbedPageLoaded = 2,
  eNoADFPageLoaded = 3,
  eSCBfwUpgrade = 4,
  eSCBfwUpgradeComplete = 5,
  eFlushingPipe = 6,
  eBoundingboxInfo = 7,
  eSCBfwUpgradePercentage = 8,
  eScannerCalibrationNeeded = 9,
  eScannerCalibrationDataAvailable = 10,
};
enum JobStatusId : uint16_t {
  eScanningPage = 1,
  eScanningDone = 2,
  eRejectedJobTag = 4,
  eScanCount = 6,
};
enum ExceptionId : uint16_t {
  eCoverStatusFB = 1,
  eCoverStatusADF = 2,
  eJamError = 3,
  eCommError = 4,
  eVendorSpecific = 5,
  eInitFailError = 6,
  eCPBDead = 7,
  eAppCommError = 8,
  eSCBfwUpgradeError = 9,
  eADFNotPresent = 10,
  eSCBDead = 11,
  ePickError = 12,
  eInexecutableError = 13,
};
enum ConfigRequestId : uint16_t {
  eRequestAttrID = 1,
  eSetAttrID = 2,
  eSetAttrData = 3,
  eSCBdevice = 4,
  eParkScanHead = 5,
  eEnterPowerSave = 6,
  eExitPowerSave = 7,
  eFanControl = 8,  // accepted without a name
  eSensorDiagnosticInfo = 10,
  eScannerFBDoor = 11,
};
enum ConfigReplyId : uint16_t {
  eCPBfwver = 1,
  eScannerVer = 3,
  eSCBdeviceReply = 4,
  eSCBdeviceData = 5,
  ePaperSensor = 6,
  ePowerSave = 7,
  eInvalidAttributeId = 255,
};
// The scanner database of CPB_READY: the attribute ids in their order and the scan-mode
// support numbers of their values.
constexpr int kCpbReadyAttributes = 13;
constexpr uint16_t kCpbReadyIds[kCpbReadyAttributes] = {55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 1};
constexpr uint32_t kCpbReadyKeys[kCpbReadyAttributes] = {67, 68, 69, 70, 71, 72, 79, 80, 81, 82, 83, 84, 73};
constexpr uint32_t kCpbReadyBytes = 108;

// The largest message the daemon takes from a client (above any ticket or calibration data).
constexpr uint32_t kMaxImageClientMessage = 1u << 20;

// Message lengths. The header must lie in the buffer: 4 bytes, or 8 when bytes 2-3 hold
// kLongLength.
uint32_t icHeaderBytes(const uint8_t* message);
uint32_t icTotalLength(const uint8_t* message);

// One attribute: id, the value's length and where the value starts.
struct IcAttribute {
  uint16_t id;
  uint32_t length;
  const uint8_t* value;
  const uint8_t* start;  // the attribute's first byte
};

// Walks the attribute array of a message whose `total` bytes lie in the buffer. `escapes`
// honours the long-length forms (trace and receive paths); without it only the 16-bit lengths
// count. The walk stops at the message's end: an attribute whose head or value does not fit,
// or whose next position would not lie above the array's start, ends it as corrupt.
struct IcWalk {
  const uint8_t* base;  // first attribute
  const uint8_t* next;
  const uint8_t* end;  // message start + total
  bool escapes;
  bool corrupt;
  uint32_t corruptLength;          // the offending attribute's length
  const uint8_t* corruptAt;        // ... its address
  unsigned long long corruptNext;  // ... and where its successor would start
};
void icWalkBegin(IcWalk* walk, const uint8_t* message, uint32_t total, bool escapes);
bool icWalkNext(IcWalk* walk, IcAttribute* attribute);

// The value of the first attribute with this id (16-bit lengths): at most its first 4 bytes,
// little-endian, into *value. False when the message has no such attribute.
bool icFindValue(const uint8_t* message, uint32_t total, uint16_t id, uint32_t* value);

// Cuts a byte stream into whole messages. The caller reads into the place icFramerWant names
// and reports the bytes with icFramerGot, which takes the message's buffer (with `allocate`)
// as soon as the header is whole.
enum class IcFrame {
  more,      // read on
  complete,  // *message holds a whole message of *total bytes; the caller owns it
  tooShort,  // the total length is below the header's own
  tooLong,   // above kMaxImageClientMessage
  noMemory,  // allocate gave nothing
};
struct IcFramer {
  uint8_t header[8];
  uint32_t headerWanted;  // 4, or 8 once bytes 2-3 read kLongLength
  uint32_t headerHave;
  uint8_t* message;  // the message being filled, or null
  uint32_t total;
  uint32_t have;  // bytes of the message so far, header included
};
void icFramerInit(IcFramer* f);
// Drops a message half received (handed to `release`) and starts over.
void icFramerReset(IcFramer* f, void (*release)(void*));
void icFramerWant(const IcFramer* f, uint8_t** into, uint32_t* count);
IcFrame icFramerGot(IcFramer* f, uint32_t n, void* (*allocate)(uint32_t), uint8_t** message, uint32_t* total);

// Attribute-name maps (0 to 15) and the map of each message type.
int getAttributeTypeMapId(uint32_t type);
const char* mapToString(uint32_t id, uint32_t map);
void getMapAndAttributeFromKey(uint32_t key, uint32_t* map, uint32_t* attribute);

// One "ICLIP:   (name, id, length, first word)" line per attribute (long forms honoured);
// a corrupt array is reported and not walked further.
void icTrace(const uint8_t* message);
