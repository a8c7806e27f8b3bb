// Product identity and the application variables: PML texts of the printer, the product
// tables, the country and language, the proxy and cloud settings by name.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "CAllocMgr.h"
#include "dmKeys01.h"
#include "dmKeys0B.h"
#include "dmKeys0C.h"
#include "dmKeys30.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "offRampServer.h"
#include "pellorAdapters.h"
#include "pellorLog.h"
#include "pmlAccess.h"
#include "secCert.h"
#include "vslMemLib.h"

namespace {

// Answers questions about the printer from three kinds of source: PML objects, stored dm keys and
// constant product tables. Text objects are read through getPMLStringValue, which strips the PML
// prefix, and loadProductCloudData combines the sources, moving to the next when one gives nothing
// usable. Country and language first read the current localisation index, which then forms the
// last number of the object to read. The numbered get calls return -1 for an index they do not
// know, so a new variable needs its own case. The accessors at the top hand out one shared
// IAppVariable object.
constexpr LmSource kLog = PELLOR_LOG_SOURCE("AppVariables");
// Shared by the PML reads below, so a change affects the identity texts as well as country and
// language.
constexpr uint32_t kPmlTimeout = 10000000;

// The callers pass the number of elements as a literal, 4 for these and 6 for the localisation
// object, so a longer or shorter identifier needs its calls changed too.
const uint32_t kOidModelNumber[] = {1, 1, 3, 1};
const uint32_t kOidModelName[] = {1, 1, 3, 2};
const uint32_t kOidSerialNumber[] = {1, 1, 3, 3};
const uint32_t kOidFwRevision[] = {1, 1, 3, 6};
const uint32_t kOidLocalisation[] = {2, 5, 1, 1, 10, 1};

// Both texts are literals, so a value found in a table stays valid for the whole run and must not
// be freed.
struct ProductRow {
    const char *peripheralModel;
    const char *value;
};

// The product tables: the printer's model text (cKeyBpPeripheralModel) to its cloud model
// number and registration domain.
const ProductRow cloudModelNumberTable[] = {
    {"QV LaserPrinter 4100", "CQ100A"},   {"QV LaserPrinter 4100n", "CQ101A"}, {"QV LaserPrinter 4200", "CQ102A"},
    {"QV LaserPrinter 4200dn", "CQ103A"}, {"QV LaserPrinter 4300", "CQ104A"},  {"QV LaserPrinter 4300dtn", "CQ105A"},
    {"QV LaserMFP 500", "CQ106A"},        {"QV LaserMFP 500f", "CQ107A"},      {"QV LaserMFP 520", "CQ108A"},
    {"QV LaserMFP 520dn", "CQ109A"},      {"QV LaserMFP 540", "CQ110A"},       {"QV LaserMFP 540z", "CQ111A"},
    {"QV ColorPrinter 300", "CQ112A"},    {"QV ColorPrinter 300n", "CQ113A"},  {"QV ColorPrinter 350", "CQ114A"},
    {"QV ColorPrinter 350dn", "CQ115A"},  {"QV ColorMFP 600", "CQ116A"},       {"QV ColorMFP 600f", "CQ117A"},
    {"QV ColorMFP 620", "CQ118A"},        {"QV ColorMFP 620dn", "CQ119A"},     {"QV ColorMFP 640", "CQ120A"},
    {"QV ColorMFP 640z", "CQ121A"},       {"QV ScanStation 100", "CQ122A"},    {"QV ScanStation 200", "CQ123A"},
    {"QV LaserPrinter 700", "CQ124A"},    {"QV LaserPrinter 700dn", "CQ125A"}, {"QV LaserMFP 800", "CQ126A"},
};
// Holds the same 27 models as the table above. A model added to one table only would get a cloud
// model number without a domain, or the reverse.
const ProductRow DomainNameTable[] = {
    {"QV LaserPrinter 4100", "qvcloudlaser0"}, {"QV LaserPrinter 4100n", "qvcloudlaser1"},
    {"QV LaserPrinter 4200", "qvcloudlaser2"}, {"QV LaserPrinter 4200dn", "qvcloudlaser3"},
    {"QV LaserPrinter 4300", "qvcloudlaser4"}, {"QV LaserPrinter 4300dtn", "qvcloudlaser5"},
    {"QV LaserMFP 500", "qvcloudlaser6"},      {"QV LaserMFP 500f", "qvcloudlaser7"},
    {"QV LaserMFP 520", "qvcloudlaser8"},      {"QV LaserMFP 520dn", "qvcloudlaser9"},
    {"QV LaserMFP 540", "qvcloudlaser10"},     {"QV LaserMFP 540z", "qvcloudlaser11"},
    {"QV ColorPrinter 300", "qvcloudcolor12"}, {"QV ColorPrinter 300n", "qvcloudcolor13"},
    {"QV ColorPrinter 350", "qvcloudcolor14"}, {"QV ColorPrinter 350dn", "qvcloudcolor15"},
    {"QV ColorMFP 600", "qvcloudcolor16"},     {"QV ColorMFP 600f", "qvcloudcolor17"},
    {"QV ColorMFP 620", "qvcloudcolor18"},     {"QV ColorMFP 620dn", "qvcloudcolor19"},
    {"QV ColorMFP 640", "qvcloudcolor20"},     {"QV ColorMFP 640z", "qvcloudcolor21"},
    {"QV ScanStation 100", "qvcloudscans22"},  {"QV ScanStation 200", "qvcloudscans23"},
    {"QV LaserPrinter 700", "qvcloudlaser24"}, {"QV LaserPrinter 700dn", "qvcloudlaser25"},
    {"QV LaserMFP 800", "qvcloudlaser26"},
};

// The match is exact and case-sensitive: QV LaserPrinter 4100 does not find the row of 4100n. An
// unknown or empty model gives null, which callers must check.
const char *lookup(const ProductRow *table, size_t n, const char *model)
{
    for (size_t i = 0; i < n; i++)
        if (strcmp(table[i].peripheralModel, model) == 0)
            return table[i].value;
    return nullptr;
}

// The default is an empty text, which matches no table row, so a missing model ends as a null
// lookup and not as a wrong product.
void peripheralModel(char *buffer, uint32_t size) { dmGetStringOr(cKeyBpPeripheralModel, buffer, size, "", 0); }

bool placeholderModelNumber(const char *text)
{
    // Whole texts are compared, so a real number that merely starts like one of these is kept.
    static const char *const kPlaceholders[] = {"CXXXXA", "CXXXXX", "AXXXXX", "BXXXXX", "DXXXXX"};
    for (const char *p : kPlaceholders)
        if (strcmp(text, p) == 0)
            return true;
    return false;
}

// Cuts the text to fit and terminates it: with size 5 the date 20240131 becomes 2024. A size of 0
// writes nothing, as there is no room even for the terminator.
void copyText(unsigned char *buffer, unsigned short size, const char *text)
{
    if (size == 0)
        return;
    strncpy((char *)buffer, text, size - 1u);
    buffer[size - 1u] = 0;
}

// The build date as eight digits: year, month, day.
void buildDate(char *out)
{
    // Each name takes three letters, so month m starts at 3 * m: Mar is at offset 6, m is 2 and
    // the month is 3.
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char *date = __DATE__; // "Mmm dd yyyy"
    int month = 1;
    for (int m = 0; m < 12; m++)
        if (strncmp(date, kMonths + 3 * m, 3) == 0)
            month = m + 1;
    // The compiler pads a one-digit day with a blank, which atoi skips: Jan  5 2024 gives 5, and
    // the result is 20240105.
    int day = atoi(date + 4);
    int year = atoi(date + 7);
    char text[16];
    // The remainders bound each number to its width, so the text is eight digits and the nine
    // bytes copied below include the terminator.
    snprintf(text, sizeof text, "%04d%02d%02d", year % 10000, month % 100, day % 100);
    memcpy(out, text, 9);
}

} // namespace

