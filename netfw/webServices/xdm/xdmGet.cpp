// The get call: the get and frame handlers of the tag table, which read the configuration
// through a read-only session and write the device ticket's events.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dmKeys4F.h"
#include "xdmInternal.h"

namespace {

// Supplies what the ticket walk calls for each table row: get handlers that write a value or name
// the next tag, and frame handlers that write a start tag with attributes. Each output is an event
// appended to body, so the walk can still take back an element that turns out empty. The policy
// rules are read first and note which templates they use; the template sections then report just
// those, so the order of sections matters. A failure is recorded as an exception, on which the
// walk stops.
const eSessionConfigurator kXdmReadOnly = 0x40004;
const uint32_t kWordSize = 4;

bool is(const char *a, const char *b) { return strcmp(a, b) == 0; }

// Writes up to max characters and a terminator, so the target needs max + 1 bytes: a bound of 63
// needs 64.
void copyBounded(char *to, const char *from, size_t max)
{
    size_t n = strnlen(from, max);
    memcpy(to, from, n);
    to[n] = '\0';
}

} // namespace

// Without a session the object still exists, but with a fatal exception that keeps the walk from
// starting.
XdmLibGet::XdmLibGet(eUserRole r) : XdmLibCall(r)
{
    int error = 0;
    session = TransactionManager::tmOpenSession(kXdmReadOnly, &error);
    if (session == nullptr)
        createException(kXdmFatalInternal, XDM_EXC_FATAL);
    else
        session->setUserRole(r);
    text[0] = second[0] = '\0';
}

XdmLibGet::~XdmLibGet()
{
    if (session != nullptr)
        TransactionManager::remove(session);
}

void XdmLibGet::addText(const char *t) { buildResponseRequestEntry(XMLF_TEXT, XMLF_NO_NS, nullptr, t); }

// Deletes the newest events until mark are left: with 7 events and mark 5, the last two go. The
// events belong to body.
void XdmLibGet::dropEventsFrom(size_t mark)
{
    while (body.size() > mark) {
        delete body.back();
        body.pop_back();
    }
}

// Three outcomes: positive when a value was read, 0 when the role may not read the key, and -1
// after a fatal exception. Callers can therefore leave out a forbidden value without failing the
// ticket.
int XdmLibGet::getTMKey(tmSessionObject_t *object)
{
    int r = session != nullptr ? session->tmGet(object) : -1;
    if (static_cast<uint32_t>(r) == TM_E_ROLE_READ)
        return 0;
    if (r < 0) {
        createException(kXdmFatalInternal, XDM_EXC_FATAL);
        return -1;
    }
    // A plain success of 0 becomes 1, as 0 is taken for the forbidden case.
    return r > 0 ? r : 1;
}

int XdmLibGet::getTagFromMap(uint32_t value, const mgrMapEntry *map, uint32_t count)
{
    return getMapEntryFromMgr(value, map, count);
}

bool XdmLibGet::inIndex(const int32_t *list, int count, int32_t value)
{
    for (int i = 0; i < count; ++i)
        if (list[i] == value)
            return true;
    return false;
}

// Keeps the order of first use and drops repeats: 4, 1, 4 leaves 4, 1. When the list is full, the
// value is ignored.
void XdmLibGet::addRef(int32_t *list, int *count, int max, int32_t value)
{
    if (*count < max && !inIndex(list, *count, value))
        list[(*count)++] = value;
}

// ---- plain values

int XdmLibGet::nullGetHandler(TagRecord *, char *next)
{
    // An empty next with result 1 keeps the element and lets the walk go on to the following rows.
    next[0] = '\0';
    return 1;
}

int XdmLibGet::addString(TagRecord *r, char *next)
{
    next[0] = '\0';
    const char *s = static_cast<const char *>(r->getObject);
    // Returning 0 makes the walk take back the start tag, so no empty element shows.
    if (s == nullptr || s[0] == '\0')
        return 0;
    copyBounded(text, s, sizeof text - 1);
    addText(text);
    return 1;
}

