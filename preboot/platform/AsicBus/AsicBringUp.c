/* Bring-up of the ASIC's two variants: clocks, the DRAM controller, a quick test of the memory
   behind BAR 1 and the function-block registers. Every wait is a bounded busy poll. */
#include "AsicBusInternal.h"

/* Row i of a timing table belongs to the register at TIMING_BASE + 4 * i, so row 47 is 0x200BC. */
#define TIMING_BASE 0x20000u
#define TIMING_ROWS 48u
/* Bounds the upward half of delaySweep. The delay starts at 7, so the highest value tried is 7 +
   256 = 263. */
#define SWEEP_LIMIT 256u
#define LOCK_PASSES 81u
/* With READY_STALL_US this makes 9999 polls of 500 us, about five seconds in all. */
#define READY_POLLS 9999u
#define READY_STALL_US 500u
#define SPD_ATTEMPTS 21u
/* 4096 dwords are 16 KiB, taken from the start of BAR 1. */
#define TEST_DWORDS 4096u

/* Rows with Apply 0 are skipped when memoryController writes the chosen column. Callers count
   columns from 1, so column 1 is Column[0]. */
typedef struct {
    UINT8 Apply;
    UINT32 Column[2];
} TIMING_ROW1;
typedef struct {
    UINT8 Apply;
    UINT32 Column[4];
} TIMING_ROW2;

/* Timing registers 0x20000 to 0x200BC: apply flag, one value per column. */
static const TIMING_ROW1 g_timing1[TIMING_ROWS] = {
    {1, {0x60000000, 0x60000000}}, /* 0x20000 */
    {1, {0x0C100000, 0x0C100000}}, /* 0x20004 */
    {1, {0x0108080F, 0x01081920}}, /* 0x20008 */
    {1, {0x010C0813, 0x010C1924}}, /* 0x2000C */
    {1, {0x01100817, 0x01101928}}, /* 0x20010 */
    {1, {0x0114081B, 0x0114192C}}, /* 0x20014 */
    {1, {0x0118081F, 0x01181930}}, /* 0x20018 */
    {1, {0x011C0823, 0x011C1934}}, /* 0x2001C */
    {1, {0x01200827, 0x01201938}}, /* 0x20020 */
    {1, {0x0124082B, 0x0124193C}}, /* 0x20024 */
    {1, {0x0128082F, 0x01281940}}, /* 0x20028 */
    {1, {0x012C0833, 0x012C1944}}, /* 0x2002C */
    {1, {0x01300837, 0x01301948}}, /* 0x20030 */
    {0, {0x0134083B, 0x0134194C}}, /* 0x20034 */
    {1, {0x3C86035F, 0x3C86035F}}, /* 0x20038 */
    {0, {0x013C0843, 0x013C1954}}, /* 0x2003C */
    {1, {0x01400847, 0x01401958}}, /* 0x20040 */
    {0, {0x0144084B, 0x0144195C}}, /* 0x20044 */
    {1, {0x0148084F, 0x01481960}}, /* 0x20048 */
    {0, {0x014C0853, 0x014C1964}}, /* 0x2004C */
    {0, {0x01500857, 0x01501968}}, /* 0x20050 */
    {0, {0x0154085B, 0x0154196C}}, /* 0x20054 */
    {1, {0x0158085F, 0x01581970}}, /* 0x20058 */
    {1, {0x015C0863, 0x015C1974}}, /* 0x2005C */
    {1, {0x01600867, 0x01601978}}, /* 0x20060 */
    {1, {0x0164086B, 0x0164197C}}, /* 0x20064 */
    {1, {0x0168086F, 0x01681980}}, /* 0x20068 */
    {1, {0x016C0873, 0x016C1984}}, /* 0x2006C */
    {1, {0x01700877, 0x01701988}}, /* 0x20070 */
    {1, {0x0174087B, 0x0174198C}}, /* 0x20074 */
    {1, {0x0178087F, 0x01781990}}, /* 0x20078 */
    {1, {0x017C0883, 0x017C1994}}, /* 0x2007C */
    {1, {0x01800887, 0x01801998}}, /* 0x20080 */
    {1, {0x0184088B, 0x0184199C}}, /* 0x20084 */
    {1, {0x0188088F, 0x018819A0}}, /* 0x20088 */
    {1, {0x018C0893, 0x018C19A4}}, /* 0x2008C */
    {1, {0x01900897, 0x019019A8}}, /* 0x20090 */
    {1, {0x0194089B, 0x019419AC}}, /* 0x20094 */
    {1, {0x0198089F, 0x019819B0}}, /* 0x20098 */
    {1, {0x019C08A3, 0x019C19B4}}, /* 0x2009C */
    {0, {0x01A008A7, 0x01A019B8}}, /* 0x200A0 */
    {1, {0x01A408AB, 0x01A419BC}}, /* 0x200A4 */
    {1, {0x01A808AF, 0x01A819C0}}, /* 0x200A8 */
    {1, {0x01AC08B3, 0x01AC19C4}}, /* 0x200AC */
    {1, {0x000000C8, 0x000000C8}}, /* 0x200B0 */
    {1, {0x0000B608, 0x0000B608}}, /* 0x200B4 */
    {0, {0x01B808BF, 0x01B819D0}}, /* 0x200B8 */
    {1, {0x01BC08C3, 0x01BC19D4}}, /* 0x200BC */
};
/* Must keep the row order of g_timing1, since the same index gives the register address for both
   tables. Both tables clear Apply in the same rows. */
