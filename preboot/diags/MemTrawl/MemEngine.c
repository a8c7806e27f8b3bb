/* The memory test's run: the memory-map walk, the ranges allocated and tested one after
   another, the split of a range over the processors, progress and the failure report. */
#include <stdio.h>
#include <string.h>

#include "MemTrawl.h"
#include "PbLib.h"
#include "UefiCpu.h"
#include "UefiMp.h"

/* Runs the selected memory tests over free physical memory and turns a failure into reported
   values and an error code. MemRun builds the element list and calls regions, which allocates one
   free range at a time; split shares that range among the processors, and walk or apWorker calls
   the elements chunk by chunk. A result other than MEM_PASS travels back up through the same calls
   and ends the run. One MEM_RUN holds the totals, the error and the per-processor records. Time
   estimates use the clock rate and estimate stored in gMem, whose fields other than ProcessorCount
   start at zero. */
MEM_MODULE_STATE gMem = {.ProcessorCount = 1};

/* Four chunks, so with four processors a whole range fits in one step of split, while two
   processors need two steps of 0x10000 pages. */
#define RANGE_PAGES_MAX 0x20000u /* 512 MiB */
/* The march element refuses more than 0x8000 pages, so raising this alone would turn its tests
   into software errors. */
#define CHUNK_PAGES_MAX 0x8000u /* 128 MiB */
/* Must differ from the element results (1, 3 and 8), because split keeps waiting while a record
   holds this value. */
#define STATUS_RUNNING 255u
#define HANG_SECONDS 30u
#define AP_TIMEOUT_US 500000u

/* ---- The element list ---- */

EFI_STATUS MemBuildList(const MEMORY_TEST_PARAMETERS *P, MEM_ELEMENT_LIST *List)
{
    /* The list is emptied first, so it is valid to read and free on each return, including the
       allocation failure and the case where no test is selected. */
    List->Elements = NULL;
    List->Count = 0;
    UINT32 n = 0;
    for (UINT32 i = 0; i < MEM_MARCH_TESTS; ++i)
        n += P->March[i] != 0;
    for (UINT32 i = 0; i < MEM_RANDOM_TESTS; ++i)
        n += P->Random[i] != 0;
    for (UINT32 i = 0; i < MEM_PATTERN_TESTS; ++i)
        n += P->Pattern[i] != 0;
    if (!n)
        return EFI_SUCCESS;
    List->Elements = PbAlloc(n * sizeof(MEM_ELEMENT));
    if (!List->Elements)
        return EFI_OUT_OF_RESOURCES;
    /* Fetching the table here builds it on the boot processor, before another processor can use a
       descriptor in it. The list stores only pointers into the tables. */
    const MEM_PATTERN_DESCRIPTOR *patterns = MemPatternTable();
    for (UINT32 i = 0; i < MEM_MARCH_TESTS; ++i)
        if (P->March[i])
            List->Elements[List->Count++] = (MEM_ELEMENT){&MemMarchTable[i], MemMarchElement};
    for (UINT32 i = 0; i < MEM_RANDOM_TESTS; ++i)
        if (P->Random[i])
            List->Elements[List->Count++] = (MEM_ELEMENT){&MemRandomTable[i], MemRandomElement};
    for (UINT32 i = 0; i < MEM_PATTERN_TESTS; ++i)
        if (P->Pattern[i])
            List->Elements[List->Count++] = (MEM_ELEMENT){&patterns[i], MemPatternElement};
    return EFI_SUCCESS;
}

VOID MemFreeList(MEM_ELEMENT_LIST *List)
{
    PbFree(List->Elements);
    List->Elements = NULL;
    List->Count = 0;
}

/* ---- Memory, clock, estimate ---- */