// Reads a stored key and writes it as text. Type 1 is a string; other types are read as one 32-bit
// word, written through the row's map if it has one, otherwise as a number.
int XdmLibGet::getAndMap(TagRecord *r, char *next)
{
    next[0] = '\0';
    uint32_t word = 0;
    // Works on a copy, so the shared record does not keep a pointer to this call's local word.
    tmSessionObject_t o = r->object;
    if (o.type == 1) {
        memset(text, 0, sizeof text);
        o.value = text;
        o.length = sizeof text;
    } else {
        o.value = &word;
        o.length = kWordSize;
    }
    int got = getTMKey(&o);
    if (got <= 0)
        return got;
    if (o.type == 1) {
        // Ends the string even if the stored value fills the whole buffer.
        text[sizeof text - 1] = '\0';
        // Stored dates use slashes, the ticket uses dashes: 2009/03/17 becomes 2009-03-17.
        if (is(r->tag, "dd:Date"))
            for (char *p = text; *p != '\0'; ++p)
                if (*p == '/')
                    *p = '-';
        if (text[0] == '\0')
            return 0;
        addText(text);
        return 1;
    }
    if (r->map != nullptr) {
        int i = getTagFromMap(word, r->map, r->mapEntries);
        // A value without a name in the map cannot be expressed in the ticket, so the whole ticket
        // fails.
        if (i < 0) {
            createException(kXdmFatalInternal, XDM_EXC_FATAL);
            return -1;
        }
        addText(r->map[i].name);
        return 1;
    }
    // Written as signed: a word of 0xFFFFFFFF shows as -1.
    snprintf(text, sizeof text, "%d", static_cast<int>(word));
    addText(text);
    return 1;
}

// The stored value is a 4-byte length followed by up to 8 address bytes. Length 6 with 00 1b 78 a0
// 0c fe gives 001B78A00CFE.
int XdmLibGet::mapMacAddr(TagRecord *r, char *next)
{
    next[0] = '\0';
    uint8_t mac[12] = {0};
    tmSessionObject_t o = r->object;
    o.value = mac;
    o.length = sizeof mac;
    int got = getTMKey(&o);
    // 0 is enough for a failure too: the exception is already set, and the walk checks it.
    if (got <= 0)
        return 0;
    uint32_t n = 0;
    memcpy(&n, mac, sizeof n);
    // Holds the stored length to the 8 bytes behind it, so the loop stays inside mac.
    if (n > sizeof mac - 4)
        n = sizeof mac - 4;
    static const char hex[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < n; ++i) {
        // High half first: 0x1b gives '1', then 'B'.
        text[2 * i] = hex[mac[4 + i] >> 4];
        text[2 * i + 1] = hex[mac[4 + i] & 15];
    }
    text[2 * n] = '\0';
    if (n == 0)
        return 0;
    addText(text);
    return 1;
}

int XdmLibGet::mapMapped(TagRecord *r, char *next)
{
    next[0] = '\0';
    // Takes the word directly from memory at getObject, so what it belongs to must have been
    // loaded by an earlier row.
    uint32_t word = *static_cast<const uint32_t *>(r->getObject);
    int i = getTagFromMap(word, r->map, r->mapEntries);
    if (i < 0) {
        createException(kXdmFatalInternal, XDM_EXC_FATAL);
        return -1;
    }
    addText(r->map[i].name);
    return 1;
}

int XdmLibGet::mapInteger(TagRecord *r, char *next)
{
    next[0] = '\0';
    snprintf(text, sizeof text, "%d", *static_cast<const int32_t *>(r->getObject));
    addText(text);
    return 1;
}

// Zero and negative numbers count as not set, and their element is left out.
int XdmLibGet::mapPositiveInteger(TagRecord *r, char *next)
{
    if (*static_cast<const int32_t *>(r->getObject) <= 0) {
        next[0] = '\0';
        return 0;
    }
    return mapInteger(r, next);
}

int XdmLibGet::mapIntegerKer(TagRecord *r, char *next)
{
    next[0] = '\0';
    uint32_t type = *static_cast<const uint32_t *>(r->getObject);
    // 17 and 18 have their own names; every other number is reported as DES_CBC_MD5.
    addText(type == 17 ? "AES128_CTS_HMAC_SHA1_96" : type == 18 ? "AES256_CTS_HMAC_SHA1_96" : "DES_CBC_MD5");
    return 1;
}

