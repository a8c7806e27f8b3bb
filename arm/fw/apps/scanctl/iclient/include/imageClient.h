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