static EFI_MEMORY_DESCRIPTOR *readMap(UINTN *Size, UINTN *DescriptorSize, UINT32 *Version, UINT32 *Result)
{
    UINTN size = 0, key = 0;
    *Result = UDM_RESULT_PASSED;
    EFI_STATUS s = gBS->GetMemoryMap(&size, NULL, &key, DescriptorSize, Version);
    if (s != EFI_BUFFER_TOO_SMALL) {
        UdmPrintEngine("GetMemoryMap != EFI_BUFFER_TOO_SMALL\n");
        *Result = UDM_RESULT_SOFTWARE_ERROR;
        return NULL;
    }
    /* The allocation below can itself add descriptors to the map, so the buffer gets a page more
       than the size just reported. */
    size += 4096;
    EFI_MEMORY_DESCRIPTOR *map = PbAlloc(size);
    if (!map) {
        UdmPrintEngine("Failed Alloc for MemMap\n");
        *Result = UDM_RESULT_SOFTWARE_ERROR;
        return NULL;
    }
    if (EFI_ERROR(gBS->GetMemoryMap(&size, map, &key, DescriptorSize, Version))) {
        UdmPrintEngine("Failed GetMemoryMap\n");
        PbFree(map);
        *Result = UDM_RESULT_SOFTWARE_ERROR;
        return NULL;
    }
    if (*Version != 1 || *DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
        UdmPrintEngine("MemoryMap Version Error\n");
        PbFree(map);
        *Result = UDM_RESULT_SOFTWARE_ERROR;
        return NULL;
    }
    *Size = size;
    return map;
}

/* Steps by the size the firmware reports, which may be larger than sizeof(EFI_MEMORY_DESCRIPTOR);
   plain array indexing would then land inside a descriptor. */
static const EFI_MEMORY_DESCRIPTOR *descriptorAt(const EFI_MEMORY_DESCRIPTOR *Map, UINTN DescriptorSize, UINTN I)
{
    return (const EFI_MEMORY_DESCRIPTOR *)((const UINT8 *)Map + I * DescriptorSize);
}

/* Total sums the descriptors of all types, Available only the conventional memory. Both stay 0 if
   the map cannot be read. */
VOID MemMeasure(UINT64 *Total, UINT64 *Available)
{
    *Total = *Available = 0;
    UINTN size = 0, dsize = 0;
    UINT32 version = 0, r;
    EFI_MEMORY_DESCRIPTOR *map = readMap(&size, &dsize, &version, &r);
    if (!map)
        return;
    for (UINTN i = 0; i < size / dsize; ++i) {
        const EFI_MEMORY_DESCRIPTOR *d = descriptorAt(map, dsize, i);
        *Total += d->NumberOfPages * 4096u;
        if (d->Type == EfiConventionalMemory)
            *Available += d->NumberOfPages * 4096u;
    }
    PbFree(map);
    UdmPrintEngine("Total Memory Size = %lluMB, %lluMB Available for Testing\n", *Total >> 20, *Available >> 20);
}

static BOOLEAN nowTime(EFI_TIME *T) { return gRT->GetTime && !EFI_ERROR(gRT->GetTime(T, NULL)); }

/* Waits (at most Limit seconds) for the real-time clock's seconds to change. */
static BOOLEAN nextSecond(VOID)
{
    EFI_TIME a, b;
    if (!nowTime(&a))
        return FALSE;
    /* 3000 polls of 1 ms bound the wait to about three seconds if the clock stands still. */
    for (UINT32 i = 0; i < 3000; ++i) {
        gBS->Stall(1000);
        if (!nowTime(&b))
            return FALSE;
        if (b.Second != a.Second)
            return TRUE;
    }
    return FALSE;
}

/* Measures time-stamp counter ticks per second. The first wait lines up with a change of second,
   so that the second wait spans one full second; 0 means the clock could not be used. */
UINT64 MemClockRate(VOID)
{
    if (!nextSecond())
        return 0;
    UINT64 t0 = AsmReadTsc();
    if (!nextSecond())
        return 0;
    return AsmReadTsc() - t0;
}

/* Times one pass of the selected elements over a 1 MiB buffer (256 pages) and scales it to the
   available memory. With 1,000,000,000 ticks per MiB after the doubling, 4096 MiB available and
   2,000,000,000 ticks per second, the estimate is 2048 seconds. An unknown clock rate gives 0; on
   an allocation failure Seconds is left unset. */