// Maps the two-letter code the printer reports to the name used towards the cloud side.
// PellorGetCurrentCountry compares exactly two bytes and takes the first match, so codes must be
// upper-case as here and must not repeat.
const QdmCountryName qdmCountryNameMap[] = {
    {"AR", "argentina"},
    {"AU", "australia"},
    {"AT", "austria"},
    {"BY", "belarus"},
    {"BE", "belgium"},
    {"BR", "brazil"},
    {"BN", "brunei"},
    {"BG", "bulgaria"},
    {"KH", "cambodia"},
    {"CA", "canada"},
    {"CL", "chile"},
    {"CN", "china"},
    {"HR", "croatia"},
    {"CY", "cyprus"},
    {"CZ", "czechRepublic"},
    {"DK", "denmark"},
    {"EG", "egypt"},
    {"EE", "estonia"},
    {"FI", "finland"},
    {"FR", "france"},
    {"DE", "germany"},
    {"GR", "greece"},
    {"HK", "hongKongSAR"},
    {"HU", "hungary"},
    {"IS", "iceland"},
    {"IN", "india"},
    {"ID", "indonesia"},
    {"IE", "ireland"},
    {"IL", "israel"},
    {"IT", "italy"},
    {"JO", "jordan"},
    {"JP", "japan"},
    {"KR", "korea"},
    {"LV", "latvia"},
    {"LB", "lebanon"},
    {"LI", "liechtenstein"},
    {"LT", "lithuania"},
    {"LU", "luxembourg"},
    {"MY", "malaysia"},
    {"MT", "malta"},
    {"MX", "mexico"},
    {"MA", "morocco"},
    {"NL", "netherlandsThe"},
    {"NZ", "newZealand"},
    {"ZZ", "northAfrica"},
    {"NO", "norway"},
    {"PK", "pakistan"},
    {"PH", "philippines"},
    {"PE", "peru"},
    {"PL", "poland"},
    {"PT", "portugal"},
    {"RO", "romania"},
    {"RU", "russia"},
    {"SA", "saudiArabia"},
    {"SG", "singapore"},
    {"SI", "slovenia"},
    {"SK", "slovakia"},
    {"ZA", "southAfrica"},
    {"ES", "spain"},
    {"LK", "sriLanka"},
    {"SE", "sweden"},
    {"CH", "switzerland"},
    {"TW", "taiwan"},
    {"TH", "thailand"},
    {"TN", "tunisia"},
    {"TR", "turkey"},
    {"AE", "unitedArabEmirates"},
    {"GB", "unitedKingdom"},
    {"UA", "ukraine"},
    {"US", "unitedStates"},
    {"VN", "vietnam"},
};
const int qdmCountryNameCount = (int)(sizeof qdmCountryNameMap / sizeof qdmCountryNameMap[0]);
// Adding or removing a country must change this number too, otherwise the build stops.
static_assert(sizeof qdmCountryNameMap / sizeof qdmCountryNameMap[0] == 71, "the 71 countries");

