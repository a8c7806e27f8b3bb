/* Identification report with SMART data (command 4). */
#include "DiskReports.h"
#include "DiskSecurity.h"

static UINT16 word(const UINT8 *Data, UINTN Size, UINTN Index)
{
    return 2 * Index + 1 < Size ? (UINT16)(Data[2 * Index] | Data[2 * Index + 1] << 8) : 0;
}

static VOID idText(const UINT8 *Data, UINTN Size, UINTN First, UINTN Count, CHAR8 *Out)
{
    UINT16 words[256];
    memset(words, 0, sizeof words);
    for (UINTN i = 0; i < Count && First + i < 256; i++)
        words[First + i] = word(Data, Size, First + i);
    DsIdText(words, First, Count, Out);
}

VOID DrPrintIdentify(const UINT8 *Data, UINTN Size)
{
#define W(i) word(Data, Size, (i))
    CHAR8 serial[21], firmware[9], model[41];
    idText(Data, Size, 10, 10, serial);
    idText(Data, Size, 23, 4, firmware);
    idText(Data, Size, 27, 20, model);
    PbPrint(" config: %d\n", W(0));
    PbPrint(" num_cylinders: %d\n", W(1));
    PbPrint(" num_heads: %d\n", W(3));
    PbPrint(" num_sectors_per_track: %d\n", W(6));
    PbPrint(" serial[20]: %s\n", serial);
    PbPrint(" vendor_specific_bytes_avail: %d\n", W(22));
    PbPrint(" firmware_rev[8]: %s\n", firmware);
    PbPrint(" model_number[40]: %s\n", model);
    PbPrint(" numSecPerInt: 0x%x\n", W(47) & 0xFF);
    PbPrint(" capabilities: 0x%x\n", W(49) >> 8);
    PbPrint(" pio_xferTiming: 0x%x\n", W(51) >> 8);
    PbPrint(" validFlags: 0x%x\n", W(53));
    PbPrint(" numCurCyl: %d\n", W(54));
    PbPrint(" numCurHds: %d\n", W(55));
    PbPrint(" numCurSecPerTrack: %d\n", W(56));
    PbPrint(" numCurSecLo: %d\n", W(57));
    PbPrint(" numCurSecHi: %d\n", W(58));
    PbPrint(" current_multiple_setting: %d\n", W(59) & 0xFF);
    PbPrint(" multSecValid: 0x%x\n", W(59) >> 8);
    PbPrint(" User addresable Sectors: %u\n", (unsigned)((UINT32)W(60) | (UINT32)W(61) << 16));
    PbPrint(" multiWordDMA_mode: 0x%x\n", W(63) & 0xFF);
    PbPrint(" multiWordDMA_mode_active: 0x%x\n", W(63) >> 8);
    PbPrint(" PIO_mode: 0x%x\n", W(64));
    PbPrint(" minDMA_xfer: %d\n", W(65));
    PbPrint(" recomendDMA_xfer: %d\n", W(66));
    PbPrint(" minPIO: %d\n", W(67));
    PbPrint(" minPIO_IORDY: %d\n", W(68));
    PbPrint(" major_version: %d\n", W(80));
    PbPrint(" minor_version: %d\n", W(81));
    PbPrint(" command_set_1: 0x%x\n", W(82));
    PbPrint(" command_set_2: 0x%x\n", W(83));
    PbPrint(" ultraDMA_mode: 0x%x\n", W(88) & 0xFF);
    PbPrint(" ultraDMA_mode_active: 0x%x\n", W(88) >> 8);
    PbPrint(" securityInfo: 0x%x\n", W(128) & 0xFF);
    PbPrint(" securityLevel: 0x%x\n", W(128) >> 8);
    PbPrint(" setFeatureOption: 0x%x\n", W(129));
    PbPrint(" InitialPowerMode: 0x%x\n", W(131));
    PbPrint(" Securityerase time : 0x%x\n", W(89));
    PbPrint(" FullDiskEncrytion: 0x%x\n", W(243));
    PbPrint("**************************************************************\n");
#undef W
}

typedef enum { RawU32, RawU16, RawWear, RawTwo, RawThree, RawTemp, RawNone } RAW_KIND;