EFI_STATUS MemEstimate(const MEMORY_TEST_PARAMETERS *P, UINT64 Available, UINT32 *Seconds)
{
    UdmPrintEngine("Calculating Memory Test Time\n");
    MEM_ELEMENT_LIST list;
    if (EFI_ERROR(MemBuildList(P, &list))) {
        UdmPrintEngine("TEST_PARMS Allocation Failure\n");
        return EFI_OUT_OF_RESOURCES;
    }
    EFI_PHYSICAL_ADDRESS buf = 0;
    if (EFI_ERROR(gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, 256, &buf))) {
        UdmPrintEngine("Test Buffer Allocation Failure\n");
        MemFreeList(&list);
        return EFI_OUT_OF_RESOURCES;
    }
    UINT64 t0 = AsmReadTsc();
    MEM_ERROR_RECORD e;
    /* Element results are ignored here, as only the elapsed time matters. */
    for (UINT32 i = 0; i < list.Count; ++i)
        list.Elements[i].Function(list.Elements[i].Descriptor, buf, 256, &e);
    UINT64 perMiB = (AsmReadTsc() - t0) * 2;
    gBS->FreePages(buf, 256);
    MemFreeList(&list);
    UdmPrintEngine("Calculated 0x%llX TSC Ticks per MB\n", perMiB);
    UINT64 rate = gMem.TicksPerSecond;
    *Seconds = rate ? (UINT32)(perMiB * (Available >> 20) / rate) : 0;
    return EFI_SUCCESS;
}

/* ---- A run ---- */

typedef struct {
    const MEM_ELEMENT_LIST *List;
    UINT32 First, Count; /* the elements to run (span mode: one) */
    UINT64 Start, Pages;
    MEM_ERROR_RECORD Error;
    UINT32 Status; /* STATUS_RUNNING, then the last element result */
    UINT32 KeepGoing; /* 1 while the share may go on */
} MEM_AP_RECORD;

typedef struct {
    const MEMORY_TEST_PARAMETERS *P;
    const MEM_ELEMENT_LIST *List;
    UINT32 First, Count;
    UINT64 Available, Tested, Untested; /* Tested: bytes times the elements run over them */
    EFI_TIME LastReport;
    /* LastReport holds a time only once this is set, so the first report is not held back. */
    BOOLEAN Reported;
    MEM_ERROR_RECORD Error;
    MEM_AP_RECORD *Records; /* one per processor to use */
    /* Volatile because allDone sets it from an event notification while split polls it in a loop. */
    volatile UINT32 AllDone;
} MEM_RUN;

static MEM_RUN *gRun; /* the run the processors work for */

/* Acquire load, paired with the release store below: a processor that sees a new Status or
   KeepGoing also sees what was written before it, such as the Error record or the share's Start
   and Pages. */
static UINT32 loadU32(const UINT32 *P) { return __atomic_load_n(P, __ATOMIC_ACQUIRE); }
static VOID storeU32(UINT32 *P, UINT32 V) { __atomic_store_n(P, V, __ATOMIC_RELEASE); }

/* Reports at most once a second and hands back the user's action, 0 meaning carry on. Without a
   readable clock nothing is reported and the action stays 0. */
static VOID progress(MEM_RUN *R, UINT32 *Action)
{
    *Action = 0;
    EFI_TIME now;
    if (!nowTime(&now))
        return;
    if (R->Reported && UdmElapsedSeconds(&R->LastReport, &now) < 1)
        return;
    R->LastReport = now;
    R->Reported = TRUE;
    /* Tested grows once per element, so dividing by Count gives pages of full coverage. With 1000
       pages available, two elements and 1000 pages' worth tested, that is 500 pages, 50 percent
       and half of the estimated seconds remaining. */
    UINT64 avail = R->Available >> 12, tested = R->Tested / R->Count >> 12;
    UINT32 percent = avail ? (UINT32)(tested * 100u / avail) : 100u;
    if (percent < 1)
        percent = 1;
    if (percent > 100)
        percent = 100;
    UINT32 remaining = avail && tested < avail ? (UINT32)((avail - tested) * gMem.EstimateSeconds / avail) : 0;
    UdmReportProgress(percent, remaining, Action);
}

/* The boot processor's walk over a share: every element in chunks of at most 128 MiB. */
static UINT32 walk(MEM_RUN *R, UINT64 Start, UINT64 Pages, MEM_ERROR_RECORD *Error)
{
    for (UINT32 i = R->First; i < R->First + R->Count; ++i) {
        const MEM_ELEMENT *el = &R->List->Elements[i];
        for (UINT64 done = 0; done < Pages;) {
            UINT64 n = Pages - done > CHUNK_PAGES_MAX ? CHUNK_PAGES_MAX : Pages - done;
            UINT32 r = el->Function(el->Descriptor, Start + done * 4096u, n, Error);
            if (r != MEM_PASS)
                return r;
            done += n;
            R->Tested += n * 4096u;
            UINT32 action;
            progress(R, &action);
            /* A user action is returned in place of an element result, so callers treat it like a
               failure and stop; the error record then stays as it was. */
            if (action)
                return action;
        }
    }
    return MEM_PASS;
}

