// The IPsec/firewall rule wizard's shared state: the working copy, the messages, the commit's
// wait for the network, the template look-ups and the rule-table cells.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dmKeys01.h"
#include "dmKeys4F.h"
#include "dmLib.h"
#include "iosLib.h"
#include "pmPolicyEdit.h"
#include "qvApi.h"
#include "ewsPage.h"
#include "qvUtilLib.h"
#include "tmLib.h"
#include "vslTaskLib.h"
#include "webuiIpsec.h"
#include "webuiIpsecKit.h"
#include "webuiNetPages.h"
#include "webuiPage.h"
#include "webuiPredicates.h"
#include "webuiWizard.h"

extern "C" {
IpsecConfigInfo_t ipsecConfigInfo;
// Messages gather here through webuiIpsecMessage until clearMessages empties it; the extra byte is
// for the terminator.
char ipsec_result_buf[WEBUI_IPSEC_RESULT + 1];
uint32_t ipsec_result_flag;
IpsecRuleStatus ruleStatusWizard[WEBUI_IPSEC_USER_RULES];
uint32_t okPressed;
PmIdPolicy idPolicyGlbl[PM_ID_POLICIES];
uint32_t Ctr;
int32_t Counter;
uint32_t valctr;
}

namespace ipsec {

void *reply(EwsContext_s *context, const char *page)
{
    webuiSendReply(context, page);
    return nullptr;
}

void *redirect(const char *page) { return (void *)page; }

// The stored rule a query string "1" to "10" names (rules 2 to 11); 0 for any other text.
uint32_t ruleOfQuery(EwsContext_s *context, bool *present)
{
    // Room for 7 characters and the terminator; a longer query is refused below before it is
    // fetched.
    char query[8] = "";
    int length = ewsCGIQueryStringEscaped(context, nullptr, 0);
    *present = length > 0;
    if (length <= 0 || length >= (int)sizeof query)
        return 0;
    ewsCGIQueryStringEscaped(context, query, sizeof query);
    // The text is compared with each number as printed, not parsed, so "3" gives rule 4 while
    // "03", "+3" and "3x" give 0.
    for (uint32_t n = 1; n <= WEBUI_IPSEC_USER_RULES; n++) {
        char text[4];
        snprintf(text, sizeof text, "%u", (unsigned)n);
        if (strcmp(query, text) == 0)
            return n + 1;
    }
    return 0;
}

// False for a slot outside the table or a failed read; the range is tested first, so such a slot
// is not looked up in the store.
bool readRule(uint32_t slot, PmRule *rule)
{
    pmGetFreeRule(rule);
    return slot < PM_RULES && dmGetStruct(cKeyPmRule, rule, sizeof *rule, slot) >= 0;
}

uint32_t firstFreeRule()
{
    int free = pmIsFull(nullptr, cKeyPmRule);
    // A full table counts as PM_RULES, so every slot is in use. Any other negative answer becomes
    // 0, which makes the callers see no rules at all.
    return free == WEBUI_IPSEC_FULL ? PM_RULES : free < 0 ? 0 : (uint32_t)free;
}

void *openSession()
{
    int error = 0;
    return tmOpenSession(eCfgWeb | eCfgReadWrite, &error);
}

bool setWord(void *session, uint32_t key, uint32_t value)
{
    return tmSetValue(session, key, &value, sizeof value, 0, 0) == 0;
}

bool commit(void *session)
{
    int error = 0;
    return tmCommit(session, &error) == 0;
}

void clearMessages() { ipsec_result_buf[0] = 0; }

// Both the state and the id must be non-zero, so a form value of 0 cannot match a wizard that has
// ended.
bool hideMatches(const VorawebFormRow *form, void *values)
{
    return CommonWizardInfo.state != 0 && CommonWizardInfo.wizardId != 0 &&
           webuiFormWord(form, values, "Hide") == CommonWizardInfo.wizardId;
}

bool refresh(EwsContext_s *context, const VorawebFormRow *form, void *values)
{
    return webuiWizardStep(context, webuiFormWord(form, values, "Hide")) == 1;
}

// Tells whether this page takes the request. A non-zero "bkpge" is enough by itself; otherwise
// "Hide" must carry the current wizard id. The outcome of the refresh does not change the answer.
bool viewTaken(EwsContext_s *context, const VorawebFormRow *form, void *values, bool *fromRule)
{
    *fromRule = webuiFormWord(form, values, "bkpge") != 0;
    if (!*fromRule && webuiFormWord(form, values, "Hide") != CommonWizardInfo.wizardId)
        return false;
    refresh(context, form, values);
    return true;
}

// The id is cleared on the connection as well as in the shared wizard state; a null connection
// handle is tolerated.
void endWizard(EwsContext_s *context)
{
    webuiWizardEnd();
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c != nullptr)
        c->wizardId = 0;
}

