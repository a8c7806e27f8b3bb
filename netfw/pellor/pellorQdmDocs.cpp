// The configuration resources' documents, the discovery tree's splice, and the PUT parsers
// (expat, elements matched by their qualified names as written) with what they apply.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <expat.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "dmKeys01.h"
#include "dmKeys0C.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "pellorAdapters.h"
#include "pellorMgr.h"
#include "pellorQdm.h"
#include "pellorSubscription.h"
#include "vslMfgInfo.h"

#ifndef PELLOR_VENDOR_NS_BASE
#error "PELLOR_VENDOR_NS_BASE names the vendor namespace base (the build's setting)"
#endif

#define NS PELLOR_VENDOR_NS_BASE "/schemas/qvimaging/con/"

namespace {

const char kEp[] = NS "pellor/2010/04/30";
const char kEpcap[] = NS "qdm/PellorConfigCap/2010/04/30";
const char kDd[] = NS "dictionaries/1.0/";
const char kDd3[] = NS "dictionaries/2009/04/06";
const char kMan[] = NS "qdm/manifest/2009/03/24";
const char kMap[] = NS "qdm/resourcemap/2009/01/27";
const char kXsi[] = "http://www.w3.org/2001/XMLSchema-instance";
const char kPwgIpp[] = "http://www.pwg.org/schemas/ipp/2.0";

// A bounded text the documents are formatted into.
struct Out {
    char *at;
    size_t size, used;
    bool full;
    void add(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (full)
            return;
        va_list a;
        va_start(a, format);
        int n = vsnprintf(at + used, size - used, format, a);
        va_end(a);
        if (n < 0 || (size_t)n >= size - used)
            full = true;
        else
            used += (size_t)n;
    }
    int result() const { return full ? -1 : (int)used; }
};

Out begin(char *out, size_t size)
{
    Out o = {out, size, 0, size == 0};
    if (size > 0)
        out[0] = 0;
    return o;
}

const char *onOff(uint32_t key) { return dmGetUint32Or(key, 0, 0) == 1 ? "enabled" : "disabled"; }

// Text escaped for an XML element.
void escaped(Out &o, const char *text)
{
    for (const char *p = text; *p != 0; p++) {
        switch (*p) {
        case '<': o.add("&lt;"); break;
        case '>': o.add("&gt;"); break;
        case '&': o.add("&amp;"); break;
        case '"': o.add("&quot;"); break;
        default: o.add("%c", *p);
        }
    }
}

void pml(const uint32_t *oid, int length, char *out, int size)
{
    if (getPMLStringValue(oid, length, out, size) != 0)
        out[0] = 0;
}

// ---- PUT parsing

struct Parse {
    XML_Parser parser;
    bool xmpp;
    bool readOnly;
    int context; // 0 none, 1 cloud, 2 allowed, 3 registration
    char text[300];
    size_t textLength;
    PellorQdmDyn *dyn;
    PellorQdmXmpp *x;
    int interval; // 1 white space, 2 back-off
    uint32_t value; // the last dd:Value
};

bool is(const char *name, const char *what) { return strcmp(name, what) == 0; }

bool readOnlyName(bool xmpp, const char *name)
{
    static const char *const dyn[] = {"dd:Version",
                                      "dd:Revision",
                                      "ep:DeviceConfiguration",
                                      "dd:MakeAndModel",
                                      "dd:ProductNumber",
                                      "dd:SerialNumber",
                                      "dd:CountryAndRegionName",
                                      "dd:Language",
                                      "dd:FirmwareVersion",
                                      "dd:Date",
                                      "ep:PrinterID",
                                      "ep:BeaconState",
                                      "dd:DeviceWebServicesURI"};
    static const char *const xmppNames[] = {"dd:Version", "dd:Revision", "dd3:ActivePort"};
    if (xmpp) {
        for (const char *n : xmppNames)
            if (is(name, n))
                return true;
        return false;
    }
    for (const char *n : dyn)
        if (is(name, n))
            return true;
    return false;
}

void XMLCALL onStart(void *data, const XML_Char *name, const XML_Char **)
{
    Parse *p = (Parse *)data;
    p->textLength = 0;
    p->text[0] = 0;
    if (readOnlyName(p->xmpp, name))
        p->readOnly = true;
    if (p->xmpp) {
        if (is(name, "dd3:WhiteSpaceInterval"))
            p->interval = 1;
        else if (is(name, "dd3:MaxBackoffLimit"))
            p->interval = 2;
        return;
    }
    if (is(name, "ep:CloudConfiguration"))
        p->context = 1;
    else if (is(name, "ep:AllowedServices") || is(name, "ep:OptIn"))
        p->context = 2;
    else if (is(name, "ep:RegistrationState"))
        p->context = 3;
}

void XMLCALL onText(void *data, const XML_Char *s, int length)
{
    Parse *p = (Parse *)data;
    size_t room = sizeof p->text - 1 - p->textLength;
    size_t n = (size_t)length < room ? (size_t)length : room;
    memcpy(p->text + p->textLength, s, n);
    p->textLength += n;
    p->text[p->textLength] = 0;
}

bool blank(const char *t)
{
    for (; *t != 0; t++)
        if (*t != ' ' && *t != '\t' && *t != '\r' && *t != '\n')
            return false;
    return true;
}

void keep(char *to, size_t size, const char *text) { snprintf(to, size, "%s", text); }

// A decimal number of at most 9 digits (no sign, nothing after it): true with the value.
bool number(const char *t, uint32_t *out)
{
    while (*t == ' ' || *t == '\t' || *t == '\r' || *t == '\n')
        t++;
    uint32_t v = 0;
    int digits = 0;
    for (; *t >= '0' && *t <= '9'; t++, digits++) {
        if (digits == 9)
            return false;
        v = v * 10 + (uint32_t)(*t - '0');
    }
    while (*t == ' ' || *t == '\t' || *t == '\r' || *t == '\n')
        t++;
    if (digits == 0 || *t != 0)
        return false;
    *out = v;
    return true;
}

void endXmpp(Parse *p, const char *name, const char *t)
{
    PellorQdmXmpp *x = p->x;
    uint32_t v = 0;
    if (is(name, "dd3:ServerHostName")) {
        keep(x->host, sizeof x->host, t);
    } else if (is(name, "dd:Port") && x->entries < 4 && number(t, &v) && v <= 65535) {
        x->ports[x->entries] = v;
    } else if (is(name, "dd:Priority") && x->entries < 4) {
        x->priorities[x->entries] = number(t, &v) ? v : 0;
        x->entries++;
    } else if (is(name, "dd:Value") && p->interval != 0 && number(t, &v)) {
        p->value = v;
        if (p->interval == 1) {
            x->whitespace = v;
            x->hasWhitespace = true;
        } else {
            x->backoff = v;
            x->hasBackoff = true;
        }
    } else if (is(name, "dd:Unit") && p->interval != 0) {
        uint32_t factor = strcmp(t, "minutes") == 0 ? 60 : strcmp(t, "hours") == 0 ? 3600 : 1;
        bool *named = p->interval == 1 ? &x->hasWhitespace : &x->hasBackoff;
        uint32_t *target = p->interval == 1 ? &x->whitespace : &x->backoff;
        if (*named && factor > 1) {
            if (p->value > 0xFFFFFFFFu / factor)
                *named = false; // past 32 bits: not taken
            else
                *target = p->value * factor;
        }
    } else if (is(name, "dd3:WhiteSpaceInterval") || is(name, "dd3:MaxBackoffLimit")) {
        p->interval = 0;
    }
}

void XMLCALL onEnd(void *data, const XML_Char *name)
{
    Parse *p = (Parse *)data;
    const char *t = p->text;
    bool empty = blank(t);
    if (p->xmpp) {
        endXmpp(p, name, empty ? "" : t);
    } else if (!empty) {
        PellorQdmDyn *d = p->dyn;
        bool allowed = p->context == 2, cloud = p->context == 1;
        if (is(name, "ep:OptIn"))
            keep(d->optIn, sizeof d->optIn, t);
        else if (is(name, "ep:RegistrationState"))
            keep(d->registrationState, sizeof d->registrationState, t);
        else if (is(name, "ep:XMPPConnectionState"))
            keep(d->connectionState, sizeof d->connectionState, t);
        else if (is(name, "ep:EmailService"))
            keep(allowed ? d->email : cloud ? d->cloudEmail : d->email, sizeof d->email, allowed || cloud ? t : "");
        else if (is(name, "ep:SipService"))
            keep(allowed ? d->sip : cloud ? d->cloudSip : d->sip, sizeof d->sip, allowed || cloud ? t : "");
        else if (is(name, "ep:MobileAppsService"))
            keep(allowed ? d->apps : cloud ? d->cloudApps : d->apps, sizeof d->apps, allowed || cloud ? t : "");
    }
    p->textLength = 0;
    p->text[0] = 0;
}

PellorQdmParse run(Parse *p, const char *body, size_t length)
{
    p->parser = XML_ParserCreate("UTF-8");
    if (p->parser == nullptr)
        return PellorQdmParse::Malformed;
    XML_SetUserData(p->parser, p);
    XML_SetElementHandler(p->parser, onStart, onEnd);
    XML_SetCharacterDataHandler(p->parser, onText);
    bool ok = XML_Parse(p->parser, body, (int)length, 1) == XML_STATUS_OK;
    XML_ParserFree(p->parser);
    if (p->readOnly)
        return PellorQdmParse::ReadOnly;
    return ok ? PellorQdmParse::Ok : PellorQdmParse::Malformed;
}

struct Name {
    const char *text;
    uint32_t value;
};

// Sets key to the value its text names in the table; an unknown or empty text leaves it.
int apply(uint32_t key, const char *text, const Name *names, size_t count)
{
    if (text[0] == 0)
        return 0;
    for (size_t i = 0; i < count; i++)
        if (strcmp(text, names[i].text) == 0)
            return dmSetUint32(key, names[i].value, 0) < 0 ? -1 : 0;
    return 0;
}

const Name kSwitch[] = {{"enabled", 1}, {"disabled", 0}};
const Name kRegistration[] = {{"disabled", 0},         {"registered", 1},    {"unregistered", 2}, {"registering", 3},
                              {"have credentials", 4}, {"reregistering", 5}, {"deregistering", 6}};
const Name kConnection[] = {
    {"disconnected", 0}, {"connecting", 1}, {"connected", 2}, {"error", 3}, {"Authentication Error", 4}};

const char *registrationText(uint32_t v) { return v < 7 ? kRegistration[v].text : "Error"; }

const char *connectionText(uint32_t v) { return v < 5 ? kConnection[v].text : "error"; }

} // namespace