/* Runs on each started processor and finds its share through its own number. Processor 0 is left
   out because the boot processor tests its share in walk, and numbers beyond the requested count
   have no record. */
static VOID EFIAPI apWorker(VOID *Context)
{
    MEM_RUN *r = Context;
    FRAMEWORK_EFI_MP_SERVICES_PROTOCOL *mp = gMem.Mp;
    UINTN cpu = 0;
    if (EFI_ERROR(mp->WhoAmI(mp, &cpu)) || cpu == 0 || cpu >= r->P->Processors)
        return;
    MEM_AP_RECORD *rec = &r->Records[cpu];
    UINT32 result = MEM_PASS;
    /* KeepGoing is looked at between chunks only, so a stop request takes effect after the chunk
       in progress, which may be 128 MiB. */
    for (UINT32 i = r->First; i < r->First + r->Count && loadU32(&rec->KeepGoing) == 1 && result == MEM_PASS; ++i) {
        const MEM_ELEMENT *el = &r->List->Elements[i];
        for (UINT64 done = 0; done < rec->Pages && result == MEM_PASS && loadU32(&rec->KeepGoing) == 1;) {
            UINT64 n = rec->Pages - done > CHUNK_PAGES_MAX ? CHUNK_PAGES_MAX : rec->Pages - done;
            result = el->Function(el->Descriptor, rec->Start + done * 4096u, n, &rec->Error);
            done += n;
        }
    }
    /* Stored last, after the element has filled rec->Error, because split copies that error once
       it sees the status change. */
    storeU32(&rec->Status, result);
}

static VOID EFIAPI allDone(EFI_EVENT Event, VOID *Context)
{
    (VOID) Event;
    ((MEM_RUN *)Context)->AllDone = 1;
}

/* One range over the processors: steps of (processors x 128 MiB), each split in equal shares,
   the boot processor taking the first share and the remainder. */
static UINT32 split(MEM_RUN *R, UINT64 Start, UINT64 Pages)
{
    UINT32 n = R->P->Processors;
    /* A range with no more pages than processors is not worth splitting, and without the
       multiprocessor protocol the boot processor does it all. */
    if (n < 2 || !gMem.Mp || Pages <= n)
        return walk(R, Start, Pages, &R->Error);
    FRAMEWORK_EFI_MP_SERVICES_PROTOCOL *mp = gMem.Mp;
    for (UINT64 done = 0; done < Pages;) {
        UINT64 step = Pages - done > (UINT64)n * CHUNK_PAGES_MAX ? (UINT64)n * CHUNK_PAGES_MAX : Pages - done;
        /* With 4 processors and 10 pages, share is 2 and the boot processor takes 2 + 2 = 4 pages;
           the others start at pages 4, 6 and 8. */
        UINT64 share = step / n, bspPages = share + step % n;
        UINT64 at = Start + (done + bspPages) * 4096u;
        for (UINT32 c = 1; c < n; ++c) {
            MEM_AP_RECORD *rec = &R->Records[c];
            rec->Start = at;
            rec->Pages = share;
            /* The record must be complete and marked running before the processors start; a stale
               result from the previous step would otherwise end the wait too early. */
            storeU32(&rec->Status, STATUS_RUNNING);
            storeU32(&rec->KeepGoing, 1);
            at += share * 4096u;
        }
        R->AllDone = 0;
        EFI_EVENT ev = NULL;
        EFI_STATUS s = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, allDone, R, &ev);
        if (EFI_ERROR(s)) {
            UdmPrintEngine("Failed Creating Event (%s)\n", PbStatusName(s));
            return MEM_SOFTWARE_ERROR;
        }
        /* FALSE lets the processors work at the same time. EFI_TIMEOUT is accepted below as
           started, and completion is judged by the records. */
        EFI_STATUS started = mp->StartupAllAPs(mp, apWorker, FALSE, ev, AP_TIMEOUT_US, R, NULL);
        if (EFI_ERROR(started) && started != EFI_TIMEOUT) {
            UdmPrintEngine("Failed Dispatching AP Tests (%s)\n", PbStatusName(started));
            gBS->CloseEvent(ev);
            return MEM_SOFTWARE_ERROR;
        }
        UINT32 result = walk(R, Start + done * 4096u, bspPages, &R->Error);
        /* A failure or user action in the boot processor's share is passed to the others as a
           KeepGoing value other than 1. The wait still follows, because regions frees the range
           after split returns. */
        if (result != MEM_PASS)
            for (UINT32 c = 1; c < n; ++c)
                storeU32(&R->Records[c].KeepGoing, result);
        /* wait for the others, at most 30 s after the boot processor's share */
        EFI_TIME t0, t;
        BOOLEAN clock = nowTime(&t0), hung = FALSE;
        for (;;) {
            BOOLEAN running = FALSE;
            for (UINT32 c = 1; c < n; ++c)
                running = running || loadU32(&R->Records[c].Status) == STATUS_RUNNING;
            if (!running)
                break;
            if (!clock || (nowTime(&t) && UdmElapsedSeconds(&t0, &t) > HANG_SECONDS)) {
                UdmPrintEngine("AP processors appear to hang timed out.\n");
                /* Ends the AllDone wait below at once, so a hang is not waited for twice. */
                R->AllDone = 1;
                hung = TRUE;
                break;
            }
            gBS->Stall(1000);
        }
        if (started == EFI_TIMEOUT)
            for (UINT32 i = 0; !R->AllDone && i < HANG_SECONDS * 1000u; ++i)
                gBS->Stall(1000);
        gBS->CloseEvent(ev);
        if (hung)
            return MEM_SOFTWARE_ERROR;
        if (result != MEM_PASS)
            return result;
        /* If several processors failed, the one with the lowest number supplies the error and the
           result. */
        for (UINT32 c = 1; c < n; ++c)
            if (R->Records[c].Status != MEM_PASS) {
                R->Error = R->Records[c].Error;
                return R->Records[c].Status;
            }
        /* walk has already counted the boot processor's pages; this adds the other shares, once
           per element. */
        R->Tested += share * (n - 1) * 4096u * R->Count;
        done += step;
    }
    return MEM_PASS;
}