// Stays null until the first accessor call. An object put here earlier is kept and handed out
// instead of the built-in one.
IAppVariable *CAppVariableManager::appVar = nullptr;

// The built-in object is a function-local static, so it is created on first use and callers must
// not delete it.
IAppVariable *getIAppVarCIO_Intf(void)
{
    static IAppVariable instance;
    if (CAppVariableManager::appVar == nullptr)
        CAppVariableManager::appVar = &instance;
    return CAppVariableManager::appVar;
}
IAppVariable *get_PellorIntf(void) { return getIAppVarCIO_Intf(); }
IAppVariable *get_secIntf(void) { return getIAppVarCIO_Intf(); }

CLocString::~CLocString() { delete[] text_; }

// Replaces the owned text with a copy. The copy is made before the old text is released, so
// passing the object's own text works. Null clears the text.
void CLocString::set(const char *text)
{
    char *copy = nullptr;
    if (text != nullptr) {
        size_t n = strlen(text) + 1;
        copy = new char[n];
        if (copy == nullptr) {
            PELLOR_FATAL(kLog);
            return;
        }
        memcpy(copy, text, n);
    }
    delete[] text_;
    text_ = copy;
}

// Reads a PML string and drops the two-byte symbol-set prefix in front of it. Fewer than three
// bytes means an error or an empty text, and both give -1 with the buffer already zeroed, so a
// caller that prints it after a failure sees an empty string.
int getPMLStringValue(const uint32_t *oid, int oidLength, char *buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return -1;
    memset(buffer, 0, (size_t)size);
    unsigned char value[256];
    int n = pmlAccessGet(oid, oidLength, 16, value, sizeof value, kPmlTimeout, 0);
    if (n < 3)
        return -1;
    // An answer of 12 bytes holds 10 letters. With size 8, eight are copied and the last is then
    // overwritten by the terminator, which leaves seven.
    int copy = n - 2 < size ? n - 2 : size;
    memcpy(buffer, value + 2, (size_t)copy);
    buffer[size - 1] = 0;
    return 0;
}

