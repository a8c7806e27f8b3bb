// The cloud's texts: request headers, offramp URLs, XML documents built in one block of the
// exact size, and the answers' extractors, plain text searches bounded by the answer's length.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cloudPrinterData.h"
#include "dmKeys0C.h"
#include "dmLib.h"
#include "pellorAdapters.h"
#include "pellorLog.h"

namespace {

constexpr LmSource kLog = PELLOR_LOG_SOURCE("CloudPrinterData");

#define NS_REGISTRATION PELLOR_VENDOR_NS_BASE "/schemas/qvimaging/con/cloud/offramp/printerregistration/2009/11/11"
#define NS_DICTIONARY PELLOR_VENDOR_NS_BASE "/schemas/qvimaging/con/dictionaries/1.0/"
#define NS_SESSION PELLOR_VENDOR_NS_BASE "/schemas/qvimaging/cnx/sip/session/2010/03/09"

// The first occurrence of needle in [from, end), or null.
const char *find(const char *from, const char *end, const char *needle)
{
    if (from == nullptr || end == nullptr || from > end)
        return nullptr;
    return (const char *)memmem(from, (size_t)(end - from), needle, strlen(needle));
}

int textLength(const char *text) { return text == nullptr ? 0 : (int)strlen(text); }

// A decimal number of the whole text (digits only, below 2^32); false otherwise.
bool decimal(const char *text, uint32_t *out)
{
    if (text == nullptr || text[0] == 0 || strlen(text) > 10)
        return false;
    uint64_t v = 0;
    for (const char *p = text; *p != 0; p++) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + (uint64_t)(*p - '0');
    }
    if (v > 0xFFFFFFFFu)
        return false;
    *out = (uint32_t)v;
    return true;
}

} // namespace

AllocMgrMemStats cloudCAllocMgrMemStats;

CloudPrinterData::CloudPrinterData(const char *owner, AllocMgrMemStats *stats, uint32_t limit,
                                   AllocMgrAllocFunc allocate, AllocMgrFreeFunc release, AllocMgrResizeFunc resize,
                                   int useDevCredentials)
    : pool_(new CAllocMgr(owner, stats, limit, allocate, release, resize)),
      appVar_(getIAppVarCIO_Intf()),
      modelNumber_(),
      registrationDomain_(),
      registrationKey_(),
      useDevCredentials_(useDevCredentials == 1)
{
    if (pool_ == nullptr)
        PELLOR_FATAL(kLog);
}

CloudPrinterData::~CloudPrinterData()
{
    if (pool_ != nullptr)
        pool_->freeAllMem();
    delete pool_;
    memset(registrationKey_, 0, sizeof registrationKey_);
}

void *CloudPrinterData::getMem(int size) { return size < 0 ? nullptr : pool_->getMem((uint32_t)size); }
void *CloudPrinterData::getMem(int size, unsigned flags)
{
    return size < 0 ? nullptr : pool_->getMem((uint32_t)size, flags);
}
char *CloudPrinterData::strDup(const char *text) { return text == nullptr ? nullptr : pool_->strDup(text); }
char *CloudPrinterData::strCat(char *a, const char *b) { return pool_->strCat(a, b); }
void *CloudPrinterData::realloc(void *block, int size)
{
    return size < 0 ? nullptr : pool_->realloc(block, (uint32_t)size);
}
void CloudPrinterData::freeMem(void *block)
{
    if (block != nullptr)
        pool_->freeMem(block);
}
void CloudPrinterData::freeAllMem() { pool_->freeAllMem(); }
void CloudPrinterData::unlink(char *block)
{
    if (block != nullptr)
        pool_->unlink(block);
}

void CloudPrinterData::unlink(XmppConfiguration *record)
{
    if (record == nullptr)
        return;
    char *texts[] = {record->xmppVersion,    record->serverHostName,  record->serverDomainName,
                     record->serverNodeName, record->printerNodeName, record->qdmResourceName};
    for (char *t : texts)
        unlink(t);
    pool_->unlink(record);
}

void CloudPrinterData::unlink(PrinterConfiguration *record)
{
    if (record == nullptr)
        return;
    unlink(record->printerID);
    unlink(record->printerKey);
    unlink(record->xmpp);
    pool_->unlink(record);
}