PellorQdmParse PellorQdm_XMLParse(const char *body, size_t length, PellorQdmDyn *out)
{
    memset(out, 0, sizeof *out);
    Parse p = {};
    p.dyn = out;
    return run(&p, body, length);
}

PellorQdmParse PellorQdmXMPP_XMLParse(const char *body, size_t length, PellorQdmXmpp *out)
{
    memset(out, 0, sizeof *out);
    Parse p = {};
    p.xmpp = true;
    p.x = out;
    return run(&p, body, length);
}

int PellorOperResult(const PellorQdmDyn &v)
{
    int r = 0;
    r |= apply(cKeyPellorEmailCtrl, v.email, kSwitch, 2);
    r |= apply(cKeyPellorSIPsCtrl, v.sip, kSwitch, 2);
    r |= apply(cKeyPellorMobileAppCtrl, v.apps, kSwitch, 2);
    r |= apply(cKeyPellorOptInCtrl, v.optIn, kSwitch, 2);
    r |= apply(cKeyPellorWebServiceStatus, v.registrationState, kRegistration, 7);
    r |= apply(cKeyPellorConnectionStatus, v.connectionState, kConnection, 5);
    // The manager pushes the switches to the cloud in its own task.
    if (dmSetUint32(cKeyPellorMgrCommand, PellorCmd::UpdateConfig, 0) < 0)
        r = -1;
    return r;
}