int IAppVariable::get(unsigned long index, unsigned long *out)
{
    if (out == nullptr)
        return -1;
    char proxy[256];
    switch (index) {
    case 5:
        // Use of a proxy is derived, not stored under this number: a non-empty server name counts
        // as 1.
        dmGetStringOr(mirlKeyVoraWebProxyServerId, proxy, sizeof proxy, "", 0);
        *out = proxy[0] != 0 ? 1 : 0;
        return 0;
    case 6: *out = dmGetUint32Or(cKeyPellorOptInCtrl, 0, 0); return 0;
    case 8: *out = dmGetUint32Or(mirlKeyVoraWebProxyServerPort, 0, 0); return 0;
    case 9:
    case 10: return 0;
    default: return -1;
    }
}

// Text variables have their own numbering: index 5 is the firmware revision here but the proxy
// flag in the numeric overload.
int IAppVariable::get(unsigned long index, unsigned short, unsigned short size, unsigned char *buffer)
{
    if (buffer == nullptr || size == 0)
        return -1;
    switch (index) {
    case 0:
    case 6: {
        int rc = getPMLStringValue(kOidModelName, 4, (char *)buffer, size);
        printf("PELLOR: pml get of model name oid is %s\n", (char *)buffer);
        printf("PELLOR: NOT CHANGING MODEL NAME it is %s\n", (char *)buffer);
        return rc;
    }
    case 1: {
        int rc = getPMLStringValue(kOidSerialNumber, 4, (char *)buffer, size);
        // The serial number may be unreadable, empty or still the row of X. In those cases the
        // factory address stands in for it, so the printer still has an identity of its own.
        if (rc != 0 || buffer[0] == 0 || strcmp((const char *)buffer, "XXXXXXXXXX") == 0) {
            uint8_t mac[6] = {};
            // Twelve hexadecimal digits and the terminator need 13 bytes. A smaller buffer is
            // refused, because a cut address would no longer tell printers apart.
            if (size < 13 || dmGetStruct(cKeyFpFactoryAddress, mac, sizeof mac, 0) == -1)
                return -1;
            // The bytes are printed last to first: 01 02 03 04 05 06 gives 060504030201. Changing
            // the order would change the identity of printers that rely on it.
            snprintf((char *)buffer, size, "%02X%02X%02X%02X%02X%02X", mac[5], mac[4], mac[3], mac[2], mac[1], mac[0]);
        }
        return 0;
    }
    case 4: {
        char date[9];
        buildDate(date);
        copyText(buffer, size, date);
        return 0;
    }
    case 5: return getPMLStringValue(kOidFwRevision, 4, (char *)buffer, size);
    case 11: {
        const char *name = getCloudName(0);
        if (name == nullptr)
            return -1;
        strncpy((char *)buffer, name, size);
        return 0;
    }
    default: return -1;
    }
}

// The numbers are those of getStringValues, so the two lists must stay in step. The result is 0
// for an unlisted number as well, and name then keeps its former text.
int IAppVariable::getVariableName(int type, CLocString &name)
{
    static const struct {
        int type;
        const char *name;
    } kNames[] = {
        {1, "ePellorWebServicesEnabled"},    {5, "ePellorUseProxySettings"},    {6, "ePellorUserSubscribed"},
        {7, "ePellorProxyServer"},           {8, "ePellorProxyServerPort"},     {9, "ePellorProxyUsername"},
        {10, "ePellorProxyPassword"},        {11, "ePellorCloudServer"},        {12, "ePellorCloudCertValidation"},
        {13, "ePellorSipCertValidation"},    {14, "ePellorXMMPversion"},        {15, "ePellorXMMPserverHostName"},
        {16, "ePellorXMMPserverDomainName"}, {17, "ePellorXMMPserverNodeName"}, {18, "ePellorXMMPprinterNodeName"},
        {19, "ePellorXMMPqdmResourceName"},  {20, "ePellorXMMPtcpPortsQty"},    {21, "ePellorXMMPtcpPort1"},
        {22, "ePellorXMMPtcpPort2"},         {23, "ePellorXMMPtcpPort3"},       {24, "ePellorXMMPtcpPort4"},
        {27, "ePellorPrevIppJobID"},
    };
    for (const auto &n : kNames)
        if (n.type == type)
            name.set(n.name);
    return 0;
}

