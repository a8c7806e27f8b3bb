// The backplane data store, its callbacks and checks, and the printer's device ID.
#include "bpData.h"
#include "bpCrcInternal.h"

#include <string.h>

#include "dmLib.h"
#include "eioInternal.h"
#include "iioPkt.h"
#include "iosLib.h"
#include "vslPlatform.h"
#include "dmKeys0B.h"

BpDataMgr *BpDataMgrPtr = nullptr;
uint32_t supportedPdls = 0;
uint32_t BpPeripheralAttributeId = 0;

namespace {

enum Form : uint8_t { kNum = 0, kStr = 1, kUni = 2 };
enum Check : uint8_t { kNone = 0, kAny = 1, kBin = 2, kAtalk = 3 };

constexpr uint32_t kDefPorts = 0xFFFFFFFFu; // the store's port count
constexpr uint32_t kDefType = 0xFFFFFFFEu; // the register argument

// Every key the store keeps, in the order Register creates them.
const BpKeyDef kKeys[] = {
    {cKeyBpNumPorts, kNum, 1, 4, kDefPorts, kNone, 0},
    {cKeyBpType, kNum, 0, 4, kDefType, kNone, 0},
    {cKeyBpTypeClass, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpState, kNum, 0, 4, 2, kNone, 0},
    {cKeyBpPeriphFatalError, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpStatusLength, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpStatusChangeCount, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpPeriphStatOffline, kNum, 0, 4, 1, kNone, 0},
    {cKeyBpPeriphStatAttention, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpPeriphStatIntervNeeded, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpPeriphStatNeedPaper, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpPeriphStatByte3, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpPeriphStatPaperJam, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpPeriphStatTonerOut, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpPeriphStatPrintOverrun, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpPeriphStatMemoryOut, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpPeriphStatBusy, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpPeriphStatWait, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpPeriphStatInitialize, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpPeriphStatCoverOpen, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpPeriphStatPrinting, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpPeriphStatOutputError, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpPeriphStatLowPower, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpItem4D, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpCrcFilter, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpMenuGeneration, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpItem5C, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpPowerManagementState, kNum, 0, 4, 1, kNone, 0},
    {cKeyBpStatusText0, kStr, 0, 1024, 0, kNone, 0},
    {cKeyBpStatusText1, kStr, 0, 1024, 0, kNone, 0},
    {cKeyBpStatusText2, kStr, 0, 1024, 0, kNone, 0},
    {cKeyBpStatusText3, kStr, 0, 1024, 0, kNone, 0},
    {cKeyBpDeviceId, kStr, 0, 1024, 0, kNone, 0},
    {cKeyBpIdentify1B, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpDeviceClass, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpPeripheralAttributeId, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpPeriphModelValue, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpIdentify1F, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpIdentified, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpMultichanFlag, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpDatagramFlag, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpPjlSupport, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpPclSupport, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpPsSupport, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpQvgl2Support, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpPeriphIdentified, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpDefaultPeripheralName, kStr, 0, 40, 0, kAtalk, 0},
    {cKeyBpPeripheralType1, kStr, 0, 40, 0, kNone, 0},
    {cKeyBpPeripheralType2, kStr, 0, 40, 0, kNone, 0},
    {cKeyBpPeripheralType3, kStr, 0, 40, 0, kNone, 0},
    {cKeyBpPeripheralModel, kStr, 0, 40, 0, kNone, 0},
    {cKeyBpNumPrintChannelsMapped, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpNlsLanguage, kNum, 0, 4, 0, kAny, 0},
    {cKeyBpItem69, kNum, 0, 4, 0, kAny, 0},
    {cKeyBpSupportedPdls, kNum, 0, 4, 0, kAny, 0},
    {cKeyBpItem41, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpChannelResets1, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpChannelResets2, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpChannelResets3, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpChannelResets4, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpChannelResets7, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpItem42, kNum, 0, 4, 0, kAny, 2},
    {cKeyBpUsbMode, kNum, 0, 4, 1, kNone, 6},
    {cKeyBpUsbItem46, kNum, 0, 4, 0, kNone, 6},
    {cKeyBpUsbItem47, kNum, 0, 4, 0, kNone, 6},
    {cKeyBpUsbItem48, kNum, 0, 4, 0, kNone, 6},
    {cKeyBpUsbItem4C, kNum, 0, 4, 0, kNone, 6},
    {cKeyBpUsbItem66, kNum, 0, 4, 0, kNone, 6},
    {cKeyBpUsbItem67, kNum, 0, 4, 0, kNone, 6},
    {cKeyBpUsbText49, kStr, 0, 128, 0, kNone, 6},
    {cKeyBpUsbText4A, kStr, 0, 128, 0, kNone, 6},
    {cKeyBpUsbText4B, kStr, 0, 128, 0, kNone, 6},
    {cKeyBpCardEventAnswer1, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpCardEventAnswer2, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpItem7B, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpItem7C, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpCurrentJobState, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpJobPageCount, kNum, 0, 4, 0, kNone, 0},
    {cKeyBpFaxOutSupported, kNum, 1, 4, 0, kNone, 0},
    {cKeyBpFaxConfirmationSheet, kNum, 1, 4, 0, kNone, 0},
    {cKeyBpFaxCompanyName, kUni, 1, 256, 0, kNone, 0},
    {cKeyBpFaxModemNumber, kStr, 1, 128, 0, kNone, 0},
    {cKeyBpFaxMediaDefault, kStr, 1, 128, 0, kNone, 0},
    {cKeyBpFaxOrientationDefault, kStr, 1, 128, 0, kNone, 0},
    {cKeyBpFaxModemStatus, kStr, 1, 128, 0, kNone, 0},
    {cKeyBpMediaSizeDefault, kStr, 1, 128, 0, kNone, 0},
    {cKeyBpMediaTypeDefault, kStr, 1, 128, 0, kNone, 0},
    {cKeyBpOutputBinDefault, kStr, 1, 128, 0, kNone, 0},
    {cKeyBpPrinterStateReasons, kStr, 1, 128, 0, kNone, 0},
    {cKeyBpPrinterConfigChanged, kNum, 1, 4, 0, kNone, 0},
    {cKeyBpItem8C, kNum, 1, 4, 0, kNone, 0},
    {cKeyBpSessionTimeout, kNum, 1, 4, 0, kNone, 0},
    {cKeyBpFormTokenSwitch, kNum, 1, 4, 0, kNone, 0},
    {cKeyBpJobTimeout, kNum, 0, 4, 0, kNone, 0}, // seconds, 0 the printer's default
    // Made by Identify.
    {cKeyBpPeripheralName, kStr, 0, 40, 0, kAtalk, 9},
    {cKeyBpDisableLCB, kNum, 0, 4, 0, kBin, 9},
    {cKeyBpCrcParsing, kNum, 0, 4, 0, kBin, 9},
};

DmValidateFunc checkOf(uint8_t check)
{
    switch (check) {
    case kAny: return BpDataMgr::validateUint32Func;
    case kBin: return BpDataMgr::validateBinUint32Func;
    case kAtalk: return BpDataMgr::validateAtalkNameStringFunc;
    default: return nullptr;
    }
}

// A text without the CR and LF characters at its end: its length.
size_t trimmedLength(const char *text, size_t length)
{
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n'))
        length--;
    return length;
}

} // namespace

