// The set call: the handlers of an intent ticket's elements, which collect values, check them
// and write them in one write session; the end of ixasi:SetIntent commits it, so a ticket is
// applied whole or not at all.
#include <stdio.h>
#include <string.h>

#include "dmKeys43.h"
#include "iosLib.h"
#include "pmPolicyEdit.h"
#include "vslTaskLib.h"
#include "xdmPolicyMgr.h"

namespace {

const eSessionConfigurator kXdmReadWrite = 0x40002;
const int kOpenTries = 3;
const size_t kValueMax = 1024;

// The tunnel addresses a manual template gives, until its end.
char g_tunnelLocal[PM_ADDRESS_TEXT];
char g_tunnelPeer[PM_ADDRESS_TEXT];

struct TextLimit {
    const char *tag;
    size_t max;
    bool secret;
};
const TextLimit kLimits[] = {
    {"dd:AddressTemplateName", 80, false},
    {"dd:ServiceTemplateName", 80, false},
    {"dd:IPsecTemplateName", 80, false},
    {"dd:ServiceName", 79, false},
    {"dd:IPAddressStart", 45, false},
    {"dd:IPAddressEnd", 45, false},
    {"dd:IPAddress", 45, false},
    {"dd:Prefix", 45, false},
    {"dd:ESPEncryptionKeyIn", 32, true},
    {"dd:ESPEncryptionKeyOut", 32, true},
    {"dd:AuthenticationKeyIn", 64, true},
    {"dd:AuthenticationKeyOut", 64, true},
    {"dd:PreSharedKey", 127, true},
    {"dd:KDCServerAddress", 255, false},
    {"dd:ServicePrincipleRealm", 255, false},
    {"dd:Password", 255, true},
    {"dd:SNTPServerAddress", 255, false},
};

const TextLimit *limitOf(const char *tag)
{
    for (const TextLimit &l : kLimits)
        if (strcmp(l.tag, tag) == 0)
            return &l;
    return nullptr;
}

bool is(const char *a, const char *b) { return strcmp(a, b) == 0; }

void appendBounded(char *to, size_t at, const char *text, size_t n, size_t size)
{
    if (at >= size)
        return;
    if (at + n >= size)
        n = size - 1 - at;
    memcpy(to + at, text, n);
    to[at + n] = '\0';
}

} // namespace

XdmLibSet::XdmLibSet(eUserRole r) : XdmLibCall(r)
{
    collected.reserve(64);
    openTMSession(false);
}

XdmLibSet::~XdmLibSet()
{
    if (session != nullptr)
        TransactionManager::remove(session);
    session = nullptr;
    delete ipsecMgr;
    delete kerbMgr;
    // The scratch records held the ticket's keys and passwords.
    memset(&templateObj, 0, sizeof templateObj);
    memset(&kerbObj, 0, sizeof kerbObj);
    memset(g_tunnelLocal, 0, sizeof g_tunnelLocal);
    memset(g_tunnelPeer, 0, sizeof g_tunnelPeer);
}

int XdmLibSet::openTMSession(bool recordError)
{
    if (session != nullptr)
        return 0;
    int error = 0;
    for (int attempt = 0; attempt < kOpenTries; ++attempt) {
        error = 0;
        TransactionManager *s = TransactionManager::tmOpenSession(kXdmReadWrite, &error);
        if (s != nullptr && error == 0) {
            s->setUserRole(role);
            session = s;
            return 0;
        }
        if (s != nullptr) {
            s->tmAbort();
            TransactionManager::remove(s);
        }
        taskDelay(sysClkRateGet());
    }
    if (recordError)
        setCallStatus(kXdmOtherConfig);
    return error != 0 ? error : -1;
}

XdmMgr *XdmLibSet::activeState()
{
    if (activeMgr == 1 && ipsecMgr != nullptr)
        return ipsecMgr;
    if (activeMgr == 2 && kerbMgr != nullptr)
        return kerbMgr;
    return this;
}

ExceptionType XdmLibSet::getCallStatus() const
{
    if (exceptionType != XDM_EXC_NONE)
        return exceptionType;
    if (ipsecMgr != nullptr && ipsecMgr->exceptionType != XDM_EXC_NONE)
        return ipsecMgr->exceptionType;
    if (kerbMgr != nullptr && kerbMgr->exceptionType != XDM_EXC_NONE)
        return kerbMgr->exceptionType;
    return XDM_EXC_NONE;
}