// One element per map entry that holds: the first in the element already opened, each
// further one in a new element of the same tag. The number of entries reported.
template <typename Holds> int XdmLibGet::reportEntries(TagRecord *r, Holds holds)
{
    int reported = 0;
    for (uint32_t i = 0; i < r->mapEntries; ++i) {
        if (!holds(r->map[i].value))
            continue;
        // Only a second or later hit needs a new element. The last one stays open, and the walk
        // closes it.
        if (reported > 0) {
            buildResponseRequestEntry(XMLF_END, XMLF_NO_NS, nullptr, nullptr);
            buildResponseRequestEntry(XMLF_START, XMLF_NO_NS, r->tag, nullptr);
        }
        addText(r->map[i].name);
        ++reported;
    }
    return reported;
}

int XdmLibGet::getBitMappedItems(TagRecord *r, char *next)
{
    next[0] = '\0';
    uint32_t word = *static_cast<const uint32_t *>(r->getObject);
    // One element for each set bit: word 5 with map values 1, 2 and 4 reports the first and third.
    // If no bit matches, the count 0 removes the element.
    return reportEntries(r, [word](uint32_t bit) { return (word & bit) != 0; });
}

int XdmLibGet::buildBypassEntries(TagRecord *r, char *next)
{
    next[0] = '\0';
    return reportEntries(r, [this](uint32_t item) { return pmIsXcastServiceEnabled(session, item) != 0; });
}

// ---- lists of stored items

int XdmLibGet::setupIterations(TagRecord *r, char *next)
{
    // Opens a list: names the item tag in next and returns -2, so the walk repeats that item
    // inside the list element. Without items it returns 0, and the list element is dropped.
    next[0] = '\0';
    const char *item = nullptr;
    if (is(r->tag, "xdm:Services")) {
        serviceCursor = 0;
        if (services != nullptr && !services->empty())
            item = "dd:Service";
    } else if (is(r->tag, "ipsec:PolicyRules")) {
        // No count is checked here, since the number of rules is not known beforehand; mapTmKey
        // ends the list at the first empty rule.
        item = "ipsec:PolicyRule";
    } else if (is(r->tag, "ipsec:AddressTemplates") && addrCount > 0) {
        // This count, like those below, grows while the rules and service templates are written,
        // so those must come earlier.
        item = "ipsec:AddressTemplate";
    } else if (is(r->tag, "ipsec:ServiceTemplates") && serTempCount > 0) {
        item = "ipsec:ServiceTemplate";
    } else if (is(r->tag, "ipsec:Services") && serviceCount > 0) {
        item = "ipsec:Service";
    } else if (is(r->tag, "ipsec:IPsecTemplates") && ipsecCount > 0) {
        item = "ipsec:IPsecTemplate";
    }
    if (item == nullptr)
        return 0;
    strcpy(next, item);
    return -2;
}

// Asked by the walk after each item. It changes nothing itself; the cursors move when an item is
// loaded. The second limit in the list checks holds the cursor to the size of the list.
bool XdmLibGet::moreIterations(TagRecord *r)
{
    if (is(r->tag, "ipsec:AddressTemplates"))
        return addrCursor < addrCount && addrCursor < PM_ID_POLICIES;
    if (is(r->tag, "ipsec:ServiceTemplates"))
        return serTempCursor < serTempCount && serTempCursor < PM_SERVICE_POLICIES;
    if (is(r->tag, "ipsec:IPsecTemplates"))
        return ipsecCursor < ipsecCount && ipsecCursor < PM_IPSEC_POLICIES;
    if (is(r->tag, "ipsec:Services"))
        return serviceRefCursor < serviceCount && serviceRefCursor < PM_TEMPLATE_SLOTS;
    // -1 marks the end of the rules, set when an empty rule is met.
    if (is(r->tag, "ipsec:PolicyRules"))
        return ruleCursor >= 0 && ruleCursor < PM_RULES;
    if (is(r->tag, "xdm:Services"))
        return serviceCursor != -1;
    return false;
}

// The size must fit the buffer that mapTmKey picks for the same tag, because that buffer is
// cleared and filled by this length.
uint32_t XdmLibGet::getComponentSize(const char *tag)
{
    if (is(tag, "ipsec:PolicyRule"))
        return sizeof(PmRule);
    if (is(tag, "ipsec:AddressTemplate"))
        return sizeof(PmIdPolicy);
    if (is(tag, "ipsec:ServiceTemplate"))
        return sizeof(PmServicePolicy);
    if (is(tag, "ipsec:Service"))
        return sizeof(PmService);
    if (is(tag, "ipsec:IPsecTemplate"))
        return sizeof(PmIpsecPolicy);
    if (is(tag, "ipsec:KerberosConfig"))
        return sizeof(KrbConfigInfo);
    if (is(tag, "ipsec:SNTPConfig"))
        return sizeof(KrbSntpInfo);
    return 0;
}

