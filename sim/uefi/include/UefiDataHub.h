/* The platform's Data Hub: records logged by producers, read back in logging order.
   - LogData copies the record; the hub numbers records with a monotonic count starting at 1.
   - GetNextRecord: *MonotonicCount 0 asks for the first record, otherwise for the record with
     that count; it returns the record (the hub's memory, valid until the boot ends) and sets
     *MonotonicCount to the next record's count, or 0 after the last one. EFI_NOT_FOUND when
     there is no such record. Filters are not kept (FilterDriver must be null).
   Debug lines of the modules are status-code records (DATA_HUB_STATUS_CODE_RECORD_GUID) whose
   data is a DATA_HUB_STATUS_CODE_DATA_RECORD with the data type STATUS_CODE_DEBUG_DATA_GUID,
   followed by the text as a NUL-terminated UTF-16 string. */
#ifndef UEFI_DATA_HUB_H
#define UEFI_DATA_HUB_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

// clang-format off
#define EFI_DATA_HUB_PROTOCOL_GUID {0xAE80D021, 0x618E, 0x11D4, {0xBC, 0xD7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}}
#define DATA_HUB_STATUS_CODE_RECORD_GUID {0xD083E94C, 0x6560, 0x42E4, {0xB6, 0xD4, 0x2D, 0xF7, 0x5A, 0xDF, 0x6A, 0x2A}}
#define STATUS_CODE_DEBUG_DATA_GUID {0x9A4E9246, 0xD553, 0x11D5, {0x87, 0xE2, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9}}
// clang-format on
#define EFI_DATA_RECORD_HEADER_VERSION 0x0100u
#define EFI_DATA_RECORD_CLASS_DEBUG 0x0000000000000001ull
#define EFI_STATUS_CODE_DEBUG_TYPE 0x00000003u

#pragma pack(push, 1)
typedef struct {
    UINT16 Version;
    UINT16 HeaderSize;
    UINT32 RecordSize;
    EFI_GUID DataRecordGuid;
    EFI_GUID ProducerName;
    UINT64 DataRecordClass;
    EFI_TIME LogTime;
    UINT64 LogMonotonicCount;
} EFI_DATA_RECORD_HEADER;

typedef struct {
    UINT32 CodeType;
    UINT32 Value;
    UINT32 Instance;
    EFI_GUID CallerId;
    UINT16 DataHeaderSize;
    UINT16 DataSize;
    EFI_GUID DataType; /* 32 bytes into the record's data; the text follows at 48 */
} DATA_HUB_STATUS_CODE_DATA_RECORD;
#pragma pack(pop)

typedef struct _EFI_DATA_HUB_PROTOCOL EFI_DATA_HUB_PROTOCOL;
struct _EFI_DATA_HUB_PROTOCOL {
    EFI_STATUS(EFIAPI *LogData)
    (EFI_DATA_HUB_PROTOCOL *This, EFI_GUID *DataRecordGuid, EFI_GUID *ProducerName, UINT64 DataRecordClass,
     VOID *RawData, UINT32 RawDataSize);
    EFI_STATUS(EFIAPI *GetNextRecord)
    (EFI_DATA_HUB_PROTOCOL *This, UINT64 *MonotonicCount, EFI_EVENT *FilterDriver, EFI_DATA_RECORD_HEADER **Record);
    EFI_STATUS(EFIAPI *RegisterFilterDriver)
    (EFI_DATA_HUB_PROTOCOL *This, EFI_EVENT FilterEvent, EFI_TPL FilterTpl, UINT64 FilterClass,
     EFI_GUID *FilterDataRecordGuid);
    EFI_STATUS(EFIAPI *UnregisterFilterDriver)(EFI_DATA_HUB_PROTOCOL *This, EFI_EVENT FilterEvent);
};

#ifdef __cplusplus
static_assert(sizeof(EFI_DATA_RECORD_HEADER) == 72, "record header");
static_assert(sizeof(DATA_HUB_STATUS_CODE_DATA_RECORD) == 48, "status code data");
#else
_Static_assert(sizeof(EFI_DATA_RECORD_HEADER) == 72, "record header");
_Static_assert(sizeof(DATA_HUB_STATUS_CODE_DATA_RECORD) == 48, "status code data");
#endif

#ifdef __cplusplus
}
#endif

#endif