typedef struct {
    UINT8 Id;
    BOOLEAN Worst; /* the first text takes current and worst */
    RAW_KIND Kind;
    const CHAR8 *First;
    const CHAR8 *Second;
} SMART_LINE;

static const SMART_LINE gSmartLines[] = {
    {1, FALSE, RawU32, "Read Error Rate Current = %d, ", "Read Error Rate = %d\r\n"},
    {2, FALSE, RawU32, "Throughput Performance Current = %d, ", "Throughput Performance = %d\r\n"},
    {3, FALSE, RawU32, "Spin-Up Time Current = %d, ", "Spin-Up Time = %d\r\n"},
    {4, FALSE, RawU32, "Start/Stop Count Current = %d, ", "Start/Stop Count = %d\r\n"},
    {5, FALSE, RawU32, "Re-allocated Sector Count Current = %d, ", "Re-allocated Sector Count = %d\r\n"},
    {7, FALSE, RawU32, "Seek Error Rate Current = %d, ", "Seek Error Rate = %d\r\n"},
    {8, FALSE, RawU32, "Seek Time Performance Current = %d, ", "Seek Time Performance = %d\r\n"},
    {9, FALSE, RawU32, "Power-On Hours Count Current = %d, ", "Power-On Hours Count = %d hours\r\n"},
    {10, FALSE, RawU32, "Spin-up Retry Count Current = %d, ", "Spin-up Retry Count = %d\r\n"},
    {12, FALSE, RawU32, "Power Cycle Count Current = %d, ", "Power Cycle Count = %d\r\n"},
    {170, FALSE, RawU16, " Reserved Block/Page Count Normalized = %d, ",
     "Total number of blockes utilized for bad block replacement = %d\r\n"},
    {171, FALSE, RawU16, "Program Fail Count Current = %d, ", "Program Fail Count Correction Rate = %d\r\n"},
    {172, FALSE, RawU16, "Erase Fail Count Current = %d, ", "Erase Fail Count Correction Rate = %d\r\n"},
    {173, FALSE, RawWear, "Average write/erase count all blocks = %d, ",
     "Wear leveling: Minimum: %d, Maximum: %d, Average: %d\r\n"},
    {174, FALSE, RawU32, "Unexpected power loss = %d, ", "RAW = %d\r\n"},
    {180, FALSE, RawU32, "End to End Error Correction Rate Current = %d, ",
     "End to End Error Correction Rate = %d\r\n"},
    {183, FALSE, RawU32, "SATA Downshift Current = %d, ", "SATA Downshift = %d\r\n"},
    {184, FALSE, RawTwo, "End to End Error Correction Count Current = %d, ",
     "End to End Error Correction Count = %d\r Total number of all recoverable= %d\r\n"},
    {187, FALSE, RawThree, "Reported Uncorrectable UCC Errors Current = %d, ",
     "Reported Uncorrectable UCC Errors = %d\r Total # of retries above a level of concern but below pending = %d \r "
     "Total # of slip-rev due to retries = %d\r\n"},
    {188, FALSE, RawThree, "Command Time Out Current = %d, ",
     "Command Time Out = %d\r CMDs longer than 5 secs = %d\r CMDs longer than 7.5 secs = %d\r\n"},
    {189, FALSE, RawU32, "High Fly Writes Current = %d, ", "High Fly Writes = %d\r\n"},
    {190, TRUE, RawTemp, "Airflow Normalized = %dc, Worst: %dc ",
     "HDD Temp = %dc\r Lowest Raw temperature = %d\r Highest Raw temperature = %d \r\n"},
    {191, FALSE, RawU32, "Shock Sensor Current = %d, ", "Shock Sensor = %d\r\n"},
    {192, FALSE, RawNone, "Emergency Retract Current = %d, ", NULL},
    {193, FALSE, RawU32, "Load/Unloads Current = %d, ", "Load/Unloads = %d\r\n"},
    {194, TRUE, RawU32, "HDD Temp Normalized = %dc, Worst: %dc  ", "HDD = %d\r\n"},
    {196, FALSE, RawU32, "Reallocated Sector Count Current = %d, ", "Reallocated Sector Count = %d\r\n"},
    {197, FALSE, RawU32, "Current Pending Sector Count = %d, ", "Current Pending Sector Count = %d\r\n"},
    {198, FALSE, RawU32, "Off-line Scan Uncorrectable Count Current = %d, ",
     "Off-line Scan Uncorrectable Count = %d\r\n"},
    {199, FALSE, RawU32, "Ultra DMA CRC Error Rate Current = %d, ", "Ultra DMA CRC Error Rate = %d\r\n"},
    {230, FALSE, RawU32, "Percentage of write/erase's remaning = %d,  ", "RAW = %d\r\n"},
    {232, FALSE, RawU32, "Percentage of spare blocks available = %d, ", "RAW = %d\r\n"},
    {234, FALSE, RawU32, "Percentage of write/erase cyclces binary cache blocks xx.yy = %d, ", "RAW = %d\r\n"},
    {241, FALSE, RawU32, "Number of LBA sectors WRITTEN to the device = %d, ", "RAW = %d\r\n"},
    {242, FALSE, RawU32, "Number of LBA sectors READ to the device = %d, ", "RAW = %d\r\n"},
};

