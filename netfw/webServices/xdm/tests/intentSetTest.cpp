// Intent tickets applied to the card's stored policy and Kerberos settings: what each ticket
// stores, the response it gives, nothing stored on any failure, and the write session's three
// tries twice over while another session writes.
#include <functional>

#include "dmKeys4F.h"
#include "dmKeys55.h"
#include "steppedClock.h"
#include "xdmTestSupport.h"

namespace {

// wrap puts these two around a body. The case with a root that never closes uses the head without
// the tail.
const char kHead[] = "<?xml version=\"1.0\"?><ixasi:SetIntent><xdm:Device><xdm:Configuration>";
const char kTail[] = "</xdm:Configuration></xdm:Device></ixasi:SetIntent>";
// This one element is stored as two rules, at indexes 0 and 1. An ipsec policy without it is
// refused, so nearly all the policy tickets below carry it, including those meant to fail for
// another reason.
const char kDefaultRule[] =
    "<ipsec:PolicyRule><dd:RuleType>default</dd:RuleType><ipsec:RuleAction>"
    "<dd:ActionType>allow</dd:ActionType></ipsec:RuleAction></ipsec:PolicyRule>";

std::string wrap(const std::string &body) { return kHead + body + kTail; }
std::string policy(const std::string &inner)
{
    return "<ipsec:AccessControlPolicy PolicyType=\"ipsec\">" + inner + "</ipsec:AccessControlPolicy>";
}
// The text goes in without escaping, so callers must pass text that is already valid inside XML.
std::string el(const char *tag, const std::string &text)
{
    return std::string("<") + tag + ">" + text + "</" + tag + ">";
}
// The ranges are left empty for predefined types such as all_ipv4, where the number at the end of
// the name selects the template instead.
std::string addressTemplate(const char *name, const char *type, const std::string &ranges = "")
{
    return "<ipsec:AddressTemplate>" + el("dd:AddressTemplateName", name) + el("dd:AddressTemplateType", type) +
           ranges + "</ipsec:AddressTemplate>";
}
// The side, Local or Remote, becomes part of the element name in both the opening and the closing
// tag. For a single address callers pass "0" as last.
std::string range(const char *side, const char *type, const char *first, const char *last)
{
    return std::string("<ipsec:") + side + "AddressRange RangeType=\"" + type + "\"><dd:IPAddressRange>" +
           el("dd:IPAddressStart", first) + el("dd:IPAddressEnd", last) + "</dd:IPAddressRange></ipsec:" + side +
           "AddressRange>";
}
// The action is drop, so the rule needs no IPsec template. The address and service arguments are
// names, which the set has to turn into the indexes of templates given in the same ticket.
std::string customRule(const char *precedence, const char *address, const char *services)
{
    return "<ipsec:PolicyRule>" + el("dd:RulePrecedence", precedence) + el("dd:RuleStatus", "enabled") +
           el("dd:RuleType", "custom") + el("dd:AddressTemplateName", address) +
           el("dd:ServiceTemplateName", services) +
           "<ipsec:RuleAction><dd:ActionType>drop</dd:ActionType></ipsec:RuleAction></ipsec:PolicyRule>";
}
std::string allServices(const char *name)
{
    return "<ipsec:ServiceTemplate>" + el("dd:ServiceTemplateName", name) +
           el("dd:ServiceTemplateType", "all_services") + "</ipsec:ServiceTemplate>";
}
// The name is fixed at T1 and the type at custom; each case supplies the rest, including
// incomplete content when the failure under test comes first.
std::string ipsecTemplate(const std::string &inner)
{
    return "<ipsec:IPsecTemplate>" + el("dd:IPsecTemplateName", "T1") + el("dd:IPsecTemplateType", "custom") + inner +
           "</ipsec:IPsecTemplate>";
}
// The time server settings are a sibling of the configuration element, not a part of it.
std::string kerberos(const std::string &config, const std::string &sntp = "")
{
    return "<ipsec:KerberosAuthentication><ipsec:KerberosConfig>" + config + "</ipsec:KerberosConfig>" + sntp +
           "</ipsec:KerberosAuthentication>";
}
// A complete configuration that the store accepts. A ticket with the key version number alone is
// refused by the store, as a case below shows.
const std::string kGoodKerberos = el("dd:KDCServerAddress", "kdc.example.com") +
                                  el("dd:ServicePrincipleRealm", "card@EXAMPLE.COM") + el("dd:Password", "s3cret") +
                                  el("dd:EncryptionMethod", "AES256_CTS_HMAC_SHA1_96") +
                                  el("dd:IntegerCounter", "4096") + el("dd:KeyVersionNumber", "3");

// A failed read is recorded as a test failure and the function still returns, with the record
// value-initialised, so the checks of the caller go on with zeros and not with random bytes.
template <typename T> T stored(uint32_t key, int index = 0)
{
    T v{};
    EXPECT_GE(dmGetStruct(key, &v, sizeof v, (uint32_t)index), 0) << std::hex << key;
    return v;
}
// An IPsec policy as stored, its keys not masked as readers get them.
PmIpsecPolicy storedKeys(int index = 0)
{
    // This reads through getPmArrayStruct and not through dmGetStruct, whose readers get stars in
    // place of the keys. Tests need it to prove that the right key was stored.
    PmIpsecPolicy p{};
    EXPECT_EQ(getPmArrayStruct(cKeyPmIpsecPolicy, &p, (uint32_t)index), 0);
    return p;
}
// The bypass service flags are read as a struct, while the other numbers go through dmGetUint32.
// Callers need not know which way a key is read.
uint32_t word(uint32_t key, int index = 0)
{
    if (key == cKeyPmPassXcastService)
        return stored<uint32_t>(key, index);
    uint32_t v = 0;
    EXPECT_GE(dmGetUint32(key, &v, (uint32_t)index), 0) << std::hex << key;
    return v;
}

// Every stored value an intent ticket can change, as bytes.
std::string snapshot()
{
    // The values are appended in a fixed order with fixed sizes, so two snapshots are equal
    // exactly when each value added here reads back with the same bytes. Comparing one string
    // replaces a check for each field.
    std::string s;
    auto add = [&](const void *p, size_t n) { s.append(static_cast<const char *>(p), n); };
    for (uint32_t key : {cKeyPmIpsecState, cKeyPmFailSafe, cKeyPmIkeRetries, cKeyPmIkeRetryTimer, cKeyPmModified}) {
        uint32_t v = word(key);
        add(&v, sizeof v);
    }
    // The loops cover all indexes, free ones too, so a record written behind the ones in use also
    // changes the snapshot.
    for (int i = 0; i < PM_RULES; ++i) {
        PmRule r = stored<PmRule>(cKeyPmRule, i);
        add(&r, sizeof r);
    }
    for (int i = 0; i < PM_ID_POLICIES; ++i) {
        PmIdPolicy p = stored<PmIdPolicy>(cKeyPmIdPolicy, i);
        add(&p, sizeof p);
    }
    for (int i = 0; i < PM_IPSEC_POLICIES; ++i) {
        PmIpsecPolicy p = stored<PmIpsecPolicy>(cKeyPmIpsecPolicy, i);
        add(&p, sizeof p);
    }
    for (int i = 0; i < PM_SERVICE_POLICIES; ++i) {
        PmServicePolicy p = stored<PmServicePolicy>(cKeyPmServiceTemplate, i);
        add(&p, sizeof p);
    }
    for (int i = 0; i < PM_XCAST_SERVICES; ++i) {
        uint32_t v = word(cKeyPmPassXcastService, i);
        add(&v, sizeof v);
    }
    KrbConfigInfo k = stored<KrbConfigInfo>(mirlKeyKrbConfigInfo);
    KrbSntpInfo n = stored<KrbSntpInfo>(mirlKeyKrbSntpInfo);
    add(&k, sizeof k);
    add(&n, sizeof n);
    return s;
}

// One ticket with its expected outcome. A refused element still gives result 0, with the failure
// described in the answer; among these cases only the ticket that cannot be parsed to its end
// gives -1. A null check is itself an expectation: the stored values must be unchanged.
struct SetCase {
    const char *what;
    std::string body;
    int result; // of xdmLibSet
    std::vector<std::string> inAnswer; // texts the answer holds
    std::function<void()> check; // what is stored (null: nothing changed)
    std::vector<std::string> notInAnswer = {};
};

class IntentSet : public ::testing::Test {
protected:
    static void SetUpTestSuite() { xdmCardUp(); }
    void SetUp() override { xdmResetPolicy(); }
    // Runs one case from a freshly reset policy: takes a snapshot, applies the ticket as
    // administrator with a response wanted, then checks the return code, the answer and the
    // storage. The EXPECT macros let the remaining cases run after one has failed, and the text in
    // what tells which one it was.
    void run(const SetCase &c)
    {
        // The framework calls SetUp once per test, but one test runs many cases. Without this call
        // a case would start from what the case before it stored.
        SetUp();
        std::string before = snapshot();
        char *answer = nullptr;
        int r = xdmLibSet(eRoleAdmin, 1, c.body.c_str(), &answer);
        std::string text;
        // Line breaks and tabs are dropped so that an expected text can run across several
        // elements, as kPolicyOk does, without depending on the indentation of the answer.
        for (char ch : takeAnswer(answer))
            if (ch != '\n' && ch != '\t')
                text += ch;
        EXPECT_EQ(c.result, r) << c.what << "\n" << text;
        for (const std::string &t : c.inAnswer)
            EXPECT_NE(std::string::npos, text.find(t)) << c.what << ": " << t << "\n" << text;
        for (const std::string &t : c.notInAnswer)
            EXPECT_EQ(std::string::npos, text.find(t)) << c.what << ": " << t << "\n" << text;
        if (c.check)
            c.check();
        else
            EXPECT_EQ(before, snapshot()) << c.what << ": something was stored";
    }
};

// The phase 1 part of an IKEv1 template. Its group, encryption and authentication elements have
// the same names as those used for PFS and phase 2, so the cases can check that each value lands
// in the right place.
const std::string kIke = "<ipsec:IKEv1Config><ipsec:Phase1SALifetime>" + el("dd:NumberSeconds", "28800") +
                         "</ipsec:Phase1SALifetime>" + el("dd:DHGroup", "group14") +
                         el("dd:EncryptionMethod", "AES_256") + el("dd:AuthenticationMethod", "SHA256") +
                         "<ipsec:Phase1Authentication>" + el("dd:AuthenticationType", "PSK") +
                         el("dd:PreSharedKey", "secret") + "</ipsec:Phase1Authentication></ipsec:IKEv1Config>";
// The id 7 has a meaning inside the ticket alone: a service template uses it to name this service.
// What gets stored is an index.
const std::string kService = "<ipsec:Service>" + el("dd:ServiceId", "7") + el("dd:ServiceName", "Raw print") +
                             el("dd:ServiceType", "local") + el("dd:ServiceTransportType", "TCP") +
                             "<ipsec:ServiceSendPortRange RangeType=\"single_port\">" + el("dd:Port", "9100") +
                             "</ipsec:ServiceSendPortRange><ipsec:ServiceRecvPortRange RangeType=\"all_ports\">" +
                             "</ipsec:ServiceRecvPortRange></ipsec:Service>";
// Gives the names A0 to A8. The ninth template is therefore A8, the name the failure has to
// report.
std::string nineAddressTemplates()
{
    std::string t;
    for (int i = 0; i < 9; ++i) {
        std::string name = "A" + std::to_string(i);
        t += addressTemplate(name.c_str(), "custom",
                             range("Local", "ipv4_address_range", "10.0.0.1", "10.0.0.9") +
                                 range("Remote", "ipv4_address_range", "10.1.0.1", "10.1.0.9"));
    }
    return t;
}
// The four texts below identify the group of an answer, three of them together with its result.
// They match only because run removes the line breaks and tabs between the elements.
const char kUnknown[] = "<ixasc:Group name=\"Unknown\">";
const char kPolicyFailed[] = "<ixasc:Group name=\"AccessControlPolicy\"><ixasi:Results><Result>Failed</Result>";
const char kPolicyOk[] = "<ixasc:Group name=\"AccessControlPolicy\"><ixasi:Results><Result>Success</Result>";
const char kKerberosFailed[] = "<ixasc:Group name=\"KerberosAuthentication\"><ixasi:Results><Result>Failed</Result>";

// The same as el under another name, so that expected failure details stand apart from ticket
// content in the tables.
std::string detail(const char *name, const std::string &value) { return el(name, value); }

// The cases cover links by name between rules and templates, predefined and custom templates,
// IPsec keys, limits, and elements that are unknown or out of place. Where a ticket has both good
// and bad parts, the good parts must not be stored either.
TEST_F(IntentSet, PolicyTickets)
{
    const SetCase cases[] = {
        {"policy enabled with the default rule",
         wrap(policy(el("dd:PolicyStatus", "enabled") + kDefaultRule)),
         0,
         {kPolicyOk},
         [] {
             // "enabled" is stored as 1. The modified flag is expected to be 1 as well, although
             // the ticket has no element for it.
             EXPECT_EQ(1u, word(cKeyPmIpsecState));
             EXPECT_EQ(1u, word(cKeyPmModified));
             for (int i = 0; i < 2; ++i) {
                 PmRule r = stored<PmRule>(cKeyPmRule, i);
                 // The two stored records have types 1 and 2, which here is the index plus one.
                 // Both take the allow action from the single rule in the ticket.
                 EXPECT_EQ((uint32_t)i + 1, r.type);
                 EXPECT_EQ((uint32_t)PM_ACTION_ALLOW, r.action);
             }
             // The slot behind the pair must be free, which shows that one element made two rules
             // and no more.
             EXPECT_EQ(PM_KIND_FREE, stored<PmRule>(cKeyPmRule, 2).type);
         }},
        {"a policy status the map does not know",
         wrap(policy(el("dd:PolicyStatus", "on") + kDefaultRule)),
         0,
         {kUnknown, "<KnownFailures>InvalidValue</KnownFailures>", detail("dd:UnknownElementValue", "on")},
         nullptr},
        {"no default rule",
         wrap(policy(el("dd:PolicyStatus", "enabled"))),
         0,
         {kPolicyFailed, detail("dd:IpsecElementType", "rule"), detail("dd:IpsecElementId", "default")},
         nullptr},
        {"a policy type other than ipsec",
         wrap("<ipsec:AccessControlPolicy PolicyType=\"firewall\">" + std::string(kDefaultRule) +
              "</ipsec:AccessControlPolicy>"),
         0,
         {kPolicyFailed, detail("dd:IpsecElementType", "PolicyType"), detail("dd:IpsecElementId", "firewall")},
         nullptr},
        {"custom rules after the default pair, precedence plus 2, the second default ignored",
         wrap(policy(addressTemplate("A1", "custom",
                                     range("Local", "ipv4_address_range", "10.0.0.1", "10.0.0.9") +
                                         range("Remote", "ipv4_address_range", "10.1.0.1", "10.1.0.9")) +
                     allServices("S") + kDefaultRule + customRule("5", "A1", "S") + kDefaultRule)),
         0,
         {kPolicyOk},
         [] {
             // The ticket gives a default rule, a custom rule and a second default rule. Storage
             // must hold the default pair, the custom rule at index 2 and a free slot at index 3,
             // so the second default neither replaced nor added anything.
             EXPECT_EQ(PM_RULE_DEFAULT_1, stored<PmRule>(cKeyPmRule, 0).type);
             EXPECT_EQ(PM_RULE_DEFAULT_2, stored<PmRule>(cKeyPmRule, 1).type);
             PmRule c = stored<PmRule>(cKeyPmRule, 2);
             EXPECT_EQ(PM_KIND_CUSTOM, c.type);
             // The ticket says 5 and the stored precedence is 5 + 2 = 7.
             EXPECT_EQ(7u, c.precedence);
             // The names A1 and S have become indexes. Both are 0, as each is the first template
             // of its kind in the ticket.
             EXPECT_EQ(0, c.addressTemplate);
             EXPECT_EQ(0, c.serviceTemplate);
             EXPECT_EQ(PM_KIND_FREE, stored<PmRule>(cKeyPmRule, 3).type);
             PmIdPolicy a = stored<PmIdPolicy>(cKeyPmIdPolicy, 0);
             EXPECT_STREQ("A1", a.name);
             EXPECT_STREQ("10.0.0.1", a.local.first);
             EXPECT_STREQ("10.1.0.9", a.remote.second);
             // The use mark has to be set as well as the contents of the template.
             EXPECT_EQ(PM_TEMPLATE_USED, stored<PmServicePolicy>(cKeyPmServiceTemplate, 0).useMark);
         }},
        {"names of 80 characters link a rule to its templates",
         wrap(policy(addressTemplate(std::string(80, 'n').c_str(), "custom",
                                     range("Local", "ipv4_address_range", "10.0.0.1", "10.0.0.9") +
                                         range("Remote", "ipv4_address_range", "10.1.0.1", "10.1.0.9")) +
                     allServices(std::string(80, 's').c_str()) + kDefaultRule +
                     customRule("5", std::string(80, 'n').c_str(), std::string(80, 's').c_str()))),
         0,
         {kPolicyOk},
         [] {
             // 80 characters is the longest name accepted, and it must still match in full between
             // rule and template. The next case has 81 and fails, with the first 80 characters
             // reported.
             EXPECT_EQ(0, stored<PmRule>(cKeyPmRule, 2).addressTemplate);
             EXPECT_EQ(0, stored<PmRule>(cKeyPmRule, 2).serviceTemplate);
         }},
        {"a name of 81 characters",
         wrap(policy(addressTemplate(std::string(81, 'n').c_str(), "custom") + kDefaultRule)),
         0,
         {kPolicyFailed, detail("dd:UnknownElementValue", std::string(80, 'n'))},
         nullptr},
        {"a rule naming an address template the ticket did not define",
         wrap(policy(allServices("S") + kDefaultRule + customRule("5", "Nowhere", "S"))),
         0,
         {kPolicyFailed, detail("dd:UnknownElementValue", "Nowhere")},
         nullptr},
        {"a predefined address template by its number",
         wrap(policy(addressTemplate("All_1", "all") + kDefaultRule)),
         0,
         {kPolicyOk},
         [] {
             // The template has no ranges in the ticket. Its kind and IPv6 addresses come from the
             // predefined template that the type "all" and the number 1 in the name select.
             PmIdPolicy a = stored<PmIdPolicy>(cKeyPmIdPolicy, 0);
             EXPECT_EQ(1u, a.kind);
             EXPECT_EQ((uint32_t)PM_ID_V6_ALL, a.local.kind);
         }},
        {"a predefined address template number its type does not have",
         wrap(policy(addressTemplate("v4_3", "all_ipv4") + kDefaultRule)),
         0,
         {kPolicyFailed, detail("dd:IpsecElementType", "template"), detail("dd:IpsecElementId", "v4_3")},
         nullptr},
        {"all services whatever services it lists",
         wrap(policy("<ipsec:ServiceTemplate>" + el("dd:ServiceTemplateName", "Every") +
                     el("dd:ServiceTemplateType", "all_services") + el("dd:ServiceId", "7") +
                     "</ipsec:ServiceTemplate>" + kDefaultRule)),
         0,
         {kPolicyOk},
         [] {
             // The ticket lists service id 7 without defining it. That fails for a custom
             // template, as a later case shows, but a template for all services does not look its
             // list up.
             PmServicePolicy t = stored<PmServicePolicy>(cKeyPmServiceTemplate, 0);
             EXPECT_EQ(PM_BIT_ALL, t.kind);
             EXPECT_EQ(PM_TEMPLATE_USED, t.useMark);
         }},
        {"a link-local start in a non-link-local template",
         wrap(policy(
             addressTemplate("N", "non_link_localv6", range("Local", "ipv6_address_range", "FE81::", "FE81::9")) +
             kDefaultRule)),
         0,
         {kPolicyFailed, detail("dd:UnknownElementValue", "FE81::")},
         nullptr},
        {"an address that is not what its range type says",
         wrap(policy(addressTemplate("A", "custom", range("Local", "ipv4_address_range", "fe80::1", "10.0.0.1")) +
                     kDefaultRule)),
         0,
         {kPolicyFailed, detail("dd:UnknownElementValue", "fe80::1")},
         nullptr},
        {"a range without its type",
         wrap(policy("<ipsec:AddressTemplate><ipsec:LocalAddressRange/></ipsec:AddressTemplate>" +
                     std::string(kDefaultRule))),
         0,
         {kPolicyFailed, detail("dd:IpsecElementType", "RangeType"), detail("dd:IpsecElementId", "NO VALUE")},
         nullptr},
        {"a diagnostic service template",
         wrap(policy("<ipsec:ServiceTemplate>" + el("dd:ServiceTemplateName", "D") +
                     el("dd:ServiceTemplateType", "all_diagnostic_services") + "</ipsec:ServiceTemplate>" +
                     kDefaultRule)),
         0,
         {kPolicyFailed, detail("dd:IpsecElementType", "template"), detail("dd:IpsecElementId", "D")},
         nullptr},
        {"a service template listing a service the ticket did not give",
         wrap(policy("<ipsec:ServiceTemplate>" + el("dd:ServiceTemplateName", "C") +
                     el("dd:ServiceTemplateType", "custom") + el("dd:ServiceId", "7") + "</ipsec:ServiceTemplate>" +
                     kDefaultRule)),
         0,
         {kPolicyFailed, detail("dd:UnknownElementValue", "7")},
         nullptr},
        {"an IPsec template: two encryption bits, no PFS",
         wrap(policy(ipsecTemplate(el("dd:NegotiationMethod", "IKEv1") + kIke + "<ipsec:Phase2SALifetime>" +
                                   el("dd:NumberSeconds", "3600") + "</ipsec:Phase2SALifetime><ipsec:ProtocolInfo>" +
                                   el("dd:ProtocolType", "ESP") + el("dd:EncryptionMethod", "AES_128") +
                                   el("dd:EncryptionMethod", "AES_256") + el("dd:AuthenticationMethod", "SHA1") +
                                   "</ipsec:ProtocolInfo>") +
                     kDefaultRule)),
         0,
         {kPolicyOk},
         [] {
             // This template has no PFS element and names its protocol encryption twice. Phase 1
             // and phase 2 settings use the same element names, so the checks look at both places
             // for each kind of value.
             PmIpsecPolicy p = stored<PmIpsecPolicy>(cKeyPmIpsecPolicy, 0);
             EXPECT_STREQ("T1", p.name);
             // Repeated encryption elements add up as bits: AES_128 is 8 and AES_256 is 0x20,
             // together 0x28. The IKE part names AES_256 alone and so holds 0x20.
             EXPECT_EQ(0x28u, p.encryption);
             EXPECT_EQ(4u, p.integrity);
             // Without a PFS element the mode is 1 and PFS is off. The next case turns it on and
             // expects mode 4.
             EXPECT_EQ(1u, p.pfs.mode);
             EXPECT_EQ(0u, p.pfs.on);
             EXPECT_EQ(1u, p.keying.ike.version);
             // The group is stored as a bit and not as its number: group14 is 16, and group2 in
             // the next case is 4.
             EXPECT_EQ(16u, p.keying.ike.dhGroups);
             EXPECT_EQ(0x20u, p.keying.ike.encryption);
             EXPECT_EQ(0x10u, p.keying.ike.integrity);
             // A normal read gives eight stars although the key has six characters, so it does not
             // give away the length. The direct read below proves that the real key was stored.
             EXPECT_STREQ("********", p.keying.ike.psk);
             EXPECT_STREQ("secret", storedKeys().keying.ike.psk);
             // The two lifetimes go to different fields: 28800 seconds from phase 1 to the IKE
             // part, 3600 from phase 2 to the policy itself.
             EXPECT_EQ(28800u, p.keying.ike.lifetime.seconds);
             EXPECT_EQ(PM_LIFETIME_SECONDS, p.keying.ike.lifetime.flags);
             EXPECT_EQ(3600u, p.saLifetime.seconds);
         },
         {">secret<"}},
        {"PFS with group 2",
         wrap(policy(ipsecTemplate(el("dd:NegotiationMethod", "IKEv1") + kIke + "<ipsec:Phase2SALifetime>" +
                                   el("dd:NumberSeconds", "3600") + "</ipsec:Phase2SALifetime><ipsec:ProtocolInfo>" +
                                   el("dd:ProtocolType", "ESP") + el("dd:EncryptionMethod", "AES_128") +
                                   el("dd:AuthenticationMethod", "SHA1") + "</ipsec:ProtocolInfo><ipsec:PFS>" +
                                   el("dd:PFSFlags", "key_required") + el("dd:DHGroup", "group2") + "</ipsec:PFS>") +
                     kDefaultRule)),
         0,
         {kPolicyOk},
         [] {
             PmIpsecPolicy p = stored<PmIpsecPolicy>(cKeyPmIpsecPolicy, 0);
             EXPECT_EQ(1u, p.pfs.on);
             // A DHGroup element inside PFS sets the PFS groups; the one inside IKEv1Config sets
             // the IKE groups. The last check of this case makes sure that group2 here did not
             // change the 16 stored for group14.
             EXPECT_EQ(4u, p.pfs.groups);
             EXPECT_EQ(4u, p.pfs.mode);
             EXPECT_EQ(8u, p.encryption);
             EXPECT_EQ(16u, p.keying.ike.dhGroups) << "the IKE words keep their own";
         }},
        {"a manual tunnel takes its addresses from the address template before it",
         wrap(policy(
             addressTemplate(
                 "M", "custom",
                 range("Local", "ipv4_address", "10.0.0.1", "0") + range("Remote", "ipv4_address", "10.0.0.2", "0")) +
             ipsecTemplate(el("dd:NegotiationMethod", "manual") + "<ipsec:ManualConfig>" + el("dd:ESPSPIIn", "300") +
                           el("dd:ESPSPIOut", "301") + el("dd:ESPEncryptionKeyIn", std::string(16, 'a')) +
                           el("dd:ESPEncryptionKeyOut", std::string(16, 'b')) +
                           el("dd:AuthenticationKeyIn", std::string(20, 'c')) +
                           el("dd:AuthenticationKeyOut", std::string(20, 'd')) +
                           "</ipsec:ManualConfig><ipsec:ProtocolInfo>" + el("dd:EncapsulationType", "tunnel") +
                           el("dd:ProtocolType", "ESP") + el("dd:EncryptionMethod", "AES_128") +
                           el("dd:AuthenticationMethod", "SHA1") + "</ipsec:ProtocolInfo>") +
             kDefaultRule)),
         0,
         {kPolicyOk},
         [] {
             PmIpsecPolicy p = stored<PmIpsecPolicy>(cKeyPmIpsecPolicy, 0);
             // The IPsec template gives no tunnel addresses. They are the first local and first
             // remote address of template M, which therefore stands before it in the ticket.
             EXPECT_STREQ("10.0.0.1", p.tunnelLocal);
             EXPECT_STREQ("10.0.0.2", p.tunnelPeer);
             EXPECT_EQ(300u, p.keying.manual.espInSpi);
             // Here the mask has as many stars as the key has characters, unlike the pre-shared
             // key, which reads as eight stars. The direct reads then compare one key of each
             // pair.
             EXPECT_EQ(std::string(16, '*'), p.keying.manual.encIn);
             EXPECT_EQ(std::string(16, 'a'), storedKeys().keying.manual.encIn);
             // The authentication keys have 20 characters and the encryption keys 16, and all four
             // use a different letter, so a key stored in the wrong field would not match.
             EXPECT_EQ(std::string(20, 'd'), storedKeys().keying.manual.intOut);
         },
         {"aaaa", "bbbb", "cccc", "dddd"}},
        {"the bypass service mDNS",
         wrap(policy(kDefaultRule + std::string("<ipsec:AdvancedPolicyOptions>") +
                     el("dd:BroadcastMulticastBypassService", "mDNS") + "</ipsec:AdvancedPolicyOptions>")),
         0,
         {kPolicyOk},
         [] {
             // Each bypass service has a word of its own at a fixed index. Index 3 is checked as a
             // neighbour that must stay 0.
             EXPECT_EQ(1u, word(cKeyPmPassXcastService, 4));
             EXPECT_EQ(0u, word(cKeyPmPassXcastService, 3));
         }},
        {"a bypass service the map does not know",
         wrap(policy(kDefaultRule + std::string("<ipsec:AdvancedPolicyOptions>") +
                     el("dd:BroadcastMulticastBypassService", "Gopher") + "</ipsec:AdvancedPolicyOptions>")),
         0,
         {kPolicyFailed, detail("dd:UnknownElementValue", "Gopher")},
         nullptr},
        {"a policy rule outside the policy",
         wrap(kDefaultRule),
         0,
         {kUnknown, detail("dd:UnknownElementName", "ipsec:PolicyRule")},
         nullptr},
        {"a pre-shared key past its limit is not echoed",
         wrap(policy(ipsecTemplate("<ipsec:IKEv1Config><ipsec:Phase1Authentication>" +
                                   el("dd:PreSharedKey", std::string(128, 'k')) +
                                   "</ipsec:Phase1Authentication></ipsec:IKEv1Config>") +
                     kDefaultRule)),
         0,
         {kPolicyFailed, detail("dd:UnknownElementName", "dd:PreSharedKey")},
         nullptr,
         {"kkkk"}},
        {"a manual key past its limit is not echoed",
         wrap(policy(ipsecTemplate(el("dd:NegotiationMethod", "manual") + "<ipsec:ManualConfig>" +
                                   el("dd:ESPSPIIn", "300") + el("dd:ESPEncryptionKeyIn", std::string(33, 'q')) +
                                   "</ipsec:ManualConfig>") +
                     kDefaultRule)),
         0,
         {kPolicyFailed, detail("dd:UnknownElementName", "dd:ESPEncryptionKeyIn")},
         nullptr,
         {"qqqq"}},
        {"an element the table does not know, after good ones",
         wrap(policy(el("dd:PolicyStatus", "enabled") + kDefaultRule + el("dd:PolicyColour", "blue"))),
         0,
         {"<KnownFailures>UnknownElements</KnownFailures>", detail("dd:UnknownElementName", "dd:PolicyColour")},
         nullptr,
         {"blue"}},
        {"a service named by a custom service template and a rule",
         wrap(policy(kService + "<ipsec:ServiceTemplate>" + el("dd:ServiceTemplateName", "Print") +
                     el("dd:ServiceTemplateType", "custom") + el("dd:ServiceId", "7") + "</ipsec:ServiceTemplate>" +
                     addressTemplate("A1", "custom",
                                     range("Local", "ipv4_address_range", "10.0.0.1", "10.0.0.9") +
                                         range("Remote", "ipv4_address_range", "10.1.0.1", "10.1.0.9")) +
                     kDefaultRule + customRule("1", "A1", "Print"))),
         0,
         {kPolicyOk},
         [] {
             // The service has id 7 in the ticket but is stored at index 0, being the first
             // service given.
             PmService sv = stored<PmService>(cKeyPmIpsecService, 0);
             EXPECT_STREQ("Raw print", sv.name);
             // The text TCP is stored as protocol number 6.
             EXPECT_EQ(6u, sv.protocol);
             // For a service of type local, the send port range becomes the local range: a single
             // port, 9100.
             EXPECT_EQ((uint32_t)PM_RANGE_SINGLE, sv.localKind);
             EXPECT_EQ(9100u, sv.localLow);
             EXPECT_EQ((uint32_t)PM_SOURCE_DEVICE_MGMT, sv.source);
             PmServicePolicy t = stored<PmServicePolicy>(cKeyPmServiceTemplate, 0);
             EXPECT_STREQ("Print", t.name);
             // The slot holds the storage index 0 and not the ticket id 7. PM_INDEX_NONE in the
             // next slot ends the list.
             EXPECT_EQ(0, t.services[0]);
             EXPECT_EQ(PM_INDEX_NONE, t.services[1]);
             EXPECT_EQ(0, stored<PmRule>(cKeyPmRule, 2).serviceTemplate);
             // The ticket's precedence 1 is stored as 1 + 2 = 3.
             EXPECT_EQ(3u, stored<PmRule>(cKeyPmRule, 2).precedence);
         }},
        {"a ninth address template",
         wrap(policy(nineAddressTemplates() + kDefaultRule)),
         0,
         {kPolicyFailed, "<KnownFailures>DataValidationError</KnownFailures>", detail("dd:IpsecElementId", "A8")},
         nullptr},
        {"a ticket whose root never closes",
         kHead + policy(el("dd:PolicyStatus", "enabled") + kDefaultRule),
         -1,
         {"Fatal error during parsing."},
         nullptr},
    };
    for (const SetCase &c : cases)
        run(c);
}

TEST_F(IntentSet, NumbersAndKerberos)
{
    // A number is taken only if the whole text is one: "4x" is refused, not read as 4. 4294967296
    // is one more than 32 bits can hold and must be refused rather than wrap to 0. An empty
    // element is no error and leaves the stored value alone.
    const SetCase cases[] = {
        {"retries stored", wrap(el("dd:IKEv1Retries", "5")), 0, {}, [] { EXPECT_EQ(5u, word(cKeyPmIkeRetries)); }},
        {"an empty retries element leaves the value", wrap("<dd:IKEv1Retries></dd:IKEv1Retries>"), 0, {}, nullptr},
        {"a negative number", wrap(el("dd:IKEv1Retries", "-1")), 0, {detail("dd:UnknownElementValue", "-1")}, nullptr},
        {"trailing text", wrap(el("dd:IKEv1Retries", "4x")), 0, {detail("dd:UnknownElementValue", "4x")}, nullptr},
        {"past 32 bits",
         wrap(el("dd:IKEv1Retries", "4294967296")),
         0,
         {detail("dd:UnknownElementValue", "4294967296")},
         nullptr},
        {"a Kerberos configuration and its SNTP server",
         wrap(kerberos(kGoodKerberos, "<ipsec:SNTPConfig>" + el("dd:SNTPServerAddress", "ntp.example.com") +
                                          el("dd:TimeSyncPeriod", "60") + "</ipsec:SNTPConfig>")),
         0,
         {"<ixasc:Group name=\"KerberosAuthentication\"><ixasi:Results><Result>Success</Result>"},
         [] {
             // The names and numbers of both elements must reach their two separate records. The
             // password is not compared here.
             KrbConfigInfo k = stored<KrbConfigInfo>(mirlKeyKrbConfigInfo);
             EXPECT_STREQ("kdc.example.com", k.kdcServer);
             EXPECT_STREQ("card@EXAMPLE.COM", k.principalRealm);
             // The method is stored as a number: the AES256 name becomes 18. A name that is not in
             // the list becomes 3, as the case after this one shows.
             EXPECT_EQ(18u, k.encryptionType);
             EXPECT_EQ(4096u, k.counter);
             EXPECT_EQ(3u, k.keyVersion);
             // The ticket has no element for the clock skew; the record must hold 300 all the
             // same.
             EXPECT_EQ(300u, k.clockSkew);
             KrbSntpInfo n = stored<KrbSntpInfo>(mirlKeyKrbSntpInfo);
             EXPECT_STREQ("ntp.example.com", n.server);
             EXPECT_EQ(60u, n.period);
         }},
        {"an encryption name not in the list is triple DES",
         wrap(kerberos(el("dd:KDCServerAddress", "kdc.example.com") +
                       el("dd:ServicePrincipleRealm", "card@EXAMPLE.COM") + el("dd:Password", "s3cret") +
                       el("dd:EncryptionMethod", "RC4"))),
         0,
         {},
         [] { EXPECT_EQ(3u, stored<KrbConfigInfo>(mirlKeyKrbConfigInfo).encryptionType); }},
        {"a KDC server of 256 characters",
         wrap(kerberos(el("dd:KDCServerAddress", std::string(256, 'a')))),
         0,
         {kKerberosFailed, detail("dd:UnknownElementValue", std::string(255, 'a'))},
         nullptr},
        {"a password past its limit is not echoed",
         wrap(kerberos(el("dd:Password", std::string(256, 'p')))),
         0,
         {kKerberosFailed, detail("dd:UnknownElementName", "dd:Password")},
         nullptr,
         {"pppp"}},
        {"a record the store refuses",
         wrap(kerberos(el("dd:KeyVersionNumber", "3"))),
         0,
         {kKerberosFailed, "<KnownFailures>DataValidationError</KnownFailures>", "dd:InternalErrorCode"},
         nullptr},
    };
    for (const SetCase &c : cases)
        run(c);
}

// A guest may read but not write the policy settings.
TEST_F(IntentSet, GuestRefused)
{
    // Taken before the refused call, since the code 0 does not show the refusal. The response
    // names the missing privilege, and the equal snapshot proves that nothing was written.
    std::string before = snapshot();
    char *answer = nullptr;
    EXPECT_EQ(0, xdmLibSet(eRoleGuest, 1, wrap(el("dd:IKEv1Retries", "5")).c_str(), &answer));
    std::string text = takeAnswer(answer);
    EXPECT_NE(std::string::npos, text.find("InvalidUserPrivileges")) << text;
    EXPECT_EQ(before, snapshot());
}

// With another write session open the whole time, the set fails after six tries one second
// apart; once it is gone a set goes through at once.
TEST_F(IntentSet, SixAttemptsWhileAnotherSessionWrites)
{
    int error = 0;
    // This session stands for another writer. It stays open during the whole first set, so each
    // attempt of that set meets it.
    TransactionManager *other = TransactionManager::tmOpenSession(0x402, &error);
    ASSERT_NE(nullptr, other);
    uint32_t value = 9;
    tmSessionObject_t o;
    tmFillSessObjUint32(&o, cKeyPmIkeRetries, &value, 0, 0);
    // The value 9 is set in the other session but not committed. It must not survive the abort
    // below; the test ends by checking for 5.
    ASSERT_GE(other->tmSet(&o), 0);
    std::string ticket = wrap(el("dd:IKEv1Retries", "5"));
    struct timeval start, end;
    char *answer = nullptr;
    int r = 0;
    {
        // The block limits how long the held clock lives. Both time readings of the first set are
        // taken inside it, so they come from the same clock, and the second set runs after it is
        // gone.
        HeldClock held;
        ezvgettimeofday(&start, nullptr);
        r = whileStepping([&] { return xdmLibSet(eRoleAdmin, 1, ticket.c_str(), &answer); }, 10);
        ezvgettimeofday(&end, nullptr);
    }
    // The microsecond part can be negative and the sum is still right: from 1.9 s to 8.0 s it
    // gives 7000 - 900 = 6100 ms.
    long ms = (end.tv_sec - start.tv_sec) * 1000L + (end.tv_usec - start.tv_usec) / 1000L;
    EXPECT_EQ(-1, r);
    EXPECT_EQ(std::string(kXdmOtherConfig), takeAnswer(answer));
    // Six attempts with a second for each take at least 6000 ms. The upper limit of 7000 rules out
    // a seventh.
    EXPECT_GE(ms, 6000);
    EXPECT_LT(ms, 7000);
    // The other session has to be ended before the next set, which would otherwise run into it
    // again and wait.
    other->tmAbort();
    TransactionManager::remove(other);
    ezvgettimeofday(&start, nullptr);
    // With responseWanted 0 there is no response ticket, so nothing is read from answer after this
    // call.
    EXPECT_EQ(0, xdmLibSet(eRoleAdmin, 0, ticket.c_str(), &answer));
    ezvgettimeofday(&end, nullptr);
    // One failed attempt would already cost a second, so a time below 1000 ms shows that the set
    // went through at the first try.
    EXPECT_LT((end.tv_sec - start.tv_sec) * 1000L + (end.tv_usec - start.tv_usec) / 1000L, 1000);
    EXPECT_EQ(5u, word(cKeyPmIkeRetries));
}

} // namespace

