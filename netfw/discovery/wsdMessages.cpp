// WS-Discovery's messages: the namespace table, Probe and Resolve with their header checks and
// the Types test, ProbeMatch and ResolveMatch with the recent-reply list and the random reply
// delay, Hello and Bye, the vendor extension. The envelopes are read and written by the SOAP
// runtime with the schema code of the web services; no runtime fault is ever sent.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dmKeys53.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "soapH.h"
#include "wsDiscovery.h"
#include "wsUtil.h"
#include "wsdInternal.h"

using namespace wsd;

namespace {

constexpr LmSource kLog = {LM_MODULE_MDNS | 0x4000u, LM_MODULE_MDNS | 0x4000u, __FILE__, 0};

const char kTo[] = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
const char kWsdNs[] = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
const char kAnonymous[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";
const char kNotMatching[] = "uri:thiswillnotmatch";
constexpr size_t kMessageMax = 16384; // a longer message is not sent
constexpr int kRecent = 5;
constexpr int kPending = 5;

// A growing text on the card's heap (the library's string would bring its own instances into
// this object).
class Str {
public:
    static constexpr size_t npos = (size_t)-1;
    Str() {}
    Str(const char *t) { append(t, strlen(t)); }
    Str(const Str &o) { append(o.data(), o.size()); }
    Str &operator=(const Str &o)
    {
        if (this != &o) {
            n_ = 0;
            append(o.data(), o.size());
        }
        return *this;
    }
    ~Str() { free(p_); }
    void append(const char *t, size_t len)
    {
        if (n_ + len + 1 > cap_) {
            size_t cap = (n_ + len + 1) * 2;
            char *q = (char *)realloc(p_, cap);
            if (q == nullptr)
                return;
            p_ = q;
            cap_ = cap;
        }
        memcpy(p_ + n_, t, len);
        n_ += len;
        p_[n_] = '\0';
    }
    Str &operator+=(const char *t)
    {
        append(t, strlen(t));
        return *this;
    }
    Str &operator+=(const Str &o)
    {
        append(o.data(), o.size());
        return *this;
    }
    Str operator+(const char *t) const
    {
        Str r(*this);
        r += t;
        return r;
    }
    Str operator+(const Str &o) const
    {
        Str r(*this);
        r += o;
        return r;
    }
    const char *c_str() const { return p_ != nullptr ? p_ : ""; }
    const char *data() const { return c_str(); }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    size_t find(const char *t) const
    {
        const char *at = strstr(c_str(), t);
        return at != nullptr ? (size_t)(at - c_str()) : npos;
    }
    bool operator!=(const char *t) const { return strcmp(c_str(), t) != 0; }

private:
    char *p_ = nullptr;
    size_t n_ = 0, cap_ = 0;
};

enum Body { kHello, kBye, kProbeMatches, kResolveMatches };

// hostMessageIDList
struct Recent {
    uint32_t messageNumber;
    char messageId[46];
    char relatesTo[46];
    uint32_t stamp; // ~ticks when stored; 0 free
};
Recent g_recent[kRecent];

// A reply waiting for its random delay.
struct Pending {
    bool used;
    uint32_t dueTick;
    uint32_t mode;
    struct rtos_sockaddr_storage to;
    Recent entry;
    char *text;
    size_t length;
};
Pending g_pending[kPending];

uint32_t g_messageNumber;

// The request being served.
struct rtos_sockaddr_storage g_from;

char g_vendorNs[3][160];

void copyText(char *out, size_t size, const char *in) { snprintf(out, size, "%s", in != nullptr ? in : ""); }

// Ticks in milliseconds of the card's clock.
uint32_t msToTicks(uint32_t ms)
{
    uint32_t rate = (uint32_t)sysClkRateGet();
    return (uint32_t)(((uint64_t)ms * rate + 999) / 1000);
}

bool endsWithFirst(const char *text, const char *word)
{
    const char *at = strstr(text, word);
    return at != nullptr && at[strlen(word)] == '\0';
}

// The header checks of a Probe (checkTo) or a Resolve.
bool headerOk(struct soap *soap, const char *ending, bool checkTo)
{
    const struct SOAP_ENV__Header *h = soap->header;
    if (h == nullptr || h->wsa__To == nullptr || h->wsa__Action == nullptr || h->wsa__MessageID == nullptr)
        return false;
    if (!endsWithFirst(h->wsa__Action, ending) || strlen(h->wsa__MessageID) < 4)
        return false;
    if (checkTo && (strlen(h->wsa__To) < 4 || (strcmp(h->wsa__To, kTo) != 0 && strncmp(h->wsa__To, "urn:", 4) == 0)))
        return false;
    return true;
}

// Every blank-separated token is one of the three device types.
bool typesMatch(const char *types)
{
    if (types == nullptr || strstr(types, "qvDevice") != nullptr)
        return true;
    const char *p = types;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            p++;
        if (*p == '\0')
            break;
        const char *end = p;
        while (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\r' && *end != '\n')
            end++;
        size_t n = (size_t)(end - p);
        bool known = false;
        for (const char *t : {"wsdp:Device", "user:PrintDeviceType", "un0:Device"})
            if (strlen(t) == n && strncmp(p, t, n) == 0)
                known = true;
        if (!known)
            return false;
        p = end;
    }
    return true;
}

// wsdAdvertiseTypeSupported
Str advertisedTypes()
{
    Str t = wsPrintEnabled() ? "wsdp:Device wprt:PrintDeviceType" : "";
    t += " qvd:qvDevice";
    if (strstr(g_product.model, "Lumivar") != nullptr || strstr(g_product.model, "Pentavo") != nullptr)
        t += " qvd:qvWSDeviceType";
    return t;
}

Str v4Text()
{
    char a[16];
    const uint8_t *b = (const uint8_t *)&g_data.ipv4;
    snprintf(a, sizeof a, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return a;
}

Str v4XAddr()
{
    char x[64];
    snprintf(x, sizeof x, "http://%s:%d/", v4Text().c_str(), kServicePort);
    copyText(g_data.v4Address, sizeof g_data.v4Address, x);
    return x;
}

Str v6Text(const uint8_t *a)
{
    char t[64] = "";
    qvBSDInet_ntop(RTOS_AF_INET6, a, t, sizeof t);
    return t;
}

bool zero16(const uint8_t *a)
{
    for (int i = 0; i < 16; i++)
        if (a[i] != 0)
            return false;
    return true;
}

// The IPv6 list of the XAddrs, from the table read afresh.
Str v6XAddrs()
{
    readV6Table();
    Str out;
    for (int i = 0; i < kV6Entries; i++) {
        if (zero16(g_data.v6[i]))
            continue;
        char x[96];
        snprintf(x, sizeof x, "  http://[%s]:%d/", v6Text(g_data.v6[i]).c_str(), kServicePort);
        out += x;
    }
    return out;
}

// The MFG, MDL and DES fields of the device id, each ended by ";".
Str deviceIdFields()
{
    Str out;
    const char *p = g_data.deviceId;
    while (*p != '\0') {
        const char *end = strchr(p, ';');
        size_t n = end != nullptr ? (size_t)(end - p) : strlen(p);
        const char *field = p;
        while (n > 0 && *field == ' ') {
            field++;
            n--;
        }
        if (n >= 4 &&
            (strncmp(field, "MFG:", 4) == 0 || strncmp(field, "MDL:", 4) == 0 || strncmp(field, "DES:", 4) == 0)) {
            out.append(field, n);
            out += ";";
        }
        p = end != nullptr ? end + 1 : p + strlen(p);
    }
    return out;
}

char *keep(struct soap *soap, const Str &s) { return soap_strdup(soap, s.c_str()); }

// The vendor extension: children 1 to 6, or all twelve for a ProbeMatch.
struct qvd__VendorExtensionType *vendorExtension(struct soap *soap, bool full)
{
    auto *v = (struct qvd__VendorExtensionType *)soap_malloc(soap, sizeof(struct qvd__VendorExtensionType));
    auto *ids = (struct dd__IPv6AddressesType *)soap_malloc(soap, sizeof(struct dd__IPv6AddressesType));
    auto *dev = (struct dd__DeviceIdentificationType *)soap_malloc(soap, sizeof(struct dd__DeviceIdentificationType));
    auto *nic = (struct dd__NICIdentificationType *)soap_malloc(soap, sizeof(struct dd__NICIdentificationType));
    auto *devVersion = (struct dd__versionType *)soap_malloc(soap, sizeof(struct dd__versionType));
    auto *nicVersion = (struct dd__versionType *)soap_malloc(soap, sizeof(struct dd__versionType));
    char **list = (char **)soap_malloc(soap, sizeof(char *) * kV6Entries);
    if (v == nullptr || ids == nullptr || dev == nullptr || nic == nullptr || devVersion == nullptr ||
        nicVersion == nullptr || list == nullptr)
        return nullptr;
    soap_default_qvd__VendorExtensionType(soap, v);
    soap_default_dd__IPv6AddressesType(soap, ids);
    soap_default_dd__DeviceIdentificationType(soap, dev);
    soap_default_dd__NICIdentificationType(soap, nic);
    soap_default_dd__versionType(soap, devVersion);
    soap_default_dd__versionType(soap, nicVersion);
    char mac[16];
    const uint8_t *m = g_data.mac;
    snprintf(mac, sizeof mac, "%02x%02x%02x%02x%02x%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    v->dd__HardwareAddress = keep(soap, mac);
    v->dd__UUID = keep(soap, g_data.uuid);
    if (g_data.ipv4 != 0)
        v->dd__IPv4Address = keep(soap, v4Text());
    if (!full || ipv6Enabled()) {
        for (int i = 0; i < kV6Entries; i++)
            if (g_data.v6[i][20] == 1 && !zero16(g_data.v6[i]))
                list[ids->__sizeIPv6Address++] = keep(soap, v6Text(g_data.v6[i]));
        ids->dd__IPv6Address = list;
        v->dd__IPv6Addresses = ids;
    }
    if (g_data.hostName[0] != '\0')
        v->dd__Hostname = keep(soap, g_data.hostName);
    Str fields = deviceIdFields();
    if (!fields.empty())
        v->pwg__DeviceId = keep(soap, fields);
    if (!full)
        return v;
    readProduct(); // takes the printer's strings once they have been read
    if (g_product.serial[0] != '\0')
        v->pwg__SerialNumber = keep(soap, g_product.serial);
    v->pwg__Services = keep(soap, ""); // eSCL is not on this card
    v->pwg__AdapterType = keep(soap, "Ethernet");
    char contract[96];
    snprintf(contract, sizeof contract, "%s%s%s%s%s%s%s%s%s%s%s%s", "wsmct", ":", g_product.mct, ";", "wsmcl", ":",
             g_product.mcl, ";", "wsmcv", ":", g_product.mcv, ";");
    copyText(g_data.contract, sizeof g_data.contract, contract);
    v->dd__ManageabilityContractID = keep(soap, contract);
    dev->dd__MakeAndModel = keep(soap, g_product.model);
    dev->dd__MakeAndModelBase = keep(soap, g_product.model);
    devVersion->dd__Revision = keep(soap, g_product.fwRevision);
    devVersion->dd__Date = keep(soap, g_product.fwDate);
    dev->dd__version = devVersion;
    nic->dd__MakeAndModel = keep(soap, g_product.cardModel);
    nicVersion->dd__Revision = keep(soap, g_product.cardRevision);
    nicVersion->dd__Date = keep(soap, g_product.cardDate);
    nic->dd__version = nicVersion;
    v->dd__DeviceIdentification = dev;
    v->dd__NICIdentification = nic;
    return v;
}

struct wsa__EndpointReferenceType *endpoint(struct soap *soap)
{
    auto *e = (struct wsa__EndpointReferenceType *)soap_malloc(soap, sizeof(struct wsa__EndpointReferenceType));
    if (e == nullptr)
        return nullptr;
    soap_default_wsa__EndpointReferenceType(soap, e);
    char id[64] = "";
    wsdServiceId(id, sizeof id);
    e->wsa__Address = keep(soap, Str("urn:uuid:") + id);
    return e;
}

// What a context reads (one datagram) and writes (one message), bounded.
struct Io {
    const char *in;
    size_t inLength, inAt;
    Str out;
    bool tooLong;
};

size_t ioRecv(struct soap *soap, char *buffer, size_t length)
{
    Io *io = (Io *)soap->user;
    size_t n = io->inLength - io->inAt;
    if (n > length)
        n = length;
    memcpy(buffer, io->in + io->inAt, n);
    io->inAt += n;
    return n;
}

int ioSend(struct soap *soap, const char *bytes, size_t length)
{
    Io *io = (Io *)soap->user;
    if (io->out.size() + length > kMessageMax) {
        io->tooLong = true;
        return SOAP_EOF;
    }
    io->out.append(bytes, length);
    return SOAP_OK;
}

int noHeader(struct soap *, const char *, const char *) { return SOAP_OK; }
int noOpen(struct soap *, const char *, const char *, int) { return SOAP_OK; }
int noClose(struct soap *) { return SOAP_OK; }

// A context over io: no transport of its own, no HTTP head, output buffered.
struct soap *context(Io *io)
{
    struct soap *soap = soap_new1(SOAP_IO_BUFFER | SOAP_ENC_XML);
    if (soap == nullptr)
        return nullptr;
    soap_set_namespaces(soap, my_ws_discovery_namespaces);
    soap->user = io;
    soap->socket = 1; // no descriptor: the routines below never pass it on
    soap->frecv = ioRecv;
    soap->fsend = ioSend;
    soap->fposthdr = noHeader;
    soap->fopen = noOpen;
    soap->fclose = noClose;
    soap->fclosesocket = nullptr;
    return soap;
}

void destroy(struct soap *soap)
{
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
}

// The header of an outgoing message; its MessageID is new and its MessageNumber the counter's.
struct SOAP_ENV__Header *header(struct soap *soap, const char *to, const char *action, const char *relatesTo,
                                char *messageId)
{
    auto *h = (struct SOAP_ENV__Header *)soap_malloc(soap, sizeof(struct SOAP_ENV__Header));
    auto *seq = (struct wsd__AppSequenceType *)soap_malloc(soap, sizeof(struct wsd__AppSequenceType));
    if (h == nullptr || seq == nullptr)
        return nullptr;
    soap_default_SOAP_ENV__Header(soap, h);
    soap_default_wsd__AppSequenceType(soap, seq);
    char uuid[40] = "";
    wsUtilGetUUID(uuid, sizeof uuid);
    snprintf(messageId, 46, "urn:uuid:%.36s", uuid);
    copyText(g_data.ownId, sizeof g_data.ownId, messageId);
    h->wsa__To = keep(soap, to);
    h->wsa__Action = keep(soap, action);
    h->wsa__MessageID = keep(soap, messageId);
    if (relatesTo != nullptr)
        h->wsa__RelatesTo = keep(soap, relatesTo);
    seq->MessageNumber = g_messageNumber++;
    seq->InstanceId = dmGetUint32Or(cKeyWsdInstanceId, 0, 0);
    h->wsd__AppSequence = seq;
    soap->header = h;
    return h;
}

// Serialises the message of the header soap holds; false when it could not be made whole or
// is one the runtime made of a failure (never sent).
bool serialise(struct soap *soap, Body kind, void *body, Io &io, Str *text)
{
    static const char *const tags[] = {"wsd:Hello", "wsd:Bye", "wsd:ProbeMatches", "wsd:ResolveMatches"};
    soap->encodingStyle = nullptr;
    soap_serializeheader(soap);
    switch (kind) {
    case kHello: soap_serialize_wsd__MatchType(soap, (struct wsd__MatchType *)body); break;
    case kBye: soap_serialize_wsd__ByeType(soap, (struct wsd__ByeType *)body); break;
    case kProbeMatches: soap_serialize_wsd__ProbeMatchesType(soap, (struct wsd__ProbeMatchesType *)body); break;
    case kResolveMatches: soap_serialize_wsd__ResolveMatchesType(soap, (struct wsd__ResolveMatchesType *)body); break;
    }
    if (soap_begin_send(soap) || soap_envelope_begin_out(soap) || soap_putheader(soap) || soap_body_begin_out(soap))
        return false;
    int r = SOAP_OK;
    switch (kind) {
    case kHello: r = soap_put_wsd__MatchType(soap, (struct wsd__MatchType *)body, tags[kind], nullptr); break;
    case kBye: r = soap_put_wsd__ByeType(soap, (struct wsd__ByeType *)body, tags[kind], nullptr); break;
    case kProbeMatches:
        r = soap_put_wsd__ProbeMatchesType(soap, (struct wsd__ProbeMatchesType *)body, tags[kind], nullptr);
        break;
    case kResolveMatches:
        r = soap_put_wsd__ResolveMatchesType(soap, (struct wsd__ResolveMatchesType *)body, tags[kind], nullptr);
        break;
    }
    if (r != SOAP_OK || soap_body_end_out(soap) || soap_envelope_end_out(soap) || soap_end_send(soap))
        return false;
    if (io.tooLong)
        return false;
    *text = io.out;
    for (const char *fault : {"not implemented", "Error 13", "SOAP-ENV:VersionMismatch", "Error 32"})
        if (text->find(fault) != Str::npos)
            return false;
    return true;
}

bool isDuplicate(const char *requestId)
{
    for (const Recent &r : g_recent)
        if (r.stamp != 0 && strncmp(r.relatesTo, requestId, 45) == 0)
            return true;
    for (const Pending &p : g_pending)
        if (p.used && strncmp(p.entry.relatesTo, requestId, 45) == 0)
            return true;
    return false;
}

void remember(const Recent &entry)
{
    Recent *slot = nullptr;
    for (Recent &r : g_recent)
        if (r.stamp == 0) {
            slot = &r;
            break;
        }
    if (slot == nullptr) {
        // the oldest: the highest tick count stored, as the stamps are complements
        slot = &g_recent[0];
        for (Recent &r : g_recent)
            if (r.stamp > slot->stamp)
                slot = &r;
    }
    *slot = entry;
    slot->stamp = ~tickGet();
    if (slot->stamp == 0)
        slot->stamp = 1;
}

// Queues a UDP reply for its delay (milliseconds); dropped when the queue is full.
void queue(uint32_t mode, const Str &text, const Recent &entry, uint32_t delayMs)
{
    for (Pending &p : g_pending) {
        if (p.used)
            continue;
        p.text = (char *)malloc(text.size());
        if (p.text == nullptr)
            return;
        memcpy(p.text, text.data(), text.size());
        p.length = text.size();
        p.used = true;
        p.mode = mode;
        p.to = g_from;
        p.entry = entry;
        p.dueTick = tickGet() + msToTicks(delayMs);
        return;
    }
    lmcReport(&kLog, LM_LEVEL_INFO, __LINE__, "WS-Discovery: reply dropped, %d replies waiting", kPending);
}

void sendNow(Pending &p)
{
    if (sendUnicast(p.mode, p.text, p.length, &p.to) == 0)
        remember(p.entry);
    free(p.text);
    p = Pending();
}

// A ProbeMatch or ResolveMatch over UDP.
void udpMatch(bool probe, const char *requestId, bool vendor)
{
    if (isDuplicate(requestId))
        return;
    Io io = {nullptr, 0, 0, Str(), false};
    struct soap *soap = context(&io);
    if (soap == nullptr)
        return;
    uint32_t mode = g_task.mode;
    Str to = kAnonymous;
    if (mode == kModeV6) {
        const auto *a = (const struct rtos_sockaddr_in6 *)&g_from;
        char t[96];
        snprintf(t, sizeof t, "udp://[%s]:%d", v6Text((const uint8_t *)&a->sin6_addr).c_str(),
                 (int)(((a->sin6_port & 0xFF) << 8) | (a->sin6_port >> 8)));
        to = t;
    }
    Recent entry;
    memset(&entry, 0, sizeof entry);
    copyText(entry.relatesTo, sizeof entry.relatesTo, requestId);
    Str action = Str(kWsdNs) + (probe ? "/ProbeMatches" : "/ResolveMatches");
    struct wsd__MatchType *m = (struct wsd__MatchType *)soap_malloc(soap, sizeof(struct wsd__MatchType));
    struct SOAP_ENV__Header *h = header(soap, to.c_str(), action.c_str(), requestId, entry.messageId);
    struct wsa__EndpointReferenceType *e = endpoint(soap);
    if (m == nullptr || h == nullptr || e == nullptr) {
        destroy(soap);
        return;
    }
    entry.messageNumber = h->wsd__AppSequence->MessageNumber;
    soap_default_wsd__MatchType(soap, m);
    m->wsa__EndpointReference = e;
    m->wsd__Types = keep(soap, advertisedTypes());
    m->wsd__MetadataVersion = dmGetUint32Or(cKeyWsdMetadataVersion, 1, 0);
    Str x;
    if (mode == kModeV6) {
        char tail[64];
        snprintf(tail, sizeof tail, " http://%s:%d/", v4Text().c_str(), kServicePort);
        x = v6XAddrs() + tail;
    } else {
        x = v4XAddr();
        if (ipv6Enabled())
            x += v6XAddrs();
    }
    m->wsd__XAddrs = keep(soap, x);
    if (vendor)
        m->qvd__VendorExtension = vendorExtension(soap, probe);
    Str text;
    bool ok;
    if (probe) {
        struct wsd__ProbeMatchesType body;
        soap_default_wsd__ProbeMatchesType(soap, &body);
        body.wsd__ProbeMatch = m;
        ok = serialise(soap, kProbeMatches, &body, io, &text);
    } else {
        struct wsd__ResolveMatchesType body;
        soap_default_wsd__ResolveMatchesType(soap, &body);
        body.wsd__ResolveMatch = m;
        ok = serialise(soap, kResolveMatches, &body, io, &text);
    }
    destroy(soap);
    if (!ok)
        return;
    uint32_t delay = 0;
    if (probe) {
        // rand() modulo the tick rate ticks (the tick rate less 10 over IPv6), in milliseconds
        int rate = sysClkRateGet();
        int span = mode == kModeV6 ? rate - 10 : rate;
        if (span < 1)
            span = 1;
        delay = (uint32_t)(((uint64_t)(rand() % span) * 1000) / (uint32_t)(rate > 0 ? rate : 1));
    }
    queue(mode, text, entry, delay);
    sendDueReplies();
}

// sendProbeMatchHTTP: no delay and no duplicate test; the reply goes into the bridge.
int httpProbeMatch(struct soap *request, const char *requestId)
{
    Io io = {nullptr, 0, 0, Str(), false};
    struct soap *soap = context(&io);
    if (soap == nullptr)
        return 0;
    Str action = Str(kWsdNs) + "/ProbeMatches";
    char messageId[46];
    struct wsd__MatchType *m = (struct wsd__MatchType *)soap_malloc(soap, sizeof(struct wsd__MatchType));
    struct SOAP_ENV__Header *h = header(soap, kAnonymous, action.c_str(), requestId, messageId);
    struct wsa__EndpointReferenceType *e = endpoint(soap);
    Str text;
    bool ok = m != nullptr && h != nullptr && e != nullptr;
    if (ok) {
        soap_default_wsd__MatchType(soap, m);
        m->wsa__EndpointReference = e;
        m->wsd__Types = keep(soap, "wsdp:Device wprt:PrintDeviceType");
        m->wsd__XAddrs = keep(soap, v4XAddr());
        m->wsd__MetadataVersion = dmGetUint32Or(cKeyWsdMetadataVersion, 1, 0);
        m->qvd__VendorExtension = vendorExtension(soap, true);
        struct wsd__ProbeMatchesType body;
        soap_default_wsd__ProbeMatchesType(soap, &body);
        body.wsd__ProbeMatch = m;
        ok = serialise(soap, kProbeMatches, &body, io, &text);
    }
    destroy(soap);
    if (!ok)
        return 0;
    return request->fsend(request, text.data(), text.size()) == SOAP_OK ? 1 : 0;
}

// The request's element and its body; false when the message is no known request.
bool readRequest(struct soap *soap, struct wsd__ProbeType *probe, struct wsd__ResolveType *resolve, bool *isProbe)
{
    // The reading half of soap_begin_serve, which would answer a failure with a fault.
    if (soap_begin_recv(soap) != SOAP_OK || soap_envelope_begin_in(soap) != SOAP_OK ||
        soap_recv_header(soap) != SOAP_OK || soap_body_begin_in(soap) != SOAP_OK || soap_peek_element(soap) != SOAP_OK)
        return false;
    if (soap_match_tag(soap, soap->tag, "wsd:Probe") == SOAP_OK) {
        *isProbe = true;
        soap_default_wsd__ProbeType(soap, probe);
        if (soap_get_wsd__ProbeType(soap, probe, "wsd:Probe", nullptr) == nullptr)
            return false;
    } else if (soap_match_tag(soap, soap->tag, "wsd:Resolve") == SOAP_OK) {
        *isProbe = false;
        soap_default_wsd__ResolveType(soap, resolve);
        if (soap_get_wsd__ResolveType(soap, resolve, "wsd:Resolve", nullptr) == nullptr)
            return false;
    } else {
        // Hello, Bye and the matches of other devices: accepted and ignored
        return false;
    }
    return soap_body_end_in(soap) == SOAP_OK && soap_envelope_end_in(soap) == SOAP_OK && soap_end_recv(soap) == SOAP_OK;
}

int g_httpResult;

// One request on the context: Probe or Resolve served, anything else ignored.
int serveRequest(struct soap *soap)
{
    struct wsd__ProbeType probe;
    struct wsd__ResolveType resolve;
    bool isProbe = false;
    if (!readRequest(soap, &probe, &resolve, &isProbe))
        return -1;
    return isProbe ? __wsd__Probe(soap, &probe) : __wsd__Resolve(soap, &resolve);
}

} // namespace

// ---- the namespace table of the discovery contexts

struct Namespace my_ws_discovery_namespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", "http://www.w3.org/*/soap-envelope", nullptr},
    {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding", "http://www.w3.org/*/soap-encoding", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", nullptr, nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", nullptr, nullptr},
    {"pwg", nullptr, nullptr, nullptr},
    {"wsa", "http://schemas.xmlsoap.org/ws/2004/08/addressing", nullptr, nullptr},
    {"dd", nullptr, nullptr, nullptr},
    {"wsd", kWsdNs, nullptr, nullptr},
    {"wsdp", "http://schemas.xmlsoap.org/ws/2006/02/devprof", nullptr, nullptr},
    {"wprt", "http://schemas.microsoft.com/windows/2006/08/wdp/print", nullptr, nullptr},
    {"wstransfer", "http://schemas.xmlsoap.org/ws/2004/09/transfer", nullptr, nullptr},
    {"qvd", nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

void wsdNamespacesInit(void)
{
    static const char *const paths[3] = {"/schemas/qvimaging/con/pwg/sm/1.0", "/schemas/qvimaging/con/dictionaries/1.0",
                                         "/schemas/qvimaging/con/discovery/2006/09/19"};
    static const int rows[3] = {4, 6, 11};
    for (int i = 0; i < 3; i++) {
        snprintf(g_vendorNs[i], sizeof g_vendorNs[i], "%s%s", wsVendorNamespaceBase(), paths[i]);
        my_ws_discovery_namespaces[rows[i]].ns = g_vendorNs[i];
    }
}

int __wsd__Probe(struct soap *soap, struct wsd__ProbeType *probe)
{
    if (!headerOk(soap, "Probe", true))
        return SOAP_OK;
    const char *requestId = soap->header->wsa__MessageID;
    copyText(g_data.receivedId, sizeof g_data.receivedId, requestId);
    if (g_task.mode == kModeHttp) {
        if (probe->wsd__Scopes != nullptr && probe->wsd__Scopes->__item != nullptr &&
            strcmp(probe->wsd__Scopes->__item, kNotMatching) == 0)
            return SOAP_OK;
        g_httpResult = httpProbeMatch(soap, g_data.receivedId);
        return SOAP_OK;
    }
    if (!typesMatch(probe->wsd__Types))
        return SOAP_OK;
    bool vendor = probe->wsd__Types != nullptr && strstr(probe->wsd__Types, "qvDevice") != nullptr;
    udpMatch(true, g_data.receivedId, vendor);
    return SOAP_OK;
}

int __wsd__Resolve(struct soap *soap, struct wsd__ResolveType *resolve)
{
    if (!headerOk(soap, "Resolve", false) || g_task.mode != kModeV4)
        return SOAP_OK;
    if (resolve->wsa__EndpointReference == nullptr || resolve->wsa__EndpointReference->wsa__Address == nullptr)
        return SOAP_OK;
    char id[64] = "";
    wsdServiceId(id, sizeof id);
    Str own = Str("urn:uuid:") + id;
    char address[100];
    copyText(address, sizeof address, resolve->wsa__EndpointReference->wsa__Address);
    if (own != address)
        return SOAP_OK;
    copyText(g_data.receivedId, sizeof g_data.receivedId, soap->header->wsa__MessageID);
    udpMatch(false, g_data.receivedId, true);
    return SOAP_OK;
}

int __wsd__Hello(struct soap *, struct wsd__MatchType *) { return SOAP_OK; }
int __wsd__Bye(struct soap *, struct wsd__ByeType *) { return SOAP_OK; }
int __wsd__ProbeMatch(struct soap *, struct wsd__ProbeMatchesType *) { return SOAP_OK; }
int __wsd__ResolveMatch(struct soap *, struct wsd__ResolveMatchesType *) { return SOAP_OK; }

namespace wsd {

bool answerable(const struct rtos_sockaddr_storage *from)
{
    const uint8_t *raw = (const uint8_t *)from;
    if (raw[1] == RTOS_AF_INET) {
        const auto *a = (const struct rtos_sockaddr_in *)from;
        const uint8_t *b = (const uint8_t *)&a->sin_addr.s_addr;
        if (a->sin_port == 0 || b[0] == 0 || b[0] >= 224 || a->sin_addr.s_addr == 0xFFFFFFFFu)
            return false;
        return true;
    }
    if (raw[1] == RTOS_AF_INET6) {
        const auto *a = (const struct rtos_sockaddr_in6 *)from;
        const uint8_t *b = (const uint8_t *)&a->sin6_addr;
        return a->sin6_port != 0 && b[0] != 0xFF && !zero16(b);
    }
    return false;
}

void serveDatagram(uint32_t mode, const char *bytes, size_t length, const struct rtos_sockaddr_storage *from)
{
    if (!answerable(from))
        return; // a multicast, broadcast or unspecified source is never answered
    g_from = *from;
    Io io = {bytes, length, 0, Str(), false};
    struct soap *soap = context(&io);
    if (soap == nullptr)
        return;
    g_task.mode = mode;
    if (serveRequest(soap) < 0 && soap->error != SOAP_OK && soap->error != SOAP_NO_METHOD)
        lmcReport(&kLog, LM_LEVEL_INFO, __LINE__, "WS-Discovery: datagram of %u bytes not read (%d)", (unsigned)length,
                  soap->error);
    destroy(soap);
}

} // namespace wsd

int wsdServeHttp(struct soap *request)
{
    using namespace wsd;
    soap_clr_imode(request, SOAP_XML_STRICT);
    g_task.mode = kModeHttp;
    g_httpResult = 0;
    if (serveRequest(request) < 0)
        return -1;
    return g_httpResult;
}

namespace wsd {

void networkSend(int kind)
{
    if (g_task.v4MCast == 0 || g_task.v4 == nullptr)
        return;
    Io io = {nullptr, 0, 0, Str(), false};
    struct soap *soap = context(&io);
    if (soap == nullptr)
        return;
    char messageId[46];
    Str action = Str(kWsdNs) + (kind == 1 ? "/Hello" : "/Bye");
    struct SOAP_ENV__Header *h = header(soap, kTo, action.c_str(), nullptr, messageId);
    struct wsa__EndpointReferenceType *e = endpoint(soap);
    Str text;
    bool ok = h != nullptr && e != nullptr;
    uint32_t version = dmGetUint32Or(cKeyWsdMetadataVersion, 1, 0);
    if (ok && kind == 1) {
        struct wsd__MatchType m;
        soap_default_wsd__MatchType(soap, &m);
        m.wsa__EndpointReference = e;
        m.wsd__Types = keep(soap, advertisedTypes());
        Str x = v4XAddr();
        if (ipv6Enabled())
            x += v6XAddrs();
        m.wsd__XAddrs = keep(soap, x);
        m.wsd__MetadataVersion = version;
        m.qvd__VendorExtension = vendorExtension(soap, false);
        ok = serialise(soap, kHello, &m, io, &text);
    } else if (ok) {
        struct wsd__ByeType b;
        soap_default_wsd__ByeType(soap, &b);
        b.wsa__EndpointReference = e;
        b.wsd__Types = keep(soap, advertisedTypes());
        b.wsd__XAddrs = keep(soap, v4XAddr());
        b.wsd__MetadataVersion = version;
        ok = serialise(soap, kBye, &b, io, &text);
    }
    destroy(soap);
    if (ok)
        sendMulticastV4(text.data(), text.size());
}

long sendDueReplies()
{
    uint32_t now = tickGet();
    long next = -1;
    for (Pending &p : g_pending) {
        if (!p.used)
            continue;
        int32_t left = (int32_t)(p.dueTick - now);
        if (left <= 0) {
            sendNow(p);
            continue;
        }
        long ms = (long)((int64_t)left * 1000 / (sysClkRateGet() > 0 ? sysClkRateGet() : 1));
        if (ms < 1)
            ms = 1;
        if (next < 0 || ms < next)
            next = ms;
    }
    wsdReplyTimerArm(next);
    return next;
}

void dropPendingReplies()
{
    for (Pending &p : g_pending) {
        free(p.text);
        p = Pending();
    }
    wsdReplyTimerArm(-1);
}

void resetMessages()
{
    dropPendingReplies();
    memset(g_recent, 0, sizeof g_recent);
    g_messageNumber = 0;
}

} // namespace wsd