XmppConfiguration *CloudPrinterData::cp(const XmppConfiguration *record)
{
    if (record == nullptr)
        return nullptr;
    XmppConfiguration *x = (XmppConfiguration *)pool_->getZerodMem(sizeof(XmppConfiguration));
    if (x == nullptr)
        return nullptr;
    *x = *record;
    x->xmppVersion = strDup(record->xmppVersion);
    x->serverHostName = strDup(record->serverHostName);
    x->serverDomainName = strDup(record->serverDomainName);
    x->serverNodeName = strDup(record->serverNodeName);
    x->printerNodeName = strDup(record->printerNodeName);
    x->qdmResourceName = strDup(record->qdmResourceName);
    bool ok = (x->xmppVersion != nullptr || record->xmppVersion == nullptr) &&
              (x->serverHostName != nullptr || record->serverHostName == nullptr) &&
              (x->serverDomainName != nullptr || record->serverDomainName == nullptr) &&
              (x->serverNodeName != nullptr || record->serverNodeName == nullptr) &&
              (x->printerNodeName != nullptr || record->printerNodeName == nullptr) &&
              (x->qdmResourceName != nullptr || record->qdmResourceName == nullptr);
    return ok ? x : nullptr;
}

PrinterConfiguration *CloudPrinterData::cp(const PrinterConfiguration *record)
{
    if (record == nullptr)
        return nullptr;
    PrinterConfiguration *c = (PrinterConfiguration *)pool_->getZerodMem(sizeof(PrinterConfiguration));
    if (c == nullptr)
        return nullptr;
    c->printerID = strDup(record->printerID);
    c->printerKey = strDup(record->printerKey);
    c->xmpp = cp(record->xmpp);
    if ((c->printerID == nullptr && record->printerID != nullptr) ||
        (c->printerKey == nullptr && record->printerKey != nullptr) || (c->xmpp == nullptr && record->xmpp != nullptr))
        return nullptr;
    return c;
}

// ---- identity

void CloudPrinterData::loadProductData()
{
    if (modelNumber_[0] == 0 && registrationKey_[0] == 0 && registrationDomain_[0] == 0)
        loadProductCloudData(modelNumber_, sizeof modelNumber_, registrationKey_, sizeof registrationKey_,
                             registrationDomain_, sizeof registrationDomain_);
}

char *CloudPrinterData::getModelNumber()
{
    loadProductData();
    return strDup(modelNumber_);
}

char *CloudPrinterData::getRegistrationDomain()
{
    loadProductData();
    return strDup(registrationDomain_);
}

char *CloudPrinterData::getRegistrationKey()
{
    loadProductData();
    return strDup(registrationKey_);
}

char *CloudPrinterData::getModelName()
{
    char *block = (char *)pool_->getZerodMem(129);
    if (block != nullptr && appVar_->get(6, 0, 129, (unsigned char *)block) != 0)
        block[0] = 0;
    return block;
}

char *CloudPrinterData::getSerialNumber()
{
    char *block = (char *)pool_->getZerodMem(65);
    if (block != nullptr && appVar_->get(1, 0, 65, (unsigned char *)block) != 0) {
        freeMem(block);
        return nullptr;
    }
    return block;
}

char *CloudPrinterData::getFWRevision()
{
    char *block = (char *)pool_->getZerodMem(95);
    if (block != nullptr && appVar_->get(5, 0, 95, (unsigned char *)block) != 0)
        block[0] = 0;
    return block;
}

char *CloudPrinterData::getFWVersion()
{
    unsigned char date[12] = {};
    if (appVar_->get(4, 0, sizeof date, date) != 0 || strlen((const char *)date) != 8)
        return nullptr;
    return format("%.4s-%.2s-%.2s", (const char *)date, (const char *)date + 4, (const char *)date + 6);
}

