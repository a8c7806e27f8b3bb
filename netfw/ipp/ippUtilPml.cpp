// The printer's jobs through the SNMP agent's PML access: status, cancel, page and sheet
// counts, the job now printing and the last job of the printer's job table.
#include <string.h>

#include "ippUtil.h"
#include "pmlAccess.h"
#include "vslBytes.h"

const uint32_t pml_job_info_pages_printed[5] = {1, 1, 6, 5, 13};
const uint32_t pml_job_info_accounting_media_simplex_count[6] = {1, 1, 6, 5, 28, 4};
const uint32_t pml_job_info_accounting_media_duplex_count[6] = {1, 1, 6, 5, 28, 5};
const uint32_t pml_job_info_current_pages_printed[5] = {1, 1, 6, 1, 3};
const uint32_t pml_job_info_status[5] = {1, 1, 6, 5, 15};
const uint32_t pml_job_cancel[5] = {1, 1, 6, 1, 2};
const uint32_t pml_current_job[6] = {1, 1, 6, 2, 1, 1};

namespace {

const uint32_t kTimeout = 15000000u;
const int kRecordSize = 24;
const uint32_t kProgressRecordKind = 13;

// One integer object, the job number appended when one is given; false when the get fails.
bool getInteger(const uint32_t *object, int count, int job, bool appendJob, int *value)
{
    uint32_t oid[PML_MAX_ARCS];
    memcpy(oid, object, sizeof(uint32_t) * (size_t)count);
    if (appendJob)
        oid[count++] = (uint32_t)job;
    int32_t word = 0;
    if (pmlAccessGet(oid, count, PML_TYPE_INTEGER, &word, sizeof word, kTimeout, 0) < 1)
        return false;
    *value = word;
    return true;
}

int integerOrMinusOne(const uint32_t *object, int count, int job)
{
    int value = 0;
    return getInteger(object, count, job, true, &value) ? value : -1;
}

// The identifier a get-next returned is after the one asked for (arc by arc, a longer one after
// its own prefix): a printer that does not advance would keep the walk going for ever.
bool advanced(const uint32_t *before, int beforeCount, const uint32_t *after, int afterCount)
{
    for (int k = 0; k < beforeCount && k < afterCount; k++)
        if (after[k] != before[k])
            return after[k] > before[k];
    return afterCount > beforeCount;
}

} // namespace

int pml_get_job_status(int job)
{
    int value = 0;
    return getInteger(pml_job_info_status, 5, job, true, &value) ? value : 0;
}

int pml_cancel_job(int job)
{
    int32_t word = job;
    return pmlAccessSet(pml_job_cancel, 5, PML_TYPE_INTEGER, &word, sizeof word, kTimeout, 0);
}

int ipp_get_pages_printed(int job) { return integerOrMinusOne(pml_job_info_pages_printed, 5, job); }

int ipp_get_job_info_attrib(int job, int item)
{
    switch (item) {
    case 1: return integerOrMinusOne(pml_job_info_pages_printed, 5, job);
    case 2: return integerOrMinusOne(pml_job_info_accounting_media_simplex_count, 6, job);
    case 3: return integerOrMinusOne(pml_job_info_accounting_media_duplex_count, 6, job);
    case 4: return get_current_no_of_pages_printed(job);
    default: return -1;
    }
}

int get_current_no_of_pages_printed(int job)
{
    uint8_t record[kRecordSize];
    memset(record, 0, sizeof record);
    if (pmlAccessGet(pml_job_info_current_pages_printed, 5, PML_TYPE_STRING, record, sizeof record, kTimeout, 0) < 1)
        return -1;
    uint32_t kind = getBe32(record);
    uint32_t printing = getBe32(record + 8);
    uint32_t pages = getBe32(record + 12);
    if (kind == kProgressRecordKind && printing == (uint32_t)job)
        return (int)pages;
    return 0;
}

int ipp_get_current_job_id(void)
{
    int value = 0;
    return getInteger(pml_current_job, 6, 0, false, &value) ? value : -1;
}

int ipp_get_last_printer_job_id(void)
{
    uint32_t oid[PML_MAX_ARCS];
    int count = 5;
    memcpy(oid, pml_job_info_pages_printed, sizeof pml_job_info_pages_printed);
    int last = -1;
    for (;;) {
        uint32_t before[PML_MAX_ARCS];
        int beforeCount = count;
        memcpy(before, oid, sizeof(uint32_t) * (size_t)count);
        int type = PML_TYPE_INTEGER;
        int32_t value = 0;
        if (pmlAccessNext(oid, &count, &type, &value, sizeof value, kTimeout, 0) < 1)
            return -1;
        if (count < 1 || count > PML_MAX_ARCS || !advanced(before, beforeCount, oid, count))
            return -1;
        if (count < 6 || memcmp(oid, pml_job_info_pages_printed, sizeof pml_job_info_pages_printed) != 0)
            return last;
        last = (int)oid[5];
    }
}
