// The Data Hub: records kept in logging order for the whole boot.
#include <vector>

#include "UefiDataHub.h"
#include "coreInternal.h"

namespace uefisim {
namespace {

// Keeps an append-only log behind the Data Hub protocol table. logData packs a header and the
// caller's payload into one byte vector, and getNextRecord walks those vectors by monotonic count.
// A count is a position in g_records plus one, so removing or reordering entries would break both
// the headers and a caller's walk. dataHubInit empties the log and publishes the table on a new
// handle, so gBS must be ready before it runs.
std::vector<std::vector<UINT8>> g_records; // record n has monotonic count n + 1
EFI_GUID kDataHubGuid = EFI_DATA_HUB_PROTOCOL_GUID;

EFI_STATUS EFIAPI logData(EFI_DATA_HUB_PROTOCOL *, EFI_GUID *RecordGuid, EFI_GUID *Producer, UINT64 Class, VOID *Raw,
                          UINT32 RawSize)
{
    if (!RecordGuid || !Producer || (!Raw && RawSize))
        return EFI_INVALID_PARAMETER;
    std::vector<UINT8> r(sizeof(EFI_DATA_RECORD_HEADER) + RawSize);
    auto *h = reinterpret_cast<EFI_DATA_RECORD_HEADER *>(r.data());
    h->Version = EFI_DATA_RECORD_HEADER_VERSION;
    h->HeaderSize = sizeof *h;
    h->RecordSize = (UINT32)r.size();
    h->DataRecordGuid = *RecordGuid;
    h->ProducerName = *Producer;
    h->DataRecordClass = Class;
    nowTime(&h->LogTime);
    h->LogMonotonicCount = g_records.size() + 1;
    if (RawSize)
        memcpy(r.data() + sizeof *h, Raw, RawSize);
    // Growing g_records moves the inner vectors and keeps their buffers, so record pointers
    // already handed out stay valid until the log is cleared.
    g_records.push_back(std::move(r));
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI getNextRecord(EFI_DATA_HUB_PROTOCOL *, UINT64 *Count, EFI_EVENT *Filter,
                                EFI_DATA_RECORD_HEADER **Record)
{
    if (!Count || !Record || (Filter && *Filter))
        return EFI_INVALID_PARAMETER;
    // Counts 0 and 1 both select the first record. With three records, 0 yields the first and sets
    // Count to 2, while 3 yields the last and sets Count to 0. A caller must stop at 0, or the
    // walk starts over.
    UINT64 index = *Count ? *Count - 1 : 0;
    if (index >= g_records.size())
        return EFI_NOT_FOUND;
    *Record = reinterpret_cast<EFI_DATA_RECORD_HEADER *>(g_records[(size_t)index].data());
    *Count = index + 1 < g_records.size() ? index + 2 : 0;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI registerFilter(EFI_DATA_HUB_PROTOCOL *, EFI_EVENT, EFI_TPL, UINT64, EFI_GUID *)
{
    return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI unregisterFilter(EFI_DATA_HUB_PROTOCOL *, EFI_EVENT) { return EFI_NOT_FOUND; }

EFI_DATA_HUB_PROTOCOL g_hub = {logData, getNextRecord, registerFilter, unregisterFilter};

} // namespace

void dataHubInit()
{
    g_records.clear();
    EFI_HANDLE h = nullptr;
    gBS->InstallProtocolInterface(&h, &kDataHubGuid, EFI_NATIVE_INTERFACE, &g_hub);
}

} // namespace uefisim