char *CloudPrinterData::getWiredMacAddrString()
{
    uint8_t mac[6];
    if (dmGetStruct(cKeyFpFactoryAddress, mac, sizeof mac, 0) == -1)
        return nullptr;
    return format("%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

char *CloudPrinterData::getCountryAndRegion()
{
    char *out = nullptr;
    unsigned long length = 0;
    if (XDG_get(pool_, 1, 0, &out, &length, eXdgNoConvert) != 0)
        return nullptr;
    return strDup(out);
}

char *CloudPrinterData::getLanguage()
{
    char *out = nullptr;
    unsigned long length = 0;
    if (XDG_get(pool_, 0, 0, &out, &length, eXdgNoConvert) != 0)
        return nullptr;
    return out;
}

char *CloudPrinterData::getUserAgent()
{
    char *number = getModelNumber();
    char *serial = getSerialNumber();
    if (number == nullptr || serial == nullptr)
        return nullptr;
    return format("User-Agent: QV Printer; modelNumber=\"%s\"; serialNumber=\"%s\"", number, serial);
}

char *CloudPrinterData::getVersion(const char *ns, const char *schema, const char *api)
{
    if (ns == nullptr || schema == nullptr || api == nullptr)
        return nullptr;
    return format("X-QV-CLOUD-VERSION: namespace=\"%s\" schema-version=\"%s\" api-version=\"%s\"", ns, schema, api);
}

char *CloudPrinterData::getRegistrationUserName(const char *domain)
{
    char *number = getModelNumber();
    char *serial = getSerialNumber();
    if (domain == nullptr || number == nullptr || serial == nullptr)
        return nullptr;
    return format("%s+%s+%s", number, domain, serial);
}

// ---- URLs

char *CloudPrinterData::buildOfframpUrl(const char *base, const char *printerID, const char *resource)
{
    if (base == nullptr || printerID == nullptr || resource == nullptr)
        return nullptr;
    return format("%s%s/%s/%s", base, "/offramp/Printers", printerID, resource);
}

char *CloudPrinterData::buildSessionTokenRequestURL(const char *host, const char *cloudID)
{
    if (host == nullptr || cloudID == nullptr)
        return nullptr;
    return format("https://%s/sessionToken?cloudID=%s", host, cloudID);
}

char *CloudPrinterData::splitURL(const char *url, char **path)
{
    if (path != nullptr)
        *path = nullptr;
    const char *scheme = url == nullptr ? nullptr : strstr(url, "://");
    if (scheme == nullptr)
        return nullptr;
    char *host = strDup(scheme + 3);
    if (host == nullptr)
        return nullptr;
    char *slash = strchr(host, '/');
    if (slash != nullptr) {
        if (path != nullptr)
            *path = strDup(slash);
        *slash = 0;
        char *colon = strchr(host, ':');
        if (colon != nullptr)
            *colon = 0;
    }
    return host;
}

// ---- documents

char *CloudPrinterData::format(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    if (n < 0)
        return nullptr;
    char *block = (char *)pool_->getMem((uint32_t)n + 1);
    if (block == nullptr)
        return nullptr;
    va_start(args, fmt);
    int written = vsnprintf(block, (size_t)n + 1, fmt, args);
    va_end(args);
    if (written != n) {
        PELLOR_FATAL(kLog);
        freeMem(block);
        return nullptr;
    }
    return block;
}

const char *CloudPrinterData::registrationNamespace() const { return NS_REGISTRATION; }

char *CloudPrinterData::getPrinterIdentification(const char *domain, const char *version, const char *printerID)
{
    if (domain == nullptr || version == nullptr)
        return nullptr;
    char *name = getModelName();
    char *number = getModelNumber();
    char *serial = getSerialNumber();
    char *country = getCountryAndRegion();
    char *language = getLanguage();
    char *mac = getWiredMacAddrString();
    char *revision = getFWRevision();
    char *date = getFWVersion();
    if (name == nullptr || number == nullptr || serial == nullptr || country == nullptr || language == nullptr ||
        mac == nullptr || revision == nullptr || date == nullptr)
        return nullptr;
    const char *prefix = strcmp(version, "1.02") == 0 ? "dd:" : "";
    return format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<ns1:printerIdentification ns1:version=\"%s\" xmlns:ns1=\"%s\" xmlns:dd=\"%s\">"
        "<ns1:modelName>%s</ns1:modelName><ns1:modelNumber>%s</ns1:modelNumber>"
        "<ns1:serialNumber>%s</ns1:serialNumber><ns1:registrationDomain>%s</ns1:registrationDomain>"
        "<ns1:qdmDiscoveryTreeUrl>/DevMgmt/DiscoveryTree.xml</ns1:qdmDiscoveryTreeUrl>"
        "<ns1:associatedPrinterId>%s</ns1:associatedPrinterId>"
        "<dd:CountryAndRegionName>%s</dd:CountryAndRegionName><dd:DeviceLanguage>%s</dd:DeviceLanguage>"
        "<dd:HardwareAddress>%s</dd:HardwareAddress>"
        "<dd:FirmwareVersion><%sRevision>%s</%sRevision><%sDate>%s</%sDate></dd:FirmwareVersion>"
        "</ns1:printerIdentification>",
        version, NS_REGISTRATION, NS_DICTIONARY, name, number, serial, domain,
        printerID != nullptr ? "reuseExistingIdentity" : "newIdentity", country, language, mac, prefix, revision,
        prefix, prefix, date, prefix);
}

char *CloudPrinterData::getCloudConfigurationXML(bool sips, bool mobileApps, bool email, const char *version)
{
    if (version == nullptr)
        return nullptr;
    return format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ns1:cloudConfiguration ns1:version=\"%s\" "
        "xmlns:ns1=\"%s\"><ns1:allowsSips>%s</ns1:allowsSips><ns1:allowsMobileApps>%s</"
        "ns1:allowsMobileApps><ns1:allowsEmail>%s</ns1:allowsEmail></ns1:cloudConfiguration>",
        version, NS_REGISTRATION, sips ? "true" : "false", mobileApps ? "true" : "false", email ? "true" : "false");
}