// Hands out the store index of the next item and moves the cursor, so call it once per item. Rules
// go through the store in order; the other lists go through the noted references: with 4, 1 noted
// it returns 4, 1 and then -1.
int XdmLibGet::getNextIndex(const char *tag)
{
    if (is(tag, "ipsec:PolicyRule")) {
        int i = ruleCursor;
        if (ruleCursor >= 0 && ruleCursor < PM_RULES)
            ++ruleCursor;
        return i;
    }
    if (is(tag, "ipsec:AddressTemplate"))
        return addrCursor < addrCount ? addrRefs[addrCursor++] : -1;
    if (is(tag, "ipsec:ServiceTemplate"))
        return serTempCursor < serTempCount ? serTempRefs[serTempCursor++] : -1;
    if (is(tag, "ipsec:Service"))
        return serviceRefCursor < serviceCount ? serviceRefs[serviceRefCursor++] : -1;
    if (is(tag, "ipsec:IPsecTemplate"))
        return ipsecCursor < ipsecCount ? ipsecRefs[ipsecCursor++] : -1;
    return 0;
}

// Tells whether the IPsec template uses IKE version 2. False can also mean that the read failed,
// so the caller must check the exception.
bool XdmLibGet::verifyIfIKEv2InRule(int32_t ipsecIndex)
{
    if (ipsecIndex < 0 || ipsecIndex >= PM_IPSEC_POLICIES)
        return false;
    // Its own buffer, because the caller still needs the rule it has in templateObj.
    static PmIpsecPolicy p;
    tmSessionObject_t o = {cKeyPmIpsecPolicy, 2, &p, sizeof p, 1, static_cast<uint32_t>(ipsecIndex), 0};
    if (getTMKey(&o) <= 0)
        return false;
    return p.keying.keyingMode == PM_KEYING_IKE && p.keying.ike.version == 2;
}

// Loads a whole stored structure into its working buffer, from which the rows below take their
// fields. One buffer serves every item of a kind, so an item must be written out before the next
// is loaded.
int XdmLibGet::mapTmKey(TagRecord *r, char *next)
{
    next[0] = '\0';
    void *scratch = nullptr;
    if (is(r->tag, "ipsec:PolicyRule"))
        scratch = &templateObj.rule;
    else if (is(r->tag, "ipsec:AddressTemplate"))
        scratch = &templateObj.idPolicy;
    else if (is(r->tag, "ipsec:ServiceTemplate"))
        scratch = &templateObj.serviceTemplate;
    else if (is(r->tag, "ipsec:Service"))
        scratch = &templateObj.service;
    else if (is(r->tag, "ipsec:IPsecTemplate"))
        scratch = &templateObj.ipsec;
    else if (is(r->tag, "ipsec:KerberosConfig"))
        scratch = &kerbObj.config;
    else if (is(r->tag, "ipsec:SNTPConfig"))
        scratch = &kerbObj.sntp;
    // Keys with several entries take the next index of their list; the others have just entry 0.
    int index = r->object.multiBit != 0 ? getNextIndex(r->tag) : 0;
    bool isRule = is(r->tag, "ipsec:PolicyRule");
    if (scratch == nullptr || index < 0) {
        if (isRule)
            ruleCursor = -1;
        return -4;
    }
    tmSessionObject_t o = r->object;
    o.value = scratch;
    o.length = getComponentSize(r->tag);
    o.index = static_cast<uint32_t>(index);
    // Cleared first, so nothing of the previous item remains.
    memset(scratch, 0, o.length);
    int got = getTMKey(&o);
    if (got < 0)
        return -1;
    if (isRule) {
        const PmRule &rule = templateObj.rule;
        // The first rule without an action ends the list: the cursor goes to -1 and this rule's
        // element is taken back with its rows.
        if (got == 0 || rule.action == PM_ACTION_NONE) {
            ruleCursor = -1;
            return -4;
        }
        // From index 2 on, a rule with an IKEv2 template is left out, but the cursor has moved on,
        // so later rules are still reported.
        if (index >= 2 && rule.action == PM_ACTION_IPSEC && verifyIfIKEv2InRule(rule.ipsecPolicy))
            return exceptionType != XDM_EXC_NONE ? -1 : -4;
        if (exceptionType != XDM_EXC_NONE)
            return -1;
        // next is empty here, so -2 names no further tag: the element stays open and the walk goes
        // on to the rows below it.
        return -2;
    }
    if (got == 0)
        return -4;
    if (is(r->tag, "ipsec:AddressTemplate"))
        appendAddressTemplateIndex(&templateObj.idPolicy, index);
    // Kept for getServiceId, as the id in the ticket is the store index.
    if (is(r->tag, "ipsec:Service"))
        currentService = index;
    // Each service template starts again at its first slot.
    if (is(r->tag, "ipsec:ServiceTemplate"))
        slotCursor = 0;
    return -2;
}