/* The region walk from the start address: every qualifying range allocated, tested, freed. */
static UINT32 regions(MEM_RUN *R)
{
    /* Rounds the start up to a page, so 0x1001 becomes 0x2000. An end of 0 means no upper limit. */
    UINT64 current = (R->P->Start + 4095u) & ~4095ull, end = R->P->End;
    for (;;) {
        UINTN size = 0, dsize = 0;
        UINT32 version = 0, r;
        /* The map is read again for each range, since allocating and freeing can change it. */
        EFI_MEMORY_DESCRIPTOR *map = readMap(&size, &dsize, &version, &r);
        if (!map)
            return r;
        const EFI_MEMORY_DESCRIPTOR *pick = NULL;
        for (UINTN i = 0; i < size / dsize && !pick; ++i) {
            const EFI_MEMORY_DESCRIPTOR *d = descriptorAt(map, dsize, i);
            if (d->Type == EfiConventionalMemory && d->NumberOfPages &&
                d->PhysicalStart + d->NumberOfPages * 4096u > current)
                pick = d;
        }
        if (!pick || (end && (pick->PhysicalStart >= end || current >= end))) {
            PbFree(map);
            return MEM_PASS;
        }
        UINT64 from = pick->PhysicalStart > current ? pick->PhysicalStart : current;
        UINT64 to = pick->PhysicalStart + pick->NumberOfPages * 4096u;
        /* A partial last page is dropped: an end of 0x5800 stops the range at 0x5000. If nothing
           is left, the walk is finished. */
        if (end && end < to)
            to = end & ~4095ull;
        PbFree(map);
        UINT64 pages = to > from ? (to - from) / 4096u : 0;
        if (pages > RANGE_PAGES_MAX)
            pages = RANGE_PAGES_MAX;
        if (!pages)
            return MEM_PASS;
        /* Moved on before the allocation, so a range that cannot be allocated is counted as
           untested and skipped instead of being picked again forever. */
        current = from + pages * 4096u;
        EFI_PHYSICAL_ADDRESS at = from;
        /* AllocateAddress claims exactly these pages, so the firmware does not hand them out while
           the elements overwrite them. */
        if (EFI_ERROR(gBS->AllocatePages(AllocateAddress, EfiLoaderData, (UINTN)pages, &at))) {
            UdmPrintEngine(R->P->Span ? "Unable to Allocate at 0x%08llX Pages %llu\n"
                                      : "Unable to Allocate at 0x%08llX Pages %llu\n",
                           from, pages);
            R->Untested += pages * 4096u;
            continue;
        }
        UINT32 result = split(R, from, pages);
        gBS->FreePages(at, (UINTN)pages);
        if (result != MEM_PASS)
            return result;
    }
}