// Keeps at most 79 characters, which with the terminator fit the 80 bytes getIndexCofigured
// compares; a null text becomes an empty name.
void copyName(char *out, const char *text) { snprintf(out, WEBUI_IPSEC_NAME, "%.79s", text != nullptr ? text : ""); }

// A name of 40 characters or more split after its 38th, the parts joined with "<BR>"; each
// part escaped for the page.
char *splitName(char *out, size_t size, const char *name)
{
    // A missing name still gives the table cell some content.
    if (name == nullptr || name[0] == 0) {
        snprintf(out, size, "&nbsp;");
        return out;
    }
    size_t n = strlen(name);
    // The length is measured before escaping: a name of 39 characters stays whole, one of 40
    // becomes 38 and 2.
    if (n < 40) {
        snprintf(out, size, "%s", ConvertForHtmlDisplay(name));
        return out;
    }
    char head[39];
    // The raw name is cut first and each part escaped afterwards, so the cut cannot fall inside an
    // HTML entity.
    memcpy(head, name, 38);
    head[38] = 0;
    int used = snprintf(out, size, "%s<BR>", ConvertForHtmlDisplay(head));
    // snprintf returns the length it wanted to write, so the second part is added only if the
    // first one fitted completely.
    if (used > 0 && (size_t)used < size)
        snprintf(out + used, size - (size_t)used, "%s", ConvertForHtmlDisplay(name + 38));
    return out;
}

// Null means that there is no such template: the index is negative or too large, or the record
// cannot be read. A template with an empty name gives "&nbsp;" instead.
char *addressCell(char *out, size_t size, int32_t index)
{
    PmIdPolicy p;
    if (index < 0 || index >= PM_ID_POLICIES || dmGetStruct(cKeyPmIdPolicy, &p, sizeof p, (uint32_t)index) < 0)
        return nullptr;
    // The name comes from the store, so it is terminated here before it is used as a string.
    p.name[sizeof p.name - 1] = 0;
    char shown[256];
    // Custom templates show their stored name. The others show a display name, and fall back to
    // the stored one when the look-up fails.
    if (p.kind == PM_KIND_CUSTOM || pmGetIdTemplateNameToDisplay(&p, shown) < 0)
        snprintf(shown, sizeof shown, "%s", p.name);
    return splitName(out, size, shown);
}

char *serviceCell(char *out, size_t size, int32_t index)
{
    PmServicePolicy p;
    if (index < 0 || index >= PM_SERVICE_POLICIES ||
        dmGetStruct(cKeyPmServiceTemplate, &p, sizeof p, (uint32_t)index) < 0)
        return nullptr;
    p.name[sizeof p.name - 1] = 0;
    return splitName(out, size, p.name);
}

} // namespace ipsec

using namespace ipsec;

