// The ASIC interface driver korvid as the probe reaches it: the device "\$device\ASC1", its
// control codes and request records (32-bit little-endian words), the device list and the
// names of ASIC kinds, boards and memory errors.
#pragma once

#include <stdint.h>

constexpr const char *KORVID_DEVICE = "\\$device\\ASC1";

enum KorvidCode : uint32_t {
    KORVID_VERSION = 0x1A0B,
    KORVID_DEVICES = 0x1A0C,
    KORVID_MEM_SETUP = 0x1A0D,
    KORVID_MEM_ZERO = 0x1A0E,
    KORVID_CB_TEST = 0x1A0F,
    KORVID_EEPROM = 0x1A12,
    KORVID_DEBUG = 0x1A14,
    KORVID_ACCESS = 0x1A15,
    KORVID_CB_PATTERN = 0x1A16,
    KORVID_GPIO = 0x1A17,
    KORVID_PCI_READ = 0x1A18,
    KORVID_PCI_WRITE = 0x1A19,
    KORVID_WARMBOOT = 0x1A1A,
    KORVID_SLEEP = 0x1A1B,
    KORVID_WAKE = 0x1A1C,
};

struct KorvidVersion {
    uint32_t word[2];
};
static_assert(sizeof(KorvidVersion) == 8, "version record");

constexpr int KORVID_MAX_ASICS = 4;

struct KorvidAsic {
    uint32_t kind;
    int32_t memMb;
    uint32_t revLetter;
    uint32_t revNumber;
    uint32_t boardId;
    int32_t boardRev;
    uint32_t clockMhz;
    uint32_t phys;
    uint32_t memError;
    uint32_t reserved[3];
};
static_assert(sizeof(KorvidAsic) == 48, "device list entry");

struct KorvidDeviceList {
    uint32_t count;
    KorvidAsic asic[KORVID_MAX_ASICS];
};
static_assert(sizeof(KorvidDeviceList) == 196, "device list");

struct KorvidMemSetup {
    uint32_t index;
    int32_t memMb;
    uint32_t setAside;
    uint32_t dithering;
};
static_assert(sizeof(KorvidMemSetup) == 16, "memory set-up");

struct KorvidMemZero {
    uint32_t index;
    uint32_t start;
    uint32_t length;
};
static_assert(sizeof(KorvidMemZero) == 12, "memory zeroing");

struct KorvidCbTest {
    uint32_t index;
    uint32_t reserved;
    uint32_t size;
    uint32_t type;
    uint32_t result;
};
static_assert(sizeof(KorvidCbTest) == 20, "copy-block memory test");

struct KorvidEeprom {
    uint32_t target;
    uint32_t operation;
    uint32_t address;
    uint32_t value;
    uint32_t reserved;
    uint32_t status;
};
static_assert(sizeof(KorvidEeprom) == 24, "EEPROM and SPD access");

struct KorvidDebug {
    int32_t general;
    int32_t isr;
    int32_t entryExit;
    int32_t queue;
};
static_assert(sizeof(KorvidDebug) == 16, "debug levels");

// Domains and operations of the indirect access request.
enum : uint32_t { KDOM_LOCAL = 0, KDOM_REGISTERS = 1, KDOM_MEMORY = 2, KDOM_PROCESSOR = 3 };
enum : uint32_t {
    KOP_WRITE_WORD = 0,
    KOP_WRITE_HALF = 1,
    KOP_WRITE_BYTE = 2,
    KOP_READ_WORD = 3,
    KOP_READ_HALF = 4,
    KOP_READ_BYTE = 5,
    KOP_BLOCK_READ = 6,
};

struct KorvidAccess {
    uint32_t index;
    uint32_t domain;
    uint32_t operation;
    uint32_t address;
    uint32_t word;
    uint16_t half;
    uint8_t byte;
    uint8_t reserved;
    uint32_t buffer; // an address of the probe's own space
    uint32_t count;
    uint32_t blockFlag;
};
static_assert(sizeof(KorvidAccess) == 36, "indirect access request");
static_assert(__builtin_offsetof(KorvidAccess, half) == 20 && __builtin_offsetof(KorvidAccess, byte) == 22 &&
                  __builtin_offsetof(KorvidAccess, buffer) == 24,
              "indirect access fields");

struct KorvidCbPattern {
    uint32_t index;
    uint32_t operation;
    uint32_t start;
    uint32_t length;
    uint32_t pattern;
    uint32_t copyBlock;
    int32_t loops;
};
static_assert(sizeof(KorvidCbPattern) == 28, "copy-block pattern");

struct KorvidGpio {
    uint32_t index;
    int32_t mode;
    int32_t bit;
    int32_t value;
};
static_assert(sizeof(KorvidGpio) == 16, "GPIO access");

struct KorvidPciRead {
    uint32_t bus;
    uint32_t device;
    uint32_t function;
    uint32_t config[16];
};
static_assert(sizeof(KorvidPciRead) == 76, "PCIe configuration read");

struct KorvidPciWrite {
    int32_t bus;
    int32_t device;
    int32_t function;
    uint32_t offset;
    uint32_t value;
};
static_assert(sizeof(KorvidPciWrite) == 20, "PCIe configuration write");

struct KorvidWarmBoot {
    uint32_t select;
    uint32_t value;
};
static_assert(sizeof(KorvidWarmBoot) == 8, "warm-boot setting");

struct KorvidSleep {
    int32_t all;
    uint32_t second;
};
static_assert(sizeof(KorvidSleep) == 8, "enter sleep");

struct KorvidWake {
    int32_t all;
};
static_assert(sizeof(KorvidWake) == 4, "leave sleep");

// ---- names ----
constexpr uint32_t ASIC_CASKEL = 0x1131;
constexpr uint32_t ASIC_NANOUMBREL = 0x2950;
constexpr uint32_t ASIC_PLOMA = 0x2800;
constexpr uint32_t ASIC_UMBREL = 0x2900;

// "KELVAR", ..., "Unknown".
const char *asic_kind_name(uint32_t kind);
// The board carrying an ASIC kind: "Unknown" for an unlisted id, "Unknown ASIC!" for a kind
// without a table.
const char *asic_board_name(uint32_t kind, uint32_t boardId);
// "" for 0, "no mem installed!", ..., "unknown error!".
const char *asic_memerr_text(uint32_t code);

// ---- the driver as the menus open it ----
// An open korvid device with its list and the selected entry.
struct KorvidSession {
    int fd = -1;
    KorvidDeviceList list = {};
    uint32_t count = 0; // at most KORVID_MAX_ASICS
    uint32_t index = 0;
};
// Opens the device, probes the version and reads the list, printing the menus' lines on a
// failure ("Couldnt open %s\n", ...); false then, with the device closed.
bool korvid_open(KorvidSession *s);
// The selection dialogue of two or more entries; the answer selects, out of range entry 0.
void korvid_select(KorvidSession *s);
// A filled indirect access request of the session's entry.
KorvidAccess korvid_access(uint32_t index, uint32_t domain, uint32_t operation, uint32_t address);
// The PCI listing over an open korvid device.
void pcilist(int fd);