const char *XdmLibSet::getResponseException() const
{
    const XdmMgr *all[] = {this, ipsecMgr, kerbMgr};
    for (const XdmMgr *m : all)
        if (m != nullptr && m->exceptionType == XDM_EXC_FATAL)
            return m->message;
    return nullptr;
}

void XdmLibSet::note(const char *text)
{
    if (status == nullptr)
        status = text;
}

void XdmLibSet::noteFirst()
{
    const XdmMgr *all[] = {this, ipsecMgr, kerbMgr};
    for (const XdmMgr *m : all)
        if (status == nullptr && m != nullptr && m->exceptionType != XDM_EXC_NONE)
            note(m->message);
}

void XdmLibSet::setCallStatus(const char *text)
{
    if (activeState()->createException(text, XDM_EXC_FATAL) != 0)
        note(text);
}

void XdmLibSet::setCallStatus(const char *fault, const char *detailName, const char *detailValue)
{
    XdmMgr *m = activeState();
    if (m->createException(fault, XDM_EXC_DATA) == 0)
        return;
    m->addExceptionDetails(detailName, detailValue);
    note(fault);
}

void XdmLibSet::transferExceptionDetails(const char *name, const char *value)
{
    XdmMgr *m = activeState();
    if (m == this)
        return;
    if (exceptionType != XDM_EXC_NONE && m->createException(message, exceptionType) != 0 && name != nullptr)
        m->addExceptionDetails(name, value);
    exceptionType = XDM_EXC_NONE;
    message = nullptr;
    delete details;
    details = nullptr;
}

// ---- collecting text

void XdmLibSet::appendCurrentTagValue(const char *text, int length)
{
    if (!collected.empty() && collected.back() == '\0')
        collected.pop_back();
    size_t n = static_cast<size_t>(length);
    if (collected.size() + n > kValueMax) {
        collected.insert(collected.end(), text, text + (kValueMax - collected.size()));
        collected.push_back('\0');
        setCallStatus("InvalidValue", "dd:UnknownElementValue", collected.data());
        return;
    }
    collected.insert(collected.end(), text, text + n);
    collected.push_back('\0');
}

void XdmLibSet::appendTagValue(const char *text, int length, TagRecord *r)
{
    char *to = static_cast<char *>(r->setObject);
    const TextLimit *limit = limitOf(r->tag);
    if (to == nullptr || limit == nullptr)
        return;
    size_t at = r->object.length, n = static_cast<size_t>(length);
    if (at + n > limit->max) {
        // A secret is never echoed: the fault names the element.
        if (limit->secret) {
            setCallStatus("InvalidValue", "dd:UnknownElementName", r->tag);
        } else {
            std::vector<char> shown(to, to + at);
            shown.insert(shown.end(), text, text + (limit->max > at ? limit->max - at : 0));
            shown.push_back('\0');
            setCallStatus("InvalidValue", "dd:UnknownElementValue", shown.data());
        }
        return;
    }
    appendBounded(to, at, text, n, limit->max + 1);
    if (TicketMgr::ipAddressStartTag && is(r->tag, "dd:IPAddressStart"))
        appendBounded(g_tunnelLocal, at, text, n, sizeof g_tunnelLocal);
    else if (TicketMgr::ipAddressStartTag && is(r->tag, "dd:IPAddressEnd"))
        appendBounded(g_tunnelPeer, at, text, n, sizeof g_tunnelPeer);
    r->object.length = static_cast<uint32_t>(at + n);
}

// A number of the current value: decimal digits only, within 32 bits (a sign, a fraction,
// trailing text or an overflow is refused).
bool XdmLibSet::number(uint32_t *out)
{
    const char *t = currentValue();
    uint64_t n = 0;
    bool ok = t[0] != '\0';
    for (const char *p = t; ok && *p != '\0'; ++p) {
        ok = *p >= '0' && *p <= '9';
        n = n * 10 + static_cast<uint64_t>(*p - '0');
        ok = ok && n <= 0xFFFFFFFFull;
    }
    if (!ok)
        return false;
    *out = static_cast<uint32_t>(n);
    return true;
}