namespace {

// The caller chooses what a failed read stands for, since waitForIPSecReconfig needs opposite
// answers in its two loops.
uint32_t stackState(uint32_t ifUnreadable)
{
    uint32_t v = 0;
    return qvNgDataGet(mirlKeyTcpConfigTCPIPState, QV_DATA_UINT32, &v, sizeof v) < 0 ? ifUnreadable : v;
}

// Kind of the list key: the size of its records and entries and where the name starts.
struct ListKind {
    uint32_t key;
    uint32_t entries;
    uint32_t size;
    // Byte offset of the name inside the record; it must follow the record's layout, or the
    // look-up compares other fields.
    uint32_t nameAt;
};
// getIndexCofigured reads each kind into a buffer of sizeof(PmIpsecPolicy), so no size listed here
// may be larger than that.
constexpr ListKind kLists[] = {
    {cKeyPmIpsecPolicy, PM_IPSEC_POLICIES, sizeof(PmIpsecPolicy), 0},
    {cKeyPmServiceTemplate, PM_SERVICE_POLICIES, sizeof(PmServicePolicy), 8},
    {cKeyPmIdPolicy, PM_ID_POLICIES, sizeof(PmIdPolicy), 4},
    {cKeyPmIpsecService, 64, sizeof(PmService), 0},
    {mirlKeyPmRegService, 242, sizeof(PmService), 0},
};

} // namespace