// Changes the loaded name, not the stored one. It is applied both to the template and to a rule's
// reference to it, so the two names match in the ticket.
void XdmLibGet::appendAddressTemplateIndex(PmIdPolicy *p, int index)
{
    const uint32_t kind = p->kind;
    if (kind == 1 || kind == 2 || kind == 4 || kind == 8) {
        char suffix[16];
        int n = snprintf(suffix, sizeof suffix, "_%d", index);
        size_t have = strnlen(p->name, sizeof p->name - 1);
        // The suffix goes on only if it fits whole with its terminator; otherwise the name stays
        // as it was. "Any" with index 3 becomes "Any_3".
        if (n > 0 && have + static_cast<size_t>(n) < sizeof p->name) {
            memcpy(p->name + have, suffix, static_cast<size_t>(n) + 1);
        }
        return;
    }
    if (kind == 16) {
        char display[128] = "";
        pmGetIdTemplateNameToDisplay(p, display);
        static const char prefix[] = "All non link local IPv6 ";
        const size_t pl = sizeof prefix - 1;
        // The digit shown runs from 1 to 4, the name in the ticket counts from 0: a display ending
        // in 3 gives non_link_localv6_2. Another display text leaves the name empty.
        if (strncmp(display, prefix, pl) == 0 && display[pl] >= '1' && display[pl] <= '4' && display[pl + 1] == '\0')
            snprintf(p->name, sizeof p->name, "non_link_localv6_%c", display[pl] - 1);
        else
            p->name[0] = '\0';
    }
}

// Writes the name of the template that a rule refers to and notes its index, so the later template
// section reports it. An unset index leaves the element out.
int XdmLibGet::mapTemplateName(TagRecord *r, char *next)
{
    next[0] = '\0';
    int32_t index = *static_cast<const int32_t *>(r->getObject);
    if (index == PM_INDEX_NONE)
        return 0;
    static union {
        PmIdPolicy id;
        PmServicePolicy service;
        PmIpsecPolicy ipsec;
    } buffer;
    // Key and length are filled in below, once the tag has told which kind of template it is.
    tmSessionObject_t o = {0, 2, &buffer, 0, 1, static_cast<uint32_t>(index), 0};
    const char *name = nullptr;
    int32_t *list = nullptr;
    int *count = nullptr;
    int max = 0;
    if (is(r->tag, "dd:AddressTemplateName")) {
        o.key = cKeyPmIdPolicy;
        o.length = sizeof buffer.id;
        name = buffer.id.name;
        list = addrRefs, count = &addrCount, max = PM_ID_POLICIES;
    } else if (is(r->tag, "dd:ServiceTemplateName")) {
        o.key = cKeyPmServiceTemplate;
        o.length = sizeof buffer.service;
        name = buffer.service.name;
        list = serTempRefs, count = &serTempCount, max = PM_SERVICE_POLICIES;
    } else {
        o.key = cKeyPmIpsecPolicy;
        o.length = sizeof buffer.ipsec;
        name = buffer.ipsec.name;
        list = ipsecRefs, count = &ipsecCount, max = PM_IPSEC_POLICIES;
    }
    // Checked after the tag is known, as the upper limit differs by kind.
    if (index < 0 || index >= max)
        return 0;
    memset(&buffer, 0, sizeof buffer);
    int got = getTMKey(&o);
    if (got <= 0)
        return got;
    if (o.key == cKeyPmIdPolicy)
        appendAddressTemplateIndex(&buffer.id, index);
    // Noted before the name is checked, so a template without a name is still listed later.
    addRef(list, count, max, index);
    if (name[0] == '\0')
        return 0;
    copyBounded(text, name, 79);
    addText(text);
    return got;
}

