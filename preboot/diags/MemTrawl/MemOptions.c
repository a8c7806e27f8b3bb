/* The memory test's options and its two default parameter blocks. */
#include <stdio.h>
#include <string.h>

#include "MemTrawl.h"

/* Turns the option text into the parameter block that says which tests run, over which addresses
   and on how many processors. Two static blocks are built once and then only copied, so a caller
   can change its own block without touching the defaults. The caller loads a default block first;
   MemApplyOptions then works through the options from left to right on top of it. Order matters,
   since a -test option replaces the whole block, and an address given before it is lost. Tests are
   numbered from 1, while their enable bytes sit at number minus 1. */
static const UINT8 gShortPatterns[] = {1,  2,  3,  4,  7,  8,  12, 13, 14, 20, 21, 22, 23, 31, 32, 33, 34,
                                       37, 38, 39, 40, 47, 48, 49, 50, 60, 61, 62, 63, 64, 65, 66, 67, 68};
/* Both ends of each pair are included: {108, 110} enables tests 108, 109 and 110. These come on
   top of the short set. */
static const UINT16 gLongExtra[][2] = {
    {83, 83},   {87, 88},   {92, 93},   {98, 99},   {108, 110}, {119, 122}, {130, 131}, {136, 139},
    {148, 151}, {164, 168}, {178, 180}, {188, 193}, {204, 206}, {216, 220}, {234, 237}, {248, 250},
    {264, 270}, {283, 285}, {297, 299}, {304, 306}, {318, 320}, {332, 335}, {343, 345}, {357, 362},
};

static MEMORY_TEST_PARAMETERS gShort, gLong;
static BOOLEAN gDefaultsBuilt;

/* Builds both blocks on the first call and returns at once afterwards. The flag is set last, after
   both are complete. */
static VOID memDefaults(VOID)
{
    if (gDefaultsBuilt)
        return;
    memset(&gShort, 0, sizeof gShort);
    gShort.Start = 0x100000;
    gShort.March[0] = 1;
    /* sizeof serves as the element count only because the elements are single bytes; a wider
       element type would need a division, as in the gLongExtra loop. */
    for (UINTN i = 0; i < sizeof gShortPatterns; ++i)
        gShort.Pattern[gShortPatterns[i] - 1] = 1;
    for (UINT32 t = 9; t <= 15; ++t)
        gShort.Random[t - 1] = 1;
    /* The copy must follow the last change to gShort, because the long set is the short set plus
       the additions below, with the same start address. */
    gLong = gShort;
    /* Indexes 2, 4 and 5 are march tests 3, 5 and 6; test 1 is already on from the copy. */
    gLong.March[2] = gLong.March[4] = gLong.March[5] = 1;
    for (UINTN r = 0; r < sizeof gLongExtra / sizeof gLongExtra[0]; ++r)
        for (UINT32 t = gLongExtra[r][0]; t <= gLongExtra[r][1]; ++t)
            gLong.Pattern[t - 1] = 1;
    for (UINT32 t = 16; t <= 17; ++t)
        gLong.Random[t - 1] = 1;
    for (UINT32 t = 28; t <= 30; ++t)
        gLong.Random[t - 1] = 1;
    gDefaultsBuilt = TRUE;
}

/* Only sets enable bytes and never clears one, so several lists add up and duplicates do no harm.
   For "2-4,7" the dash stores 2 as the range start, the comma sets Enables[1] to Enables[3], and
   the end of the text sets Enables[6]. Null or empty text succeeds and enables nothing. Numbers
   accepted before a bad one stay enabled when FALSE is returned. */