char *CloudPrinterData::getStateReportXML(const PrinterErrorReport *report, const char *version)
{
    static const char *const kApplications[] = {"printerRegistration", "xmpp"};
    static const char *const kStates[] = {"connected", "disconnected", "retrying", "error"};
    if (report == nullptr || version == nullptr || report->application < 0 || report->application > 1 ||
        report->state < 0 || report->state > 3)
        return nullptr;
    return format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ns1:stateReport ns1:version=\"%s\" xmlns:ns1=\"%s\">"
        "<ns1:state application=\"%s\"><ns1:state>%s</ns1:state><ns1:reason>%s</ns1:reason></ns1:state>"
        "</ns1:stateReport>",
        version, NS_REGISTRATION, kApplications[report->application], kStates[report->state],
        report->reason != nullptr ? report->reason : "");
}

char *CloudPrinterData::getCloudToPrintInstructionsXML(const char *version)
{
    if (version == nullptr)
        return nullptr;
    return format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ns1:instructionType ns1:version=\"%s\" "
        "xmlns:ns1=\"%s\">%s</ns1:instructionType>",
        version, NS_REGISTRATION, "webServiceInfoSheet");
}

char *CloudPrinterData::getSessionSecretXML(const char *secret)
{
    if (secret == nullptr)
        return nullptr;
    return format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <SessionSecret xsichemaLocation=\"%s Session.xsd\" "
        "xmlns=\"%s\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><Secret>%s</Secret>"
        "</SessionSecret>",
        NS_SESSION, NS_SESSION, secret);
}

char *CloudPrinterData::tagValue(const char *name, const char *value)
{
    if (name == nullptr || value == nullptr)
        return nullptr;
    return format("<%s>%s</%s>", name, value, name);
}

// ---- answers

char *CloudPrinterData::valueBetween(const char *from, const char *end, const char *openTag, int limit)
{
    const char *tag = find(from, end, openTag);
    if (tag == nullptr)
        return nullptr;
    const char *value = tag + strlen(openTag);
    const char *close = find(value, end, "</");
    if (close == nullptr || (limit > 0 && close - value > limit))
        return nullptr;
    int n = (int)(close - value);
    char *block = (char *)pool_->getMem((uint32_t)n + 1);
    if (block == nullptr)
        return nullptr;
    memcpy(block, value, (size_t)n);
    block[n] = 0;
    return block;
}

char *CloudPrinterData::getTagValue(const char *text, int length, const char *openTag)
{
    if (text == nullptr || length < 0 || openTag == nullptr)
        return nullptr;
    return valueBetween(text, text + length, openTag, 0);
}