int PellorXMPPOperResult(const PellorQdmXmpp &v)
{
    int r = 0;
    if (v.host[0] != 0 && dmSetString(cKeyPellorXMPPServHostName, v.host, 0) < 0)
        r = -1;
    for (int i = 0; i < v.entries; i++)
        if (v.priorities[i] >= 1 && v.priorities[i] <= 4 && v.ports[i] != 0 &&
            dmSetUint32(cKeyPellorXMPPTcpPort, v.ports[i], v.priorities[i] - 1) < 0)
            r = -1;
    if (v.hasWhitespace && dmSetUint32(cKeyPellorWhitespaceInterval, v.whitespace, 0) < 0)
        r = -1;
    if (v.hasBackoff && dmSetUint32(cKeyPellorMaxBackoffLimit, v.backoff, 0) < 0)
        r = -1;
    return r;
}

int pellorQdmManifest(char *out, size_t size)
{
    struct Node {
        const char *uri, *type, *verbs[2], *element;
    };
    static const Node nodes[] = {
        {"/PellorConfigDyn.xml", "PellorConfigDyn", {"Get", "Put"}, "ep:PellorConfigDyn"},
        {"/PellorConfigCap.xml", "PellorConfigCap", {"Get", nullptr}, "epcap:PellorConfigCap"},
        {"/InstructionPage", nullptr, {"Post", nullptr}, nullptr},
        {"/EmailAddress", "PrinterEmailAddress", {"Get", nullptr}, "ep:PrinterEmailAddress"},
        {"/PrinterSignature", "PrinterSignature", {"Get", nullptr}, "ep:PrinterSignature"},
        {"/XMPPConfiguration", "XMPPConfiguration", {"Get", "Put"}, "ep:XMPPConfiguration"},
    };
    Out o = begin(out, size);
    o.add(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<man:Manifest xmlns:man=\"%s\" xmlns:map=\"%s\" "
        "xmlns:dd=\"%s\" xmlns:ep=\"%s\" xmlns:epcap=\"%s\" xmlns:xsi=\"%s\">",
        kMan, kMap, kDd, kEp, kEpcap, kXsi);
    o.add(
        "<man:InterfaceNamespaces><man:InterfaceNamespace>%s</man:InterfaceNamespace>"
        "<man:InterfaceNamespace>%s</man:InterfaceNamespace></man:InterfaceNamespaces>",
        kEp, kEpcap);
    o.add(
        "<map:ResourceMap><map:ResourceLink><dd:ResourceURI>/Pellor</dd:ResourceURI></map:ResourceLink>"
        "<map:Base>Root</map:Base>");
    for (const Node &n : nodes) {
        o.add("<map:ResourceNode><map:ResourceLink><dd:ResourceURI>%s</dd:ResourceURI></map:ResourceLink>", n.uri);
        if (n.type != nullptr)
            o.add("<map:ResourceType><ep:PellorResourceType>%s</ep:PellorResourceType></map:ResourceType>", n.type);
        o.add("<map:Methods>");
        for (const char *v : n.verbs)
            if (v != nullptr)
                o.add("<map:Method><map:Verb>%s</map:Verb></map:Method>", v);
        o.add("</map:Methods>");
        if (n.element != nullptr)
            o.add("<map:XmlElement><%s xsi:nil=\"true\"/></map:XmlElement>", n.element);
        o.add("</map:ResourceNode>");
    }
    o.add("</map:ResourceMap></man:Manifest>\n");
    return o.result();
}