// Fills a label and a printable value for one setting. The two helpers below cover the plain
// cases, one for numbers and one for texts; both write the shared local buffers, which is fine
// because CLocString::set copies.
int IAppVariable::getStringValues(unsigned long, AppVariableStringType type, CLocString &label, CLocString &value)
{
    char text[256];
    // The longest 32-bit value, -2147483648, has 11 characters, and the terminator makes 12.
    char number[12];
    auto u32 = [&](const char *l, uint32_t key, uint32_t index) {
        itoa((int32_t)dmGetUint32Or(key, 0, index), number);
        label.set(l);
        value.set(number);
        return 0;
    };
    auto str = [&](const char *l, uint32_t key) {
        dmGetStringOr(key, text, sizeof text, "", 0);
        label.set(l);
        value.set(text);
        return 0;
    };
    switch ((int)type) {
    case 1: return u32("Webservices Enabled ", cKeyPellorMgrCommand, 0);
    case 5: return u32(" Use Proxy Settings", mirlKeyVoraWebProxyConfigCtrl, 0);
    case 6: return u32("UserSubscribed ", cKeyPellorOptInCtrl, 0);
    case 7: return str("Proxy server ", mirlKeyVoraWebProxyServerId);
    case 8: return u32("Proxy port ", mirlKeyVoraWebProxyServerPort, 0);
    case 9: return str("Proxy Server Username", mirlKeyVoraWebProxyUserName);
    case 10: {
        // The password itself is never shown.
        dmGetStringOr(mirlKeyVoraWebProxyUserPasswd, text, sizeof text, "", 0);
        // The mask keeps the length, so a password of six characters shows as six stars and an
        // unset one as an empty text.
        size_t n = strlen(text);
        memset(text, '*', n);
        label.set("Proxy Server Password");
        value.set(text);
        return 0;
    }
    case 11: return str("Cloud server", cKeyPellorCloudServerAddr);
    // This setting lives in the first offramp record in memory, not under a dm key; without a
    // record it shows as 0.
    case 12: {
        zvOffRampServer *record = offRamps[0];
        itoa(record != nullptr ? record->cloudCertValidation : 0, number);
        label.set("CloudCertValidation");
        value.set(number);
        return 0;
    }
    case 13: return 0;
    case 14: return str("XMPP Version ", cKeyPellorXMPPVer);
    case 15: return str("XMMPserverHostName", cKeyPellorXMPPServHostName);
    case 16: return str("XMMPserverDomainName", cKeyPellorXMPPServDomainName);
    case 17: return str("XMMPserverNodeName", cKeyPellorXMPPServNodeName);
    case 18: return str("tXMMPprinterNodeName", cKeyPellorXMPPPrnNodeName);
    case 19: return str("qdmResourceName", cKeyPellorXMPPQdmResName);
    case 20: return u32("tcpPortsQty", cKeyPellorXMPPTcpNumPort, 0);
    // The four ports share one key and differ in the index, which is one less than the port's
    // number in the label.
    case 21: return u32("XMMPtcpPort1", cKeyPellorXMPPTcpPort, 0);
    case 22: return u32("XMMPtcpPort2", cKeyPellorXMPPTcpPort, 1);
    case 23: return u32("XMMPtcpPort3", cKeyPellorXMPPTcpPort, 2);
    case 24: return u32("XMMPtcpPort4", cKeyPellorXMPPTcpPort, 3);
    case 27:
        label.set("PrevIppJobID");
        value.set("0");
        return 0;
    default: return -1;
    }
}

int CIOVars::get(eCIOVARSEnum index, unsigned long *out)
{
    if (index != eCIOTcpIpState || out == nullptr)
        return -1;
    *out = dmGetUint32Or(mirlKeyTcpConfigTCPIPState, 0, 0);
    return 0;
}