XmppConfiguration *CloudPrinterData::extractXmppConfiguration(const char *text, int length, const char *)
{
    if (text == nullptr || length < 0)
        return nullptr;
    const char *end = text + length;
    const char *start = find(text, end, "<ns1:xmppConfig");
    if (start == nullptr)
        return nullptr;
    XmppConfiguration *x = (XmppConfiguration *)pool_->getZerodMem(sizeof(XmppConfiguration));
    if (x == nullptr)
        return nullptr;
    x->xmppVersion = valueBetween(start, end, "<ns1:xmppVersion>", 5);
    if (find(start, end, "<ns1:serverHostname>") != nullptr)
        x->serverHostName = valueBetween(start, end, "<ns1:serverHostname>", 65);
    else
        x->serverHostName = strDup(" ");
    x->serverDomainName = valueBetween(start, end, "<ns1:serverDomainName>", 65);
    x->serverNodeName = valueBetween(start, end, "<ns1:serverNodeName>", 33);
    x->printerNodeName = valueBetween(start, end, "<ns1:printerNodeName>", 33);
    x->qdmResourceName = valueBetween(start, end, "<ns1:qdmResourceName>", 9);
    const char *ports = find(text, end, "<ns1:tcpPorts>");
    if (x->xmppVersion == nullptr || x->serverHostName == nullptr || x->serverDomainName == nullptr ||
        x->serverNodeName == nullptr || x->printerNodeName == nullptr || x->qdmResourceName == nullptr ||
        ports == nullptr)
        return nullptr;
    const char *at = ports;
    for (int i = 0; i < 4; i++) {
        const char *port = find(at, end, "<ns1:tcpPort>");
        if (port == nullptr)
            break;
        char *value = valueBetween(port, end, "<ns1:value>", 10);
        uint32_t number = 0;
        if (value == nullptr || !decimal(value, &number) || number > 65535)
            return nullptr;
        freeMem(value);
        const char *close = find(port, end, "</ns1:tcpPort>");
        if (close == nullptr)
            return nullptr;
        x->ports[i] = (uint16_t)number;
        x->portCount = (uint8_t)(i + 1);
        at = close + strlen("</ns1:tcpPort>");
    }
    struct {
        const char *tag;
        uint32_t *out;
    } numbers[] = {{"<ns1:maxXMPPBackoffLimit>", &x->maxBackoffLimit},
                   {"<ns1:whitespaceInterval>", &x->whitespaceInterval}};
    for (auto &n : numbers) {
        if (find(start, end, n.tag) == nullptr)
            continue;
        char *value = valueBetween(start, end, n.tag, 10);
        if (value == nullptr || !decimal(value, n.out))
            return nullptr;
        freeMem(value);
    }
    if (find(start, end, "<ns1:ActivePort>") != nullptr) {
        char *value = valueBetween(start, end, "<ns1:ActivePort>", 10);
        uint32_t port = 0;
        if (value == nullptr || !decimal(value, &port) || port > 65535)
            return nullptr;
        freeMem(value);
        x->activePort = (uint16_t)port;
    }
    return x;
}

PrinterConfiguration *CloudPrinterData::extractPrinterConfiguration(const char *text, int length, const char *version)
{
    if (text == nullptr || length < 0)
        return nullptr;
    const char *end = text + length;
    const char *start = find(text, end, "<ns1:printerConfiguration");
    if (start == nullptr)
        return nullptr;
    PrinterConfiguration *c = (PrinterConfiguration *)pool_->getZerodMem(sizeof(PrinterConfiguration));
    if (c == nullptr)
        return nullptr;
    c->printerID = valueBetween(start, end, "<ns1:printerID>", 33);
    c->printerKey = valueBetween(start, end, "<ns1:printerKey>", 46);
    if (c->printerID == nullptr || c->printerKey == nullptr)
        return nullptr;
    c->xmpp = extractXmppConfiguration(start, (int)(end - start), version);
    return c->xmpp == nullptr ? nullptr : c;
}