int pellorQdmCapabilities(char *out, size_t size)
{
    Out o = begin(out, size);
    auto text = [&](const char *name, int length, const char *path) {
        o.add("<epcap:%s><dd:ValueType>String</dd:ValueType><dd:Length>%d</dd:Length><dd:Access>readOnly</dd:Access>",
              name, length);
        if (path != nullptr)
            o.add("<dd:ElementXPath>%s</dd:ElementXPath>", path);
        o.add("</epcap:%s>", name);
    };
    auto choice = [&](const char *name, const char *element, const char *access, const char *const *values, int n) {
        o.add("<epcap:%s><dd:Access>%s</dd:Access>", name, access);
        for (int i = 0; i < n; i++)
            o.add("<%s>%s</%s>", element, values[i], element);
        o.add("</epcap:%s>", name);
    };
    static const char *const onOffValues[] = {"disabled", "enabled"};
    static const char *const countries[] = {"canada", "unitedStates", "northAfrica", "spain", "mexico"};
    static const char *const languages[] = {"engl", "czec", "dani", "duct", "finn", "fren", "germ", "gree",
                                            "hung", "ital", "japa", "kore", "norw", "poli", "port", "russ",
                                            "schi", "span", "swed", "tchi", "thai", "turk"};
    static const char *const registration[] = {"error", "registered", "registering", "unregistered"};
    static const char *const connection[] = {"connected", "connecting", "disconnected", "error"};
    o.add(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<epcap:PellorConfigCap xmlns:epcap=\"%s\" xmlns:ep=\"%s\" "
        "xmlns:dd=\"%s\">",
        kEpcap, kEp, kDd);
    o.add("<epcap:DeviceConfigurationSupport>");
    text("MakeAndModel", 127, "/ep:PellorConfigDyn/ep:DeviceConfiguration/dd:MakeAndModel");
    text("ProductNumber", 63, nullptr);
    text("SerialNumber", 32, nullptr);
    choice("CountryAndRegionNameSupport", "dd:CountryAndRegionName", "readOnly", countries, 5);
    choice("LanguageSupport", "dd:Language", "readOnly", languages, 22);
    o.add(
        "<epcap:FirmwareVersionSupport><dd:Access>readOnly</dd:Access><epcap:Revision><dd:ValueType>dd:String"
        "</dd:ValueType><dd:Length>127</dd:Length></epcap:Revision><epcap:Date><dd:ValueType>dd:String"
        "</dd:ValueType><dd:Length>11</dd:Length></epcap:Date></epcap:FirmwareVersionSupport>");
    o.add("</epcap:DeviceConfigurationSupport><epcap:CloudConfigurationSupport>");
    choice("EmailServiceSupport", "ep:EmailService", "readWrite", onOffValues, 2);
    choice("SipServiceSupport", "ep:SipService", "readWrite", onOffValues, 2);
    choice("MobileAppsServiceSupport", "ep:MobileAppsService", "readWrite", onOffValues, 2);
    o.add("</epcap:CloudConfigurationSupport><epcap:AllowedServicesSupport>");
    choice("OptInSupport", "ep:OptIn", "readWrite", onOffValues, 2);
    choice("EmailServiceSupport", "ep:EmailService", "readWrite", onOffValues, 2);
    choice("SipServiceSupport", "ep:SipService", "readWrite", onOffValues, 2);
    choice("MobileAppsServiceSupport", "ep:MobileAppsService", "readWrite", onOffValues, 2);
    o.add("</epcap:AllowedServicesSupport>");
    choice("RegistrationStateSupport", "ep:RegistrationState", "readWrite", registration, 4);
    choice("XMPPConnectionStateSupport", "ep:XMPPConnectionState", "readOnly", connection, 4);
    text("PrinterID", 32, nullptr);
    choice("BeaconStateSupport", "ep:BeaconState", "readWrite", onOffValues, 2);
    text("DeviceWebServicesURI", 256, nullptr);
    o.add("</epcap:PellorConfigCap>\n");
    return o.result();
}