static const TIMING_ROW2 g_timing2[TIMING_ROWS] = {
    {1, {0x01000F0E, 0x0100201F, 0x01003130, 0x01004241}}, /* 0x20000 */
    {1, {0x01040F12, 0x01042023, 0x01043134, 0x01044245}}, /* 0x20004 */
    {1, {0x01080F16, 0x01082027, 0x01083138, 0x01084249}}, /* 0x20008 */
    {1, {0x010C0F1A, 0x010C202B, 0x010C313C, 0x010C424D}}, /* 0x2000C */
    {1, {0x01100F1E, 0x0110202F, 0x01103140, 0x01104251}}, /* 0x20010 */
    {1, {0x01140F22, 0x01142033, 0x01143144, 0x01144255}}, /* 0x20014 */
    {1, {0x01180F26, 0x01182037, 0x01183148, 0x01184259}}, /* 0x20018 */
    {1, {0x011C0F2A, 0x011C203B, 0x011C314C, 0x011C425D}}, /* 0x2001C */
    {1, {0x01200F2E, 0x0120203F, 0x01203150, 0x01204261}}, /* 0x20020 */
    {1, {0x01240F32, 0x01242043, 0x01243154, 0x01244265}}, /* 0x20024 */
    {1, {0x01280F36, 0x01282047, 0x01283158, 0x01284269}}, /* 0x20028 */
    {1, {0x012C0F3A, 0x012C204B, 0x012C315C, 0x012C426D}}, /* 0x2002C */
    {1, {0x01300F3E, 0x0130204F, 0x01303160, 0x01304271}}, /* 0x20030 */
    {0, {0x01340F42, 0x01342053, 0x01343164, 0x01344275}}, /* 0x20034 */
    {1, {0x2B61026A, 0x2B61026A, 0x2B61026A, 0x2B61026A}}, /* 0x20038 */
    {0, {0x013C0F4A, 0x013C205B, 0x013C316C, 0x013C427D}}, /* 0x2003C */
    {1, {0x01400F4E, 0x0140205F, 0x01403170, 0x01404281}}, /* 0x20040 */
    {0, {0x01440F52, 0x01442063, 0x01443174, 0x01444285}}, /* 0x20044 */
    {1, {0x01480F56, 0x01482067, 0x01483178, 0x01484289}}, /* 0x20048 */
    {0, {0x014C0F5A, 0x014C206B, 0x014C317C, 0x014C428D}}, /* 0x2004C */
    {0, {0x01500F5E, 0x0150206F, 0x01503180, 0x01504291}}, /* 0x20050 */
    {0, {0x01540F62, 0x01542073, 0x01543184, 0x01544295}}, /* 0x20054 */
    {1, {0x01580F66, 0x01582077, 0x01583188, 0x01584299}}, /* 0x20058 */
    {1, {0x015C0F6A, 0x015C207B, 0x015C318C, 0x015C429D}}, /* 0x2005C */
    {1, {0x01600F6E, 0x0160207F, 0x01603190, 0x016042A1}}, /* 0x20060 */
    {1, {0x01640F72, 0x01642083, 0x01643194, 0x016442A5}}, /* 0x20064 */
    {1, {0x01680F76, 0x01682087, 0x01683198, 0x016842A9}}, /* 0x20068 */
    {1, {0x016C0F7A, 0x016C208B, 0x016C319C, 0x016C42AD}}, /* 0x2006C */
    {1, {0x01700F7E, 0x0170208F, 0x017031A0, 0x017042B1}}, /* 0x20070 */
    {1, {0x01740F82, 0x01742093, 0x017431A4, 0x017442B5}}, /* 0x20074 */
    {1, {0x01780F86, 0x01782097, 0x017831A8, 0x017842B9}}, /* 0x20078 */
    {1, {0x017C0F8A, 0x017C209B, 0x017C31AC, 0x017C42BD}}, /* 0x2007C */
    {1, {0x01800F8E, 0x0180209F, 0x018031B0, 0x018042C1}}, /* 0x20080 */
    {1, {0x01840F92, 0x018420A3, 0x018431B4, 0x018442C5}}, /* 0x20084 */
    {1, {0x01880F96, 0x018820A7, 0x018831B8, 0x018842C9}}, /* 0x20088 */
    {1, {0x018C0F9A, 0x018C20AB, 0x018C31BC, 0x018C42CD}}, /* 0x2008C */
    {1, {0x01900F9E, 0x019020AF, 0x019031C0, 0x019042D1}}, /* 0x20090 */
    {1, {0x01940FA2, 0x019420B3, 0x019431C4, 0x019442D5}}, /* 0x20094 */
    {1, {0x01980FA6, 0x019820B7, 0x019831C8, 0x019842D9}}, /* 0x20098 */
    {1, {0x019C0FAA, 0x019C20BB, 0x019C31CC, 0x019C42DD}}, /* 0x2009C */
    {0, {0x01A00FAE, 0x01A020BF, 0x01A031D0, 0x01A042E1}}, /* 0x200A0 */
    {1, {0x01A40FB2, 0x01A420C3, 0x01A431D4, 0x01A442E5}}, /* 0x200A4 */
    {1, {0x01A80FB6, 0x01A820C7, 0x01A831D8, 0x01A842E9}}, /* 0x200A8 */
    {1, {0x01AC0FBA, 0x01AC20CB, 0x01AC31DC, 0x01AC42ED}}, /* 0x200AC */
    {1, {0x01B00FBE, 0x01B020CF, 0x01B031E0, 0x01B042F1}}, /* 0x200B0 */
    {1, {0x00008278, 0x00008278, 0x00008278, 0x00008278}}, /* 0x200B4 */
    {0, {0x01B80FC6, 0x01B820D7, 0x01B831E8, 0x01B842F9}}, /* 0x200B8 */
    {1, {0x01BC0FCA, 0x01BC20DB, 0x01BC31EC, 0x01BC42FD}}, /* 0x200BC */
};