// ---- plain keys and items

void XdmLibSet::setIntKey(TagRecord *r, uint32_t value)
{
    if (openTMSession(true) != 0)
        return;
    tmSessionObject_t o;
    tmFillSessObjUint32(&o, r->object.key, &value, 0, 0);
    if (setTMKey(session, &o) < 0)
        transferExceptionDetails(nullptr, nullptr);
}

void XdmLibSet::mapAndSet(TagRecord *r)
{
    if (!currentTagSet())
        return;
    int at = getMapEntryFromTag(currentValue(), r->map, r->mapEntries);
    if (at < 0)
        return;
    setIntKey(r, r->map[at].value);
}

void XdmLibSet::setUnsignedIntKey(TagRecord *r)
{
    if (!currentTagSet())
        return;
    uint32_t n = 0;
    if (!number(&n)) {
        setCallStatus("InvalidValue", "dd:UnknownElementValue", currentValue());
        return;
    }
    setIntKey(r, n);
}

void XdmLibSet::setMappedItem(TagRecord *r, bool bits)
{
    if (!currentTagSet() || r->setObject == nullptr)
        return;
    int at = getMapEntryFromTag(currentValue(), r->map, r->mapEntries);
    if (at < 0)
        return;
    uint32_t *to = static_cast<uint32_t *>(r->setObject);
    *to = bits ? (*to | r->map[at].value) : r->map[at].value;
}

void XdmLibSet::setUnsignedIntItem(TagRecord *r)
{
    if (!currentTagSet() || r->setObject == nullptr)
        return;
    uint32_t n = 0;
    if (!number(&n)) {
        setCallStatus("InvalidValue", "dd:UnknownElementValue", currentValue());
        return;
    }
    *static_cast<uint32_t *>(r->setObject) = n;
}

void XdmLibSet::setUnsignedIntItemKer(TagRecord *r)
{
    if (!currentTagSet() || r->setObject == nullptr)
        return;
    const char *t = currentValue();
    uint32_t type = KRB_ETYPE_DES3;
    if (is(t, "AES128_CTS_HMAC_SHA1_96"))
        type = KRB_ETYPE_AES128;
    else if (is(t, "AES256_CTS_HMAC_SHA1_96"))
        type = KRB_ETYPE_AES256;
    *static_cast<uint32_t *>(r->setObject) = type;
}

void XdmLibSet::setAuthenticationType(TagRecord *r)
{
    if (!currentTagSet())
        return;
    int at = getMapEntryFromTag(currentValue(), r->map, r->mapEntries);
    if (at < 0)
        return;
    PmIkeP1Info &ike = templateObj.ipsec.keying.ike;
    ike.auth = r->map[at].value;
    if (ike.auth == PM_AUTH_CERT) {
        ike.cert.idCertKey = mirlKeySSLCertificate;
        ike.cert.caCertKey = mirlKeyTLSTrustedCACertificate;
    }
}

// ---- the containers

void XdmLibSet::createPolicy(TagRecord *, const char **atts)
{
    if (openTMSession(true) != 0)
        return;
    delete ipsecMgr;
    ipsecMgr = new XdmIPsecPolicyMgr;
    activeMgr = 1;
    ipsecMgr->validate(atts);
    if (ipsecMgr->exceptionType == XDM_EXC_NONE && pmDeletePolicy(session) == nullptr &&
        ipsecMgr->createException("DataValidationError", XDM_EXC_DATA) != 0)
        ipsecMgr->addIPsecExceptionDetails("policy", nullptr, true);
}

void XdmLibSet::setPolicy()
{
    if (ipsecMgr != nullptr && openTMSession(true) == 0) {
        ipsecMgr->setServiceTemplates(session);
        if (ipsecMgr->exceptionType == XDM_EXC_NONE)
            ipsecMgr->setRules(session);
        if (ipsecMgr->exceptionType == XDM_EXC_NONE)
            ipsecMgr->setModified(session, 1);
    }
    activeMgr = 0;
}