int pellorQdmDynamic(char *out, size_t size, const PellorQdmCloudSwitches *cloud)
{
    static const uint32_t kModel[] = {1, 1, 3, 2}, kSerial[] = {1, 1, 3, 3}, kRevision[] = {1, 1, 3, 6};
    char model[51], serial[51], revision[101], language[8] = {}, address[16] = {}, id[64] = {};
    pml(kModel, 4, model, sizeof model);
    pml(kSerial, 4, serial, sizeof serial);
    pml(kRevision, 4, revision, sizeof revision);
    if (serial[0] == 0 || strcmp(serial, "XXXXXXXXXX") == 0) {
        uint8_t mac[6] = {};
        dmGetStruct(cKeyFpFactoryAddress, mac, sizeof mac, 0);
        snprintf(serial, sizeof serial, "%02X%02X%02X%02X%02X%02X", mac[5], mac[4], mac[3], mac[2], mac[1], mac[0]);
    }
    const char *country = "";
    if (PellorGetCurrentCountry(&country) != 0 || country == nullptr)
        country = "";
    if (PellorGetCurrentLanguage(language, sizeof language) != 0)
        language[0] = 0;
    if (ce_get_ip_address(address, nullptr) < 0 || strcmp(address, "0.0.0.0") == 0)
        address[0] = 0;
    if (dmGetString(cKeyPellorPrinterID, id, sizeof id, 0) < 0)
        id[0] = 0;
    const char *product = getProductNumber();
    Out o = begin(out, size);
    o.add(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ep:PellorConfigDyn xmlns:ep=\"%s\" xmlns:dd=\"%s\">"
        "<dd:Version><dd:Revision>1.0</dd:Revision></dd:Version><ep:DeviceConfiguration><dd:MakeAndModel>",
        kEp, kDd);
    escaped(o, model);
    o.add("</dd:MakeAndModel><dd:ProductNumber>");
    escaped(o, product != nullptr ? product : "");
    o.add("</dd:ProductNumber><dd:SerialNumber>");
    escaped(o, serial);
    o.add("</dd:SerialNumber><dd:CountryAndRegionName>%s</dd:CountryAndRegionName><dd:Language>", country);
    escaped(o, language);
    o.add("</dd:Language><dd:FirmwareVersion><dd:Revision>");
    escaped(o, revision);
    o.add("</dd:Revision><dd:Date>%s</dd:Date></dd:FirmwareVersion></ep:DeviceConfiguration>", zvkBuildDateText());
    PellorQdmCloudSwitches none = {false, false, false};
    const PellorQdmCloudSwitches &c = cloud != nullptr ? *cloud : none;
    o.add(
        "<ep:CloudConfiguration><ep:EmailService>%s</ep:EmailService><ep:SipService>%s</ep:SipService>"
        "<ep:MobileAppsService>%s</ep:MobileAppsService></ep:CloudConfiguration>",
        c.email ? "enabled" : "disabled", c.sip ? "enabled" : "disabled", c.apps ? "enabled" : "disabled");
    o.add(
        "<ep:AllowedServices><ep:OptIn>%s</ep:OptIn><ep:EmailService>%s</ep:EmailService><ep:SipService>%s"
        "</ep:SipService><ep:MobileAppsService>%s</ep:MobileAppsService></ep:AllowedServices>",
        onOff(cKeyPellorOptInCtrl), onOff(cKeyPellorEmailCtrl), onOff(cKeyPellorSIPsCtrl),
        onOff(cKeyPellorMobileAppCtrl));
    o.add("<ep:RegistrationState>%s</ep:RegistrationState><ep:XMPPConnectionState>%s</ep:XMPPConnectionState>",
          registrationText(dmGetUint32Or(cKeyPellorWebServiceStatus, 0xFFFFFFFFu, 0)),
          connectionText(dmGetUint32Or(cKeyPellorConnectionStatus, 0xFFFFFFFFu, 0)));
    o.add("<ep:PrinterID>");
    escaped(o, id);
    o.add(
        "</ep:PrinterID><ep:BeaconState>disabled</ep:BeaconState><dd:DeviceWebServicesURI>https://%s/qv/webservice"
        "</dd:DeviceWebServicesURI></ep:PellorConfigDyn>\n",
        address);
    OPENSSL_cleanse(id, sizeof id);
    return o.result();
}