static VOID failureReport(MEM_RUN *R, UINT32 Result, MEM_RUN_OUTCOME *O)
{
    O->Error = R->Error;
    if (Result == UDM_RESULT_SOFTWARE_ERROR) {
        O->ErrorCode = 0x8001FFFFu;
        return;
    }
    /* The record starts zeroed and each test family's tag is non-zero, so a zero TestCase means
       that no element filled it. */
    const MEM_ERROR_RECORD *e = &R->Error;
    if (Result != UDM_RESULT_FAILED || !e->TestCase)
        return; /* a failure the user declared (F8) carries no data */
    UdmReportResultValue("Memory.PhysicalAddress", "0x%08llx", e->Address);
    UdmReportResultValue("Memory.TestCase", "0x%08x", e->TestCase);
    UdmReportResultValue("Memory.Actual", "0x%08llx%016llx", e->ActualHigh, e->ActualLow);
    UdmReportResultValue("Memory.Expected", "0x%08llx%016llx", e->ExpectedHigh, e->ExpectedLow);
    UINT32 dimm = MemDimmIndex(e->Address);
    /* An index below 64 is reported counting from 1: index 3 gives DIMM 4 and code 0x80010004.
       Otherwise the values are 65535 and 0x80010200. */
    BOOLEAN known = dimm < 64;
    UdmReportResultValue("Memory.DIMMIndex", "%u", known ? dimm + 1 : 65535u);
    O->ErrorCode = known ? 0x80010000u + dimm + 1 : 0x80010200u;
}

VOID MemRun(const MEMORY_TEST_PARAMETERS *P, MEM_RUN_OUTCOME *O)
{
    memset(O, 0, sizeof *O);
    /* Preset so that the early returns below report a software error. */
    O->Result = UDM_RESULT_SOFTWARE_ERROR;
    MEM_RUN run;
    memset(&run, 0, sizeof run);
    run.P = P;
    UINT64 total = 0;
    MemMeasure(&total, &run.Available);
    MEM_ELEMENT_LIST list;
    if (EFI_ERROR(MemBuildList(P, &list))) {
        UdmPrintEngine("TEST_PARMS Allocation Failure\n");
        O->ErrorCode = 0x8001FFFFu;
        return;
    }
    UINT32 n = P->Processors ? P->Processors : 1;
    run.Records = PbAllocZero(n * sizeof(MEM_AP_RECORD));
    if (!run.Records) {
        UdmPrintEngine("MEMORY_TEST_PARMS Allocation Failure\n");
        MemFreeList(&list);
        O->ErrorCode = 0x8001FFFFu;
        return;
    }
    run.List = &list;
    gRun = &run;
    UINT32 action = 0;
    /* The user can already stop the run here, before memory is tested. */
    UdmReportProgress(1, gMem.EstimateSeconds, &action);
    UINT32 result = action ? action : MEM_PASS;
    if (!action && list.Count) {
        if (P->Span) {
            UdmPrintDebug("Calling MemDiagEntrySpan()\r\n");
            /* Span mode takes one element over the whole memory before the next begins; the other
               mode finishes all elements on a range before moving on. */
            for (UINT32 i = 0; i < list.Count && result == MEM_PASS; ++i) {
                run.First = i;
                run.Count = 1;
                result = regions(&run);
            }
        } else {
            UdmPrintDebug("Calling MemDiagEntry()\r\n");
            run.First = 0;
            run.Count = list.Count;
            result = regions(&run);
        }
    }
    /* in span mode every element's walk covers the memory once */
    run.Tested = list.Count ? run.Tested / (P->Span ? 1u : list.Count) / (P->Span ? list.Count : 1u) : 0;
    UdmPrintEngine("Memory Test used %llu Pages\n", run.Tested / 4096u);
    /* Also covers an empty element list, which leaves the result at MEM_PASS with nothing tested. */
    if (result == MEM_PASS && run.Tested == 0)
        result = UDM_RESULT_NOT_AVAILABLE; /* nothing could be tested */
    if (result != MEM_PASS)
        failureReport(&run, result, O);
    O->Result = result;
    O->TestedBytes = run.Tested;
    /* In span mode a range that cannot be allocated is counted again for each element, hence the
       division. */
    O->UntestedBytes = P->Span && list.Count ? run.Untested / list.Count : run.Untested;
    gRun = NULL;
    PbFree(run.Records);
    MemFreeList(&list);
}