void XdmLibSet::setIPsecTemp(TagRecord *r)
{
    if (openTMSession(true) != 0)
        return;
    bool given = TicketMgr::ipAddressStartTag;
    if (given) {
        memcpy(templateObj.ipsec.tunnelLocal, g_tunnelLocal, sizeof g_tunnelLocal);
        memcpy(templateObj.ipsec.tunnelPeer, g_tunnelPeer, sizeof g_tunnelPeer);
    }
    memset(g_tunnelLocal, 0, sizeof g_tunnelLocal);
    memset(g_tunnelPeer, 0, sizeof g_tunnelPeer);
    ipsecMgr->setIPsecTemplate(session, r->object, &templateObj, given);
}

void XdmLibSet::commitChanges()
{
    if (session == nullptr)
        return;
    int error = 0;
    if (session->tmCommit(&error) < 0)
        createException("DataValidationError", XDM_EXC_DATA);
}

// ---- dispatch

namespace {
bool needsPolicy(SetHandler h)
{
    switch (h) {
    case S_createRule:
    case S_addRule:
    case S_createIdTemp:
    case S_setIdTemp:
    case S_clearAddressRange:
    case S_addLocalAddressRange:
    case S_addRemoteAddressRange:
    case S_createServiceTemp:
    case S_addServiceTemp:
    case S_setServiceId:
    case S_createService:
    case S_setService:
    case S_clearPortRange:
    case S_addSendPortRange:
    case S_addReceivePortRange:
    case S_createIPsecTemp:
    case S_setIPsecTemp:
    case S_saveCurrentEncrAuth:
    case S_addRestoreEncrAuth:
    case S_clearManualConfig:
    case S_clearIKEConfig:
    case S_addPhaseOneFlags:
    case S_saveCurrentDHGroups:
    case S_addRestoreDHGroups:
    case S_clearSALife:
    case S_setPhaseOneSALife:
    case S_setPhaseTwoSALife:
    case S_setBypassValue: return true;
    default: return false;
    }
}
} // namespace

// A handler runs while nothing failed; policy items belong inside ipsec:AccessControlPolicy.
bool XdmLibSet::admitted(SetHandler h, TagRecord *r)
{
    if (h == S_NONE || failed())
        return false;
    if (needsPolicy(h) && (ipsecMgr == nullptr || activeMgr != 1)) {
        setCallStatus("UnknownElements", "dd:UnknownElementName", r->tag);
        return false;
    }
    return true;
}

void XdmLibSet::handleStart(SetHandler h, TagRecord *r, const char **atts)
{
    r->object.length = 0;
    if (!admitted(h, r))
        return;
    templateStruct *t = &templateObj;
    switch (h) {
    case S_createPolicy: createPolicy(r, atts); break;
    case S_createKerberosSettings:
        delete kerbMgr;
        kerbMgr = new XdmKerberosMgr(&kerbObj);
        activeMgr = 2;
        break;
    case S_createRule: ipsecMgr->clearGlobalRule(t); break;
    case S_createIdTemp: ipsecMgr->clearGlobalIdTemp(t); break;
    case S_createServiceTemp: ipsecMgr->clearGlobalServiceTemp(t); break;
    case S_createService: ipsecMgr->clearGlobalService(t); break;
    case S_createIPsecTemp: ipsecMgr->clearGlobalIPsecTemp(t); break;
    case S_clearAddressRange: ipsecMgr->clearGlobalAddressRange(t, atts, r->map, r->mapEntries); break;
    case S_clearPortRange: ipsecMgr->clearGlobalPortRange(t, atts, r->map, r->mapEntries); break;
    case S_saveCurrentEncrAuth: ipsecMgr->saveFlags(t, XDM_WORDS_ENCR_AUTH); break;
    case S_saveCurrentDHGroups: ipsecMgr->saveFlags(t, XDM_WORDS_DH); break;
    case S_clearIKEConfig: ipsecMgr->clearGlobalP2Config(t, PM_KEYING_IKE); break;
    case S_clearManualConfig: ipsecMgr->clearGlobalP2Config(t, PM_KEYING_MANUAL); break;
    case S_clearSALife: ipsecMgr->clearGlobalSALife(t); break;
    default: break;
    }
    noteFirst();
}

void XdmLibSet::handleText(SetHandler h, const char *text, int length, TagRecord *r)
{
    if (failed())
        return;
    if (h == S_appendCurrentTagValue)
        appendCurrentTagValue(text, length);
    else if (h == S_appendTagValue)
        appendTagValue(text, length, r);
}