BOOLEAN MemIndexList(const CHAR8 *Text, UINT8 *Enables, UINT32 Count)
{
    UINT32 number = 0, rangeStart = 0;
    BOOLEAN inNumber = FALSE, pending = FALSE;
    /* The loop has no end test of its own, because the terminating zero must still pass through
       the body to complete the last number. */
    for (const CHAR8 *p = Text ? Text : "";; ++p) {
        CHAR8 c = *p;
        if (c >= '0' && c <= '9') {
            /* The cap keeps the multiplication from overflowing: the largest result is 1000009,
               which is still refused as out of range later, where a wrapped value could look
               valid. */
            if (number > 100000u)
                number = 100000u; /* far above any family's count */
            number = number * 10u + (UINT32)(c - '0');
            inNumber = TRUE;
            continue;
        }
        /* A blank ends the list just as the terminator does, so in "2, 7" only test 2 is read. */
        BOOLEAN end = !c || c == ' ' || c == '\t';
        if ((c == ',' || end) && inNumber) {
            /* A range has to rise: "4-4" and "5-2" are refused, as are 0 and numbers above Count.
               This check is what keeps the writes below inside Enables. */
            if (number < 1 || number > Count || (pending && rangeStart >= number)) {
                UdmPrintEngine("Invalid Test Index\r\n");
                return FALSE;
            }
            for (UINT32 t = pending ? rangeStart : number; t <= number; ++t)
                Enables[t - 1] = 1;
            pending = FALSE;
        } else if (c == '-' && inNumber) {
            if (number < 1 || number > Count) {
                UdmPrintEngine("Invalid Test Index\r\n");
                return FALSE;
            }
            rangeStart = number;
            pending = TRUE;
        }
        inNumber = FALSE;
        number = 0;
        if (end)
            return TRUE;
    }
}

/* An address option: a number the 32-bit parser holds without its sign (below 4 GiB); a larger
   or negative one is refused rather than taken as another address. */
static BOOLEAN addressValue(const CHAR8 *Option, const CHAR8 *Text, UINT64 *Out)
{
    INT64 v = UdmParseNumber(Text, NULL, FALSE);
    /* On refusal Out is not written, so the caller's address keeps its former value. */
    if (!UdmNumberFits32(Text)) {
        UdmPrintError("option %s argument should be below maximum value of %s\r\n", Option, "0xFFFFFFFF");
        return FALSE;
    }
    *Out = (UINT64)(UINT32)v; /* the parser's 32 bits, unsigned */
    return TRUE;
}

/* Expects P to hold a default block already. It stops at the first refused option, and what
   earlier options wrote to P remains, so P is only meaningful when MemOptionsRun is returned. */
