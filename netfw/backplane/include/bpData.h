/*
 * The backplane data store: the data-manager objects of group 0x0B through which the card's
 * tasks see what the printer told the card and the backplane's own state, and the routines
 * over the printer's IEEE 1284 device ID.
 */
#ifndef BP_DATA_H
#define BP_DATA_H

#include <stdint.h>

#include <vector>

constexpr uint32_t cKeyBpNumPorts = 0x080B0000u;
constexpr uint32_t cKeyBpType = 0x080B0001u;
constexpr uint32_t cKeyBpState = 0x080B0003u;
constexpr uint32_t cKeyBpPowerManagementState = 0x080B0077u; // the printer's power state
constexpr uint32_t cKeyBpPeriphFatalError = 0x080B0004u;
constexpr uint32_t cKeyBpPeriphStatOffline = 0x080B0007u;
constexpr uint32_t cKeyBpPeriphStatIntervNeeded = 0x080B0009u;
constexpr uint32_t cKeyBpPeriphStatNeedPaper = 0x080B000Au;
constexpr uint32_t cKeyBpPeriphStatPaperJam = 0x080B000Bu;
constexpr uint32_t cKeyBpPeriphStatTonerOut = 0x080B000Cu;
constexpr uint32_t cKeyBpPeriphStatPrintOverrun = 0x080B000Du;
constexpr uint32_t cKeyBpPeriphStatMemoryOut = 0x080B000Eu;
constexpr uint32_t cKeyBpPeriphStatCoverOpen = 0x080B0012u;
constexpr uint32_t cKeyBpPeriphStatOutputError = 0x080B0014u;
constexpr uint32_t cKeyBpDeviceId = 0x180B001Au;
constexpr uint32_t cKeyBpPeripheralModel = 0x180B002Bu;
constexpr uint32_t cKeyBpNumPrintChannelsMapped = 0x080B002Cu;
constexpr uint32_t cKeyBpPeripheralName = 0x980B0025u;
constexpr uint32_t cKeyBpDefaultPeripheralName = 0x180B0027u;
constexpr uint32_t cKeyBpDisableLCB = 0x880B0040u;
constexpr uint32_t cKeyBpCrcParsing = 0x880B0061u;
constexpr uint32_t cKeyBpCurrentJobState = 0x480B007Fu;
// An identify value of the printer that Identify leaves 0: the model value (0xA002 marks one
// model without the web-services port). The class value is the peripheral class type 0x080B001C.
constexpr uint32_t cKeyBpPeriphModelValue = 0x080B001Eu;
constexpr uint32_t cKeyBpMenuGeneration = 0x080B005Bu; // the menu level the printer accepted
constexpr uint32_t cKeyBpCardEventAnswer1 = 0x480B0079u; // the printer's answers to card events
constexpr uint32_t cKeyBpCardEventAnswer2 = 0x480B007Au;

// One key of the store.
struct BpKeyDef {
    uint32_t key;
    uint8_t form; // 0 number, 1 string, 2 unicode
    uint8_t single; // one value for all ports
    uint16_t size; // strings: bytes of the buffer (terminator included)
    uint32_t def; // numbers
    uint8_t check; // 0 none, 1 any number, 2 0 or 1, 3 AppleTalk name
    uint8_t when; // 0 always, 2 backplane type 2 or 6, 6 type 6 only, 9 made elsewhere
};

class BpDataMgr {
public:
    explicit BpDataMgr(uint32_t ports);
    ~BpDataMgr();
    // Creates the store's keys for backplane type a (-1 when one could not be created).
    int Register(uint32_t a);

    static int validateUint32Func(uint32_t key, const void *value, uint32_t length);
    static int validateBinUint32Func(uint32_t key, const void *value, uint32_t length);
    static int validateAtalkNameStringFunc(uint32_t key, const void *value, uint32_t length);

    // The storage of a key (for the callbacks); null for keys the store does not keep.
    const BpKeyDef *def(uint32_t key) const;
    uint32_t *number(uint32_t key, uint32_t port);
    char *text(uint32_t key, uint32_t port, uint32_t *size);
    uint32_t ports() const { return portCount; }
    void setPorts(uint32_t n) { portCount = n; }

    // Creates one key of the table by its number (the keys Identify makes).
    int createKey(uint32_t key);

private:
    struct Slot {
        const BpKeyDef *def;
        std::vector<uint32_t> numbers;
        std::vector<char> texts;
    };
    Slot *slot(uint32_t key);
    uint32_t portCount;
    uint32_t slots; // ports the storage was made for
    std::vector<Slot> table;
};

extern BpDataMgr *BpDataMgrPtr;
extern uint32_t supportedPdls;
extern uint32_t BpPeripheralAttributeId;

extern "C" {
int bpGetUint32Default(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int bpSetUint32Default(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);
int bpGetStringDefault(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int bpSetStringDefault(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);
int bpGetUnicodeDefault(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int bpSetUnicodeDefault(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);
void bpGetPeriphFormatValues(int port, uint32_t *language, uint32_t *mask, uint32_t *pjl);

void iioParseDeviceId(const char *text);
int deviceIdGet(int port, char *buffer, int size);
int deviceIdGetField(int port, const char *key, char *buffer, int size);
int deviceIdGetEitherField(int port, const char *key1, const char *key2, char *buffer, int size);
int deviceIdGetModel(int port, char *buffer, int size);
int deviceIdGetManufacturer(int port, char *buffer, int size);
int deviceIdEnumerateKeys(int port, int (*callback)(int, const char *, void *), void *argument);
int deviceIdEnumerateTokens(int port, int (*callback)(int, const char *, void *), void *argument);
int deviceIdCountToken(int port, const char *pattern);
int deviceIdCountTokenCallback(int port, const char *token, void *pattern);
}

// The history of "Page " lines captured from the printer's back channel.
class BpCrcMgr {
public:
    explicit BpCrcMgr(uint32_t ports);
    int Register(uint32_t ports);
    static constexpr uint32_t kPorts = 4;
    static constexpr uint32_t kSlots = 20;
    static constexpr uint32_t kRecord = 80;
    uint32_t ports;
    uint32_t value[kPorts] = {};
    uint32_t counter[kPorts] = {};
    char records[kPorts][kSlots][kRecord] = {};
    // The key of record slot n (0 .. 19), 0 for others; the slot of a key, -1 for others.
    static uint32_t slotKey(uint32_t n);
    static int slotOf(uint32_t key);
};

constexpr uint32_t cKeyBpCrcValue = 0x080B002Du;
constexpr uint32_t cKeyBpCrcCount = 0x080B002Eu;
constexpr uint32_t cKeyBpCrcRecord = 0x580B0062u;
constexpr uint32_t cKeyBpCrcFilter = 0x080B005Au;

extern BpCrcMgr *BpCrcMgrPtr;

extern "C" {
void bpParseBackchannelForCrc(const uint8_t *buffer, uint32_t length, uint32_t channel, uint32_t port,
                              const char *search);
int bpSetBackchannelCrcParsing(int on);
int bpGetBackchannelCrcParsing(void);
}
#endif