void XdmLibSet::handleEnd(SetHandler h, TagRecord *r)
{
    if (!admitted(h, r))
        return;
    templateStruct *t = &templateObj;
    switch (h) {
    case S_commitChanges: commitChanges(); break;
    case S_setPolicy: setPolicy(); break;
    case S_mapAndSet: mapAndSet(r); break;
    case S_setBypassValue:
        if (currentTagSet() && openTMSession(true) == 0)
            ipsecMgr->enableBypass(currentValue(), session, r->map, r->mapEntries);
        break;
    case S_setUnsignedIntKey: setUnsignedIntKey(r); break;
    case S_setKerberosSettings: activeMgr = 0; break;
    case S_addKerberosConfig:
    case S_addSNTPConfig:
        if (kerbMgr == nullptr || activeMgr != 2)
            setCallStatus("UnknownElements", "dd:UnknownElementName", r->tag);
        else if (openTMSession(true) != 0)
            break;
        else if (h == S_addKerberosConfig)
            kerbMgr->setKerberosConfig(session, r->object, &kerbObj);
        else
            kerbMgr->setSNTPConfig(session, r->object, &kerbObj);
        break;
    case S_setUnsignedIntItemKer: setUnsignedIntItemKer(r); break;
    case S_setUnsignedIntItem: setUnsignedIntItem(r); break;
    case S_setMappedItem: setMappedItem(r, false); break;
    case S_setBitMappedItem: setMappedItem(r, true); break;
    case S_setAuthenticationType: setAuthenticationType(r); break;
    case S_addRule: ipsecMgr->addRule(t, r->object); break;
    case S_setIdTemp:
        if (openTMSession(true) == 0)
            ipsecMgr->setIdTemplate(session, r->object, t);
        break;
    case S_addLocalAddressRange: ipsecMgr->addAddressRange(t, true); break;
    case S_addRemoteAddressRange: ipsecMgr->addAddressRange(t, false); break;
    case S_addServiceTemp: ipsecMgr->addServiceTemp(t, r->object); break;
    case S_setServiceId: {
        uint32_t n = 0;
        if (!currentTagSet())
            break;
        if (!number(&n))
            setCallStatus("InvalidValue", "dd:UnknownElementValue", currentValue());
        else
            ipsecMgr->addServiceId(t, n);
        break;
    }
    case S_setService:
        if (openTMSession(true) == 0)
            ipsecMgr->setService(session, r->object, t);
        break;
    case S_addSendPortRange: ipsecMgr->addPortRange(t, true); break;
    case S_addReceivePortRange: ipsecMgr->addPortRange(t, false); break;
    case S_setIPsecTemp: setIPsecTemp(r); break;
    case S_addRestoreEncrAuth: ipsecMgr->addAndRestoreFlags(t, XDM_WORDS_ENCR_AUTH, XDM_USE_IPSEC); break;
    case S_addRestoreDHGroups: ipsecMgr->addAndRestoreFlags(t, XDM_WORDS_DH, XDM_USE_PFS); break;
    case S_addPhaseOneFlags: ipsecMgr->setFlags(t); break;
    case S_setPhaseOneSALife: ipsecMgr->addSALife(t, 1); break;
    case S_setPhaseTwoSALife: ipsecMgr->addSALife(t, 2); break;
    default: break;
    }
    noteFirst();
}

// ---- the response

char *XdmLibSet::getResponseTicket()
{
    openResponseTicket();
    if (exceptionType == XDM_EXC_DATA) {
        frameResults({"Unknown", "Failed", nullptr, message, details});
        return closeResponseTicket();
    }
    struct {
        const char *group;
        const XdmMgr *mgr;
    } parts[] = {{"AccessControlPolicy", ipsecMgr}, {"KerberosAuthentication", kerbMgr}};
    for (auto &p : parts) {
        if (p.mgr == nullptr || p.mgr->exceptionType == XDM_EXC_FATAL)
            continue;
        if (p.mgr->exceptionType == XDM_EXC_NONE)
            frameResults({p.group, "Success", nullptr, nullptr, nullptr});
        else
            frameResults({p.group, "Failed", nullptr, p.mgr->message, p.mgr->details});
    }
    return closeResponseTicket();
}