MEM_OPTIONS_OUTCOME MemApplyOptions(const CHAR16 *Options, MEMORY_TEST_PARAMETERS *P)
{
    memDefaults();
    CHAR8 text[UDM_OPTIONS_MAX + 1];
    UdmNarrow(Options, text, sizeof text);
    CHAR8 *cursor = text, *name, *value;
    /* Counts the options that shape a run. Options such as -debug do not count, so a text holding
       nothing else ends in the usage text and a refusal. */
    UINT32 counted = 0;
    BOOLEAN custom = FALSE, oneProcessor = FALSE;
    /* Span and the processor choice are kept in locals and stored after the loop, because a -test
       option overwrites the whole block. */
    UINT8 span = P->Span;
    for (;;) {
        int r = UdmNextOption(&cursor, &name, &value);
        if (r == UDM_OPTION_NONE)
            break;
        UdmPrintDebug("parsed option -%s='%s'\r\n", name, value ? value : "");
        if (!strcmp(name, "debug") || !strcmp(name, "dbg")) {
            gUdm.DebugLevel = UdmDebugLevelText(value);
        } else if (!strcmp(name, "-help") || !strcmp(name, "help") || !strcmp(name, "h") || !strcmp(name, "?") ||
                   !strcmp(name, "usage")) {
            UdmPrintUsage(value);
            gUdm.Echo = FALSE;
            return MemOptionsHelpOnly;
        } else if (!strcmp(name, "version") || !strcmp(name, "ver") || !strcmp(name, "v")) {
            UdmPrintInfo("Version %s\r\n", gUdm.Descriptor->Version);
            gUdm.Echo = FALSE;
            return MemOptionsHelpOnly;
        } else if (!strcmp(name, "catalog") || !strcmp(name, "cat")) {
            UdmPrintCatalog(value);
            return MemOptionsHelpOnly;
        } else if (!strcmp(name, "test") || !strcmp(name, "t") || !strcmp(name, "subtest")) {
            ++counted;
            /* The name is kept in shared state even when it matches none of the three below;
               getTestRunTime validates it afterwards. */
            snprintf(gUdm.SelectedTest, sizeof gUdm.SelectedTest, "%s", value ? value : "");
            UdmLowerAscii(gUdm.SelectedTest);
            UdmPrintDebug("test option -test = '%s'\r\n", gUdm.SelectedTest);
            if (value && !strcmp(value, "short")) {
                *P = gShort;
            } else if (value && !strcmp(value, "long")) {
                *P = gLong;
            } else if (value && !strcmp(value, "custom")) {
                /* Clearing also sets Start and End to 0, so a custom run has no lower bound of 1
                   MiB and no upper limit unless -start or -end follows. */
                memset(P, 0, sizeof *P);
                custom = TRUE;
            }
            /* Picks up the new block's mode, so -m has to come after -test to have an effect,
               whereas -p works on either side. */
            span = P->Span;
        } else if (!strcmp(name, "p")) {
            ++counted;
            if (value && !strcmp(value, "1"))
                oneProcessor = TRUE;
            else if (value && !strcmp(value, "all"))
                oneProcessor = FALSE;
            UdmPrintDebug("test option -p = '%s'\r\n", value ? value : "");
        } else if (!strcmp(name, "m")) {
            ++counted;
            if (value && !strcmp(value, "normal"))
                span = 0;
            else if (value && !strcmp(value, "span"))
                span = 1;
            UdmPrintDebug("test option -m = '%s'\r\n", value ? value : "");
        } else if (!strcmp(name, "start") || !strcmp(name, "end")) {
            ++counted;
            BOOLEAN start = !strcmp(name, "start");
            if (!addressValue(start ? "-start" : "-end", value, start ? &P->Start : &P->End))
                return MemOptionsRefused;
            UdmPrintDebug(start ? "test option -start = '%llX'\r\n" : "test option -end = '%llX'\r\n",
                          start ? P->Start : P->End);
        } else if (!strcmp(name, "march") || !strcmp(name, "dpatt") || !strcmp(name, "raddr")) {
            ++counted;
            /* The lists would be wiped by the clearing that -test=custom does, so they are
               accepted only once it has been seen. */
            if (!custom) {
                UdmPrintError("Must use -subtest=custom before -march option\r\n");
                return MemOptionsRefused;
            }
            BOOLEAN ok;
            /* The first letter is enough here, since only march, dpatt and raddr reach this
               branch. */
            if (name[0] == 'm')
                ok = MemIndexList(value, P->March, MEM_MARCH_TESTS);
            else if (name[0] == 'd')
                ok = MemIndexList(value, P->Pattern, MEM_PATTERN_TESTS);
            else
                ok = MemIndexList(value, P->Random, MEM_RANDOM_TESTS);
            UdmPrintDebug("%s option = '%s'\r\n", name, value ? value : "");
            if (!ok)
                return MemOptionsRefused;
        } else {
            UdmPrintError("unsupported command line option: %s\r\n", name);
            return MemOptionsRefused;
        }
        /* The last option has been handled like the others by now; the test stands at the end so
           that it is not dropped. */
        if (r == UDM_OPTION_LAST)
            break;
    }
    if (!counted) {
        UdmPrintUsage(NULL);
        return MemOptionsRefused;
    }
    /* Neither default block carries a processor count, so it is filled in here from the number
       memInit found. */
    P->Processors = oneProcessor ? 1u : gMem.ProcessorCount;
    P->Span = span;
    return MemOptionsRun;
}

/* Loads a default block by the caller's test variant. */
VOID MemLoadDefaults(UINT32 Parm, MEMORY_TEST_PARAMETERS *P)
{
    memDefaults();
    *P = Parm ? gLong : gShort;
}