BpDataMgr::BpDataMgr(uint32_t ports) : portCount(ports), slots(ports == 0 ? 1 : ports)
{
    table.resize(sizeof kKeys / sizeof kKeys[0]);
    for (size_t i = 0; i < table.size(); i++) {
        const BpKeyDef &d = kKeys[i];
        Slot &s = table[i];
        s.def = &d;
        uint32_t n = d.single ? 1 : slots;
        if (d.form == kNum)
            s.numbers.assign(n, d.def == kDefPorts ? ports : d.def == kDefType ? 0 : d.def);
        else
            s.texts.assign((size_t)n * d.size, 0);
    }
}

BpDataMgr::~BpDataMgr() {}

BpDataMgr::Slot *BpDataMgr::slot(uint32_t key)
{
    for (Slot &s : table)
        if (s.def->key == key)
            return &s;
    return nullptr;
}

const BpKeyDef *BpDataMgr::def(uint32_t key) const
{
    for (const Slot &s : table)
        if (s.def->key == key)
            return s.def;
    return nullptr;
}

uint32_t *BpDataMgr::number(uint32_t key, uint32_t port)
{
    Slot *s = slot(key);
    if (s == nullptr || s->def->form != kNum)
        return nullptr;
    uint32_t i = s->def->single ? 0 : port;
    return i < s->numbers.size() ? &s->numbers[i] : nullptr;
}