int CIOVars::get(eCIOVARSEnum index, unsigned short, unsigned short size, unsigned char *buffer)
{
    if (index != eCIOInterfaceAddress || buffer == nullptr)
        return -1;
    // The address is copied as raw bytes, not as text, so the result has no terminator and size
    // must fit the stored structure.
    return dmGetStruct(cKeyFpMacAddress, buffer, size, 0) == -1 ? -1 : 0;
}

// Takes the number from the table alone, unlike loadProductCloudData, which prefers the printer's
// PML object and the stored key. The two can therefore differ. Null means the model is not listed.
const char *getProductNumber(void)
{
    char model[51];
    peripheralModel(model, sizeof model);
    return lookup(cloudModelNumberTable, sizeof cloudModelNumberTable / sizeof cloudModelNumberTable[0], model);
}

// The development domain wins over the table, whatever the model. Without a record the product's
// own domain is used, and a model outside the table gives null.
const char *getCloudRegistrationDomain(void)
{
    char model[51];
    peripheralModel(model, sizeof model);
    zvOffRampServer *record = offRamps[0];
    if (record != nullptr && record->useDevCredentials)
        return PELLOR_DEV_DOMAIN;
    return lookup(DomainNameTable, sizeof DomainNameTable / sizeof DomainNameTable[0], model);
}

// Fills three caller buffers. The model number comes from the printer, then from the stored key,
// then from the table. If PML returns CXXXXA and the key is empty, a QV LaserPrinter 4200 ends
// with CQ102A and, without development credentials, qvcloudlaser2.
void loadProductCloudData(char *modelNumber, unsigned modelNumberSize, char *regKey, unsigned regKeySize,
                          char *regDomain, unsigned regDomainSize)
{
    if (modelNumber == nullptr || regKey == nullptr || regDomain == nullptr || modelNumberSize == 0 ||
        regKeySize == 0 || regDomainSize == 0) {
        PELLOR_FATAL(kLog);
        return;
    }
    int rc = getPMLStringValue(kOidModelNumber, 4, modelNumber, (int)modelNumberSize);
    printf("PELLOR: pml get of model number is %s\n", modelNumber);
    if (rc != 0 || modelNumber[0] == 0 || placeholderModelNumber(modelNumber)) {
        char model[51];
        peripheralModel(model, sizeof model);
        printf("PELLOR: dmget of cKeyBpPeripheralModel is %s\n", model);
        // This overwrites the placeholder left by the PML read, so the emptiness test after it
        // really tells whether a stored number exists.
        dmGetStringOr(cKeyPellorCloudModelNumber, modelNumber, modelNumberSize, "", 0);
        if (modelNumber[0] == 0) {
            const char *number =
                lookup(cloudModelNumberTable, sizeof cloudModelNumberTable / sizeof cloudModelNumberTable[0], model);
            if (number != nullptr) {
                strncpy(modelNumber, number, modelNumberSize - 1);
                modelNumber[modelNumberSize - 1] = 0;
            }
        }
        printf("PELLOR: peripheralModel is %s and cloudModelNumber is %s\n", model, modelNumber);
    }
    dmGetStringOr(cKeyPellorCloudServerRegKey, regKey, regKeySize, "", 0);
    const char *domain = getCloudRegistrationDomain();
    // An unknown domain becomes an empty text, so the caller gets a terminated string in either
    // case.
    strncpy(regDomain, domain != nullptr ? domain : "", regDomainSize - 1);
    regDomain[regDomainSize - 1] = 0;
}

namespace {

// The printer's current localisation index; -1 when it cannot be read.
int localisationIndex(uint32_t *index)
{
    // Starts at zero because the read may deliver fewer than four bytes, and the rest must not be
    // left undefined.
    int32_t value = 0;
    if (pmlAccessGet(kOidLocalisation, 6, 8, &value, sizeof value, kPmlTimeout, 0) < 1)
        return -1;
    *index = (uint32_t)value;
    return 0;
}

} // namespace