/* Second variant: memory types (row bits, column bits, banks) with their values of timing
   registers 3, 5, 12 and 22, and the values written before the table is applied. */
typedef struct {
    UINT8 RowBits, ColumnBits, Banks;
    UINT32 Values[4];
} MEMORY_TYPE;
static const MEMORY_TYPE g_memoryTypes[3] = {
    {13, 9, 4, {0x00000D09, 0x00040013, 0x0000001A, 0x00001304}},
    {13, 10, 4, {0x00000D0A, 0x00040014, 0x0000001C, 0x00001404}},
    {13, 10, 8, {0x00000D0A, 0x00080014, 0x0000001C, 0x00001408}},
};
/* Register numbers, not addresses: 3, 5, 12 and 22 stand for 0x2000C, 0x20014, 0x20030 and
   0x20058. The order matches Values in MEMORY_TYPE. */
static const UINT8 g_typeRegisters[4] = {3, 5, 12, 22};

/* State shared by the steps of one bring-up. Second selects the timing table, its number of
   columns and the tuning values. */
typedef struct {
    EFI_PCI_IO_PROTOCOL *Io;
    BOOLEAN Second;
} RUN;

typedef struct {
    UINT32 Reg, Value;
} REG_WRITE;

/* Writes strictly in table order. Writes made before a failure are not taken back. */
static EFI_STATUS writeAll(RUN *r, const REG_WRITE *w, UINTN n)
{
    for (UINTN i = 0; i < n; ++i)
        ASIC_TRY(AsicWrite32(r->Io, w[i].Reg, w[i].Value));
    return EFI_SUCCESS;
}

