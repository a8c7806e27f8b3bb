// The configuration resources' documents, the discovery tree's splice and what a PUT applies.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

// The parts are joined as string literals, so the base must be a quoted literal, and one without a
// closing slash, as the path added here begins with one.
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
    // While full is false, used stays below size, so size - used never wraps and leaves room for
    // the terminator.
    size_t size, used;
    bool full;
    void add(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        // The first text that does not fit stops all later ones. Callers can therefore add piece
        // after piece without checks and look once at result.
        if (full)
            return;
        va_list a;
        va_start(a, format);
        int n = vsnprintf(at + used, size - used, format, a);
        va_end(a);
        // vsnprintf returns the length it wanted without the terminator. With 3 bytes left, 2
        // characters fit and 3 do not. After that the buffer may hold a cut piece, which is why
        // result gives -1 and not a length.
        if (n < 0 || (size_t)n >= size - used)
            full = true;
        else
            used += (size_t)n;
    }
    int result() const { return full ? -1 : (int)used; }
};

// A size of 0 starts out full, so the buffer is never touched and result gives -1.
Out begin(char *out, size_t size)
{
    Out o = {out, size, 0, size == 0};
    if (size > 0)
        out[0] = 0;
    return o;
}

// A missing key and any value other than 1 read as disabled.
const char *onOff(uint32_t key) { return dmGetUint32Or(key, 0, 0) == 1 ? "enabled" : "disabled"; }

// Text escaped for an XML element.
void escaped(Out &o, const char *text)
{
    // Works character by character, so A&B becomes A, the entity for the ampersand, and B. The
    // text goes through %c and never serves as a format, so a percent sign in it does no harm.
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

// Callers pass arrays they have not initialised, so a failed read must leave an empty text here.
void pml(const uint32_t *oid, int length, char *out, int size)
{
    if (getPMLStringValue(oid, length, out, size) != 0)
        out[0] = 0;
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
    // The first matching text wins and the comparison minds case: "registering" stores 3 under the
    // registration table, "Registering" changes nothing. Since an unmatched text also returns 0,
    // only a failed key write is reported.
    for (size_t i = 0; i < count; i++)
        if (strcmp(text, names[i].text) == 0)
            return dmSetUint32(key, names[i].value, 0) < 0 ? -1 : 0;
    return 0;
}

const Name kSwitch[] = {{"enabled", 1}, {"disabled", 0}};
// Used in both directions: apply searches it by text, registrationText indexes it by value. Each
// entry must therefore stand at the position equal to its value. kConnection follows the same
// rule, and the limits 7 and 5 in the two functions have to follow the tables' sizes.
const Name kRegistration[] = {{"disabled", 0},         {"registered", 1},    {"unregistered", 2}, {"registering", 3},
                              {"have credentials", 4}, {"reregistering", 5}, {"deregistering", 6}};
const Name kConnection[] = {
    {"disconnected", 0}, {"connecting", 1}, {"connected", 2}, {"error", 3}, {"Authentication Error", 4}};

// The range test also catches 0xFFFFFFFF, which pellorQdmDynamic passes when the key is missing.
const char *registrationText(uint32_t v) { return v < 7 ? kRegistration[v].text : "Error"; }

const char *connectionText(uint32_t v) { return v < 5 ? kConnection[v].text : "error"; }

} // namespace

int PellorOperResult(const PellorQdmDyn &v)
{
    // The results are 0 or -1, so combining them with or gives -1 as soon as one write fails. The
    // other writes are still made and nothing is rolled back.
    int r = 0;
    r |= apply(cKeyPellorEmailCtrl, v.email, kSwitch, 2);
    r |= apply(cKeyPellorSIPsCtrl, v.sip, kSwitch, 2);
    r |= apply(cKeyPellorMobileAppCtrl, v.apps, kSwitch, 2);
    r |= apply(cKeyPellorOptInCtrl, v.optIn, kSwitch, 2);
    // setPrinterOIDS reads this same key: a PUT of "registered" stores 1, which it takes as on
    // while the command is the 5 that this function stores next.
    r |= apply(cKeyPellorWebServiceStatus, v.registrationState, kRegistration, 7);
    r |= apply(cKeyPellorConnectionStatus, v.connectionState, kConnection, 5);
    // The manager pushes the switches to the cloud in its own task.
    if (dmSetUint32(cKeyPellorMgrCommand, PellorCmd::UpdateConfig, 0) < 0)
        r = -1;
    return r;
}