int pellorQdmXmppSettings(char *out, size_t size)
{
    char host[256] = {};
    dmGetStringOr(cKeyPellorXMPPServHostName, host, sizeof host, "", 0);
    Out o = begin(out, size);
    o.add(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ep:XMPPConfiguration xmlns:ep=\"%s\" xmlns:dd=\"%s\" "
        "xmlns:dd3=\"%s\"><dd3:ServerHostName>",
        kEp, kDd, kDd3);
    escaped(o, host);
    o.add("</dd3:ServerHostName><dd3:PortOrder>");
    for (uint32_t i = 0; i < 4; i++)
        o.add("<dd:PrioritizedPort><dd:Port>%u</dd:Port><dd:Priority>%u</dd:Priority></dd:PrioritizedPort>",
              (unsigned)dmGetUint32Or(cKeyPellorXMPPTcpPort, 0, i), (unsigned)(i + 1));
    o.add(
        "</dd3:PortOrder><dd3:ActivePort>%u</dd3:ActivePort>"
        "<dd3:WhiteSpaceInterval><dd:Value>%u</dd:Value><dd:Unit>seconds</dd:Unit></dd3:WhiteSpaceInterval>"
        "<dd3:MaxBackoffLimit><dd:Value>%u</dd:Value><dd:Unit>seconds</dd:Unit></dd3:MaxBackoffLimit>"
        "</ep:XMPPConfiguration>\n",
        (unsigned)dmGetUint32Or(cKeyPellorActivePort, 0, 0),
        (unsigned)dmGetUint32Or(cKeyPellorWhitespaceInterval, 0, 0),
        (unsigned)dmGetUint32Or(cKeyPellorMaxBackoffLimit, 0, 0));
    return o.result();
}