/* Reads first so that the other bits of the register keep their values. */
static EFI_STATUS setBits(RUN *r, UINT32 Reg, UINT32 Bits)
{
    UINT32 v = 0;
    ASIC_TRY(AsicRead32(r->Io, Reg, &v));
    return AsicWrite32(r->Io, Reg, v | Bits);
}

/* The delay sweep on 0x23018: up until the controller passes, down until it fails, then six
   steps below. */
static EFI_STATUS delaySweep(RUN *r)
{
    /* result starts at 1 so that the loop runs at least once, and the increment comes before the
       write, so the first delay tried is 8. A result of 0 is a pass. */
    UINT32 delay = 7, result = 1, back = 0;
    for (UINT32 n = 0; result != 0; ++n) {
        if (n >= SWEEP_LIMIT)
            return EFI_DEVICE_ERROR;
        ASIC_TRY(AsicWrite32(r->Io, 0x23018, ++delay));
        ASIC_TRY(AsicRead32(r->Io, 0x23014, &result));
    }
    /* Walks back to find the lower edge of the passing range, or stops at 0 if that still passes.
       The value read into back is not used. */
    while (delay > 0 && result == 0) {
        ASIC_TRY(AsicWrite32(r->Io, 0x23018, --delay));
        ASIC_TRY(AsicRead32(r->Io, 0x23018, &back));
        ASIC_TRY(AsicRead32(r->Io, 0x23014, &result));
    }
    /* If the sweep passes first at 12 and fails on the way down at 9, 3 is written. Below 6 the
       unsigned subtraction would wrap, so 0 is written instead. */
    return AsicWrite32(r->Io, 0x23018, delay < 6 ? 0 : delay - 6);
}

/* Runs the controller from its first register writes to the ready bit; memoryTest relies on it
   having succeeded. Column counts from 1 and must be 1 or 2 for the first variant and 1 to 4 for
   the second, as 0 would index before the array. Setting matters only for the second variant. */