extern "C" {

// Non-null means broken: the flow check failed, or no wizard is active.
void *webuiIpsecFlowBroken(EwsContext_s *context)
{
    const CommonWizardInfo_t &w = CommonWizardInfo;
    return ifWizardFlowBroken(context) != 0 || w.state == 0 || w.wizardId == 0 ? (void *)context : nullptr;
}

uint32_t webuiIpsecShownWizardId(EwsContext_s *context)
{
    return webuiIpsecFlowBroken(context) == nullptr ? CommonWizardInfo.wizardId : 0;
}

int isInModifyMode(uint32_t mode) { return ipsecConfigInfo.wizardMode == mode ? 1 : 0; }

// Maps a rule slot to its element in the working copy: the first user slot is element 0, and a
// slot outside the user range gives null.
uint32_t *webuiIpsecActionOfSlot(uint32_t slot)
{
    if (slot < WEBUI_IPSEC_FIRST_USER_SLOT || slot >= WEBUI_IPSEC_FIRST_USER_SLOT + WEBUI_IPSEC_USER_RULES)
        return nullptr;
    return &ipsecConfigInfo.ruleAction[slot - WEBUI_IPSEC_FIRST_USER_SLOT];
}

// Waits in two stages, first for the stack to go down and then for it to come up again, polling
// about every two seconds. It reports nothing, so a caller cannot tell a timeout from success.
void waitForIPSecReconfig(void)
{
    int rate = sysClkRateGet();
    // Two seconds in clock ticks. A rate of 0 or less counts as 1, so the pause is at least 2
    // ticks and the loops do not spin.
    int pause = 2 * (rate > 0 ? rate : 1);
    // Shared by both stages, so time spent going down shortens the wait for coming up: with 4 on
    // leaving the first loop, the second polls at 6, 8, 10 and 12 and then gives up.
    uint32_t elapsed = 0;
    // If the stack is already down, or its state cannot be read, the first stage is skipped.
    if (stackState(0) == 1) {
        taskDelay(pause);
        // A failed read keeps this loop waiting for the stack to go down.
        while (stackState(1) == 1) {
            elapsed += 2;
            taskDelay(pause);
            if (elapsed >= 12)
                return; // the network never went down
        }
        if (elapsed > 10)
            return;
    }
    for (;;) {
        // A failed read counts as a stack still down.
        bool up = stackState(0) == 1;
        elapsed += 2;
        if (up)
            return;
        taskDelay(pause);
        if (elapsed > 10)
            return;
    }
}

// Looks for an active user rule that uses the template and marks the policy as modified. One match
// is enough, as the flag covers the whole table. Returns 1 only when the flag was stored, and 0
// for no match or a failed write.
int notifyModifyIPSec(int32_t index, uint32_t kind)
{
    uint32_t n = webuiIpsecUserRules();
    for (uint32_t slot = WEBUI_IPSEC_FIRST_USER_SLOT; slot < WEBUI_IPSEC_FIRST_USER_SLOT + n; slot++) {
        PmRule r;
        if (!readRule(slot, &r) || r.state != PM_RULE_ACTIVE)
            continue;
        // The kind picks the field compared: 33 the address template, 34 the service template, 35
        // the IPsec policy. Another kind matches nothing.
        bool match = (kind == 33 && r.addressTemplate == index) || (kind == 34 && r.serviceTemplate == index) ||
                     (kind == 35 && r.ipsecPolicy == index);
        if (match)
            return dmSetUint32(cKeyPmModified, 1, 0) >= 0 ? 1 : 0;
    }
    return 0;
}

// Checks the rules in the wizard's snapshot, not those in the store, for use of the template.
int pmDelCachedTemplate(int32_t index, uint32_t column)
{
    for (const IpsecRuleTemplates &t : ipsecConfigInfo.ruleSnapshot) {
        // An unknown column gets a value one below PM_INDEX_NONE, so it equals no real index.
        int32_t v = column == 0 ? t.address : column == 1 ? t.service : column == 2 ? t.ipsec : PM_INDEX_NONE - 1;
        // A snapshot entry without an address template counts as empty, and its other columns are
        // ignored.
        if (t.address != PM_INDEX_NONE && v == index)
            return WEBUI_IPSEC_IN_USE;
    }
    return 0;
}

// Returns 0 for a number in plain decimal form and -1 for anything else, including null and empty
// text.
int istrndigit(const char *text, int length, int isUnsigned)
{
    if (text == nullptr || text[0] == 0 || strlen(text) > 10 || length < 1 || length > 10)
        return -1;
    for (int i = 0; i < length && text[i] != 0; i++)
        if (text[i] < '0' || text[i] > '9')
            return -1;
    // The value is printed back and compared with the whole text. That refuses leading zeros, as
    // "007" comes back as "7", and also characters after the first length ones, which the loop did
    // not test.
    char back[16];
    if (isUnsigned == 1)
        snprintf(back, sizeof back, "%lu", strtoul(text, nullptr, 10));
    else
        snprintf(back, sizeof back, "%d", atoi(text));
    return strcmp(back, text) == 0 ? 0 : -1;
}

void webuiIpsecMessage(EwsContext_s *context, int id)
{
    char text[ZVWEB_NLS_TEXT];
    zvwebGetNlsStrBuf(context, id, text);
    // Appends to the messages already there, so several errors show together; text that does not
    // fit is cut off.
    size_t used = strnlen(ipsec_result_buf, sizeof ipsec_result_buf);
    snprintf(ipsec_result_buf + used, sizeof ipsec_result_buf - used, "%s<br />", text);
}

void *webuiIpsecErrorBack(EwsContext_s *context, uint32_t backPage)
{
    // Id 1479 tests this flag, so it is set before the error page is sent.
    ipsec_result_flag = 1;
    CommonWizardInfo.errorBackPage = backPage;
    return reply(context, "/error_back.htm");
}

// Checks that the positions taken are distinct and lie in 1 to n. Returns 0 or the message id of
// the first problem; n must not exceed WEBUI_IPSEC_USER_RULES, because positions index the array
// of seen ones.
int webuiIpsecCheckOrder(const uint32_t *positions, uint32_t taken, uint32_t n, uint32_t submitted)
{
    bool seen[WEBUI_IPSEC_USER_RULES + 1] = {};
    for (uint32_t k = 0; k < taken; k++) {
        uint32_t p = positions[k];
        // With n 3 and submitted 5, position 4 gives 370, while 0 and 5 give 6440.
        if (p == 0 || p > n)
            return p > n && p < submitted ? 370 : 6440;
        if (seen[p])
            return 4824;
        seen[p] = true;
    }
    return 0;
}

// User rules fill the slots from the first user slot up to the first free one: with first slot 2
// and free slot 5 there are 3, in slots 2 to 4.
uint32_t webuiIpsecUserRules(void)
{
    uint32_t free = firstFreeRule();
    return free > WEBUI_IPSEC_FIRST_USER_SLOT ? free - WEBUI_IPSEC_FIRST_USER_SLOT : 0;
}

// ---- template look-ups

int getIndexCofigured(uint32_t key, const char *name)
{
    const ListKind *kind = nullptr;
    for (const ListKind &k : kLists)
        if (k.key == key)
            kind = &k;
    // An unknown key or a null name gives -1, which callers can tell from WEBUI_IPSEC_NOT_STORED,
    // the answer after a complete search without a match.
    if (kind == nullptr || name == nullptr)
        return -1;
    int error = 0;
    void *session = tmOpenSession(eCfgWeb | eCfgReadOnly, &error);
    if (session == nullptr)
        return -1;
    int found = WEBUI_IPSEC_NOT_STORED;
    uint8_t record[sizeof(PmIpsecPolicy)];
    for (uint32_t i = 0; i < kind->entries; i++) {
        // A failed read ends the search with -1, since the name might be in the entry that could
        // not be read.
        if (tmGetValue(session, key, record, (int)kind->size, (int)i, 1) < 0) {
            found = -1;
            break;
        }
        const char *entry = (const char *)record + kind->nameAt;
        // The second test refuses an entry with no terminator within its 80 bytes, even if all of
        // them match.
        if (strncmp(entry, name, 80) == 0 && strnlen(entry, 80) < 80) {
            found = (int)i;
            break;
        }
    }
    // Nothing was written, so the session is dropped rather than committed, on every way out of
    // the loop.
    tmAbort(session);
    return found;
}

// Finds the n-th available predefined template by stepping from one bit to the next, each call
// starting at the bit found before. Returns 0 when n is 0 or there are fewer than n.
uint32_t getCurrentPdTempType(uint32_t n, int kind, int single)
{
    if (n < 1)
        return 0;
    uint32_t mask = pmGetNonEmptyPreDefinedTemplates(kind, 0);
    uint32_t bit = 0;
    for (uint32_t i = 0; i < n; i++) {
        bit = pmGetNextPreDefinedTemplate(mask, bit, kind, single);
        if (bit == 0)
            return 0;
    }
    return bit;
}

uint32_t getTemplateTypeFromIndex(uint32_t position, int kind)
{
    uint32_t mask = pmGetNonEmptyPreDefinedTemplates(kind, 0);
    int count = pmGetNumPreDefinedTemplates(mask, kind, 0);
    // Positions count from 1 over the non-empty predefined templates. Those past the end belong to
    // custom templates, so with 4 predefined ones position 5 gives PM_KIND_CUSTOM.
    if (position < 1 || count < 0 || position > (uint32_t)count)
        return PM_KIND_CUSTOM;
    uint32_t bit = getCurrentPdTempType(position, kind, 0);
    return bit != 0 ? bit : PM_KIND_CUSTOM;
}

namespace {
bool notSingle(const PmIpId &side, bool v6) { return v6 ? side.kind != PM_ID_V6_ADDR : side.kind != PM_ID_V4_ADDR; }

// Returns 1 if the selected address template holds something other than a single address in the
// family asked for, and 0 if not. A template that cannot be read also gives 0.
int testRanges(int mode, bool v6)
{
    const IpsecConfigInfo_t &w = ipsecConfigInfo;
    uint32_t number = getTemplateTypeFromIndex(w.selectedAddressTemplate, PM_FAMILY_ADDRESS);
    if (number == PM_KIND_CUSTOM) {
        int index = getIndexCofigured(cKeyPmIdPolicy, w.addressTemplateName);
        PmIdPolicy p;
        if (index < 0 || index >= PM_ID_POLICIES || dmGetStruct(cKeyPmIdPolicy, &p, sizeof p, (uint32_t)index) < 0)
            return 0;
        int version = pmGetIpVersion(p.local.first);
        bool isFamily = v6 ? version == 10 || version == 28 : version == 2;
        if (!isFamily)
            return 0;
        // Mode 10 requires both sides to be single addresses; in other modes only the local side
        // counts.
        return mode == 10 ? notSingle(p.local, v6) || notSingle(p.remote, v6) : notSingle(p.local, v6);
    }
    int pairs = pmGetNumRulesByTemplate(number, PM_FAMILY_ADDRESS);
    for (int i = 0; i < pairs; i++) {
        PmIdPolicy p;
        if (pmGetDefaultTemplate(&p, number, PM_FAMILY_ADDRESS, i) < 0)
            return 0;
        // Relies on the IPv6 kinds being consecutive in the enumeration, from PM_ID_V6_ADDR to
        // PM_ID_V6_ALL.
        bool v6Pair = p.local.kind >= PM_ID_V6_ADDR && p.local.kind <= PM_ID_V6_ALL;
        // A predefined template can hold pairs of both families; pairs of the other one are passed
        // over. Both sides count here, whatever the mode.
        if (v6Pair == v6 && (notSingle(p.local, v6) || notSingle(p.remote, v6)))
            return 1;
    }
    return 0;
}
} // namespace

int testIpv4(int mode) { return testRanges(mode, false); }
int testIpv6(int mode) { return testRanges(mode, true); }

char *getEnglishPolicyName(uint32_t key, uint32_t number, int kind)
{
    // One buffer serves all calls, so a caller must use or copy the text before the next call.
    static char out[257];
    if (key != cKeyPmServiceTemplate && key != cKeyPmIdPolicy)
        return out;
    int id = pmGetTemplateName(number, kind, 0, 0);
    const char *text = id >= 0 ? pmTemplateText(id) : nullptr;
    snprintf(out, sizeof out, "%s", text != nullptr ? text : "");
    return out;
}

// ---- rule-table cells

char *getIPsecRuleList(EwsContext_s *context, int column, uint32_t slot)
{
    // Results point into these buffers and last until the next call that fills the same one.
    // Columns 3 and 7 share one, so their texts cannot be held side by side.
    static char colour[8], position[12], action[256], address[256], service[256];
    static char image[] = "<img src=\"/gif/delete.gif\" border=\"0\">";
    if (column == 1) {
        snprintf(colour, sizeof colour, "%s", slot % 2 == 1 ? "#EEEEEE" : "#CCCCCC");
        return colour;
    }
    if (column == 2) {
        snprintf(position, sizeof position, "%lu", (unsigned long)slot);
        return position;
    }
    if (column == 6)
        return image;
    if (column < 3 || column > 7)
        return nullptr;
    PmRule r;
    // Columns 1, 2 and 6 were answered above without looking at the rule; the rest need a slot
    // below the first free one and a readable rule.
    if (slot >= firstFreeRule() || !readRule(slot, &r))
        return nullptr;
    // Column 7 names the action of drop and allow rules and is null for a rule with any other
    // action; column 3 shows the IPsec policy name for those.
    if (column == 7) {
        if (r.addressTemplate < 0)
            return nullptr;
        if (r.action == PM_ACTION_DROP)
            return zvwebGetNlsStrBuf(context, 4804, action);
        if (r.action == PM_ACTION_ALLOW)
            return zvwebGetNlsStrBuf(context, 4813, action);
        return nullptr;
    }
    if (column == 3) {
        if (r.action == PM_ACTION_DROP)
            return zvwebGetNlsStrBuf(context, 4804, action);
        if (r.action == PM_ACTION_ALLOW)
            return zvwebGetNlsStrBuf(context, 4813, action);
        PmIpsecPolicy p;
        if (r.ipsecPolicy < 0 || r.ipsecPolicy >= PM_IPSEC_POLICIES ||
            dmGetStruct(cKeyPmIpsecPolicy, &p, sizeof p, (uint32_t)r.ipsecPolicy) < 0)
            return nullptr;
        p.name[sizeof p.name - 1] = 0;
        snprintf(action, sizeof action, "%s", p.name[0] != 0 ? ConvertForHtmlDisplay(p.name) : "&nbsp;");
        return action;
    }
    if (column == 4)
        return addressCell(address, sizeof address, r.addressTemplate);
    return serviceCell(service, sizeof service, r.serviceTemplate);
}

} // extern "C"