// Elements missing from the body leave their keys alone: an empty host and unset has-flags are
// skipped. As above, a failed write does not stop the rest.
int PellorXMPPOperResult(const PellorQdmXmpp &v)
{
    int r = 0;
    if (v.host[0] != 0 && dmSetString(cKeyPellorXMPPServHostName, v.host, 0) < 0)
        r = -1;
    // Priorities 1 to 4 are stored in instances 0 to 3, so port 5222 with priority 2 goes to
    // instance 1. Entries with another priority or with port 0 are passed over without an error,
    // and of two entries with the same priority the later one stays.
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
    // A null type, second verb or element leaves out that part of the node. The instruction page
    // has neither type nor element, as it only takes a POST.
    struct Node {
        const char *uri, *type, *verbs[2], *element;
    };
    // The addresses are given below /Pellor, the link written ahead of the nodes; together they
    // form the paths the URL hook compares. An entry changed here needs the same change there.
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
    // name is used for both the opening and the closing tag; a null path leaves out the element
    // that points into the dynamic document.
    auto text = [&](const char *name, int length, const char *path) {
        o.add("<epcap:%s><dd:ValueType>String</dd:ValueType><dd:Length>%d</dd:Length><dd:Access>readOnly</dd:Access>",
              name, length);
        if (path != nullptr)
            o.add("<dd:ElementXPath>%s</dd:ElementXPath>", path);
        o.add("</epcap:%s>", name);
    };
    // element is the tag put round each allowed value. The count n is passed by hand and must
    // match the array, or the loop reads past its end.
    auto choice = [&](const char *name, const char *element, const char *access, const char *const *values, int n) {
        o.add("<epcap:%s><dd:Access>%s</dd:Access>", name, access);
        for (int i = 0; i < n; i++)
            o.add("<%s>%s</%s>", element, values[i], element);
        o.add("</epcap:%s>", name);
    };
    static const char *const onOffValues[] = {"disabled", "enabled"};
    static const char *const countries[] = {"canada", "unitedStates", "northAfrica", "spain", "mexico"};
    // Twenty-two entries, the number given to choice below; adding a language means raising that
    // number too.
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
    // The same three services are listed twice because the dynamic document shows them twice: once
    // as the cloud reports them and once as the card's own keys allow them.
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

// Gathers all its values before formatting. The PML reads can wait on the printer, so this is
// called from the worker task and not from the web server's.
int pellorQdmDynamic(char *out, size_t size, const PellorQdmCloudSwitches *cloud)
{
    static const uint32_t kModel[] = {1, 1, 3, 2}, kSerial[] = {1, 1, 3, 3}, kRevision[] = {1, 1, 3, 6};
    char model[51], serial[51], revision[101], language[8] = {}, address[16] = {}, id[64] = {};
    pml(kModel, 4, model, sizeof model);
    pml(kSerial, 4, serial, sizeof serial);
    pml(kRevision, 4, revision, sizeof revision);
    // An empty serial number, or one still made of ten X, is replaced by the factory network
    // address. Its bytes are printed last to first: stored as 01 02 03 04 05 06 they give
    // 060504030201.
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
    // A null cloud means that its switches could not be read; the document then shows them as
    // disabled, which cannot be told apart from switches that are off.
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
    // The default 0xFFFFFFFF lies outside both tables, so a missing key shows as an error. A
    // default of 0 would show it as "disabled" or "disconnected" instead.
    o.add("<ep:RegistrationState>%s</ep:RegistrationState><ep:XMPPConnectionState>%s</ep:XMPPConnectionState>",
          registrationText(dmGetUint32Or(cKeyPellorWebServiceStatus, 0xFFFFFFFFu, 0)),
          connectionText(dmGetUint32Or(cKeyPellorConnectionStatus, 0xFFFFFFFFu, 0)));
    o.add("<ep:PrinterID>");
    escaped(o, id);
    o.add(
        "</ep:PrinterID><ep:BeaconState>disabled</ep:BeaconState><dd:DeviceWebServicesURI>https://%s/qv/webservice"
        "</dd:DeviceWebServicesURI></ep:PellorConfigDyn>\n",
        address);
    // Wipes the local copy, so it has to come after the id has been written into the document.
    // OPENSSL_cleanse is used because a plain memset before the return may be optimised away.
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
    // The reverse of PellorXMPPOperResult: instance 0 is shown as priority 1 and instance 3 as
    // priority 4. An instance without a stored port shows 0, a value that function would not
    // store.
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
    // With no stored address the document is still complete, with an empty element; the URL hook
    // turns such requests away earlier.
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
    // text has room for the longest id of 63, the colon and the longest address of 255 characters,
    // so the snprintf below never cuts.
    char id[64] = {}, key[64] = {}, address[256] = {}, text[sizeof id + sizeof address + 2];
    dmGetStringOr(cKeyPellorEmailAddr, address, sizeof address, "", 0);
    if (dmGetString(cKeyPellorPrinterID, id, sizeof id, 0) < 0)
        id[0] = 0;
    if (dmGetString(cKeyPellorPrinterKey, key, sizeof key, 0) < 0)
        key[0] = 0;
    snprintf(text, sizeof text, "%s:%s", id, address);
    // This is the cut to 255 characters. An id of 36 and the colon take 37, which leaves 218 for
    // the address. Whoever checks the signature must cut at the same place, or the two differ for
    // long addresses.
    text[255] = 0;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    // Without a key HMAC is not called, and mac stays unset. The key is used as the text it is
    // stored as, its length taken with strlen.
    bool signedOk = key[0] != 0 && HMAC(EVP_sha256(), key, (int)strlen(key), (const unsigned char *)text, strlen(text),
                                        mac, &macLength) != nullptr;
    // Wiped once the signature is made, and on the path without a key as well, because nothing
    // returns earlier.
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(id, sizeof id);
    OPENSSL_cleanse(text, sizeof text);
    Out o = begin(out, size);
    o.add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ep:PrinterSignature xmlns:ep=\"%s\"><ep:Signature>", kEp);
    // signedOk guards the unset mac. SHA-256 gives 32 bytes, so 64 digits; without a signature the
    // element is left empty and the document still counts as made.
    for (unsigned i = 0; signedOk && i < macLength; i++)
        o.add("%02x", mac[i]);
    o.add("</ep:Signature></ep:PrinterSignature>\n");
    return o.result();
}