static EFI_STATUS memoryController(RUN *r, UINT32 Column, UINT32 Setting)
{
    static const REG_WRITE head[] = {{0x23F10, 1087}, {0x23E1C, 52},  {0x2301C, 13364},
                                     {0x23F04, 0},    {0x23F08, 258}, {0x23F00, 1}};
    ASIC_TRY(writeAll(r, head, sizeof head / sizeof head[0]));
    ASIC_TRY(delaySweep(r));
    BOOLEAN s = r->Second;
    /* Built on each call because the values depend on the variant; the fixed sequences are static
       tables. */
    const REG_WRITE tune[] = {
        {0x23E20, s ? 31u : 33u},
        {0x23E28, s ? 31u : 33u},
        {0x23E24, s ? 0xFFFFFFFEu : 0xFFFFFFFDu},
        {0x23E2C, s ? 0xFFFFFFFEu : 0xFFFFFFFDu},
        {0x23020, 21},
        {0x23024, s ? 10u : 9u},
        {0x23028, s ? 22u : 19u},
        {0x2302C, s ? 4u : 5u},
        {0x23030, 34},
        {0x23034, 0xFFFFFFFFu},
        {0x23038, s ? 56u : 37u},
        {0x2303C, s ? 27u : 36u},
    };
    ASIC_TRY(writeAll(r, tune, sizeof tune / sizeof tune[0]));
    if (s) {
        const MEMORY_TYPE *t = &g_memoryTypes[Setting == 2 ? 1 : 0];
        /* Loads the second column into all 48 registers, including those with Apply 0. The pass
           over the chosen column skips those rows, so this is where they get their value. */
        for (UINT32 i = 0; i < TIMING_ROWS; ++i)
            ASIC_TRY(AsicWrite32(r->Io, TIMING_BASE + 4 * i, g_timing2[i].Column[1]));
        /* Must follow the full load, which would overwrite these four. Their rows have Apply 1, so
           the values hold only until the chosen column is written below. */
        for (UINT32 i = 0; i < 4; ++i)
            ASIC_TRY(AsicWrite32(r->Io, TIMING_BASE + 4u * g_typeRegisters[i], t->Values[i]));
    }
    for (UINT32 i = 0; i < TIMING_ROWS; ++i) {
        UINT32 reg = TIMING_BASE + 4 * i, v = 0;
        BOOLEAN apply = s ? g_timing2[i].Apply : g_timing1[i].Apply;
        if (!apply)
            continue;
        /* The value read is dropped: the register is replaced as a whole, not merged. */
        ASIC_TRY(AsicRead32(r->Io, reg, &v));
        ASIC_TRY(AsicWrite32(r->Io, reg, s ? g_timing2[i].Column[Column - 1] : g_timing1[i].Column[Column - 1]));
    }
    static const UINT32 lanes[5] = {0x2300C, 0x2200C, 0x2210C, 0x2220C, 0x2230C};
    BOOLEAN locked = FALSE;
    /* All five registers must show bit 14 within the same pass. locked is set again at the start
       of each pass, so a bit seen earlier does not count, and the loop ends at the first pass in
       which all of them have it. */
    for (UINT32 pass = 0; pass < LOCK_PASSES && !locked; ++pass) {
        locked = TRUE;
        for (UINT32 i = 0; i < 5; ++i) {
            UINT32 v = 0;
            ASIC_TRY(AsicRead32(r->Io, lanes[i], &v));
            locked = locked && (v & (1u << 14));
        }
    }
    if (!locked)
        return EFI_DEVICE_ERROR;
    UINT32 v = 0;
    ASIC_TRY(AsicRead32(r->Io, 0x23F00, &v));
    /* Pulses bit 4: it is set and then cleared, both times from the same value read before. With
       0x1 in the register the writes are 0x11 and 0x1. */
    ASIC_TRY(AsicWrite32(r->Io, 0x23F00, v | 0x10));
    ASIC_TRY(AsicWrite32(r->Io, 0x23F00, v & ~0x10u));
    ASIC_TRY(setBits(r, 0x23000, 1u << 2));
    /* 0x20004 is also row 1 of the timing tables, which write the whole register. The bit
       therefore has to be set after the table has been applied. */
    ASIC_TRY(setBits(r, 0x20004, 1u << 8));
    /* Waits before each read, the first one included. Bit 12 of 0x20000 ends the wait, and running
       out of polls fails the bring-up. */
    for (UINT32 poll = 0;; ++poll) {
        if (poll >= READY_POLLS)
            return EFI_DEVICE_ERROR;
        gBS->Stall(READY_STALL_US);
        ASIC_TRY(AsicRead32(r->Io, 0x20000, &v));
        if (v & (1u << 12))
            break;
    }
    /* Reads each timing register once, also those with Apply 0. The values are dropped, but a
       failed read still fails the bring-up. */
    for (UINT32 i = 0; i < TIMING_ROWS; ++i)
        ASIC_TRY(AsicRead32(r->Io, TIMING_BASE + 4 * i, &v));
    return EFI_SUCCESS;
}

/* Overwrites the first 16 KiB behind BAR 1, so it has to run before anything is stored there. The
   two patterns put every bit of the range through 0 and 1. */
static EFI_STATUS memoryTest(RUN *r)
{
    UINT32 *buf = PbAlloc(TEST_DWORDS * 4);
    if (!buf)
        return EFI_OUT_OF_RESOURCES;
    static const UINT32 patterns[2] = {0, 0xFFFFFFFFu};
    EFI_STATUS s = EFI_SUCCESS;
    for (UINT32 p = 0; p < 2 && !EFI_ERROR(s); ++p) {
        /* Refilled for each pattern, because the same buffer takes the data read back. */
        for (UINT32 i = 0; i < TEST_DWORDS; ++i)
            buf[i] = patterns[p];
        s = r->Io->Mem.Write(r->Io, EfiPciIoWidthUint32, 1, 0, TEST_DWORDS, buf);
        if (!EFI_ERROR(s))
            s = r->Io->Mem.Read(r->Io, EfiPciIoWidthUint32, 1, 0, TEST_DWORDS, buf);
        /* s serves as result and as stop flag: the first wrong dword ends this loop and the one
           over the patterns, and the buffer is still freed below. */
        for (UINT32 i = 0; i < TEST_DWORDS && !EFI_ERROR(s); ++i)
            if (buf[i] != patterns[p])
                s = EFI_DEVICE_ERROR;
    }
    PbFree(buf);
    return s;
}

