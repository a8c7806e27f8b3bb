// The backplane data store, its callbacks and checks, and the printer's device ID.
#include "bpData.h"
#include "bpCrcInternal.h"

#include <string.h>

#include "dmLib.h"
#include "eioInternal.h"
#include "iioPkt.h"
#include "iosLib.h"
#include "vslPlatform.h"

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
    {0x080B0000, kNum, 1, 4, kDefPorts, kNone, 0},
    {0x080B0001, kNum, 0, 4, kDefType, kNone, 0},
    {0x080B0002, kNum, 0, 4, 0, kNone, 0},
    {0x080B0003, kNum, 0, 4, 2, kNone, 0},
    {0x080B0004, kNum, 0, 4, 0, kNone, 0},
    {0x080B0005, kNum, 0, 4, 0, kNone, 0},
    {0x080B0006, kNum, 0, 4, 0, kNone, 0},
    {0x080B0007, kNum, 0, 4, 1, kNone, 0},
    {0x080B0008, kNum, 0, 4, 0, kNone, 0},
    {0x080B0009, kNum, 0, 4, 0, kNone, 0},
    {0x080B000A, kNum, 0, 4, 0, kNone, 0},
    {0x080B007E, kNum, 0, 4, 0, kNone, 0},
    {0x080B000B, kNum, 0, 4, 0, kNone, 0},
    {0x080B000C, kNum, 0, 4, 0, kNone, 0},
    {0x080B000D, kNum, 0, 4, 0, kNone, 0},
    {0x080B000E, kNum, 0, 4, 0, kNone, 0},
    {0x080B000F, kNum, 0, 4, 0, kNone, 0},
    {0x080B0010, kNum, 0, 4, 0, kNone, 0},
    {0x080B0011, kNum, 0, 4, 0, kNone, 0},
    {0x080B0012, kNum, 0, 4, 0, kNone, 0},
    {0x080B0013, kNum, 0, 4, 0, kNone, 0},
    {0x080B0014, kNum, 0, 4, 0, kNone, 0},
    {0x080B0015, kNum, 0, 4, 0, kNone, 0},
    {0x080B004D, kNum, 0, 4, 0, kNone, 0},
    {0x080B005A, kNum, 0, 4, 0, kNone, 0},
    {0x080B005B, kNum, 0, 4, 0, kNone, 0},
    {0x080B005C, kNum, 0, 4, 0, kNone, 0},
    {0x080B0077, kNum, 0, 4, 1, kNone, 0},
    {0x180B0016, kStr, 0, 1024, 0, kNone, 0},
    {0x180B0017, kStr, 0, 1024, 0, kNone, 0},
    {0x180B0018, kStr, 0, 1024, 0, kNone, 0},
    {0x180B0019, kStr, 0, 1024, 0, kNone, 0},
    {0x180B001A, kStr, 0, 1024, 0, kNone, 0},
    {0x080B001B, kNum, 0, 4, 0, kNone, 0},
    {0x080B001C, kNum, 0, 4, 0, kNone, 0},
    {0x080B001D, kNum, 0, 4, 0, kNone, 0},
    {0x080B001E, kNum, 0, 4, 0, kNone, 0},
    {0x080B001F, kNum, 0, 4, 0, kNone, 0},
    {0x080B0020, kNum, 0, 4, 0, kNone, 0},
    {0x080B0021, kNum, 0, 4, 0, kNone, 0},
    {0x080B0022, kNum, 0, 4, 0, kNone, 0},
    {0x080B0023, kNum, 0, 4, 0, kNone, 0},
    {0x080B005E, kNum, 0, 4, 0, kNone, 0},
    {0x080B0024, kNum, 0, 4, 0, kNone, 0},
    {0x080B0068, kNum, 0, 4, 0, kNone, 0},
    {0x080B0060, kNum, 0, 4, 0, kNone, 0},
    {0x180B0027, kStr, 0, 40, 0, kAtalk, 0},
    {0x180B0028, kStr, 0, 40, 0, kNone, 0},
    {0x180B0029, kStr, 0, 40, 0, kNone, 0},
    {0x180B002A, kStr, 0, 40, 0, kNone, 0},
    {0x180B002B, kStr, 0, 40, 0, kNone, 0},
    {0x080B002C, kNum, 0, 4, 0, kNone, 0},
    {0x080B003C, kNum, 0, 4, 0, kAny, 0},
    {0x080B0069, kNum, 0, 4, 0, kAny, 0},
    {0x080B003D, kNum, 0, 4, 0, kAny, 0},
    {0x080B0041, kNum, 0, 4, 0, kNone, 0},
    {0x080B0037, kNum, 0, 4, 0, kNone, 0},
    {0x080B0038, kNum, 0, 4, 0, kNone, 0},
    {0x080B0039, kNum, 0, 4, 0, kNone, 0},
    {0x080B003A, kNum, 0, 4, 0, kNone, 0},
    {0x080B003B, kNum, 0, 4, 0, kNone, 0},
    {0x080B0042, kNum, 0, 4, 0, kAny, 2},
    {0x080B0045, kNum, 0, 4, 1, kNone, 6},
    {0x080B0046, kNum, 0, 4, 0, kNone, 6},
    {0x080B0047, kNum, 0, 4, 0, kNone, 6},
    {0x080B0048, kNum, 0, 4, 0, kNone, 6},
    {0x080B004C, kNum, 0, 4, 0, kNone, 6},
    {0x080B0066, kNum, 0, 4, 0, kNone, 6},
    {0x080B0067, kNum, 0, 4, 0, kNone, 6},
    {0x180B0049, kStr, 0, 128, 0, kNone, 6},
    {0x180B004A, kStr, 0, 128, 0, kNone, 6},
    {0x180B004B, kStr, 0, 128, 0, kNone, 6},
    {0x480B0079, kNum, 0, 4, 0, kNone, 0},
    {0x480B007A, kNum, 0, 4, 0, kNone, 0},
    {0x080B007B, kNum, 0, 4, 0, kNone, 0},
    {0x480B007C, kNum, 0, 4, 0, kNone, 0},
    {0x480B007F, kNum, 0, 4, 0, kNone, 0},
    {0x080B007D, kNum, 0, 4, 0, kNone, 0},
    {0x480B0086, kNum, 1, 4, 0, kNone, 0},
    {0x080B0080, kNum, 1, 4, 0, kNone, 0},
    {0x280B0081, kUni, 1, 256, 0, kNone, 0},
    {0x180B0082, kStr, 1, 128, 0, kNone, 0},
    {0x180B0083, kStr, 1, 128, 0, kNone, 0},
    {0x180B0084, kStr, 1, 128, 0, kNone, 0},
    {0x180B0085, kStr, 1, 128, 0, kNone, 0},
    {0x180B0087, kStr, 1, 128, 0, kNone, 0},
    {0x180B0088, kStr, 1, 128, 0, kNone, 0},
    {0x180B0089, kStr, 1, 128, 0, kNone, 0},
    {0x580B008A, kStr, 1, 128, 0, kNone, 0},
    {0x480B008B, kNum, 1, 4, 0, kNone, 0},
    {0x080B008C, kNum, 1, 4, 0, kNone, 0},
    {0x080B008D, kNum, 1, 4, 0, kNone, 0},
    {0x480B008E, kNum, 1, 4, 0, kNone, 0},
    // Made by Identify.
    {0x980B0025, kStr, 0, 40, 0, kAtalk, 9},
    {0x880B0040, kNum, 0, 4, 0, kBin, 9},
    {0x880B0061, kNum, 0, 4, 0, kBin, 9},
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
    if (key == 0x080B001Du)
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
        const uint32_t keys[3] = {0x080B003Cu, 0x080B003Du, 0x080B0023u};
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
    dmSetUint32(0x080B0023u, strstr(text, "PJL") != nullptr ? 1u : 0u, 0);
    flagLanguage(0x080B0024u, strstr(text, "POSTSCRIPT") != nullptr, 4, 0);
    flagLanguage(0x080B0068u, strstr(text, "QV-GL/2") != nullptr, 8, 0);
    flagLanguage(0x080B005Eu, strstr(text, "PCL") != nullptr && strstr(text, "DW-PCL") == nullptr, 1, 2);
    dmSetUint32(0x080B003Du, supportedPdls, 0);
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
