// Device tickets from seeded policy records: what each stored case reports, roles, secrets,
// registered services, and every ticket well-formed.
#include <errno.h>
#include <stdio.h>

#include "commandRunner.h"
#include "dmKeys4F.h"
#include "dmKeys55.h"
#include "xdmTestSupport.h"

namespace {

// The text comes back for failures as well as successes, so a test can compare the message of a
// refused call. The return code of xdmLibGet is stored through result when the caller passes a
// pointer; otherwise it is dropped and only the text can be checked.
std::string ticket(int path, eUserRole role = eRoleAdmin, int *result = nullptr)
{
    char *answer = nullptr;
    int r = xdmLibGet(role, path, &answer);
    if (result != nullptr)
        *result = r;
    return takeAnswer(answer);
}

// Hands the text to xmllint through a temporary file and takes exit status 0 as well-formed. A
// temporary file that cannot be created also gives false, so the calling test fails instead of
// passing unchecked. The tool must be installed where the tests run.
bool wellFormed(const std::string &xml)
{
    // mkstemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal.
    char name[] = "/tmp/xdmTicket-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        return false;
    FILE *f = fdopen(fd, "w");
    fwrite(xml.data(), 1, xml.size(), f);
    // Must come before xmllint starts: it writes out what stdio still buffers. It also closes fd,
    // which the stream took over in fdopen.
    fclose(f);
    CommandOutput out = commandRun(std::string("xmllint --noout ") + name);
    remove(name);
    return out.status == 0;
}

// The card is brought up once for the suite, while the policy is reset before each test.
// Registered services are not part of that reset here, so TearDown clears them;
// RegisteredServicesInOrder ends with two still registered.
class DeviceTicket : public ::testing::Test {
protected:
    static void SetUpTestSuite() { xdmCardUp(); }
    void SetUp() override { xdmResetPolicy(); }
    void TearDown() override { ServicesMgr::clear(); }
};

// The ASSERT returns from this helper and not from the test that called it, so a refused record is
// reported but the test goes on without it. Clearing errno first makes the number in the message
// belong to this call.
template <typename T> void store(uint32_t key, int index, const T &value)
{
    errno = 0;
    ASSERT_GE(dmSetStruct(key, &value, sizeof value, (uint32_t)index), 0)
        << std::hex << key << " " << index << " refused: 0x" << errno;
}

// Starts from a free rule, so fields not set here keep their free values. The address, service and
// ipsec arguments are indexes into the stored template arrays, not names; PM_INDEX_NONE stands for
// no reference.
PmRule rule(uint32_t action, int32_t address, int32_t service, int32_t ipsec, uint32_t precedence)
{
    PmRule r;
    pmGetFreeRule(&r);
    r.action = action;
    r.state = PM_RULE_ACTIVE;
    r.type = PM_KIND_CUSTOM;
    r.precedence = precedence;
    r.addressTemplate = address;
    r.serviceTemplate = service;
    r.ipsecPolicy = ipsec;
    return r;
}

// Sets the local side alone; callers add the remote side with withRemoteAll. What second holds
// depends on the kind: the prefix length "64" beside "2001:db8::", but "0" beside the single
// address 10.0.0.1.
PmIdPolicy customAddresses(const char *name, uint32_t localKind, const char *first, const char *second)
{
    PmIdPolicy p;
    pmGetFreeIdPolicy(&p);
    p.kind = PM_KIND_CUSTOM;
    snprintf(p.name, sizeof p.name, "%s", name);
    p.local.kind = localKind;
    snprintf(p.local.first, sizeof p.local.first, "%s", first);
    snprintf(p.local.second, sizeof p.local.second, "%s", second);
    return p;
}

// Slot i refers to the stored service at index i, and slots from count on stay as the free record
// left them. The loop does not check count against the array, so callers must stay within its 64
// slots.
PmServicePolicy services(const char *name, int count)
{
    PmServicePolicy p;
    pmGetFreeServicePolicy(&p);
    p.useMark = PM_TEMPLATE_USED;
    p.kind = PM_KIND_CUSTOM;
    snprintf(p.name, sizeof p.name, "%s", name);
    for (int i = 0; i < count; ++i)
        p.services[i] = i;
    return p;
}

// Just the local port range varies between callers; the other range is any port. For a single port
// the caller gives it as low and passes 0 as high.
PmService service(const char *name, uint32_t localKind, uint32_t low, uint32_t high)
{
    PmService s;
    pmSetService(&s, 0, name, 6, PM_RANGE_ANY, 0, 0, localKind, low, high, PM_STATUS_TEMPLATE, PM_SOURCE_DEVICE_MGMT,
                 1);
    return s;
}

// A stored IKE preset of that version, renamed, with a key and DH groups 2 and 14.
PmIpsecPolicy ikePolicy(const char *name, uint32_t version)
{
    PmIpsecPolicy p;
    // Tries the preset bits 8, 16, 32 and so on up to 4096, leaving out 256, and stops at the
    // first preset that uses IKE keying with the wanted version. One of them must match, since the
    // fields below are written into whatever p then holds.
    for (uint32_t bit = 8; bit <= 4096; bit <<= 1) {
        // The record is cleared on each pass so that nothing of a preset tried before stays in it.
        // The version is set before the call because the preset lookup reads it; the condition
        // then checks the version the lookup left.
        memset(&p, 0, sizeof p);
        p.keying.ike.version = 1; // the shorter IKEv1 masks
        if (bit != 256 && pmGetDefaultTemplate(&p, bit, PM_FAMILY_IPSEC, 0) >= 0 && p.keying.ike.version == version &&
            p.keying.keyingMode == PM_KEYING_IKE)
            break;
    }
    snprintf(p.name, sizeof p.name, "%s", name);
    snprintf(p.keying.ike.psk, sizeof p.keying.ike.psk, "TopSecretKey");
    for (PmIkePsk *k : {&p.keying.ike.localPsk, &p.keying.ike.remotePsk})
        if (k->encoding == 1) {
            // The length counts the 12 characters of the key without a terminating NUL, and memcpy
            // copies exactly those. The identity below works the same way with its 11 characters.
            k->length = 12;
            memcpy(k->key, "TopSecretKey", 12);
        }
    for (PmIkeIdentity *id : {&p.keying.ike.localId, &p.keying.ike.remoteId})
        if (id->type == 4) {
            id->length = 11;
            memcpy(id->value, "ike@example", 11);
        }
    // The value is 4 + 16: bit 2 stands for group2 and bit 4 for group14.
    p.keying.ike.dhGroups = 0x14;
    return p;
}

// The stored manual-key preset, renamed: an ESP tunnel to a peer, keys full length.
PmIpsecPolicy manualPolicy(const char *name)
{
    // Keys and SPIs differ between the in and out directions, so a ticket that swapped them would
    // show it. Each key text contains "Secret", which lets one search find any of them in a
    // ticket.
    PmIpsecPolicy p;
    memset(&p, 0, sizeof p);
    EXPECT_GE(pmGetDefaultTemplate(&p, 2, PM_FAMILY_IPSEC, 0), 0);
    snprintf(p.name, sizeof p.name, "%s", name);
    snprintf(p.tunnelPeer, sizeof p.tunnelPeer, "10.0.0.9");
    PmManualKeys &m = p.keying.manual;
    m.espInSpi = 300;
    m.espOutSpi = 301;
    // 32 characters for AES-256, 64 for SHA-512.
    snprintf(m.encIn, sizeof m.encIn, "%s", "ManualSecretEncIn_______________");
    snprintf(m.encOut, sizeof m.encOut, "%s", "ManualSecretEncOut______________");
    // The format pads the text with blanks on the right to 64 characters, which gives a key of
    // full length without a long literal.
    snprintf(m.intIn, sizeof m.intIn, "%-64s", "ManualSecretIntIn");
    snprintf(m.intOut, sizeof m.intOut, "%-64s", "ManualSecretIntOut");
    return p;
}

// Works on its own copy of the policy and returns it, so a call can be nested directly in store.
// The remote side becomes the whole address range of the chosen family.
PmIdPolicy withRemoteAll(PmIdPolicy p, bool v6)
{
    p.remote.kind = v6 ? PM_ID_V6_ALL : PM_ID_V4_ALL;
    snprintf(p.remote.first, sizeof p.remote.first, "%s", v6 ? "::" : "0.0.0.0");
    snprintf(p.remote.second, sizeof p.remote.second, "%s",
             v6 ? "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF" : "255.255.255.255");
    return p;
}

TEST_F(DeviceTicket, DefaultsAndIdentity)
{
    // Starts at 1 so that the check for 0 proves that the call's result was passed back.
    int r = 1;
    std::string t = ticket(6, eRoleAdmin, &r);
    EXPECT_EQ(0, r);
    EXPECT_TRUE(wellFormed(t)) << t;
    EXPECT_EQ(1, countOf(t, "<ipsec:PolicyRule>")) << t;
    EXPECT_EQ(0, countOf(t, "ipsec:AddressTemplates")) << t;
    EXPECT_EQ(0, countOf(t, "xdm:Services")) << t;
    for (const char *e :
         {"<dd:Date>2009-03-17</dd:Date>", "<dd:HardwareAddress>001B78A00CFE</dd:HardwareAddress>",
          "<xdm:Configuration/>", "<xdm:Metrics/>", "<xdm:Status/>", "<dd:TimeSyncPeriod>480</dd:TimeSyncPeriod>"})
        EXPECT_EQ(1, countOf(t, e)) << e;
    // The components of the information path, in table order.
    std::string info = ticket(1);
    EXPECT_TRUE(wellFormed(info));
    size_t a = info.find("zv1000"), b = info.find("zv2000"), c = info.find("zv3000");
    // A missing text gives npos, the largest value. If a or b were missing, one of the comparisons
    // would fail by itself; a missing c would pass them, hence the separate check.
    EXPECT_TRUE(a < b && b < c && c != std::string::npos) << info;
    for (int path : {2, 3, 5}) {
        std::string e = ticket(path);
        EXPECT_TRUE(wellFormed(e)) << e;
        EXPECT_EQ(1, countOf(e, "xmlns:dd=")) << e;
        EXPECT_EQ(1, countOf(e, "xmlns:pwg=")) << e;
    }
    // These are the neighbours of the valid range 1 to 6.
    for (int path : {0, 7}) {
        EXPECT_EQ("Invalid path.", ticket(path, eRoleAdmin, &r));
        EXPECT_EQ(-1, r);
    }
}

// Rules refer to templates by index, and service templates refer to services the same way. The
// ticket is expected to list a template once if a reported rule uses it, however many rules do,
// and to leave it out if none does.
TEST_F(DeviceTicket, PolicyCases)
{
    // Address templates: 2 custom prefix, 3 predefined all_ipv4 at index 3, 4 non-link-local.
    store(cKeyPmIdPolicy, 2, withRemoteAll(customAddresses("Printers", PM_ID_V6_PREFIX, "2001:db8::", "64"), true));
    PmIdPolicy v4;
    ASSERT_GE(pmGetDefaultTemplate(&v4, 2, PM_FAMILY_ADDRESS, 0), 0);
    store(cKeyPmIdPolicy, 3, v4);
    PmIdPolicy nll;
    // The last argument, 2, and not the storage index 4, is the number expected in the ticket name
    // non_link_localv6_2. The display name checked below ends in 3.
    ASSERT_GE(pmGetDefaultTemplate(&nll, 16, PM_FAMILY_ADDRESS, 2), 0);
    store(cKeyPmIdPolicy, 4, nll);
    char display[80] = "";
    pmGetIdTemplateNameToDisplay(&nll, display);
    // Service templates: 2 with three services, 3 with none, 4 with all 64.
    store(cKeyPmServiceTemplate, 2, services("Three", 3));
    PmServicePolicy empty = services("Empty", 0);
    empty.kind = 1; // all services: no slots of its own
    store(cKeyPmServiceTemplate, 3, empty);
    store(cKeyPmServiceTemplate, 4, services("Full", 64));
    store(cKeyPmIpsecService, 0, service("Raw", PM_RANGE_SINGLE, 9100, 0));
    store(cKeyPmIpsecService, 1, service("Span", PM_RANGE_RANGE, 9100, 9102));
    store(cKeyPmIpsecService, 2, service("Any", PM_RANGE_ANY, 0, 0));
    store(cKeyPmIpsecPolicy, 0, ikePolicy("IkeOne", 1));
    store(cKeyPmIpsecPolicy, 1, ikePolicy("IkeTwo", 2));
    // Rules 2-6; 7 has action none and ends the list before 8.
    store(cKeyPmRule, 2, rule(PM_ACTION_IPSEC, 2, 2, 0, 10));
    store(cKeyPmRule, 3, rule(PM_ACTION_ALLOW, 2, 3, PM_INDEX_NONE, 11));
    store(cKeyPmRule, 4, rule(PM_ACTION_IPSEC, 4, 4, 1, 12));
    store(cKeyPmRule, 5, rule(PM_ACTION_DROP, 3, 3, PM_INDEX_NONE, 13));
    store(cKeyPmRule, 6, rule(PM_ACTION_ALLOW, 4, PM_INDEX_NONE, PM_INDEX_NONE, 14));
    PmRule none;
    pmGetFreeRule(&none);
    store(cKeyPmRule, 7, none);
    // This rule is active and complete, so its absence from the ticket shows that the list ended
    // at rule 7 and not that rule 8 was itself unfit to report.
    store(cKeyPmRule, 8, rule(PM_ACTION_ALLOW, 4, 4, PM_INDEX_NONE, 16));

    std::string t = ticket(6);
    EXPECT_TRUE(wellFormed(t)) << t;
    struct Expect {
        const char *what;
        int count;
    } const cases[] = {
        {"<ipsec:PolicyRule>", 5}, // 1, 2, 3, 5, 6: 4 uses IKEv2, 7 ends the list
        {"<dd:RulePrecedence>16<", 0}, // the rule behind the "none" rule
        {"<dd:RulePrecedence>12<", 0}, // the IKEv2 rule
        {"<ipsec:AddressTemplate>", 3}, // 2 once for two rules, 3, 4 (from rule 6)
        {"<dd:AddressTemplateName>Printers</dd:AddressTemplateName>", 3}, // rules 2, 3 and the template
        {"_3</dd:AddressTemplateName>", 2}, // rule 5 and its template
        {"<dd:AddressTemplateName>non_link_localv6_2</dd:AddressTemplateName>", 2},
        {"<ipsec:ServiceTemplate>", 2}, // 2 and 3; 4 only by the IKEv2 rule
        {"<dd:ServiceTemplateName>Full<", 0},
        {"<dd:ServiceId>", 3 + 3}, // three in template 2, three services
        {"<ipsec:Service>", 3},
        {"<ipsec:IPsecTemplate>", 1}, // IkeOne only
        {"IkeTwo", 0},
        {"<dd:DHGroup>group2</dd:DHGroup>", 1},
        {"<dd:DHGroup>group14</dd:DHGroup>", 1},
        {"<dd:Port>9100</dd:Port>", 1},
        {"<dd:PortStart>9100</dd:PortStart>", 1},
        {"<dd:PortEnd>9102</dd:PortEnd>", 1},
        {"RangeType=\"all_ports\"></ipsec:Service", 4},
        {"<dd:IPAddress>2001:db8::</dd:IPAddress>", 1},
        {"<dd:Prefix>64</dd:Prefix>", 1},
        {"<dd:IPsecTemplateName>IkeOne</dd:IPsecTemplateName>", 2},
        {"<dd:NegotiationMethod>IKEv1</dd:NegotiationMethod>", 1},
        {"TopSecretKey", 0},
        {"PreSharedKey", 0},
    };
    // The count for all_ports follows from three services with two port ranges each: six ranges,
    // less the single port of Raw and the port span of Span, leaves 4.
    for (const Expect &e : cases)
        EXPECT_EQ(e.count, countOf(t, e.what)) << e.what;
    EXPECT_STREQ("All non link local IPv6 3", display);
    // The searched texts include the "<" so that a longer group number starting with the same
    // digits cannot match.
    size_t g2 = t.find("group2<"), g14 = t.find("group14<");
    EXPECT_LT(g2, g14);
    if (HasFailure())
        printf("%s\n", t.c_str());
}

TEST_F(DeviceTicket, FullServiceTemplate)
{
    // All 64 slots in use: the list ends at the last slot, not at an empty one.
    store(cKeyPmIdPolicy, 2, withRemoteAll(customAddresses("Hosts", PM_ID_V4_ADDR, "10.0.0.1", "0"), false));
    store(cKeyPmServiceTemplate, 2, services("Full", 64));
    store(cKeyPmRule, 2, rule(PM_ACTION_ALLOW, 2, 2, PM_INDEX_NONE, 10));
    std::string t = ticket(6);
    EXPECT_TRUE(wellFormed(t)) << t;
    // If the name is missing, from is npos and the second search also gives npos, so the one
    // ASSERT below covers both searches.
    size_t from = t.find("<dd:ServiceTemplateName>Full<"), to = t.find("</ipsec:ServiceTemplate>", from);
    ASSERT_NE(std::string::npos, to) << t;
    // Counting inside this cut keeps service ids from elsewhere in the ticket out of the total.
    // Ids 0 and 63 are the first and last slots.
    std::string full = t.substr(from, to - from);
    EXPECT_EQ(64, countOf(full, "<dd:ServiceId>")) << full;
    EXPECT_EQ(1, countOf(full, "<dd:ServiceId>0</dd:ServiceId>"));
    EXPECT_EQ(1, countOf(full, "<dd:ServiceId>63</dd:ServiceId>"));
}

TEST_F(DeviceTicket, SecretsNeverShown)
{
    store(cKeyPmIpsecPolicy, 0, ikePolicy("Keyed", 1));
    store(cKeyPmIdPolicy, 2, withRemoteAll(customAddresses("Hosts", PM_ID_V4_ADDR, "10.0.0.1", "0"), false));
    store(cKeyPmServiceTemplate, 2, services("One", 1));
    store(cKeyPmIpsecPolicy, 1, manualPolicy("Manual"));
    // The two rules bring both IPsec templates into the ticket; a template that no reported rule
    // uses would be left out, and its keys would be absent for the wrong reason.
    store(cKeyPmRule, 2, rule(PM_ACTION_IPSEC, 2, 2, 0, 10));
    store(cKeyPmRule, 3, rule(PM_ACTION_IPSEC, 2, 2, 1, 11));
    KrbConfigInfo k;
    memset(&k, 0, sizeof k);
    snprintf(k.kdcServer, sizeof k.kdcServer, "kdc.example");
    snprintf(k.principalRealm, sizeof k.principalRealm, "card@EXAMPLE");
    snprintf(k.keytabPassword, sizeof k.keytabPassword, "KerbSecret");
    k.encryptionType = 18;
    k.keyVersion = 1;
    k.counter = 4096;
    store(mirlKeyKrbConfigInfo, 0, k);
    std::string t = ticket(6);
    EXPECT_TRUE(wellFormed(t)) << t;
    // "Secret" occurs in all the seeded keys and in the Kerberos password. The other texts are
    // element names, so an empty or masked key element is caught too.
    for (const char *secret : {"Secret", "PreSharedKey", "dd:Password", "EncryptionKey", "AuthenticationKey"})
        EXPECT_EQ(0, countOf(t, secret)) << secret << "\n" << t;
    // These texts prove that the records holding the secrets were reported. Encryption type 18,
    // for example, has to appear as its AES256 name.
    for (const char *shown : {"<dd:KDCServerAddress>kdc.example<", "AES256_CTS_HMAC_SHA1_96",
                              "<dd:AuthenticationType>PSK</dd:AuthenticationType>", "<ipsec:IKEv1Config>",
                              "<ipsec:ManualConfig>", "<dd:ESPSPIIn>300</dd:ESPSPIIn>",
                              "<dd:ESPSPIOut>301</dd:ESPSPIOut>", "<dd:IPAddressEnd>10.0.0.9</dd:IPAddressEnd>"})
        EXPECT_EQ(1, countOf(t, shown)) << shown << "\n" << t;
}

TEST_F(DeviceTicket, LesserRoleSmallerTicket)
{
    std::string admin = ticket(6, eRoleAdmin), guest = ticket(6, eRoleGuest);
    EXPECT_TRUE(wellFormed(guest)) << guest;
    EXPECT_LT(guest.size(), admin.size());
    // The guest ticket loses the rules and the Kerberos settings but keeps the policy status, so
    // it is reduced rather than empty.
    EXPECT_EQ(0, countOf(guest, "PolicyRule"));
    EXPECT_EQ(0, countOf(guest, "KerberosConfig"));
    EXPECT_EQ(1, countOf(guest, "<dd:PolicyStatus>"));
}

TEST_F(DeviceTicket, RegisteredServicesInOrder)
{
    EXPECT_EQ(0, countOf(ticket(4), "xdm:Services"));
    // The ids are registered in neither ascending nor descending order, so b, a, c in the ticket
    // can only be the order of registration.
    for (const char *id : {"svc-b", "svc-a", "svc-c"}) {
        xdmLibService s;
        // Texts not set below stay empty. The missing bsi:State element checked further down shows
        // that an empty text is left out of the ticket.
        memset(&s, 0, sizeof s);
        snprintf(s.serviceId, sizeof s.serviceId, "%s", id);
        // The ampersand and angle brackets must come back escaped; written as they are they would
        // break the ticket.
        snprintf(s.name, sizeof s.name, "Name & <%s>", id);
        snprintf(s.entryPointUri, sizeof s.entryPointUri, "/xdm/%s", id);
        ASSERT_EQ(0, xdmLibRegisterService(&s));
    }
    xdmLibService again;
    memset(&again, 0, sizeof again);
    // The rest of this record is empty and differs from the first svc-a, so the refusal depends on
    // the id alone.
    snprintf(again.serviceId, sizeof again.serviceId, "svc-a");
    EXPECT_EQ(-1, xdmLibRegisterService(&again));
    EXPECT_EQ(-1, xdmLibUnregisterService("svc-x"));
    std::string t = ticket(6);
    EXPECT_TRUE(wellFormed(t)) << t;
    EXPECT_EQ(3, countOf(t, "<dd:Service idRef=\"zv1000\">"));
    size_t b = t.find("<bsi:serviceID>svc-b"), a = t.find("<bsi:serviceID>svc-a"), c = t.find("<bsi:serviceID>svc-c");
    EXPECT_TRUE(b < a && a < c && c != std::string::npos) << t;
    EXPECT_EQ(1, countOf(t, "<bsi:Name>Name &amp; &lt;svc-a&gt;</bsi:Name>"));
    EXPECT_EQ(1, countOf(t, "<dd:URI>/xdm/svc-c</dd:URI>"));
    EXPECT_EQ(0, countOf(t, "bsi:State"));
    EXPECT_EQ(0, xdmLibUnregisterService("svc-a"));
    EXPECT_EQ(2, countOf(ticket(4), "<dd:Service "));
}

} // namespace