VOID DrPrintSmart(const UINT8 *Data, UINTN Size)
{
    PbPrint("******************    SMART DATA     *****************\r\n");
    for (UINTN e = 0; e < 30 && 2 + 12 * (e + 1) <= Size; e++) {
        const UINT8 *a = Data + 2 + 12 * e;
        const UINT8 *raw = a + 5;
        const SMART_LINE *line = NULL;
        for (UINTN i = 0; i < sizeof gSmartLines / sizeof gSmartLines[0]; i++)
            if (a[0] && gSmartLines[i].Id == a[0])
                line = &gSmartLines[i];
        if (!line)
            continue;
        if (line->Worst)
            PbPrint(line->First, a[3], a[4]);
        else
            PbPrint(line->First, a[3]);
        int u16a = raw[0] | raw[1] << 8, u16b = raw[2] | raw[3] << 8, u16c = raw[4] | raw[5] << 8;
        UINT32 u32 = (UINT32)raw[0] | (UINT32)raw[1] << 8 | (UINT32)raw[2] << 16 | (UINT32)raw[3] << 24;
        switch (line->Kind) {
        case RawU32: PbPrint(line->Second, (int)u32); break;
        case RawU16: PbPrint(line->Second, u16a); break;
        case RawWear:
        case RawTemp: PbPrint(line->Second, u16a, raw[2], raw[3]); break;
        case RawTwo: PbPrint(line->Second, u16a, u16b); break;
        case RawThree: PbPrint(line->Second, u16a, u16b, u16c); break;
        case RawNone: break;
        }
    }
}

static VOID smartReport(DS_REQUEST *Req)
{
    UINT8 *smart = PbAllocZero(512);
    if (!smart) {
        PbPrint("GetSMARTData: Out of memory for SmartData\n");
        return;
    }
    EFI_ATA_STATUS_BLOCK asb;
    if (!EFI_ERROR(DsAta(Req, ATA_SMART, 0xDA, EFI_ATA_PASS_THRU_PROTOCOL_ATA_NON_DATA, NULL, NULL, &asb)))
        PbPrint(asb.AtaCylinderLow == 0xF4 && asb.AtaCylinderHigh == 0x2C
                    ? " SMART --- Threshold Execeeded Condition detected\n"
                    : " SMART --- NO Threshold Execeeded Condition detected\n");
    if (!EFI_ERROR(DsAta(Req, ATA_SMART, 0xD0, EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN, smart, NULL, NULL)))
        DrPrintSmart(smart, 512);
    PbFree(smart);
}

EFI_STATUS DrDiskInfo(EFI_HANDLE Disk, EFI_HANDLE PassThru)
{
    DS_REQUEST req;
    EFI_STATUS s = DsOpen(Disk, PassThru, FALSE, &req);
    if (s == EFI_NOT_FOUND && !req.BlockIo)
        PbPrint("Failed to get BlkIo handle\n");
    if (EFI_ERROR(s))
        return s;
    s = DsIdentify(&req);
    if (EFI_ERROR(s))
        return s;
    DsPrintSecurity(req.Id);
    DrPrintIdentify((const UINT8 *)req.Id, sizeof req.Id);
    DrHexDump("Raw Identify Data", (const UINT8 *)req.Id, sizeof req.Id);
    smartReport(&req);
    return EFI_SUCCESS;
}