CloudConfigurationFlags *CloudPrinterData::extractCloudConfiguration(const char *text, int length)
{
    if (text == nullptr || length < 0)
        return nullptr;
    const char *end = text + length;
    const char *start = find(text, end, "<ns1:cloudConfiguration");
    if (start == nullptr)
        return nullptr;
    char *sips = valueBetween(start, end, "<ns1:allowsSips>", 0);
    char *apps = valueBetween(start, end, "<ns1:allowsMobileApps>", 0);
    char *email = valueBetween(start, end, "<ns1:allowsEmail>", 0);
    if (sips == nullptr || apps == nullptr || email == nullptr)
        return nullptr;
    CloudConfigurationFlags *flags = (CloudConfigurationFlags *)pool_->getZerodMem(sizeof(CloudConfigurationFlags));
    if (flags == nullptr)
        return nullptr;
    flags->sips = strcmp(sips, "true") == 0;
    flags->mobileApps = strcmp(apps, "true") == 0;
    flags->email = strcmp(email, "true") == 0;
    return flags;
}

namespace {

// The text after the first ">" that follows openTag, up to closeTag: [*value, *valueEnd).
bool between(const char *text, const char *end, const char *openTag, const char *closeTag, const char **value,
             const char **valueEnd)
{
    const char *tag = find(text, end, openTag);
    const char *gt = tag == nullptr ? nullptr : find(tag + strlen(openTag), end, ">");
    const char *close = gt == nullptr ? nullptr : find(gt + 1, end, closeTag);
    if (close == nullptr)
        return false;
    *value = gt + 1;
    *valueEnd = close;
    return true;
}

} // namespace

char *CloudPrinterData::extractPrinterEmailAddress(const char *text, int length)
{
    const char *value = nullptr, *valueEnd = nullptr;
    if (text == nullptr || length < 0 ||
        !between(text, text + length, "<ns1:printerEmailAddress", "</ns1:printerEmailAddress>", &value, &valueEnd))
        return nullptr;
    return pool_->strnDup(value, (uint32_t)(valueEnd - value));
}

char *CloudPrinterData::extractSessionToken(const char *text, int length)
{
    if (text == nullptr || length < 0)
        return nullptr;
    const char *end = text + length;
    const char *start = find(text, end, "<SessionToken ");
    return start == nullptr ? nullptr : valueBetween(start, end, "<Token>", 0);
}

char *CloudPrinterData::extractSessionSecret(const char *text, int length)
{
    const char *value = nullptr, *valueEnd = nullptr;
    if (text == nullptr || length < 0 ||
        !between(text, text + length, "<sessionSecret ", "</sessionSecret>", &value, &valueEnd))
        return nullptr;
    return pool_->strnDup(value, (uint32_t)(valueEnd - value));
}

char *CloudPrinterData::extractHttpHdrData(const char *prefix, const char *line, int length)
{
    if (prefix == nullptr || line == nullptr || length < 0)
        return nullptr;
    const char *end = line + length;
    const char *at = find(line, end, prefix);
    if (at == nullptr)
        return nullptr;
    const char *value = at + strlen(prefix);
    const char *stop = nullptr;
    if (value < end && *value == '"') {
        value++;
        stop = (const char *)memchr(value, '"', (size_t)(end - value));
    } else {
        stop = (const char *)memchr(value, '\r', (size_t)(end - value));
    }
    if (stop == nullptr)
        return nullptr;
    return pool_->strnDup(value, (uint32_t)(stop - value));
}

PrinterConfiguration *CloudPrinterData::extractPrinterConfiguration(const char *text, const char *version)
{
    return extractPrinterConfiguration(text, textLength(text), version);
}
XmppConfiguration *CloudPrinterData::extractXmppConfiguration(const char *text, const char *version)
{
    return extractXmppConfiguration(text, textLength(text), version);
}
CloudConfigurationFlags *CloudPrinterData::extractCloudConfiguration(const char *text)
{
    return extractCloudConfiguration(text, textLength(text));
}
char *CloudPrinterData::extractPrinterEmailAddress(const char *text)
{
    return extractPrinterEmailAddress(text, textLength(text));
}
char *CloudPrinterData::extractSessionToken(const char *text) { return extractSessionToken(text, textLength(text)); }
char *CloudPrinterData::extractSessionSecret(const char *text) { return extractSessionSecret(text, textLength(text)); }
char *CloudPrinterData::getTagValue(const char *text, const char *openTag)
{
    return getTagValue(text, textLength(text), openTag);
}
char *CloudPrinterData::extractHttpHdrData(const char *prefix, const char *line)
{
    return extractHttpHdrData(prefix, line, textLength(line));
}