/* The SPD of socketed memory behind the mux; the bytes are only read. */
static EFI_STATUS readSpd(ASIC_I2C_PROTOCOL *I2c)
{
    /* Each attempt starts over with the mux channel. If that write fails, the loop over the bytes
       does not run at all, and one failed byte out of the 255 gives up the whole attempt. */
    for (UINT32 attempt = 0; attempt < SPD_ATTEMPTS; ++attempt) {
        UINT8 channel = 6, byte = 0;
        EFI_STATUS s = I2c->WriteByte(I2c, 0x77, 0, ASIC_I2C_MODE_REG16, &channel);
        for (UINT16 at = 0; at < 255 && !EFI_ERROR(s); ++at)
            s = I2c->ReadByte(I2c, 0x50, at, ASIC_I2C_MODE_REG8, &byte);
        if (!EFI_ERROR(s))
            return EFI_SUCCESS;
    }
    return EFI_DEVICE_ERROR;
}

/* Any setting other than 1 or 2 writes 0. Both callers write the register before they turn down an
   unknown board, so it holds 0 in that case. */
static EFI_STATUS writeSetting(RUN *r, UINT32 Setting)
{
    return AsicWrite32(r->Io, 0x2400, Setting == 1 ? 0x10000000u : Setting == 2 ? 0x20000000u : 0);
}

/* Sets clocks and blocks, picks the memory setup from the field in 0x30504, then starts and tests
   the memory before the last registers are written. I2c is used only when that field is 15. */
static EFI_STATUS bringUpFirst(RUN *r, ASIC_I2C_PROTOCOL *I2c)
{
    UINT32 v = 0;
    ASIC_TRY(AsicRead32(r->Io, 0x172004, &v));
    static const REG_WRITE clocks[] = {{0x17201C, 0xA0008},   {0x172020, 0xA000A},  {0xC0060, 1},
                                       {0xC0068, 1},          {0xE0060, 1},         {0xE0068, 0x4000001},
                                       {0xE080C, 0x3FA02022}, {0xC080C, 0x3FA02022}};
    ASIC_TRY(writeAll(r, clocks, sizeof clocks / sizeof clocks[0]));
    ASIC_TRY(setBits(r, 0xE008C, 1u << 7));
    static const REG_WRITE blocks[] = {{0x30780, 0x680005}, {0x307B0, 0x680005}, {0x307A0, 1}, {0x30770, 1}};
    ASIC_TRY(writeAll(r, blocks, sizeof blocks / sizeof blocks[0]));
    ASIC_TRY(AsicRead32(r->Io, 0x30504, &v));
    /* Bits 20 to 23 choose the memory. 0x00010000 has field 0 with bit 16 set, giving setting 1
       and column 1. 0x00700000 has field 7, giving setting 2 and column 2. 0x00F00000 has field 15
       and keeps setting 0 and column 1. */
    UINT32 field = (v >> 20) & 0xF, setting = 0, column = 1;
    if (field == 0)
        setting = (v & (1u << 16)) ? 1 : 2;
    else if (field == 7)
        setting = 2, column = 2;
    ASIC_TRY(writeSetting(r, setting));
    if (field != 0 && field != 7 && field != 15)
        return EFI_DEVICE_ERROR;
    /* The SPD bytes do not change the timing; memory that cannot be read over I2C stops the
       bring-up here. */
    if (field == 15)
        ASIC_TRY(readSpd(I2c));
    ASIC_TRY(memoryController(r, column, setting));
    ASIC_TRY(memoryTest(r));
    static const REG_WRITE tail[] = {
        {0x4800, 0xF1},      {0x4830, 0xE8},      {0x482C, 0x1CF48022}, {0x4828, 0x708CA74}, {0x4824, 0x2F8B66A5},
        {0x4820, 0xC46354B}, {0x4838, 0x3009305}, {0x4808, 2},          {0x483C, 0},         {0x30000, 0}};
    ASIC_TRY(writeAll(r, tail, sizeof tail / sizeof tail[0]));
    /* Reads back the register that the table above wrote last; the value is not looked at. */
    ASIC_TRY(AsicRead32(r->Io, 0x30000, &v));
    static const REG_WRITE last[] = {{0x48C00, 0xF1}, {0x48C04, 0x1F},  {0x49000, 0xF1},
                                     {0x49004, 0x1F}, {0x302C00, 0x77}, {0x302C04, 0x0F}};
    return writeAll(r, last, sizeof last / sizeof last[0]);
}