namespace {

// The policy of a device ticket read back as an intent ticket stores the same address and
// service templates and services again (a rule's precedence rises by 2 as for any ticket). An
// IPsec template cannot come back whole: its keys are never reported.
TEST_F(IntentSet, DeviceTicketReadBack)
{
    // The seed contains one of each thing that is compared later: a service, a service template
    // that names it, and an address template. A custom rule links the two templates.
    std::string seed =
        wrap(policy(kService + "<ipsec:ServiceTemplate>" + el("dd:ServiceTemplateName", "Print") +
                    el("dd:ServiceTemplateType", "custom") + el("dd:ServiceId", "7") + "</ipsec:ServiceTemplate>" +
                    addressTemplate("A1", "custom",
                                    range("Local", "ipv4_address_range", "10.0.0.1", "10.0.0.9") +
                                        range("Remote", "ipv4_address_range", "10.1.0.1", "10.1.0.9")) +

                    kDefaultRule + customRule("1", "A1", "Print") + el("dd:PolicyStatus", "enabled")));
    char *answer = nullptr;
    ASSERT_EQ(0, xdmLibSet(eRoleAdmin, 1, seed.c_str(), &answer));
    std::string first = takeAnswer(answer);
    // The return code is also 0 when a group failed, so the answer has to be searched for success
    // before the rest of the test means anything.
    ASSERT_NE(std::string::npos, first.find("<Result>Success</Result>")) << first;
    // Collects the raw bytes of all address and service templates and of the first service. Rules
    // are left out because their precedence changes with each pass; they are checked by field at
    // the end.
    auto templates = [] {
        std::string t;
        for (int i = 0; i < PM_ID_POLICIES; ++i) {
            PmIdPolicy p = stored<PmIdPolicy>(cKeyPmIdPolicy, i);
            t.append(reinterpret_cast<const char *>(&p), sizeof p);
        }
        for (int i = 0; i < PM_SERVICE_POLICIES; ++i) {
            PmServicePolicy p = stored<PmServicePolicy>(cKeyPmServiceTemplate, i);
            t.append(reinterpret_cast<const char *>(&p), sizeof p);
        }
        PmService sv = stored<PmService>(cKeyPmIpsecService, 0);
        t.append(reinterpret_cast<const char *>(&sv), sizeof sv);
        return t;
    };
    std::string before = templates();
    ASSERT_EQ(0, xdmLibGet(eRoleAdmin, 1, &answer));
    std::string device = takeAnswer(answer);
    // The cut runs from the opening tag up to, but not including, the closing tag, which is why
    // the intent ticket adds that tag again.
    size_t from = device.find("<ipsec:AccessControlPolicy"), to = device.find("</ipsec:AccessControlPolicy>");
    ASSERT_NE(std::string::npos, from);
    ASSERT_NE(std::string::npos, to);
    // The policy stands directly under the SetIntent root, without the Device and Configuration
    // elements that wrap puts around it. The set must accept it there too.
    std::string intent =
        "<ixasi:SetIntent>" + device.substr(from, to - from) + "</ipsec:AccessControlPolicy></ixasi:SetIntent>";
    ASSERT_EQ(0, xdmLibSet(eRoleAdmin, 1, intent.c_str(), &answer));
    std::string second = takeAnswer(answer);
    EXPECT_NE(std::string::npos, second.find("<Result>Success</Result>")) << second << "\n" << device;
    // Equal bytes mean that the ticket reported all these fields in a form the set can read back,
    // including the links from template to service.
    EXPECT_EQ(before, templates());
    EXPECT_EQ(1u, word(cKeyPmIpsecState));
    PmRule r = stored<PmRule>(cKeyPmRule, 2);
    // The precedence has risen twice: the seed's 1 was stored as 3, the device ticket reported 3,
    // and the second set stored 5.
    EXPECT_EQ(5u, r.precedence);
    // The device ticket names the templates by their names, and both links must again lead to
    // index 0.
    EXPECT_EQ(0, r.addressTemplate);
    EXPECT_EQ(0, r.serviceTemplate);
}

} // namespace