// On success out points to a name in the constant table, which the caller must not free. On
// failure it is left as it was, so the result has to be checked first.
int PellorGetCurrentCountry(const char **out)
{
    uint32_t index = 0;
    if (out == nullptr || localisationIndex(&index) != 0)
        return -1;
    // The localisation index is the last number of the object, so the code read belongs to the
    // language currently set. The language call does the same with another column.
    const uint32_t oid[] = {2, 7, 1, 1, 3, 1, index};
    unsigned char code[4] = {};
    // Two prefix bytes and two letters make four, so a shorter answer holds no full code.
    if (pmlAccessGet(oid, 7, 16, code, sizeof code, kPmlTimeout, 0) < 4)
        return -1;
    // The value's two-byte symbol-set prefix, then the code.
    for (int i = 0; i < qdmCountryNameCount; i++)
        if (memcmp(qdmCountryNameMap[i].code, code + 2, 2) == 0) {
            *out = qdmCountryNameMap[i].name;
            return 0;
        }
    return -1;
}

// Six bytes are the least accepted, because the longest result, zh-cn, has five letters and a
// terminator. Other languages stay at two letters.
int PellorGetCurrentLanguage(char *buffer, int size)
{
    uint32_t index = 0;
    if (buffer == nullptr || size < 6 || localisationIndex(&index) != 0)
        return -1;
    const uint32_t oid[] = {2, 7, 1, 1, 2, 1, index};
    unsigned char code[8] = {};
    if (pmlAccessGet(oid, 7, 16, code, sizeof code, kPmlTimeout, 0) < 4)
        return -1;
    memset(buffer, 0, (size_t)size);
    buffer[0] = (char)code[2];
    buffer[1] = (char)code[3];
    if (strcmp(buffer, "zh") == 0) {
        const char *country = nullptr;
        // Chinese needs a region. China gives zh-cn; another country, or one that cannot be read,
        // gives zh-tw.
        strcat(buffer, PellorGetCurrentCountry(&country) == 0 && strcmp(country, "china") == 0 ? "-cn" : "-tw");
    }
    return 0;
}

// Ownership depends on the kind. For kind 0 the language is a block from the caller's pool; for
// kind 1 the country is a constant table text, which must be neither changed nor freed, and the
// pool may be null. The length leaves out the terminator.
int XDG_get(CAllocMgr *pool, unsigned long kind, unsigned long, char **out, unsigned long *length, xdg_convertEnum)
{
    if (out == nullptr)
        return -1;
    if (kind == 0) {
        if (pool == nullptr)
            return -1;
        char *block = (char *)pool->getZerodMem(6);
        if (block == nullptr || PellorGetCurrentLanguage(block, 6) != 0) {
            // The block goes back to the pool on failure, as the caller never learns its address.
            if (block != nullptr)
                pool->freeMem(block);
            return -1;
        }
        *out = block;
        if (length != nullptr)
            *length = (unsigned long)strlen(block);
        return 0;
    }
    if (kind == 1) {
        const char *country = nullptr;
        if (PellorGetCurrentCountry(&country) != 0)
            return -1;
        *out = (char *)country;
        if (length != nullptr)
            *length = (unsigned long)strlen(country);
        return 0;
    }
    return -1;
}

// A setting that cannot be read counts as opted in; a stored 0 is what turns it off.
bool areWeOptedIn(void)
{
    uint32_t value = 1;
    return dmGetUint32(cKeyPellorOptInCtrl, &value, 0) == -1 || value != 0;
}

// Decodes in place by way of a second block, so the input stays whole while it is read. On -1 the
// text is unchanged. On success the result is the byte count; the copy adds no terminator, and
// text needs room for that many bytes.
int secUtils_decodeBase64(char *text, unsigned length, unsigned max, int flags)
{
    if (text == nullptr || max == 0)
        return -1;
    unsigned char *block = (unsigned char *)VANTOR_malloc(max);
    if (block == nullptr) {
        PELLOR_FATAL(kLog);
        return -1;
    }
    int n = secUtils_decodeBase64Data(text, block, (int)length, (int)max, flags);
    if (n != -1)
        memcpy(text, block, (size_t)n);
    VANTOR_free(block);
    return n;
}

// Returns 1 for any feature. The output is written just for the XMPP feature and as an int, so
// callers asking for others must set it beforehand.
int StartupSystemFetchFeature(eIstartupSystemFeature_t feature, void *out)
{
    if (feature == eStartupFeatureXmpp && out != nullptr)
        *(int *)out = 1;
    return 1;
}

// Holds a single callback: a second subscription replaces the first, and null removes it.
void (*reg_complete_event_cb)(int) = nullptr;

void subscribe_to_registration_complete_event(void (*callback)(int)) { reg_complete_event_cb = callback; }