char *BpDataMgr::text(uint32_t key, uint32_t port, uint32_t *size)
{
    Slot *s = slot(key);
    if (s == nullptr || s->def->form == kNum)
        return nullptr;
    uint32_t i = s->def->single ? 0 : port;
    if ((size_t)(i + 1) * s->def->size > s->texts.size())
        return nullptr;
    if (size != nullptr)
        *size = s->def->size;
    return s->texts.data() + (size_t)i * s->def->size;
}

static int createDef(BpDataMgr *m, const BpKeyDef &d, uint32_t a)
{
    uint32_t count = d.single ? 1 : m->ports();
    DmValidateFunc check = checkOf(d.check);
    switch (d.form) {
    case kNum: {
        uint32_t value = d.def == kDefPorts ? m->ports() : d.def == kDefType ? a : d.def;
        return dmCreateUint32(d.key, bpGetUint32Default, bpSetUint32Default, check, value, m, count);
    }
    case kStr: return dmCreateString(d.key, bpGetStringDefault, bpSetStringDefault, check, "", d.size, m, count);
    default:
        return dmCreateUniCode(d.key, bpGetUnicodeDefault, bpSetUnicodeDefault, check, (const unsigned char *)"", 1,
                               d.size, m, count);
    }
}

int BpDataMgr::Register(uint32_t a)
{
    int result = 0;
    for (const BpKeyDef &d : kKeys) {
        if (d.when == 9 || (d.when == 2 && a != 2 && a != 6) || (d.when == 6 && a != 6))
            continue;
        if (createDef(this, d, a) != 0 && errnoGet() != S_dm_KEY_EXISTS)
            result = -1;
    }
    return result;
}

int BpDataMgr::createKey(uint32_t key)
{
    const BpKeyDef *d = def(key);
    if (d == nullptr)
        return -1;
    return createDef(this, *d, 0);
}

int BpDataMgr::validateUint32Func(uint32_t, const void *, uint32_t) { return 0; }

int BpDataMgr::validateBinUint32Func(uint32_t, const void *value, uint32_t)
{
    uint32_t v = 0;
    if (value != nullptr)
        memcpy(&v, value, 4);
    if (v > 1) {
        errnoSet(S_dm_VALIDATE_ERROR);
        return -1;
    }
    return 0;
}