// Called with the kept text from both the worker and the web server's task. It reads the printer's
// text without changing it, so the same text can be spliced again. It gives -1 if a mark is
// missing or the result does not fit.
int pellorQdmSpliceTree(const char *printer, size_t length, bool senwell, char *out, size_t size)
{
    // searched by offsets within the printer's text (which may be empty)
    auto find = [&](size_t from, const char *what) -> const char * {
        // Compares within length only, as the text has no terminator. The test i + n <= length
        // also makes a text shorter than the mark, or an empty one, end in null.
        size_t n = strlen(what);
        for (size_t i = from; printer != nullptr && i + n <= length; i++)
            if (memcmp(printer + i, what, n) == 0)
                return printer + i;
        return nullptr;
    };
    // What stands before the XML declaration is not copied.
    const char *xml = find(0, "<?xml");
    if (xml == nullptr) {
        printf("ZLVD xml tag not found in printer data!\n");
        return -1;
    }
    // The search begins at the declaration, so an earlier match in front of it does not count.
    const char *zvk = find((size_t)(xml - printer), "ZVK");
    if (zvk == nullptr) {
        printf("ZLVD tag for ZVK not found in XML!\n");
        return -1;
    }
    // The cut stays inside the printer's text.
    size_t at = (size_t)(zvk - printer);
    // With the mark at 100 in a text of 4000 the cut falls at 118; in a text of 110 it falls at
    // the end, 110.
    const char *cut = printer + (at + 18 <= length ? at + 18 : length);
    Out o = begin(out, size);
    // The precision limits the copy to the part before the cut, because the printer's text goes on
    // after it and has no terminator of its own.
    o.add("%.*s", (int)(cut - xml), xml);
    o.add("\n<!-- The network card's cloud interface -->\n");
    // The entries use the prefixes qdm, dd and pwg without declaring them, so they depend on the
    // declarations in the printer's part. A senwell device gets a plain XML comment in place of
    // each entry.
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
    // The printer's text after the cut is dropped, so the root element has to be closed here.
    o.add("<!-- eSCL not supported-->\n<!-- End of the network card's entries -->\n</qdm:DiscoveryTree>\n");
    return o.result();
}