/* Takes setting and column from the board number in 0x30004. Children is filled only at the end,
   so on an error it keeps the FALSE that AsicBringUp stored. */
static EFI_STATUS bringUpSecond(RUN *r, BOOLEAN *Children)
{
    UINT32 v = 0;
    ASIC_TRY(setBits(r, 0xC008C, 1u << 7));
    static const REG_WRITE clocks[] = {{0xC0060, 1}, {0xC0068, 1}, {0xC080C, 0x3FA02022}};
    ASIC_TRY(writeAll(r, clocks, sizeof clocks / sizeof clocks[0]));
    ASIC_TRY(setBits(r, 0xE008C, 1u << 7));
    ASIC_TRY(AsicRead32(r->Io, 0xC0808, &v));
    /* Written only if the register does not hold the value already. The read after the write is
       not compared. */
    if (v != 0x4002186A) {
        ASIC_TRY(AsicWrite32(r->Io, 0xC0808, 0x4002186A));
        ASIC_TRY(AsicRead32(r->Io, 0xC0808, &v));
    }
    ASIC_TRY(AsicRead32(r->Io, 0x30000, &v));
    /* True for 0x4000B00 to 0x4000BFF, so the lowest byte may be anything. */
    if (v >= 0x4000B00 && v - 0x4000B00 < 256)
        ASIC_TRY(AsicWrite32(r->Io, 0x30030, 1));
    ASIC_TRY(AsicWrite32(r->Io, 0x30110, 0x602));
    ASIC_TRY(AsicRead32(r->Io, 0x30004, &v));
    /* Bits 16 to 19 are the board number: 0x00040000 is board 4, which gets setting 2, column 3
       and the second row of g_memoryTypes. A board other than 0, 2, 4 or 5 gets setting 0 and is
       refused after that 0 has been written. */
    UINT32 board = (v >> 16) & 0xF;
    UINT32 setting = board == 0 || board == 2 || board == 5 ? 1 : board == 4 ? 2 : 0;
    ASIC_TRY(writeSetting(r, setting));
    if (!setting)
        return EFI_DEVICE_ERROR;
    /* Board 2 always has setting 1, so the test for setting 2 sends it on to column 2. Boards 0, 4
       and 5 get columns 4, 3 and 1. */
    UINT32 column = board == 0 ? 4 : (board == 2 || board == 4) && setting == 2 ? 3 : board == 5 ? 1 : 2;
    ASIC_TRY(memoryController(r, column, setting));
    ASIC_TRY(memoryTest(r));
    /* The board number is read afresh once the memory works, and this second reading decides about
       the children. */
    ASIC_TRY(AsicRead32(r->Io, 0x30004, &v));
    board = (v >> 16) & 0xF;
    *Children = board == 4 || board == 5;
    return EFI_SUCCESS;
}

/* Children counts only on success: for the first variant it is TRUE before the bring-up has run.
   The I2C protocol must already be usable, since the first variant may read the SPD through it. */
EFI_STATUS AsicBringUp(EFI_PCI_IO_PROTOCOL *PciIo, UINT16 DeviceId, ASIC_I2C_PROTOCOL *I2c, BOOLEAN *Children)
{
    RUN r = {PciIo, DeviceId == ASIC_DEVICE_SECOND};
    *Children = FALSE;
    if (DeviceId == ASIC_DEVICE_FIRST) {
        *Children = TRUE;
        return bringUpFirst(&r, I2c);
    }
    if (DeviceId == ASIC_DEVICE_SECOND)
        return bringUpSecond(&r, Children);
    /* An unknown device id is refused before any register is touched. */
    return EFI_UNSUPPORTED;
}