// The caller's text is not written: the CR and LF at its end are left out when it is stored.
int BpDataMgr::validateAtalkNameStringFunc(uint32_t, const void *value, uint32_t)
{
    const char *text = (const char *)value;
    if (text == nullptr)
        return 0;
    size_t n = trimmedLength(text, strlen(text));
    if (n > 32) {
        errnoSet(S_dm_VALIDATE_ERROR);
        return -1;
    }
    bool blanks = n > 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c == ':' || c == '*' || c == '=' || c == '@' || c == 0xC5) {
            errnoSet(S_dm_NO_VALIDATE);
            return -1;
        }
        if (c != ' ')
            blanks = false;
    }
    if (blanks) {
        errnoSet(S_dm_NO_VALIDATE);
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- callbacks

extern "C" int bpGetUint32Default(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index)
{
    int crc = bpCrcGet(context, buffer, key, length, index);
    if (crc != -2)
        return crc;
    BpDataMgr *m = (BpDataMgr *)context;
    uint32_t *v = m != nullptr ? m->number(key, index) : nullptr;
    if (v == nullptr || buffer == nullptr)
        return -1;
    memcpy(buffer, v, 4);
    return 0;
}

extern "C" int bpSetUint32Default(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index)
{
    int crc = bpCrcSet(context, value, key, length, index);
    if (crc != -2)
        return crc;
    BpDataMgr *m = (BpDataMgr *)context;
    uint32_t *v = m != nullptr ? m->number(key, index) : nullptr;
    if (v == nullptr || value == nullptr)
        return -1;
    memcpy(v, value, 4);
    if (key == cKeyBpNumPorts)
        m->setPorts(*v);
    if (key == cKeyBpPeripheralAttributeId)
        BpPeripheralAttributeId = *v;
    return 0;
}

static int getText(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index, uint8_t form)
{
    BpDataMgr *m = (BpDataMgr *)context;
    const BpKeyDef *d = m != nullptr ? m->def(key) : nullptr;
    if (d == nullptr || d->form != form)
        return -1;
    uint32_t size = 0;
    char *t = m->text(key, index, &size);
    if (t == nullptr)
        return -1;
    if (buffer == nullptr || length == 0)
        return 0;
    size_t n = strnlen(t, size);
    if (n > length - 1)
        n = length - 1;
    memcpy(buffer, t, n);
    ((char *)buffer)[n] = 0;
    return 0;
}

static int setText(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index, uint8_t form)
{
    BpDataMgr *m = (BpDataMgr *)context;
    const BpKeyDef *d = m != nullptr ? m->def(key) : nullptr;
    if (d == nullptr || d->form != form || value == nullptr)
        return -1;
    uint32_t size = 0;
    char *t = m->text(key, index, &size);
    if (t == nullptr)
        return -1;
    const char *from = (const char *)value;
    size_t n = strnlen(from, length);
    if (d->check == kAtalk)
        n = trimmedLength(from, n);
    if (n > size - 1)
        n = size - 1;
    memmove(t, from, n);
    t[n] = 0;
    if (key == cKeyBpPeripheralName && strcmp(t, "") != 0 && strcmp(t, " ") != 0) {
        char copy[40];
        memcpy(copy, t, n + 1 < sizeof copy ? n + 1 : sizeof copy);
        copy[sizeof copy - 1] = 0;
        dmSetString(cKeyBpDefaultPeripheralName, copy, index);
    }
    return 0;
}

extern "C" int bpGetStringDefault(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index)
{
    int crc = bpCrcGet(context, buffer, key, length, index);
    if (crc != -2)
        return crc;
    return getText(context, buffer, key, length, index, kStr);
}

extern "C" int bpSetStringDefault(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index)
{
    int crc = bpCrcSet(context, value, key, length, index);
    if (crc != -2)
        return crc;
    return setText(context, value, key, length, index, kStr);
}

extern "C" int bpGetUnicodeDefault(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index)
{
    return getText(context, buffer, key, length, index, kUni);
}

extern "C" int bpSetUnicodeDefault(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index)
{
    return setText(context, value, key, length, index, kUni);
}

extern "C" void bpGetPeriphFormatValues(int port, uint32_t *language, uint32_t *mask, uint32_t *pjl)
{
    uint32_t v[3] = {0, 0, 0};
    if (BpDataMgrPtr != nullptr && port >= 0) {
        const uint32_t keys[3] = {cKeyBpNlsLanguage, cKeyBpSupportedPdls, cKeyBpPjlSupport};
        for (int i = 0; i < 3; i++) {
            uint32_t *p = BpDataMgrPtr->number(keys[i], (uint32_t)port);
            v[i] = p != nullptr ? *p : 0;
        }
    }
    if (language != nullptr)
        *language = v[0];
    if (mask != nullptr)
        *mask = v[1];
    if (pjl != nullptr)
        *pjl = v[2];
}

// ---------------------------------------------------------------- device ID

// Writes a flag and, when it was stored and reads back non-zero, gives the printer-language bit.
static void flagLanguage(uint32_t key, bool present, uint32_t bit, uint32_t bitWhenClear)
{
    if (dmSetUint32(key, present ? 1u : 0u, 0) < 0)
        return;
    uint32_t back = 0;
    if (dmGetUint32(key, &back, 0) < 0)
        return;
    supportedPdls |= back != 0 ? bit : bitWhenClear;
}

extern "C" void iioParseDeviceId(const char *text)
{
    if (text == nullptr)
        return;
    dmSetUint32(cKeyBpPjlSupport, strstr(text, "PJL") != nullptr ? 1u : 0u, 0);
    flagLanguage(cKeyBpPsSupport, strstr(text, "POSTSCRIPT") != nullptr, 4, 0);
    flagLanguage(cKeyBpQvgl2Support, strstr(text, "QV-GL/2") != nullptr, 8, 0);
    flagLanguage(cKeyBpPclSupport, strstr(text, "PCL") != nullptr && strstr(text, "DW-PCL") == nullptr, 1, 2);
    dmSetUint32(cKeyBpSupportedPdls, supportedPdls, 0);
    const char *tag = strstr(text, "MODEL:");
    size_t skip = 6;
    if (tag == nullptr) {
        tag = strstr(text, "MDL:");
        skip = 4;
    }
    if (tag == nullptr)
        return;
    const char *value = tag + skip;
    size_t n = strcspn(value, ";");
    if (n > 39)
        n = 39;
    char model[40];
    memcpy(model, value, n);
    model[n] = 0;
    dmSetString(cKeyBpPeripheralModel, model, 0);
}

extern "C" int deviceIdGet(int port, char *buffer, int size)
{
    if (buffer == nullptr || size < 1 || port < 0)
        return -1;
    buffer[0] = 0;
    if (dmGetString(cKeyBpDeviceId, buffer, (uint32_t)size, (uint32_t)port) < 0)
        return -1;
    buffer[size - 1] = 0;
    return 0;
}

extern "C" int deviceIdGetField(int port, const char *key, char *buffer, int size)
{
    char id[1025];
    if (deviceIdGet(port, id, (int)sizeof id) != 0)
        return -1;
    return deviceIdFieldIn(id, key, buffer, size);
}

extern "C" int deviceIdGetEitherField(int port, const char *key1, const char *key2, char *buffer, int size)
{
    char id[1025];
    if (deviceIdGet(port, id, (int)sizeof id) != 0)
        return -1;
    if (deviceIdFieldIn(id, key1, buffer, size) == 0)
        return 0;
    return deviceIdFieldIn(id, key2, buffer, size);
}

extern "C" int deviceIdGetModel(int port, char *buffer, int size)
{
    return deviceIdGetEitherField(port, "MDL", "MODEL", buffer, size);
}

extern "C" int deviceIdGetManufacturer(int port, char *buffer, int size)
{
    return deviceIdGetEitherField(port, "MFG", "MANUFACTURER", buffer, size);
}

extern "C" int deviceIdEnumerateKeys(int port, int (*callback)(int, const char *, void *), void *argument)
{
    char id[1025];
    if (deviceIdGet(port, id, (int)sizeof id) != 0)
        return -1;
    return deviceIdKeysIn(id, port, callback, argument);
}

extern "C" int deviceIdEnumerateTokens(int port, int (*callback)(int, const char *, void *), void *argument)
{
    char id[1025];
    if (deviceIdGet(port, id, (int)sizeof id) != 0)
        return -1;
    return deviceIdTokensIn(id, port, callback, argument);
}

extern "C" int deviceIdCountTokenCallback(int, const char *token, void *pattern)
{
    return deviceIdWildcardStrcmp(token, (const char *)pattern, 0) == 0 ? 1 : 0;
}

extern "C" int deviceIdCountToken(int port, const char *pattern)
{
    return deviceIdEnumerateTokens(port, deviceIdCountTokenCallback, (void *)pattern);
}