// Writes one service id per call and asks for another dd:ServiceId as its sibling. With slots 3, 7
// and none, the first two calls write 3 and 7, and the third returns 0 and sets the cursor back
// for the next template.
int XdmLibGet::processServiceIDs(TagRecord *r, char *next)
{
    next[0] = '\0';
    const int32_t *slots = static_cast<const int32_t *>(r->getObject);
    if (slotCursor >= PM_TEMPLATE_SLOTS || slots[slotCursor] == PM_INDEX_NONE) {
        slotCursor = 0;
        return 0;
    }
    int32_t v = slots[slotCursor++];
    snprintf(text, sizeof text, "%d", static_cast<int>(v));
    addText(text);
    // Noted so that the ipsec:Services section reports the service itself, once even if several
    // templates use it.
    if (v >= 0)
        addRef(serviceRefs, &serviceCount, PM_TEMPLATE_SLOTS, v);
    strcpy(next, "dd:ServiceId");
    return -3;
}

int XdmLibGet::getServiceId(TagRecord *, char *next)
{
    next[0] = '\0';
    snprintf(text, sizeof text, "%d", static_cast<int>(currentService));
    addText(text);
    return 1;
}

// ---- ranges and IPsec details

int XdmLibGet::addAddressRange(TagRecord *r, char *next)
{
    next[0] = '\0';
    // Copied to templateObj for the rows of the tag chosen below. The kind decides whether that is
    // a range, a single address or a prefix; an unknown kind leaves the element out.
    templateObj.addressRange = *static_cast<const PmIpId *>(r->getObject);
    switch (templateObj.addressRange.kind) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8: strcpy(next, "dd:IPAddressRange"); return -2;
    case 0:
    case 4: strcpy(next, "dd:IPAddress"); return -2;
    case 2:
    case 6: strcpy(next, "dd:IPAddressPrefix"); return -2;
    default: return 0;
    }
}

int XdmLibGet::addPortRange(TagRecord *r, char *next)
{
    next[0] = '\0';
    const uint32_t *range = static_cast<const uint32_t *>(r->getObject);
    // The three words are kind, low and high port.
    templateObj.portRange.kind = range[0];
    templateObj.portRange.low = range[1];
    templateObj.portRange.high = range[2];
    switch (range[0]) {
    case PM_RANGE_NONE:
    // No ports to list, but the element itself stays, unlike for an unknown kind.
    case PM_RANGE_ANY: return 1;
    case PM_RANGE_SINGLE: strcpy(next, "dd:Port"); return -2;
    case PM_RANGE_RANGE: strcpy(next, "dd:PortRange"); return -2;
    default: return 0;
    }
}

int XdmLibGet::addCypher(TagRecord *r, char *next)
{
    next[0] = '\0';
    // The character behind "dd:" tells the two groups of rows apart. Values of a protocol that the
    // loaded IPsec template does not use are left out.
    uint32_t bit = r->tag[3] == 'E' ? PM_PROTO_ESP : PM_PROTO_AH; // dd:ESP... or dd:AH...
    if ((templateObj.ipsec.protocols & bit) == 0)
        return 0;
    return mapInteger(r, next);
}

int XdmLibGet::addNegotiationMethod(TagRecord *r, char *next)
{
    next[0] = '\0';
    uint32_t mode = *static_cast<const uint32_t *>(r->getObject);
    int i = getTagFromMap(mode, r->map, r->mapEntries);
    // A template that reaches this row must have a keying mode with a name; otherwise the ticket
    // fails.
    if (mode == PM_KEYING_NONE || i < 0) {
        createException(kXdmFatalInternal, XDM_EXC_FATAL);
        return -1;
    }
    addText(r->map[i].name);
    strcpy(next, mode == PM_KEYING_IKE ? "ipsec:IKEv1Config" : "ipsec:ManualConfig");
    // -3 closes the method's element first, so the configuration follows it instead of lying
    // inside it.
    return -3;
}

