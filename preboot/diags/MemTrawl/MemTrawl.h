/* The memory test module: its parameter block, options, run engine and DIMM lookup. */
#ifndef MEM_TRAWL_H
#define MEM_TRAWL_H

#include "MemElements.h"
#include "UdmFramework.h"
#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
typedef struct {
    UINT32 Processors; /* 1, or the number of processors */
    UINT8 March[MEM_MARCH_TESTS];
    UINT8 Pattern[MEM_PATTERN_TESTS];
    UINT8 Random[MEM_RANDOM_TESTS];
    UINT8 Span; /* 0 normal, 1 span */
    UINT8 Reserved[3];
    UINT64 Start;
    UINT64 End; /* 0: no limit */
} MEMORY_TEST_PARAMETERS;
#pragma pack(pop)
#ifdef __cplusplus
static_assert(sizeof(MEMORY_TEST_PARAMETERS) == 432, "parameter block");
#else
_Static_assert(sizeof(MEMORY_TEST_PARAMETERS) == 432, "parameter block");
#endif

/* The Short (Parm 0) or Long (otherwise) default block. */
VOID MemLoadDefaults(UINT32 Parm, MEMORY_TEST_PARAMETERS *P);

typedef enum { MemOptionsRun, MemOptionsHelpOnly, MemOptionsRefused } MEM_OPTIONS_OUTCOME;
/* Applies an option text (up to 255 characters are read) to P. */
MEM_OPTIONS_OUTCOME MemApplyOptions(const CHAR16 *Options, MEMORY_TEST_PARAMETERS *P);
/* An index list ("2-4,7") into Count enable bytes; FALSE for a bad list. */
BOOLEAN MemIndexList(const CHAR8 *Text, UINT8 *Enables, UINT32 Count);

typedef struct {
    const VOID *Descriptor;
    MEM_ELEMENT_FUNCTION Function;
} MEM_ELEMENT;

typedef struct {
    MEM_ELEMENT *Elements;
    UINT32 Count;
} MEM_ELEMENT_LIST;
/* March, then random-address, then data-pattern tests, each in test-number order. */
EFI_STATUS MemBuildList(const MEMORY_TEST_PARAMETERS *P, MEM_ELEMENT_LIST *List);
VOID MemFreeList(MEM_ELEMENT_LIST *List);

/* What a run leaves for its caller. */
typedef struct {
    UINT32 Result;
    UINT32 ErrorCode;
    UINT64 TestedBytes, UntestedBytes;
    MEM_ERROR_RECORD Error;
} MEM_RUN_OUTCOME;

/* Module-wide state. */
typedef struct {
    UINT32 ProcessorCount;
    UINT32 EstimateSeconds; /* 0: none yet */
    UINT64 TicksPerSecond;
    VOID *Mp; /* the MP services, or null */
} MEM_MODULE_STATE;
extern MEM_MODULE_STATE gMem;

VOID MemMeasure(UINT64 *Total, UINT64 *Available);
UINT64 MemClockRate(VOID);
EFI_STATUS MemEstimate(const MEMORY_TEST_PARAMETERS *P, UINT64 Available, UINT32 *Seconds);
VOID MemRun(const MEMORY_TEST_PARAMETERS *P, MEM_RUN_OUTCOME *Outcome);

/* DIMM lookup: the 0-based index of the DIMM holding Address, 0xFFFF unknown. */
UINT32 MemDimmIndex(UINT64 Address);

#ifdef __cplusplus
}
#endif

#endif