int pellorQdmEmail(char *out, size_t size)
{
    char address[256] = {};
    dmGetStringOr(cKeyPellorEmailAddr, address, sizeof address, "", 0);
    Out o = begin(out, size);
    o.add(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ep:PrinterEmailAddress xmlns:ep=\"%s\" xmlns:dd=\"%s\">"
        "<dd:EmailAddress>",
        kEp, kDd);
    escaped(o, address);
    o.add("</dd:EmailAddress></ep:PrinterEmailAddress>\n");
    return o.result();
}

// The signature: HMAC-SHA256 under the printer key of "printer id:e-mail address" (at most 255
// characters), in hexadecimal.
int pellorQdmSignature(char *out, size_t size)
{
    char id[64] = {}, key[64] = {}, address[256] = {}, text[sizeof id + sizeof address + 2];
    dmGetStringOr(cKeyPellorEmailAddr, address, sizeof address, "", 0);
    if (dmGetString(cKeyPellorPrinterID, id, sizeof id, 0) < 0)
        id[0] = 0;
    if (dmGetString(cKeyPellorPrinterKey, key, sizeof key, 0) < 0)
        key[0] = 0;
    snprintf(text, sizeof text, "%s:%s", id, address);
    text[255] = 0;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    bool signedOk = key[0] != 0 && HMAC(EVP_sha256(), key, (int)strlen(key), (const unsigned char *)text, strlen(text),
                                        mac, &macLength) != nullptr;
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(id, sizeof id);
    OPENSSL_cleanse(text, sizeof text);
    Out o = begin(out, size);
    o.add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ep:PrinterSignature xmlns:ep=\"%s\"><ep:Signature>", kEp);
    for (unsigned i = 0; signedOk && i < macLength; i++)
        o.add("%02x", mac[i]);
    o.add("</ep:Signature></ep:PrinterSignature>\n");
    return o.result();
}

int pellorQdmSpliceTree(const char *printer, size_t length, bool senwell, char *out, size_t size)
{
    auto find = [&](const char *from, const char *what) -> const char * {
        size_t n = strlen(what);
        for (const char *p = from; p + n <= printer + length; p++)
            if (memcmp(p, what, n) == 0)
                return p;
        return nullptr;
    };
    const char *xml = find(printer, "<?xml");
    if (xml == nullptr) {
        printf("ZLVD xml tag not found in printer data!\n");
        return -1;
    }
    const char *zvk = find(xml, "ZVK");
    if (zvk == nullptr) {
        printf("ZLVD tag for ZVK not found in XML!\n");
        return -1;
    }
    // The cut stays inside the printer's text.
    const char *cut = zvk + 18 <= printer + length ? zvk + 18 : printer + length;
    Out o = begin(out, size);
    o.add("%.*s", (int)(cut - xml), xml);
    o.add("\n<!-- The network card's cloud interface -->\n");
    if (senwell)
        o.add("<!-- Pellor not supported-->\n");
    else
        o.add(
            "<qdm:SupportedIfc><qdm:ManifestURI>/PellorManifest.xml</qdm:ManifestURI>"
            "<dd:ResourceType>qdm:qvPellorManifest</dd:ResourceType><dd:Revision>%s</dd:Revision>"
            "</qdm:SupportedIfc>\n",
            kMan);
    if (senwell)
        o.add("<!-- IPPPrint not supported-->\n");
    else
        o.add(
            "<qdm:SupportedFeature><dd:ResourceURI>/ipp</dd:ResourceURI><dd:ResourceType>pwg:qvIPPPrint"
            "</dd:ResourceType><dd:Revision>%s</dd:Revision>"
            "</qdm:SupportedFeature>\n<qdm:SupportedFeature><dd:ResourceURI>/ipp/print/hex</dd:ResourceURI>"
            "<dd:ResourceType>pwg:qvIPPPrint-Hex</dd:ResourceType><dd:Revision>"
            "%s</dd:Revision></qdm:SupportedFeature>\n",
            kPwgIpp, kPwgIpp);
    o.add("<!-- eSCL not supported-->\n<!-- End of the network card's entries -->\n</qdm:DiscoveryTree>\n");
    return o.result();
}