// Copies the next service into serCompObj and moves the cursor. With two services it goes from 0
// to 1 and then to -1, which moreIterations takes as the end.
int XdmLibGet::copyServiceComponent(TagRecord *, char *next)
{
    next[0] = '\0';
    if (services == nullptr || serviceCursor < 0 || static_cast<size_t>(serviceCursor) >= services->size()) {
        serviceCursor = -1;
        return 0;
    }
    const xdmLibService *s = (*services)[static_cast<size_t>(serviceCursor)];
    // Each bound is one less than the space its field needs, as copyBounded adds a terminator.
    copyBounded(serCompObj.serviceId, s->serviceId, 63);
    copyBounded(serCompObj.serviceUrn, s->serviceUrn, 127);
    copyBounded(serCompObj.name, s->name, 31);
    copyBounded(serCompObj.version, s->version, 31);
    copyBounded(serCompObj.type, s->type, 31);
    copyBounded(serCompObj.locationUri, s->locationUri, 63);
    copyBounded(serCompObj.descriptionUri, s->descriptionUri, 63);
    copyBounded(serCompObj.supportUri, s->supportUri, 63);
    copyBounded(serCompObj.state, s->state, 31);
    copyBounded(serCompObj.entryPointUri, s->entryPointUri, 63);
    copyBounded(serCompObj.wsdlUri, s->wsdlUri, 63);
    ++serviceCursor;
    if (static_cast<size_t>(serviceCursor) >= services->size())
        serviceCursor = -1;
    return 1;
}

// ---- framing

void XdmLibGet::nullFrameHandler(TagRecord *) {}

// The tag is left open, so if an end follows directly, the framer writes the short form, such as
// <a/>.
void XdmLibGet::addEmptyTag(TagRecord *r) { buildResponseRequestEntry(XMLF_START_OPEN, XMLF_NO_NS, r->tag, nullptr); }

void XdmLibGet::addStaticAtts(TagRecord *r)
{
    buildResponseRequestEntry(XMLF_START_OPEN, XMLF_NO_NS, r->tag, nullptr);
    // Names and values alternate, and a null name ends the list; a row without a list gets a plain
    // start tag.
    for (const char *const *a = r->atts; a != nullptr && a[0] != nullptr; a += 2)
        buildResponseRequestEntry(XMLF_ATTR, XMLF_NO_NS, a[0], a[1]);
    buildResponseRequestEntry(XMLF_CLOSE_START, XMLF_NO_NS, nullptr, nullptr);
}

void XdmLibGet::addRangeAtts(TagRecord *r)
{
    uint32_t kind = *static_cast<const uint32_t *>(r->getObject);
    int i = getTagFromMap(kind, r->map, r->mapEntries);
    // Checked before the first event, so an unknown kind leaves no half-written tag.
    if (i < 0) {
        createException(kXdmFatalInternal, XDM_EXC_FATAL);
        return;
    }
    buildResponseRequestEntry(XMLF_START_OPEN, XMLF_NO_NS, r->tag, nullptr);
    buildResponseRequestEntry(XMLF_ATTR, XMLF_NO_NS, "RangeType", r->map[i].name);
    buildResponseRequestEntry(XMLF_CLOSE_START, XMLF_NO_NS, nullptr, nullptr);
}

// The table holds pairs of prefix and URI, ended by a null prefix. The start tag is closed here
// because child elements follow.
void XdmLibGet::addNamespaces(const char *tag, const char *const *table)
{
    buildResponseRequestEntry(XMLF_START_OPEN, XMLF_NO_NS, tag, nullptr);
    for (const char *const *p = table; p[0] != nullptr; p += 2)
        buildResponseRequestEntry(XMLF_XMLNS, XMLF_NO_NS, p[0], p[1]);
    buildResponseRequestEntry(XMLF_CLOSE_START, XMLF_NO_NS, nullptr, nullptr);
}

void XdmLibGet::closeElement()
{
    // A plain start tag as the last event means nothing was written inside, so it is removed
    // instead of closed. A parent that is left empty by this goes the same way when its turn
    // comes.
    if (!body.empty() && body.back()->event == XMLF_START) {
        delete body.back();
        body.pop_back();
        return;
    }
    buildResponseRequestEntry(XMLF_END, XMLF_NO_NS, nullptr, nullptr);
}

char *XdmLibGet::getResponseTicket()
{
    addToResponseTicket(body);
    return closeDeviceTicket();
}

// Null unless an exception with a message was recorded; otherwise a copy of that message.
char *XdmLibGet::getResponseException()
{
    if (exceptionType == XDM_EXC_NONE || message == nullptr)
        return nullptr;
    return xmlfCopyText(message);
}
