// The IPsec template pages over their compiled forms and the real policy tables: the address
// editor's validation table and its predefined matches, the IPsec template list's fit checks,
// the creation page's predefined IKE settings, the protocol masks and lifetimes, the SPIs and
// keys of the manual keys page (never shown on a page), and the wizard from a new address
// template to a protect rule with a manually keyed template stored by Finish.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "dmKeys01.h"
#include "dmKeys43.h"
#include "dmKeys4F.h"
#include "dmLib.h"
#include "pmKeys.h"
#include "pmPolicyEdit.h"
#include "steppedClock.h"
#include "tmLib.h"
#include "webuiForms.h"
#include "webuiIpsec.h"
#include "webuiIpsecTestKit.h"
#include "webuiNetPages.h"
#include "webuiNetPagesTest.h"
#include "webuiRequest.h"
#include "webuiWizard.h"

using netpages::Post;

namespace netpages {
// Set by the reply hook. answer() empties it before a submit, so that it holds the page of that
// submit and not of the one before.
extern std::string replied;
// Gives the number behind a named option. The tests compare it with the value a served page holds,
// since a select field carries the number and not the name.
uint32_t optionId(const char *optionName);
}

namespace {

// SetUp stores it in network order through htonl; the forms get the same address as the text
// 10.0.0.5. The three must agree, because the address editor refuses a single local address that
// is not the card's own.
constexpr uint32_t kOwnAddress = 0x0A000005; // 10.0.0.5 in host order

// Runs a submit on a request of its own, so nothing is carried over by cookies from one page to
// the next. What ties a page to the running wizard is the id in its Hide field, which post() fills
// in.
std::string answer(Post &p, VorawebFormFn fn)
{
    Request r;
    netpages::replied.clear();
    void *out = fn(&r, p.block.data());
    return out != nullptr ? std::string("redirect ") + (const char *)out : netpages::replied;
}

// A part of the message is enough to match. The buffer keeps its text until something overwrites
// it, so a test that expects a certain message empties it before the submit.
bool says(const char *text) { return strstr(ipsec_result_buf, text) != nullptr; }

// The view's iteration at its first pass.
void indexFirstRow(EwsContext_s *context) { ASSERT_NE(webuiIpsecAddressViewValue(context, 2956), nullptr); }

// The stored record, its keys not masked as the pages read them.
PmIpsecPolicy storedPolicy(uint32_t index)
{
    PmIpsecPolicy p;
    // Zeroed so that the name and the keys still read as terminated strings when the read fails.
    memset(&p, 0, sizeof p);
    EXPECT_EQ(getPmArrayStruct(cKeyPmIpsecPolicy, &p, index), 0);
    return p;
}

// A stored manually keyed template the policy accepts.
void storeManual(uint32_t index, const char *name)
{
    PmIpsecPolicy p;
    memset(&p, 0, sizeof p);
    // The default template fills the record first; the name, the SPIs, the keys and the peer are
    // then laid over it.
    pmGetDefaultTemplate(&p, 2, PM_FAMILY_IPSEC, 0);
    snprintf(p.name, sizeof p.name, "%s", name);
    p.keying.manual.espInSpi = 300;
    p.keying.manual.espOutSpi = 301;
    // Both directions get the same keys, 32 bytes for encryption and 64 for integrity, while the
    // two SPIs differ.
    memset(p.keying.manual.encIn, 'a', 32);
    memset(p.keying.manual.encOut, 'a', 32);
    memset(p.keying.manual.intIn, 'b', 64);
    memset(p.keying.manual.intOut, 'b', 64);
    snprintf(p.tunnelPeer, sizeof p.tunnelPeer, "10.99.0.1");
    // Written straight to the table, past the wizard and its checks for names and free slots. The
    // caller picks the index, and a template already there is replaced.
    ASSERT_GE(dmSetStruct(cKeyPmIpsecPolicy, &p, sizeof p, index), 0) << name;
}

// Each test starts with fresh policy tables, the card's own address set and a wizard already
// running at the address template page. The helpers below fill in whole pages, so a test can jump
// to the step it is about. Some of them are void functions with ASSERTs, which end only the
// helper, so callers wrap them in ASSERT_NO_FATAL_FAILURE.
struct IpsecTemplates : testing::Test {
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(webuiCardUp());
        nlsInit();
        ASSERT_EQ(vantorNLSInit(), 0);
        pmPolicyConnect();
        // The FIPS mode the policy checks read, and the card's own address, which the sessions
        // level does not make.
        static uint32_t fips;
        // The word is static because the key refers to it for longer than this function runs.
        ASSERT_TRUE(webuiKeyWord(mirlKeyFipsModeStatus, &fips, 0));
        static uint32_t own;
        uint32_t v = 0;
        // A negative result means that the key does not exist yet. It is created only then, since
        // another suite of the same program may have made it before.
        if (dmGetIpAddr(mirlKeyTcpConfigIP, &v, 0) < 0) {
            ASSERT_EQ(dmCreateIpAddr(mirlKeyTcpConfigIP, dmGetDefault, dmSetDefault, dmValDefault, 0, &own, 1), 0);
        }
    }
    void SetUp() override
    {
        ASSERT_TRUE(webuiIpsecFreshPolicy());
        ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigIP, htonl(kOwnAddress), 0), 0);
        // The wizard runs: "Add Rule..." on the main page.
        Post p(&vorawebForm_IPsecmain);
        // Starting the wizard here gives CommonWizardInfo its id. Without it the pages posted by
        // the tests would not belong to a running wizard.
        p.text("ipsec_addrule", "Add").option("action_list", "DROP");
        ASSERT_EQ(answer(p, ewaFormSubmit_IPsecmain), "/ipsec_addrtmpl.htm");
    }
    void TearDown() override { webuiWizardEnd(); }

    // Begins a form with one button pressed and the id of the running wizard. The id is read at
    // the call, so a form built before the wizard is started again no longer belongs to it.
    static Post post(const VorawebFormRow *form, const char *button)
    {
        Post p(form);
        p.text(button, "x").word("Hide", CommonWizardInfo.wizardId);
        return p;
    }
    // The editor's Ok with the local own address and the remote side given.
    static std::string address(const char *name, const char *remoteKind,
                               std::initializer_list<std::pair<const char *, const char *>> fields,
                               const char *localKind = "IPL")
    {
        // Emptied so that the text found after the submit is that of this submit alone.
        ipsec_result_buf[0] = 0;
        Post p = post(&vorawebForm_AddrTemplCreate, "Ok");
        p.text("addrtmpname", name).option("IPaddr_local", localKind).option("IPaddr_remote", remoteKind);
        p.text("ipAddress", "10.0.0.5");
        for (auto &f : fields)
            p.text(f.first, f.second);
        return answer(p, ewaFormSubmit_AddrTemplCreate);
    }
    // Counts the custom address templates. Predefined entries and free slots have another kind and
    // entries that cannot be read are skipped, so a change in the count shows a template stored or
    // removed by the editor.
    static uint32_t storedAddresses()
    {
        uint32_t n = 0;
        for (uint32_t i = 0; i < PM_ID_POLICIES; i++) {
            PmIdPolicy a;
            if (dmGetStruct(cKeyPmIdPolicy, &a, sizeof a, i) >= 0 && a.kind == PM_KIND_CUSTOM)
                n++;
        }
        return n;
    }
    // A stored custom address template of the own address and the peer's subnet, chosen.
    static void chooseCustomAddress(const char *name = "Peer net")
    {
        // In mode 0 the editor stores a new template and returns to the list; in mode 1 it would
        // change an existing one. The caller's mode is put back afterwards, as the steps that
        // follow depend on it.
        uint32_t mode = ipsecConfigInfo.wizardMode;
        ipsecConfigInfo.wizardMode = 0;
        ASSERT_EQ(address(name, "IPRPREFX", {{"IPAddrprefix", "10.99.0.0"}, {"IPAddrpreto", "24"}}),
                  "/ipsec_addrtmpl.htm")
            << ipsec_result_buf;
        ipsecConfigInfo.wizardMode = mode;
        uint32_t mask = pmGetNonEmptyPreDefinedTemplates(PM_FAMILY_ADDRESS, 0);
        // The list shows the predefined templates first and the custom ones after them. With five
        // predefined ones the first custom template is at position 6.
        ipsecConfigInfo.selectedAddressTemplate = (uint32_t)pmGetNumPreDefinedTemplates(mask, PM_FAMILY_ADDRESS, 0) + 1;
        // The name is kept beside the position, just as a post of the list page carries both.
        snprintf(ipsecConfigInfo.addressTemplateName, sizeof ipsecConfigInfo.addressTemplateName, "%s", name);
    }
    // A new manually keyed template through the list's New, the creation page and the
    // protocols page: the keys page is next.
    static void toKeysPage(const char *name, const char *encryption = "IPsec_aes128",
                           const char *integrity = "IPsec_hashsha256")
    {
        // Goes through three pages in their real order, because each page works on what the one
        // before left in the working copy. New must come first: it puts the wizard into the mode
        // for a new template.
        Post n = post(&vorawebForm_IPsectmplcfg, "New");
        ASSERT_EQ(answer(n, ewaFormSubmit_IPsectmplcfg), "/ipsec_creipsec.htm");
        Post c = post(&vorawebForm_IPsecTmpCreate, "Next");
        c.text("IPsecTemplateName", name).option("IPsec_Authtype", "IPSMAN");
        ASSERT_EQ(answer(c, ewaFormSubmit_IPsecTmpCreate), "/ipsec_proto.htm") << ipsec_result_buf;
        Post p = post(&vorawebForm_IPsecProtocfg, "Next");
        p.option("IPsec_EncType", "TUNNEL").text("IPsec_TPLA", "10.0.0.5").text("IPsec_TPA", "10.99.0.1");
        // The algorithms are given as the names of their boxes, so a caller can ask for others
        // without a new helper.
        p.word("IPsec_ESP", 1).word(encryption, 1).word(integrity, 1);
        ASSERT_EQ(answer(p, ewaFormSubmit_IPsecProtocfg), "/ipsec_mankey.htm") << ipsec_result_buf;
    }
    // A new IKE template through the list's New and the creation page (IKE version, predefined
    // setting): the identity page is next.
    static void toIdentityPage(const char *name, const char *version = "v2", uint32_t setting = 5)
    {
        // The default setting 5 leaves the phase 1 and protocol pages still to be filled in, so
        // Next on the identity page leads on to them. With setting 1 of IKEv2 the template is
        // complete and is stored right after the identities.
        Post n = post(&vorawebForm_IPsectmplcfg, "New");
        ASSERT_EQ(answer(n, ewaFormSubmit_IPsectmplcfg), "/ipsec_creipsec.htm");
        Post c = post(&vorawebForm_IPsecTmpCreate, "Next");
        c.text("IPsecTemplateName", name).option("IPsec_Authtype", "IPSIKEV").option("ipsec_IKEVersion", version);
        c.word("ipsec_IKEdefLst", setting);
        ASSERT_EQ(answer(c, ewaFormSubmit_IPsecTmpCreate), "/ipsec_idenauth.htm") << ipsec_result_buf;
    }
    // The identity page's post of a pre-shared key on both sides.
    static Post pskIdentity(const char *button, const char *localId, const char *key, const char *remoteId,
                            const char *remoteKey)
    {
        // Only builds the form and submits nothing. A caller can therefore set another method or
        // identity type on it first; the later value replaces the one given here.
        Post p = post(&vorawebForm_IPsecIdenAuth, button);
        p.option("IPsec_Dynakey", "PRESHARE").option("ipsec_LCLIdenType", "FQDN").text("IPsec_LCLIdentity", localId);
        p.option("IPsec_LCLKeyT", "ASCII").text("IPsec_presharekey", key);
        p.option("IPsec_Dynakey_remote", "RM_PRESHARE").option("ipsec_RMIdenType", "IPSEC_IPADDR");
        p.text("IPsec_RMIdentity", remoteId).option("IPsec_KeyT", "RM_ASCII").text("IPsec_RM_key", remoteKey);
        return p;
    }
    // The summary's Finish (the commit's wait stepped): the first user rule protects with the
    // first IPsec template.
    static void finishProtectRule(PmRule *r)
    {
        std::string finish;
        Post f = post(&vorawebForm_IPsecSummary, "Finish");
        std::thread run([&] { finish = answer(f, ewaFormSubmit_IPsecSummary); });
        for (int i = 0; i < 60 && finish.empty(); i++) {
            realPause(20000);
            zvkhostClockAdvance(1, 0);
        }
        run.join();
        EXPECT_EQ(finish, "redirect /ipsec_confirm.htm") << ipsec_result_buf;
        // Slot 2 is the first user rule, and the policy index 0 checked below is the first entry
        // of the IPsec template table. Callers must have stored no other rule or IPsec template
        // before.
        ASSERT_GE(dmGetStruct(cKeyPmRule, r, sizeof *r, 2), 0);
        EXPECT_EQ(r->action, (uint32_t)PM_ACTION_IPSEC);
        EXPECT_EQ(r->ipsecPolicy, 0);
    }
    static std::string keys(const char *format, std::initializer_list<std::pair<const char *, const char *>> fields)
    {
        // Emptied first, so that a message left by an earlier set of keys cannot satisfy a check.
        ipsec_result_buf[0] = 0;
        Post k = post(&vorawebForm_ManualKeycfg, "Next");
        // The format argument concerns the keys alone. The SPIs go out as decimal 300 and 301,
        // which are valid, so a refusal has to come from the keys.
        k.option("IPsec_SPIformat", "DECIMAL").option("IPsec_keyformat", format);
        k.text("IPsec_espin", "300").text("IPsec_espout", "301");
        // Applied after the fixed fields, so a caller's field can replace one of them.
        for (auto &f : fields)
            k.text(f.first, f.second);
        return answer(k, ewaFormSubmit_ManualKeycfg);
    }
};

// 16 and 32 bytes as hexadecimal text, no zero byte.
const char kAesKey[] = "112233445566778899aabbccddeeff11";
// Its 64 digits make 32 bytes, the size used with SHA-256. Zero bytes are avoided because a stored
// key is measured as a terminated string, and the keys page refuses a key that contains one.
const char kShaKey[] = "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20";

// Runs a table of forms through the address editor and looks at three things for each row: the
// page answered, the message and the number of stored templates. The last part reads back what was
// stored and then changes one template in place.
TEST_F(IpsecTemplates, AddressEditorValidation)
{
    // Mode 0 is that of a new template, where success leads back to the template list.
    ipsecConfigInfo.wizardMode = 0;
    struct Row {
        const char *name, *remoteKind;
        std::initializer_list<std::pair<const char *, const char *>> fields;
        const char *message; // null: stored
        const char *localKind;
        // Used where the editor adds advice to the message of the policy's own validation; both
        // texts must then be in the buffer.
        const char *also = nullptr; // a second message
    } rows[] = {
        {"Bad single", "IPR", {{"RmtIPAddr", "300.1.1.1"}}, "Invalid IP address.", "IPL"},
        {"Bad range",
         "IPRRNG",
         {{"RmtIPAddrfrom", "10.1.1.9"}, {"RmtIPAddrto", "10.1.1"}},
         "Invalid IP address.",
         "IPL"},
        {"Reversed",
         "IPRRNG",
         {{"RmtIPAddrfrom", "10.1.1.9"}, {"RmtIPAddrto", "10.1.1.1"}},
         "The start of a range must lie below its end.",
         "IPL",
         "Check the addresses of the template."},
        // A local IPv6 range passes the IPv4 check: only the policy's validation judges it.
        {"Reversed v6",
         "IPRRNG",
         {{"LclIPAddrfrom", "fd00::9"},
          {"LclIPAddrto", "fd00::1"},
          {"RmtIPAddrfrom", "fd01::1"},
          {"RmtIPAddrto", "fd01::9"}},
         "The start of a range must lie below its end.",
         "IPLRNG",
         "Check the addresses of the template."},
        {"Short prefix", "IPRPREFX", {{"IPAddrprefix", "10.99.0.0"}, {"IPAddrpreto", "0"}}, "Invalid prefix.", "IPL"},
        {"Same", "IPR", {{"RmtIPAddr", "10.0.0.5"}}, "Choose the addresses of both sides.", "IPL"},
        {"Families", "IPR", {{"RmtIPAddr", "fe80::1"}}, "same address family", "IPL"},
        {"Not own", "IPR", {{"RmtIPAddr", "10.0.0.9"}, {"ipAddress", "10.0.0.6"}}, "Invalid IP address.", "IPL"},
        {" lead", "IPR", {{"RmtIPAddr", "10.0.0.9"}}, "Invalid template name.", "IPL"},
        {"two  blanks", "IPR", {{"RmtIPAddr", "10.0.0.9"}}, "Invalid template name.", "IPL"},
        {"<b>x</b>", "IPR", {{"RmtIPAddr", "10.0.0.9"}}, "Invalid template name.", "IPL"},
        {"", "IPR", {{"RmtIPAddr", "10.0.0.9"}}, "Enter a template name.", "IPL"},
        {"Peer subnet", "IPRPREFX", {{"IPAddrprefix", "10.99.0.0"}, {"IPAddrpreto", "24"}}, nullptr, "IPL"},
        {"Peer subnet", "IPR", {{"RmtIPAddr", "10.0.0.9"}}, "The name is already used.", "IPL"},
        {"All to one", "IPR", {{"RmtIPAddr", "10.0.0.9"}, {"addr_prelist", "1"}}, nullptr, "IPLPRE"},
        {"All v6 to one", "IPR", {{"RmtIPAddr", "fd01::1"}, {"addr_prelist", "2"}}, nullptr, "IPLPRE"},
    };
    // The rows run in order on the same tables, and the order matters: "Peer subnet" is stored by
    // one row, and the next row is refused for its name alone, although its addresses differ.
    for (const Row &r : rows) {
        uint32_t before = storedAddresses();
        Post p = post(&vorawebForm_AddrTemplCreate, "Ok");
        p.text("addrtmpname", r.name).option("IPaddr_local", r.localKind).option("IPaddr_remote", r.remoteKind);
        p.text("ipAddress", "10.0.0.5");
        for (auto &f : r.fields) {
            // The predefined address list is a select field and posts a row number; the other
            // fields are text.
            if (strcmp(f.first, "addr_prelist") == 0)
                p.word(f.first, (uint32_t)atoi(f.second));
            else
                p.text(f.first, f.second);
        }
        ipsec_result_buf[0] = 0;
        std::string out = answer(p, ewaFormSubmit_AddrTemplCreate);
        if (r.message == nullptr) {
            EXPECT_EQ(out, "/ipsec_addrtmpl.htm") << r.name << ": " << ipsec_result_buf;
            EXPECT_EQ(storedAddresses(), before + 1) << r.name;
        } else {
            EXPECT_EQ(out, "/error_back.htm") << r.name;
            EXPECT_TRUE(says(r.message)) << r.name << ": " << ipsec_result_buf;
            EXPECT_TRUE(r.also == nullptr || says(r.also)) << r.name << ": " << ipsec_result_buf;
            // A refusal must leave the table as it was. A count that went up would mean that the
            // template was stored before its check failed.
            EXPECT_EQ(storedAddresses(), before) << r.name << " changed the table";
            EXPECT_EQ(CommonWizardInfo.errorBackPage, 36u);
        }
    }
    // A name of 80 characters is refused, not cut to a valid one.
    EXPECT_EQ(address(std::string(80, 'n').c_str(), "IPR", {{"RmtIPAddr", "10.0.0.9"}}), "/error_back.htm");
    // 80 characters do not fit the name. Cutting them would give a name that passes the character
    // checks, so the length has to be judged before the text is copied.
    EXPECT_TRUE(says("Invalid template name.")) << ipsec_result_buf;
    int at = getIndexCofigured(cKeyPmIdPolicy, "Peer subnet");
    ASSERT_GE(at, 0);
    PmIdPolicy a;
    ASSERT_GE(dmGetStruct(cKeyPmIdPolicy, &a, sizeof a, (uint32_t)at), 0);
    // The stored form is text plus a kind: a single address has its value in first, while a prefix
    // has the network in first and the length, here "24", in second.
    EXPECT_EQ(a.local.kind, (uint32_t)PM_ID_V4_ADDR);
    EXPECT_STREQ(a.local.first, "10.0.0.5");
    EXPECT_EQ(a.remote.kind, (uint32_t)PM_ID_V4_PREFIX);
    EXPECT_STREQ(a.remote.second, "24");
    // The predefined rows give the all-address sides with their exact bounds.
    struct All {
        const char *name;
        uint32_t kind;
        const char *first, *last;
    } all[] = {{"All to one", PM_ID_V4_ALL, "0.0.0.0", "255.255.255.255"},
               {"All v6 to one", PM_ID_V6_ALL, "::", "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF"}};
    // Row 1 of the predefined list stands for all IPv4 addresses and row 2 for all IPv6 addresses.
    // The form sent nothing but that row number, so the bounds must have been filled in by the
    // editor.
    for (const All &x : all) {
        PmIdPolicy t;
        int i = getIndexCofigured(cKeyPmIdPolicy, x.name);
        ASSERT_GE(i, 0) << x.name;
        ASSERT_GE(dmGetStruct(cKeyPmIdPolicy, &t, sizeof t, (uint32_t)i), 0);
        EXPECT_EQ(t.local.kind, x.kind) << x.name;
        EXPECT_STREQ(t.local.first, x.first) << x.name;
        EXPECT_STREQ(t.local.second, x.last) << x.name;
    }

    // Modify mode keeps the stored name: the typed one is ignored and the entry changes in place.
    ipsecConfigInfo.addressTemplate = a;
    // Mode 1 changes the template that is in the working copy, which is why the stored one was
    // copied there first.
    ipsecConfigInfo.wizardMode = 1;
    uint32_t before = storedAddresses();
    // A modification is an action of its own and ends on the main page, unlike a new template,
    // which returns to the list.
    EXPECT_EQ(address("Renamed", "IPR", {{"RmtIPAddr", "10.0.0.77"}}), "redirect /ipsec_main.htm") << ipsec_result_buf;
    EXPECT_EQ(storedAddresses(), before);
    EXPECT_EQ(getIndexCofigured(cKeyPmIdPolicy, "Renamed"), WEBUI_IPSEC_NOT_STORED);
    // Read again from the same index: the new address there, together with an unchanged count,
    // shows that the entry was overwritten and not added a second time.
    ASSERT_GE(dmGetStruct(cKeyPmIdPolicy, &a, sizeof a, (uint32_t)at), 0);
    EXPECT_STREQ(a.name, "Peer subnet");
    EXPECT_STREQ(a.remote.first, "10.0.0.77");
    EXPECT_EQ(CommonWizardInfo.state, 0u) << "a modification ends the wizard";
}

// A side whose bounds cover the whole address family is shown as the predefined row, whether it
// was stored as "all" or as a range. Other sides keep their own option and show their own values.
TEST_F(IpsecTemplates, PredefinedMatchesAreShownAsPredefined)
{
    struct Row {
        PmIpId side;
        const char *option;
        uint32_t row; // 0: not a predefined row
    } rows[] = {
        {{PM_ID_V4_RANGE, "0.0.0.0", "255.255.255.255"}, "IPLPRE", 1},
        {{PM_ID_V4_ALL, "0.0.0.0", "255.255.255.255"}, "IPLPRE", 1},
        {{PM_ID_V6_ALL, "::", "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF"}, "IPLPRE", 2},
        {{PM_ID_V4_RANGE, "10.0.0.1", "10.0.0.9"}, "IPLRNG", 0},
        {{PM_ID_V6_PREFIX, "fd00::", "64"}, "IPLPREFX", 0},
    };
    for (const Row &r : rows) {
        // The side is put straight into the working copy, as if a stored template had been loaded
        // for editing, and the page is then served from it.
        ipsecConfigInfo.addressTemplate.local = r.side;
        Post p(&vorawebForm_AddrTemplCreate);
        p.serve(ewaFormServe_AddrTemplCreate);
        EXPECT_EQ(p.value("IPaddr_local"), netpages::optionId(r.option)) << r.side.first << " " << r.side.second;
        if (r.row != 0) {
            EXPECT_EQ(p.value("addr_prelist"), r.row) << r.side.first;
        } else if (r.side.kind == PM_ID_V4_RANGE) {
            // The second field of a range must show the end address.
            EXPECT_EQ(p.shown("LclIPAddrto"), r.side.second);
        }
    }
    EXPECT_EQ(getSelectedIndexById(&rows[3].side, 1), -1);
    EXPECT_EQ(getSelectedIndexById(&rows[3].side, 0), 1);
}

TEST_F(IpsecTemplates, TemplateListAndItsLimits)
{
    // Another browser's stale pages reach nothing of the working copy.
    struct Stale {
        // Pairs a page with its submit handler and a button that would otherwise act, so that a
        // refusal cannot be mistaken for a post without a button.
        const VorawebFormRow *form;
        VorawebFormFn fn;
        const char *button;
    } stale[] = {{&vorawebForm_IPsectmplcfg, ewaFormSubmit_IPsectmplcfg, "New"},
                 {&vorawebForm_IPsecTmpCreate, ewaFormSubmit_IPsecTmpCreate, "Next"},
                 {&vorawebForm_IPsecProtocfg, ewaFormSubmit_IPsecProtocfg, "Next"},
                 {&vorawebForm_ManualKeycfg, ewaFormSubmit_ManualKeycfg, "Next"},
                 {&vorawebForm_AddrTemplCreate, ewaFormSubmit_AddrTemplCreate, "Ok"},
                 {&vorawebForm_CstServicecfg, ewaFormSubmit_CstServicecfg, "IPsec_Add"},
                 {&vorawebForm_ServTemplCreate, ewaFormSubmit_ServTemplCreate, "SelectSrv"},
                 {&vorawebForm_SelectCustServ, ewaFormSubmit_SelectCustServ, "Ok"},
                 {&vorawebForm_IPsecIdenAuth, ewaFormSubmit_IPsecIdenAuth, "Next"},
                 {&vorawebForm_IKEAuthcfg, ewaFormSubmit_IKEAuthcfg, "Next"},
                 {&vorawebForm_DHGrpcfg, ewaFormSubmit_DHGrpcfg, "Ok"},
                 {&vorawebForm_IKEAdvanced, ewaFormSubmit_IKEAdvanced, "Ok"}};
    // Taken before the loop and compared as a whole after it, so a change to any field by any of
    // the twelve handlers shows up.
    IpsecConfigInfo_t before = ipsecConfigInfo;
    for (const Stale &t : stale) {
        Post p(t.form);
        // One more than the running wizard's id, which is what a page left open in another browser
        // could send.
        p.text(t.button, "x").word("Hide", CommonWizardInfo.wizardId + 1);
        EXPECT_EQ(answer(p, t.fn), "/wizard_error.html") << t.form->fields[0].name;
    }
    EXPECT_EQ(memcmp(&before, &ipsecConfigInfo, sizeof before), 0);

    // No stored template: the list is empty and Next asks for one.
    Request r;
    VorawebOption o{};
    // The first call of a list function gets a null handle. A null result means that there is no
    // row, and here it comes at once because the table is empty.
    EXPECT_EQ(ewaFormSelect_ipsecTemplates(&r, &o, nullptr), nullptr);
    Post next = post(&vorawebForm_IPsectmplcfg, "Next");
    EXPECT_EQ(answer(next, ewaFormSubmit_IPsectmplcfg), "/error_back.htm");
    EXPECT_TRUE(says("Select a template.")) << ipsec_result_buf;

    // Five stored templates: New is refused.
    for (uint32_t i = 0; i < PM_IPSEC_POLICIES; i++)
        storeManual(i, ("T" + std::to_string(i)).c_str());
    // Emptied because the refused Next above left its message there.
    ipsec_result_buf[0] = 0;
    Post full = post(&vorawebForm_IPsectmplcfg, "New");
    EXPECT_EQ(answer(full, ewaFormSubmit_IPsectmplcfg), "/error_back.htm");
    EXPECT_TRUE(says("The template table is full.")) << ipsec_result_buf;
    EXPECT_TRUE(says("Five IPsec templates can be stored.")) << ipsec_result_buf;
    // New sets the mode to 4 when it succeeds. A refused New must leave it at 0, or the next page
    // would believe that a new template was under way.
    EXPECT_EQ(ipsecConfigInfo.wizardMode, 0u);

    // The list: every slot, the first selected while none is chosen, names escaped.
    ipsecConfigInfo.selectedTemplate = 0;
    // The working copy has no choice yet, so the first row is offered as selected; the loop below
    // checks that no other row is.
    void *h = ewaFormSelect_ipsecTemplates(&r, &o, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(o.text, "T0");
    // The value posted for a row is its position counted from 1, not the table index: T0 at index
    // 0 has the value 1.
    EXPECT_EQ(*(const int32_t *)o.value, 1);
    EXPECT_EQ(o.selected, 1u);
    int rows = 1;
    // Each handle is passed back to get the next row, until null ends the list.
    while ((h = ewaFormSelect_ipsecTemplates(&r, &o, h)) != nullptr) {
        rows++;
        EXPECT_EQ(o.selected, 0u);
    }
    EXPECT_EQ(rows, 5);

    // A manual-key template and a predefined address template of all addresses do not fit.
    ipsecConfigInfo.selectedAddressTemplate = 2;
    ipsec_result_buf[0] = 0;
    Post fit = post(&vorawebForm_IPsectmplcfg, "Next");
    // The form carries the position and the name of the chosen template. Position 1 is T0, the
    // first stored one.
    fit.word("ipsecTemplates", 1).text("CfgIdName", "T0");
    EXPECT_EQ(answer(fit, ewaFormSubmit_IPsectmplcfg), "/error_back.htm");
    // A manual key belongs to one pair of addresses. Position 2 of the address list is a
    // predefined template of all addresses, so the pair is refused at this step, before the
    // summary and Finish.
    EXPECT_TRUE(says("Manual keys need single IPv4 addresses")) << ipsec_result_buf;
}

// Checks that the version and the option number together pick the predefined IKE setting, that the
// setting is loaded into the working copy, and that the option list marks it again. The end looks
// at names already in use and at going over the page a second time.
TEST_F(IpsecTemplates, CreationLoadsThePredefinedIkeSettings)
{
    Post n = post(&vorawebForm_IPsectmplcfg, "New");
    ASSERT_EQ(answer(n, ewaFormSubmit_IPsectmplcfg), "/ipsec_creipsec.htm");
    // Mode 4 marks a new IPsec template that is being built.
    EXPECT_EQ(ipsecConfigInfo.wizardMode, 4u);
    // The option number counts within the chosen version: for IKEv1, option 1 loads 8 and option 3
    // loads 32, while for IKEv2, option 4 loads 4096 and option 5 loads 128. The same option
    // number therefore means different settings under the two versions.
    struct Row {
        const char *version;
        uint32_t option, loaded, ikeVersion;
    } rows[] = {{"v1", 3, 32, 1}, {"v2", 5, 128, 2}, {"v1", 1, 8, 1}, {"v2", 4, 4096, 2}};
    for (const Row &r : rows) {
        // The preview button loads the setting and shows it without storing a template, so one
        // wizard can go through all the rows.
        Post c = post(&vorawebForm_IPsecTmpCreate, "IKEPreview");
        c.text("IPsecTemplateName", "Preview")
            .option("IPsec_Authtype", "IPSIKEV")
            .option("ipsec_IKEVersion", r.version);
        c.word("ipsec_IKEdefLst", r.option);
        EXPECT_EQ(answer(c, ewaFormSubmit_IPsecTmpCreate), "/ipsec_defview.htm");
        EXPECT_EQ(ipsecConfigInfo.defaultIkeTemplate, r.loaded) << r.version << r.option;
        EXPECT_EQ(ipsecConfigInfo.policy.keying.keyingMode, (uint32_t)PM_KEYING_IKE);
        EXPECT_EQ(ipsecConfigInfo.policy.keying.ike.version, r.ikeVersion);
        // The list marks the option loaded.
        Request q;
        VorawebOption o{};
        // The position is counted by hand because the list marks its row through o.selected;
        // selected stays 0 if no row is marked.
        uint32_t selected = 0, at = 0;
        for (void *h = ewaFormSelect_ipsec_IKEdefLst(&q, &o, nullptr); h != nullptr;
             h = ewaFormSelect_ipsec_IKEdefLst(&q, &o, h)) {
            at++;
            if (o.selected)
                selected = at;
        }
        EXPECT_EQ(at, 5u);
        // The way back must agree with the way in: the loaded number is turned into the same
        // option that the form had posted.
        EXPECT_EQ(selected, r.option);
    }
    // The preview lists the loaded setting's algorithms; IKE items of a manual template are none.
    Request q;
    // The last row loaded 4096, whose two encryption algorithms are listed with a blank after
    // each. That explains the blank at the end.
    EXPECT_STREQ(getIPsecIKEDefaultList(&q, 10), "AES-192 AES-256 ");
    EXPECT_EQ(getIPsecIKEDefaultList(&q, 33), nullptr);

    // Next on an IKE template leads to the identity page.
    Post ike = post(&vorawebForm_IPsecTmpCreate, "Next");
    // Next with the IKE type goes on to the identities, whereas the manual type would lead to the
    // protocol page, as in toKeysPage.
    ike.text("IPsecTemplateName", "Keyed by IKE").option("IPsec_Authtype", "IPSIKEV");
    EXPECT_EQ(answer(ike, ewaFormSubmit_IPsecTmpCreate), "/ipsec_idenauth.htm");

    // A name used by a stored template is refused.
    storeManual(0, "Taken");
    ipsec_result_buf[0] = 0;
    Post c = post(&vorawebForm_IPsecTmpCreate, "Next");
    c.text("IPsecTemplateName", "Taken").option("IPsec_Authtype", "IPSMAN");
    // The name is checked on this page already, so a clash is reported before the user fills in
    // the pages that follow.
    EXPECT_EQ(answer(c, ewaFormSubmit_IPsecTmpCreate), "/error_back.htm");
    EXPECT_TRUE(says("The name is already used.")) << ipsec_result_buf;
    // The error page leads back to page 40, where the name can be changed.
    EXPECT_EQ(CommonWizardInfo.errorBackPage, 40u);
    // Manual keys chosen again keep the keys typed so far.
    ipsecConfigInfo.policy.keying.manual.espInSpi = 777;
    Post again = post(&vorawebForm_IPsecTmpCreate, "IKEPreview");
    again.text("IPsecTemplateName", "Other").option("IPsec_Authtype", "IPSMAN");
    answer(again, ewaFormSubmit_IPsecTmpCreate);
    // Loading the manual defaults a second time would overwrite the SPI that was set above. Going
    // back to this page must not cost the user what was entered later on.
    EXPECT_EQ(ipsecConfigInfo.policy.keying.manual.espInSpi, 777u);
}

// The boxes of the protocol page become three masks in the working copy. The first part reads
// these masks, the second looks at the lifetime, and no template may be stored by any of it.
TEST_F(IpsecTemplates, ProtocolMasksAndLifetimes)
{
    ipsecConfigInfo.wizardMode = 4;
    // The working copy is prepared by hand with predefined setting 128 and a name, which saves the
    // creation and identity pages.
    pmGetDefaultTemplate(&ipsecConfigInfo.policy, 128, PM_FAMILY_IPSEC, 0);
    snprintf(ipsecConfigInfo.policy.name, sizeof ipsecConfigInfo.policy.name, "IKE one");
    struct Row {
        // In the algorithm masks the value 1 stands for none. AES-256 gives 32, SHA-512 gives 64,
        // and SHA-256 with XCBC gives 16 + 8 = 24. The AES-128 box in the AH row leaves encryption
        // at 1, because encryption belongs to ESP, which is not ticked there.
        std::initializer_list<const char *> boxes;
        uint32_t protocols, encryption, integrity;
    } rows[] = {
        {{"IPsec_ESP"}, PM_PROTO_ESP, 1, 1},
        {{"IPsec_ESP", "IPsec_aes256", "IPsec_hashsha512"}, PM_PROTO_ESP, 32, 64},
        {{"IPsec_ESP", "IPsec_ah", "IPsec_ahsha256", "IPsec_ahxcbc"}, PM_PROTO_ESP | PM_PROTO_AH, 1, 24},
        {{"IPsec_ah", "IPsec_aes128", "IPsec_ahmd5"}, PM_PROTO_AH, 1, 2},
        {{}, PM_PROTO_NONE, 1, 1},
    };
    for (const Row &r : rows) {
        // Back takes over the boxes without judging them, so even a selection that Next would
        // refuse, such as no protocol at all, can be looked at in the working copy.
        Post p = post(&vorawebForm_IPsecProtocfg, "Back");
        p.option("IPsec_EncType", "TRANS").text("IPsec_saltime", "3600").text("IPsec_salkb", "0");
        for (const char *b : r.boxes)
            p.word(b, 1);
        EXPECT_EQ(answer(p, ewaFormSubmit_IPsecProtocfg), "/ipsec_ikeauth.htm");
        const PmIpsecPolicy &w = ipsecConfigInfo.policy;
        EXPECT_EQ(w.protocols, r.protocols);
        // With AH alone this has to be 1 even if an encryption box was ticked; otherwise the
        // template would name an algorithm that its protocol does not use.
        EXPECT_EQ(w.encryption, r.encryption);
        EXPECT_EQ(w.integrity, r.integrity);
    }
    // ESP and AH with ESP integrity boxes of the older algorithms.
    Post both = post(&vorawebForm_IPsecProtocfg, "Next");
    both.option("IPsec_EncType", "TRANS").text("IPsec_saltime", "3600").text("IPsec_salkb", "0");
    // Both protocols are ticked, with SHA-1 chosen under ESP and SHA-256 under AH. With both in
    // use the integrity algorithms belong to AH, so the box under ESP leads to the refusal.
    both.word("IPsec_ESP", 1).word("IPsec_ah", 1).word("IPsec_hashsha1", 1).word("IPsec_ahsha256", 1);
    EXPECT_EQ(answer(both, ewaFormSubmit_IPsecProtocfg), "/error_back.htm");
    EXPECT_TRUE(says("integrity algorithms under AH only")) << ipsec_result_buf;

    // Letters, a leading zero, too many digits and a sign. 0600 would be within the limits as a
    // number, so it is the form of the text that is refused.
    for (const char *bad : {"abc", "0600", "99999999999", "-1"}) {
        // 1234 is neither the default nor a value typed here. The page checked below shows 3600,
        // so it is the default that takes the place of a refused text, and not the earlier value.
        ipsecConfigInfo.policy.saLifetime.seconds = 1234;
        Post p = post(&vorawebForm_IPsecProtocfg, "Next");
        p.option("IPsec_EncType", "TRANS").text("IPsec_saltime", bad).text("IPsec_salkb", "0");
        // The rest of the form is valid, so the refusal can only come from the lifetime.
        p.word("IPsec_ESP", 1).word("IPsec_aes128", 1).word("IPsec_hashsha256", 1);
        EXPECT_EQ(answer(p, ewaFormSubmit_IPsecProtocfg), "/error_back.htm") << bad;
        EXPECT_TRUE(says("Invalid SA lifetime.")) << bad << ": " << ipsec_result_buf;
        EXPECT_TRUE(says("The lifetime is 600 to 28800 seconds")) << ipsec_result_buf;
        EXPECT_EQ(CommonWizardInfo.errorBackPage, 42u);
        Post shown(&vorawebForm_IPsecProtocfg);
        shown.serve(ewaFormServe_IPsecProtocfg);
        EXPECT_EQ(shown.shown("IPsec_saltime"), "3600") << bad;
    }
    // pmIsFull serves here as the number of entries in use: 0 while no template is stored, and 1
    // after the first one in the manual keys test.
    EXPECT_EQ(pmIsFull(nullptr, cKeyPmIpsecPolicy), 0) << "nothing was stored";
}

// Covers the SPI parser, the refusal of unfit keys, the stored form of good ones, and the
// placeholder that stands in for a key when the page is shown again.
TEST_F(IpsecTemplates, ManualKeysSpisAndKeys)
{
    // The address template must be a custom one, as manual keys do not fit a predefined template
    // of all addresses. The macro ends the test if an ASSERT within the helper failed.
    ASSERT_NO_FATAL_FAILURE(chooseCustomAddress());
    ASSERT_NO_FATAL_FAILURE(toKeysPage("Manual one"));
    struct Row {
        // The same digits are judged by format. "12c" is hexadecimal for 300, "12g" has a letter
        // that is no digit, and the decimal 0300 is refused for its leading zero. FFFFFFFF and
        // 2147483648 lie above the accepted range.
        const char *spiFormat, *espIn;
        bool ok;
    } spis[] = {
        {"HEX", "FFFFFFFF", false},       {"HEX", "12c", true},       {"HEX", "", false},      {"HEX", "12g", false},
        {"DECIMAL", "2147483648", false}, {"DECIMAL", "0300", false}, {"DECIMAL", "300", true}};
    for (const Row &r : spis) {
        // The start value differs from 0, so the check for 0 below shows that the parser itself
        // wrote it.
        uint32_t value = 0xEEEE;
        EXPECT_EQ(webuiIpsecParseSpi(r.espIn, strcmp(r.spiFormat, "HEX") == 0, &value) == 0, r.ok) << r.espIn;
        if (strcmp(r.espIn, "FFFFFFFF") == 0) {
            EXPECT_EQ(value, 0u) << "never a wrapped value";
        }
    }
    Post k = post(&vorawebForm_ManualKeycfg, "Next");
    k.option("IPsec_SPIformat", "HEX").option("IPsec_keyformat", "HEX").text("IPsec_espin", "FFFFFFFF");
    // 12d is 301 and the keys are good, so the incoming SPI is the one bad field of the form.
    k.text("IPsec_espout", "12d").text("IPsec_encrin", kAesKey).text("IPsec_encrout", kAesKey);
    k.text("IPsec_hashin", kShaKey).text("IPsec_hashout", kShaKey);
    EXPECT_EQ(answer(k, ewaFormSubmit_ManualKeycfg), "/error_back.htm");
    EXPECT_TRUE(says("Invalid SPI.")) << ipsec_result_buf;
    EXPECT_EQ(CommonWizardInfo.errorBackPage, 43u);

    // Odd length, a zero byte, the wrong size for AES-128: refused.
    for (const char *bad : {"112233445566778899aabbccddeeff1", "00112233445566778899aabbccddeeff", "11223344"}) {
        // The three texts are 31 digits long, start with a zero byte, and give 4 bytes where
        // AES-128 needs 16. The integrity keys are good in all cases.
        EXPECT_EQ(
            keys(
                "HEX",
                {{"IPsec_encrin", bad}, {"IPsec_encrout", bad}, {"IPsec_hashin", kShaKey}, {"IPsec_hashout", kShaKey}}),
            "/error_back.htm")
            << bad;
        // The SPIs sent by keys() are valid, so a complaint about them would be the wrong message.
        EXPECT_FALSE(says("Invalid SPI.")) << ipsec_result_buf;
        // A refused key must not leave a template behind that has only part of its data.
        EXPECT_EQ(pmIsFull(nullptr, cKeyPmIpsecPolicy), 0) << bad;
    }
    // As ASCII text, "short" is a key of 5 bytes, one for each character. The message has to name
    // the chosen algorithm and its key size, so that the user can see what is expected.
    EXPECT_EQ(keys("ASCII", {{"IPsec_encrin", "short"},
                             {"IPsec_encrout", "short"},
                             {"IPsec_hashin", kShaKey},
                             {"IPsec_hashout", kShaKey}}),
              "/error_back.htm");
    EXPECT_TRUE(says("The keys do not fit the chosen algorithms:")) << ipsec_result_buf;
    EXPECT_TRUE(says("AES-128 (16-byte keys)")) << ipsec_result_buf;

    // Good keys store the template; the typed texts are gone.
    EXPECT_EQ(keys("HEX", {{"IPsec_encrin", kAesKey},
                           {"IPsec_encrout", kAesKey},
                           {"IPsec_hashin", kShaKey},
                           {"IPsec_hashout", kShaKey}}),
              "/ipsec_tmpl.htm")
        << ipsec_result_buf;
    // Index 0 is the first free slot of the fresh table, so the new template has to be there.
    PmIpsecPolicy p = storedPolicy(0);
    EXPECT_STREQ(p.name, "Manual one");
    EXPECT_EQ(p.keying.keyingMode, (uint32_t)PM_KEYING_MANUAL);
    EXPECT_EQ(p.keying.manual.espInSpi, 300u);
    // The 32 hexadecimal digits were turned into 16 bytes, the first of them 0x11. A key stored as
    // the typed text would have the length 32.
    EXPECT_EQ(strlen(p.keying.manual.encIn), 16u);
    EXPECT_EQ((uint8_t)p.keying.manual.encIn[0], 0x11);
    EXPECT_EQ(strlen(p.keying.manual.intOut), 32u);
    // These globals hold the typed key texts between the form and the store. They are emptied once
    // the template is stored, so that no key stays there for a later page.
    EXPECT_EQ(espEncrKeyIn[0], 0);
    EXPECT_EQ(authKeyOut[0], 0);

    // The keys page never shows a key: the placeholder, whose post keeps the key.
    Post shown(&vorawebForm_ManualKeycfg);
    shown.serve(ewaFormServe_ManualKeycfg);
    // Ten asterisks whatever the key's length, so not even the length is given away. The SPI is no
    // secret and is shown as it is.
    EXPECT_EQ(shown.shown("IPsec_encrin"), "**********");
    EXPECT_EQ(shown.shown("IPsec_hashout"), "**********");
    EXPECT_EQ(shown.shown("IPsec_espin"), "300");
    // Mode 5 changes the stored template instead of adding one, which also turns the success page
    // into a redirect to the main page.
    ipsecConfigInfo.wizardMode = 5;
    EXPECT_EQ(keys("HEX", {{"IPsec_encrin", "**********"},
                           {"IPsec_encrout", "**********"},
                           {"IPsec_hashin", "**********"},
                           {"IPsec_hashout", "**********"}}),
              "redirect /ipsec_main.htm")
        << ipsec_result_buf;
    PmIpsecPolicy kept = storedPolicy(0);
    // Compares the whole manual section, SPIs included. If the asterisks had been taken as a key,
    // the bytes would differ.
    EXPECT_EQ(memcmp(&kept.keying.manual, &p.keying.manual, sizeof p.keying.manual), 0);
    EXPECT_EQ(pmIsFull(nullptr, cKeyPmIpsecPolicy), 1) << "modified in place";
}

// Goes the whole way of a protect rule through the pages: a new address template, the services,
// the action, a new manually keyed template, the summary and Finish. The stored rule then serves
// for the address view, the change of its template, and the refusal to delete a template in use.
TEST_F(IpsecTemplates, ProtectRuleWithAManuallyKeyedTemplate)
{
    // Finish waits on the card's clock, which therefore has to be held before it can be stepped.
    HeldClock held;
    // A new address template: the own address and the peer's subnet.
    Post n = post(&vorawebForm_IPsecAddrtmpl, "New");
    ASSERT_EQ(answer(n, ewaFormSubmit_IPsecAddrtmpl), "/ipsec_creaddress.htm");
    ASSERT_EQ(address("Peer net", "IPRPREFX", {{"IPAddrprefix", "10.99.0.0"}, {"IPAddrpreto", "24"}}),
              "/ipsec_addrtmpl.htm")
        << ipsec_result_buf;
    uint32_t mask = pmGetNonEmptyPreDefinedTemplates(PM_FAMILY_ADDRESS, 0);
    // Custom templates follow the predefined ones in the list, so the first of them is at the
    // number of predefined ones plus 1.
    uint32_t custom = (uint32_t)pmGetNumPreDefinedTemplates(mask, PM_FAMILY_ADDRESS, 0) + 1;
    Post a = post(&vorawebForm_IPsecAddrtmpl, "Next");
    // The position and the name are sent together, as the page's own form does; they must mean the
    // same template.
    a.word("addrlist", custom).text("CfgIdName", "Peer net");
    ASSERT_EQ(answer(a, ewaFormSubmit_IPsecAddrtmpl), "/ipsec_sertmpl.htm") << ipsec_result_buf;
    Post s = post(&vorawebForm_IPsecSrvtmpl, "Next");
    s.word("ServiceTemplates", 1);
    ASSERT_EQ(answer(s, ewaFormSubmit_IPsecSrvtmpl), "/ipsec_action.htm");
    Post act = post(&vorawebForm_IPsecAction, "Next");
    // PROTECT needs an IPsec template, so the next page is the template list. The other test file
    // shows that DROP goes straight to the summary.
    act.option("ipsec_action", "PROTECT");
    ASSERT_EQ(answer(act, ewaFormSubmit_IPsecAction), "/ipsec_tmpl.htm");
    ASSERT_NO_FATAL_FAILURE(toKeysPage("Peer keys"));
    ASSERT_EQ(keys("HEX", {{"IPsec_encrin", kAesKey},
                           {"IPsec_encrout", kAesKey},
                           {"IPsec_hashin", kShaKey},
                           {"IPsec_hashout", kShaKey}}),
              "/ipsec_tmpl.htm")
        << ipsec_result_buf;
    Post t = post(&vorawebForm_IPsectmplcfg, "Next");
    // The template just stored by the keys page is the first in the list, so its position is 1.
    t.word("ipsecTemplates", 1).text("CfgIdName", "Peer keys");
    ASSERT_EQ(answer(t, ewaFormSubmit_IPsectmplcfg), "/ipsec_summary.htm") << ipsec_result_buf;

    PmRule r;
    ASSERT_NO_FATAL_FAILURE(finishProtectRule(&r));
    // The rule in slot 2 is keyed by hand, so neither IKE version applies to it.
    EXPECT_EQ(checkifIKEv1Supported(2), 0);
    EXPECT_EQ(checkifIKEv2Supported(2), 0);
    PmIdPolicy stored;
    ASSERT_GE(dmGetStruct(cKeyPmIdPolicy, &stored, sizeof stored, (uint32_t)r.addressTemplate), 0);
    EXPECT_STREQ(stored.name, "Peer net");

    // The address template view of the rule ("1": rule 2) offers the modification, which runs
    // as a wizard of its own on the editor; another query shows no pairs.
    Request bad("11");
    Post other(&vorawebForm_IPsecVIdetails);
    netpages::replied.clear();
    ewaFormServe_IPsecVIdetails(&bad.context, other.block.data());
    EXPECT_EQ(Ctr, 0u);
    EXPECT_EQ(webuiIpsecAddressViewValue(&bad.context, 2964), nullptr);
    Request view("1");
    Post v(&vorawebForm_IPsecVIdetails);
    ewaFormServe_IPsecVIdetails(&view.context, v.block.data());
    // Ctr is the number of address pairs the view has to show; this custom template has one.
    ASSERT_EQ(Ctr, 1u);
    EXPECT_EQ(v.value("bkpge"), 1u);
    EXPECT_NE(webuiIpsecAddressViewValue(&view.context, 2964), nullptr);
    // The row values below belong to the current pass of the view's loop, so the loop must have
    // begun before they are read.
    indexFirstRow(&view.context);
    EXPECT_STREQ((const char *)webuiIpsecAddressViewValue(&view.context, 2957), "Peer net");
    EXPECT_STREQ((const char *)webuiIpsecAddressViewValue(&view.context, 2961), "10.99.0.0");
    // The remote side is a prefix and needs the separator and the length after it. The local side
    // is a single address without a second part, so its separator is null.
    EXPECT_STREQ(getIpsecIDList(&view.context, 2, 3), " / ");
    EXPECT_STREQ((const char *)webuiIpsecAddressViewValue(&view.context, 2963), "24");
    EXPECT_EQ(getIpsecIDList(&view.context, 1, 3), nullptr);
    Post modify = post(&vorawebForm_IPsecVIdetails, "MdfyTmpl");
    // Tells the handler which rule's template to change, with the same number that the query had.
    modify.word("bkpge", 1);
    EXPECT_EQ(answer(modify, ewaFormSubmit_IPsecVIdetails), "/ipsec_creaddress.htm");
    // The rule's template is now in the working copy in mode 1, so the address editor changes it
    // in place. The id checked next is needed because post() sends it with the editor's form.
    EXPECT_EQ(ipsecConfigInfo.wizardMode, 1u);
    EXPECT_NE(CommonWizardInfo.wizardId, 0u);
    EXPECT_EQ(address("Ignored", "IPRPREFX", {{"IPAddrprefix", "10.98.0.0"}, {"IPAddrpreto", "16"}}),
              "redirect /ipsec_main.htm")
        << ipsec_result_buf;
    // Read by the index in the rule, which has not moved: the rule goes on using the same entry
    // and gets the new subnet through it.
    ASSERT_GE(dmGetStruct(cKeyPmIdPolicy, &stored, sizeof stored, (uint32_t)r.addressTemplate), 0);
    EXPECT_STREQ(stored.name, "Peer net");
    EXPECT_STREQ(stored.remote.first, "10.98.0.0");

    // A template a stored rule uses cannot be deleted.
    Post again(&vorawebForm_IPsecmain);
    again.text("ipsec_addrule", "Add").option("action_list", "DROP");
    ASSERT_EQ(answer(again, ewaFormSubmit_IPsecmain), "/ipsec_addrtmpl.htm");
    // The delete page works on the template named in the working copy, so the mode and the name
    // are set by hand instead of going through the template's view.
    ipsecConfigInfo.wizardMode = 5;
    snprintf(ipsecConfigInfo.selectedTemplateName, sizeof ipsecConfigInfo.selectedTemplateName, "Peer keys");
    ipsec_result_buf[0] = 0;
    Post del = post(&vorawebForm_ipsecTmplDelForm, "yes");
    EXPECT_EQ(answer(del, ewaFormSubmit_ipsecTmplDelForm), "/error_back.htm");
    EXPECT_TRUE(says("The template is used by a rule.")) << ipsec_result_buf;
    EXPECT_TRUE(says("Delete the rule before its template.")) << ipsec_result_buf;
    // The refused delete must leave the template in place, since the rule still refers to it by
    // index.
    EXPECT_STREQ(storedPolicy(0).name, "Peer keys");
}

// A custom service goes through three states: pending after Add, stored after Ok, and gone after
// Delete. The test follows two services through them and checks the refusals at each state.
TEST_F(IpsecTemplates, CustomServicesPendingStoredAndDeleted)
{
    // Fills in the custom service page and presses Add. The service counts as local and covers all
    // ports on both sides unless the caller chooses otherwise; the listed fields then give the
    // port or the ICMP type.
    auto add = [](const char *name, const char *protocol,
                  std::initializer_list<std::pair<const char *, const char *>> f, const char *local = "ALLPORT",
                  const char *remote = "ALLPORT") {
        ipsec_result_buf[0] = 0;
        Post p = post(&vorawebForm_CstServicecfg, "IPsec_Add");
        p.text("IPsec_CustServiceName", name).option("IPsec_protocol", protocol).option("IPsec_service", "LOCALSRV");
        p.option("IPsec_sourceports", local).option("IPsec_destports", remote);
        for (auto &x : f)
            p.text(x.first, x.second);
        return answer(p, ewaFormSubmit_CstServicecfg);
    };
    struct Row {
        const char *name, *protocol;
        std::initializer_list<std::pair<const char *, const char *>> fields;
        // Here the text only separates refused rows from accepted ones; what the refused rows are
        // checked for is the same for all of them.
        const char *local, *message; // message null: pending
    } rows[] = {
        {"Ping", "ICMPv4", {{"ICMP_MsgType", "abc"}}, "ALLPORT", "4937"},
        {"Ping", "ICMPv4", {{"ICMP_MsgType", ""}}, "ALLPORT", "4937"},
        {"", "TCP", {}, "ALLPORT", "4603"},
        {"Bad ports",
         "TCP",
         {{"IPsec_LocalPortRangeFrom", "900"}, {"IPsec_LocalPortRangeTo", "800"}},
         "RNGPORT",
         "any"},
        {"Echo", "ICMPv4", {{"ICMP_MsgType", "8"}}, "ALLPORT", nullptr},
        // "ALL" keeps the ports chosen, which the policy does not take for ICMP.
        {"Any ICMP", "ICMPv6", {{"ICMP_MsgType", "ALL"}}, "ALLPORT", "4937"},
        {"Admin web", "TCP", {{"LocalSinglePort", "8443"}}, "SINGPORT", nullptr},
        {"Admin web", "UDP", {{"LocalSinglePort", "8444"}}, "SINGPORT", "6422"},
    };
    for (const Row &r : rows) {
        // servicecounter is the number of pending services. It goes up by one for an accepted row
        // and must stand still for a refused one.
        uint32_t before = servicecounter;
        std::string out = add(r.name, r.protocol, r.fields, r.local);
        if (r.message == nullptr) {
            EXPECT_EQ(out, "/ipsec_addcustsrv.htm") << r.name << ": " << ipsec_result_buf;
            EXPECT_EQ(servicecounter, before + 1) << r.name;
        } else {
            EXPECT_EQ(out, "/error_back.htm") << r.name;
            EXPECT_NE(ipsec_result_buf[0], 0) << r.name;
            EXPECT_EQ(strstr(ipsec_result_buf, "<br /><br />"), nullptr) << "a message without its text";
            EXPECT_EQ(servicecounter, before) << r.name;
            EXPECT_EQ(CommonWizardInfo.errorBackPage, 39u);
        }
    }
    // The buffer holds the answer to the last row, which repeats the name of a pending service
    // with another protocol and port. Names are thus compared with the pending services too, not
    // just with the stored ones.
    EXPECT_TRUE(says("A service of this name exists.")) << ipsec_result_buf;
    // The two accepted rows, in the order in which they were added.
    const PmService &echo = newCustomServices[0], &web = newCustomServices[1];
    // An ICMP type is kept in the port fields: type 8 becomes a single local value of 8, and the
    // remote side has no range.
    EXPECT_EQ(echo.localKind, (uint32_t)PM_RANGE_SINGLE);
    EXPECT_EQ(echo.localLow, 8u);
    EXPECT_EQ(echo.remoteKind, (uint32_t)PM_RANGE_NONE);
    EXPECT_EQ(echo.templateBits, PM_BIT_CUSTOM | 1u);
    EXPECT_EQ(web.localKind, (uint32_t)PM_RANGE_SINGLE);
    EXPECT_EQ(web.localLow, 8443u);
    // A single port uses the low field alone; the high one stays 0 and does not repeat the port.
    EXPECT_EQ(web.localHigh, 0u);

    // The IPsec service table with 64 entries in use (stored and pending): Add is refused.
    uint32_t rowsBefore = maxRegisteredSrvRows;
    // The counter is raised by hand to the size of the table, which saves registering dozens of
    // services. It must be put back, because the steps after this one work with the real number.
    maxRegisteredSrvRows = PM_TABLE_SERVICES;
    EXPECT_EQ(add("Sixty-fifth", "TCP", {}), "/error_back.htm");
    EXPECT_TRUE(says("The IPsec service table is full.")) << ipsec_result_buf;
    EXPECT_TRUE(says("Sixty-four services can be used in templates.")) << ipsec_result_buf;
    maxRegisteredSrvRows = rowsBefore;

    // Ok registers the pending ones; they are listed for deletion.
    Post ok = post(&vorawebForm_CstServicecfg, "Ok");
    ASSERT_EQ(answer(ok, ewaFormSubmit_CstServicecfg), "/ipsec_selcustsrv.htm") << ipsec_result_buf;
    // Registering empties the pending list, so a second Ok would not add the same services again.
    EXPECT_EQ(servicecounter, 0u);
    Request q;
    VorawebOption o{};
    std::vector<std::string> listed;
    for (void *h = ewaFormSelect_configdnewService(&q, &o, nullptr); h != nullptr;
         h = ewaFormSelect_configdnewService(&q, &o, h))
        listed.push_back((const char *)o.value);
    // The firmware's TELNET, registered for each fresh policy, is not listed: only custom services
    // are offered for deletion.
    EXPECT_EQ(listed, (std::vector<std::string>{"Echo", "Admin web"}));

    // Delete of a stored custom service the template being built uses is refused; else it goes.
    auto remove = [](const char *name) {
        ipsec_result_buf[0] = 0;
        Post d = post(&vorawebForm_CstServicecfg, "Delete");
        // The form's field holds a pointer to this array and not the text itself, so the array
        // must stay valid throughout the submit.
        static const char *texts[1];
        texts[0] = name;
        uint8_t *status = nullptr;
        uint8_t *slot =
            (uint8_t *)webuiFormField(&vorawebForm_CstServicecfg, d.block.data(), "configdnewService", &status);
        const char **array = texts;
        uint32_t one = 1;
        memcpy(slot, &array, sizeof array);
        // A list with several choices has its number of chosen entries in the four bytes before
        // the pointer; without it the handler would not know how many names to read.
        memcpy(slot - 4, &one, sizeof one);
        *status |= VORAWEB_STATUS_RETURNED;
        std::string out = answer(d, ewaFormSubmit_CstServicecfg);
        // Taken out again after the submit, so that the form no longer points at the test's array
        // when it is destroyed.
        memset(slot, 0, sizeof array);
        return out;
    };
    // Makes the service look like a part of the template being built: one chosen entry with its
    // name, and Counter set to 1.
    snprintf(selectedServiceList[0].service.name, sizeof selectedServiceList[0].service.name, "Echo");
    Counter = 1;
    EXPECT_EQ(remove("Echo"), "/error_back.htm");
    EXPECT_TRUE(says("The service is used by a service template.")) << ipsec_result_buf;
    // With Counter at 0 the entry above no longer counts as chosen, although its name is still
    // there, and the same delete goes through.
    Counter = 0;
    EXPECT_EQ(remove("Echo"), "/ipsec_addcustsrv.htm") << ipsec_result_buf;
    listed.clear();
    for (void *h = ewaFormSelect_configdnewService(&q, &o, nullptr); h != nullptr;
         h = ewaFormSelect_configdnewService(&q, &o, h))
        listed.push_back((const char *)o.value);
    EXPECT_EQ(listed, (std::vector<std::string>{"Admin web"}));
    ipsec_result_buf[0] = 0;
    // The button without a chosen entry; the list field is left as the new form has it.
    Post none = post(&vorawebForm_CstServicecfg, "Delete");
    EXPECT_EQ(answer(none, ewaFormSubmit_CstServicecfg), "/error_back.htm");
    EXPECT_TRUE(says("Choose a service to delete.")) << ipsec_result_buf;
}

// Rows of the repeated group that starts at field index start, as the runtime makes them.
void groupRows(Post &p, std::vector<std::vector<uint8_t>> &keep, uint32_t start, uint32_t count)
{
    // The start field of a group does not carry a default but points to the group's description,
    // with the sizes of a row and the place of the row count.
    const VorawebFieldRow &f = p.form->fields[start];
    const VorawebRepeat *r = (const VorawebRepeat *)f.defaultValue;
    // The value bytes of a row are in the upper 16 bits, and its status bytes are in the lower 16
    // bits of the other word. With 0x00200010 in the first word, a row has 32 value bytes and 20
    // rows need 640.
    uint32_t values = (r->rowsAndValueBytes >> 16) * count, status = (r->statusBytesAndMaximum & 0xFFFFu) * count;
    // One buffer holds all the values followed by all the status bytes; the extra byte keeps it
    // from being empty. The caller's keep owns it and must outlive the submit. When keep grows it
    // moves its inner vectors, which leaves their bytes where they are, so pointers from an
    // earlier group stay valid.
    std::vector<uint8_t> &g = keep.emplace_back(values + status + 1, 0);
    uint8_t *v = g.data(), *st = g.data() + values;
    // The form's block takes the addresses of the two parts, not their contents, and then the
    // number of rows.
    memcpy(p.block.data() + f.valueOffset, &v, sizeof v);
    memcpy(p.block.data() + f.statusOffset, &st, sizeof st);
    memcpy(p.block.data() + r->countOffset, &count, sizeof count);
}

// Checks one box in a row that groupRows has made. Without the status bit the value would be there
// but not count as sent by the form.
void tick(Post &p, uint32_t row, const char *box)
{
    uint8_t *status = nullptr;
    void *slot = webuiFormRowField(p.form, p.block.data(), row, box, &status);
    ASSERT_NE(slot, nullptr) << box << " " << row;
    uint32_t one = 1;
    memcpy(slot, &one, sizeof one);
    *status |= VORAWEB_STATUS_RETURNED;
}

// Builds a service template from one custom service and one other service. On the way it checks
// the empty selection, a full service table and a name already in use.
TEST_F(IpsecTemplates, ServiceTemplateFromChosenServices)
{
    // Mode 2 is that of a new service template; Counter is the number of chosen services, which a
    // test before this one may have left behind.
    ipsecConfigInfo.wizardMode = 2;
    Counter = 0;
    // Three more firmware services beside TELNET, so the second list has several entries and a box
    // can be told from its neighbours.
    for (int i = 0; i < 3; i++) {
        PmService s;
        pmSetSimpleService(&s, ("Other " + std::to_string(i)).c_str(), 0, 100 + i, 100 + i, 6, PM_SOURCE_FIRMWARE,
                           0x25);
        pmRegisterService(&s);
    }
    // A custom service through the custom services page.
    Post add = post(&vorawebForm_CstServicecfg, "IPsec_Add");
    add.text("IPsec_CustServiceName", "Admin web").option("IPsec_protocol", "TCP").option("IPsec_service", "LOCALSRV");
    add.option("IPsec_sourceports", "SINGPORT").text("LocalSinglePort", "8443").option("IPsec_destports", "ALLPORT");
    ASSERT_EQ(answer(add, ewaFormSubmit_CstServicecfg), "/ipsec_addcustsrv.htm") << ipsec_result_buf;
    Post ok = post(&vorawebForm_CstServicecfg, "Ok");
    ASSERT_EQ(answer(ok, ewaFormSubmit_CstServicecfg), "/ipsec_selcustsrv.htm") << ipsec_result_buf;

    Post sel = post(&vorawebForm_ServTemplCreate, "SelectSrv");
    sel.text("IPsecTemplateName", "Web and more");
    ASSERT_EQ(answer(sel, ewaFormSubmit_ServTemplCreate), "/ipsec_selcustsrv.htm");
    // SelectSrv fills two lists from the registered services, the custom ones and the others.
    // serv_list_counter covers the custom list only.
    ASSERT_EQ(serv_list_counter, 1u);
    EXPECT_STREQ(allCustomServices[0].name, "Admin web");
    EXPECT_NE(allPredefServices[0].name[0], 0) << "the others listed";

    // No box: an empty selection, which the editor refuses.
    Post none = post(&vorawebForm_SelectCustServ, "Ok");
    // The selection page takes an empty choice, and it is the editor that insists on a service.
    // This lets a user clear the selection and come back to it.
    EXPECT_EQ(answer(none, ewaFormSubmit_SelectCustServ), "/ipsec_cresrv.htm");
    EXPECT_EQ(Counter, 0);
    Post empty = post(&vorawebForm_ServTemplCreate, "Ok");
    empty.text("IPsecTemplateName", "Web and more");
    EXPECT_EQ(answer(empty, ewaFormSubmit_ServTemplCreate), "/error_back.htm");
    EXPECT_TRUE(says("Choose at least one service.")) << ipsec_result_buf;

    // The custom service and the second other one.
    Post pick = post(&vorawebForm_SelectCustServ, "Ok");
    std::vector<std::vector<uint8_t>> keep;
    std::vector<uint32_t> starts;
    for (uint32_t i = 0; i < pick.form->fieldCount; i++)
        if (pick.form->fields[i].kind == VORAWEB_FIELD_REPEAT_START)
            starts.push_back(i);
    // The page has two repeated groups: the custom services come first, the others second.
    ASSERT_EQ(starts.size(), 2u);
    groupRows(pick, keep, starts[0], 1);
    groupRows(pick, keep, starts[1], 1);
    // Both groups use the same box names, so the number after the sign tells which occurrence is
    // meant: "rowOne#1" is the first box of the custom group and "rowTwo#2" is the second box of
    // the other group.
    ASSERT_NO_FATAL_FAILURE(tick(pick, 0, "rowOne#1"));
    ASSERT_NO_FATAL_FAILURE(tick(pick, 0, "rowTwo#2"));
    EXPECT_EQ(answer(pick, ewaFormSubmit_SelectCustServ), "/ipsec_cresrv.htm");
    ASSERT_EQ(Counter, 2);
    // The custom services are taken before the others, so they come first in the selection
    // whatever the order of the ticks.
    EXPECT_STREQ(selectedServiceList[0].service.name, "Admin web");
    EXPECT_STREQ(selectedServiceList[1].service.name, allPredefServices[1].name);

    // The chosen services do not fit beside 63 in use: 4601, 4602 and nothing stored.
    int before = pmIsFull(nullptr, cKeyPmServiceTemplate);
    Post store = post(&vorawebForm_ServTemplCreate, "Ok");
    store.text("IPsecTemplateName", "Web and more");
    int32_t chosen = Counter;
    // The count is set by hand to more services than the table can take beside those in use. The
    // refusal must come before the template is stored, as the unchanged count below shows.
    Counter = 64;
    ipsec_result_buf[0] = 0;
    EXPECT_EQ(answer(store, ewaFormSubmit_ServTemplCreate), "/error_back.htm");
    EXPECT_TRUE(says("The IPsec service table is full.")) << ipsec_result_buf;
    EXPECT_EQ(pmIsFull(nullptr, cKeyPmServiceTemplate), before);
    // Put back, because the same form is now sent again and must succeed with the two services
    // that were really chosen.
    Counter = chosen;
    ipsec_result_buf[0] = 0;
    EXPECT_EQ(answer(store, ewaFormSubmit_ServTemplCreate), "/ipsec_sertmpl.htm") << ipsec_result_buf;
    int at = getIndexCofigured(cKeyPmServiceTemplate, "Web and more");
    ASSERT_GE(at, 0);
    PmServicePolicy t;
    ASSERT_GE(dmGetStruct(cKeyPmServiceTemplate, &t, sizeof t, (uint32_t)at), 0);
    EXPECT_EQ(t.kind, PM_KIND_CUSTOM);
    int services = 0;
    // Places without a service hold PM_INDEX_NONE, so the used ones have to be counted.
    for (int32_t s : t.services)
        if (s != PM_INDEX_NONE)
            services++;
    EXPECT_EQ(services, 2);
    // The editor's rows name the chosen services.
    Request q;
    // The result is dropped, as the call is made for its effect: the row items read below depend
    // on the items asked for before them.
    webuiIpsecServiceValue(&q, 1958);
    EXPECT_NE(webuiIpsecServiceValue(&q, 1960), nullptr);
    EXPECT_STREQ((const char *)webuiIpsecServiceValue(&q, 1961), "Admin web");
    EXPECT_STREQ((const char *)webuiIpsecServiceValue(&q, 1962), "TCP");
    EXPECT_STREQ((const char *)webuiIpsecServiceValue(&q, 1964), "8443");
    // A second template of the same name is refused.
    ipsec_result_buf[0] = 0;
    // The same form a third time: nothing but the template stored a moment ago stands in its way.
    EXPECT_EQ(answer(store, ewaFormSubmit_ServTemplCreate), "/error_back.htm");
    EXPECT_TRUE(says("The name is already used.")) << ipsec_result_buf;
}

// Works at the upper limits: a service table without a free entry, and a selection with more
// checked rows than the page can show.
TEST_F(IpsecTemplates, SelectionOfAFullServiceTable)
{
    // Every entry of the registered services in use: the fresh policy's one, two of the
    // administrator's and firmware services to the 242nd.
    ipsecConfigInfo.wizardMode = 2;
    // The fresh policy has already registered TELNET, so one less than the table size fills it: 1
    // + 241 = 242. The first two are the administrator's and carry the custom bit, which puts them
    // into the first list.
    for (int i = 0; i < PM_REG_SERVICES - 1; i++) {
        PmService s;
        bool admin = i < 2;
        pmSetSimpleService(&s, ((admin ? "Admin " : "Other ") + std::to_string(i)).c_str(), 0, 1000 + i, 1000 + i, 6,
                           admin ? PM_SOURCE_ADMIN : PM_SOURCE_FIRMWARE, admin ? PM_BIT_CUSTOM : 0);
        ASSERT_EQ(pmRegisterService(&s), 0) << i;
    }
    PmService more;
    pmSetSimpleService(&more, "One more", 0, 999, 999, 6, PM_SOURCE_FIRMWARE, 0);
    // Makes sure that the table is really full, or the counts below would prove nothing about the
    // limit.
    EXPECT_NE(pmRegisterService(&more), 0) << "a 243rd service";

    Post sel = post(&vorawebForm_ServTemplCreate, "SelectSrv");
    sel.text("IPsecTemplateName", "Many");
    ASSERT_EQ(answer(sel, ewaFormSubmit_ServTemplCreate), "/ipsec_selcustsrv.htm");
    ASSERT_EQ(serv_list_counter, 2u);
    uint32_t others = 0;
    // The list has no counter of its own here; an empty name marks its end. The bound covers a
    // list that fills the whole array.
    while (others < PM_REG_SERVICES && allPredefServices[others].name[0] != 0)
        others++;
    // 242 services less the two custom ones gives 240, TELNET among them.
    EXPECT_EQ(others, (uint32_t)PM_REG_SERVICES - 2) << "every other service listed";
    // The page has 16 rows of each group: four custom and eight other boxes a row.
    Request q;
    // 16 rows of four boxes offer 64 custom services, and 16 rows of eight offer 128 others. The
    // 240 others are thus more than the page can show.
    EXPECT_EQ(*(uint32_t *)webuiIpsecServiceValue(&q, 2748), 16u);
    EXPECT_EQ(*(uint32_t *)webuiIpsecServiceValue(&q, 2778), 16u);

    // Every box of more rows than the page has comes checked: the custom two and the first 128
    // others are chosen, in order.
    Post pick = post(&vorawebForm_SelectCustServ, "Ok");
    std::vector<std::vector<uint8_t>> keep;
    std::vector<uint32_t> starts;
    for (uint32_t i = 0; i < pick.form->fieldCount; i++)
        if (pick.form->fields[i].kind == VORAWEB_FIELD_REPEAT_START)
            starts.push_back(i);
    ASSERT_EQ(starts.size(), 2u);
    // Four rows more than the page has, to show that the rows past its end are ignored and do not
    // reach beyond the lists.
    const uint32_t rows = 20;
    groupRows(pick, keep, starts[0], rows);
    groupRows(pick, keep, starts[1], rows);
    const char *boxes[] = {"rowOne", "rowTwo", "rowThree", "rowFour", "rowFive", "rowSix", "rowSeven", "rowEight"};
    for (uint32_t r = 0; r < rows; r++)
        for (uint32_t k = 0; k < 8; k++) {
            // The custom group has only four boxes a row. The first four names therefore occur
            // twice, and the second occurrence is the one in the other group; the last four names
            // exist there alone and so are the first occurrence.
            if (k < 4) {
                ASSERT_NO_FATAL_FAILURE(tick(pick, r, (std::string(boxes[k]) + "#1").c_str()));
            }
            ASSERT_NO_FATAL_FAILURE(tick(pick, r, (std::string(boxes[k]) + (k < 4 ? "#2" : "#1")).c_str()));
        }
    EXPECT_EQ(answer(pick, ewaFormSubmit_SelectCustServ), "/ipsec_cresrv.htm");
    // All 160 boxes of the second group came checked, but 16 rows of eight count: 128 others,
    // after the two custom services.
    ASSERT_EQ(Counter, 2 + 128);
    EXPECT_STREQ(selectedServiceList[0].service.name, "Admin 0");
    EXPECT_STREQ(selectedServiceList[1].service.name, "Admin 1");
    EXPECT_STREQ(selectedServiceList[2].service.name, allPredefServices[0].name);
    // Index 129 is the last one chosen: two custom services come before it, so it is number 127 of
    // the others, counted from 0.
    EXPECT_STREQ(selectedServiceList[129].service.name, allPredefServices[127].name);
}

} // namespace

// Covers the identity page: the checks on Next, the number stored for each identity type, and the
// two detours to the Kerberos and certificate pages.
TEST_F(IpsecTemplates, IkeIdentitiesAndTheirChecks)
{
    ASSERT_NO_FATAL_FAILURE(toIdentityPage("Keyed by IKE"));
    struct Row {
        const char *method, *localId, *key, *remoteId, *remoteKey, *page, *says;
    } rows[] = {
        {"PRESHARE", "printer.example.test", "local secret", "10.99.0.1", "peer secret", "/ipsec_ikeauth.htm", ""},
        {"PRESHARE", "", "local secret", "10.99.0.1", "peer secret", "/error_back.htm", "Invalid local identity."},
        {"PRESHARE", "printer.example.test", "", "10.99.0.1", "peer secret", "/error_back.htm",
         "Invalid local pre-shared key."},
        {"PRESHARE", "printer.example.test", "local secret", "10.99.0.1", "", "/error_back.htm",
         "Invalid remote pre-shared key."},
        {"PRESHARE", "printer.example.test", "local secret", "not an address", "peer secret", "/error_back.htm",
         "Invalid remote identity."},
        {"CERTSEL", "printer.example.test", "", "10.99.0.1", "peer secret", "/error_back.htm",
         "No identity certificate is installed."},
        {"KRBSEL", "", "", "10.99.0.1", "peer secret", "/error_back.htm", "Kerberos is not configured."},
    };
    // One wizard serves all the rows. The accepted one comes first, and posting the page again
    // from the working copy must still give the right refusal.
    for (const Row &r : rows) {
        ipsec_result_buf[0] = 0;
        Post p = pskIdentity("Next", r.localId, r.key, r.remoteId, r.remoteKey);
        // Replaces the pre-shared key method set by the helper, so that the certificate and
        // Kerberos rows can use the same form.
        p.option("IPsec_Dynakey", r.method);
        EXPECT_EQ(answer(p, ewaFormSubmit_IPsecIdenAuth), r.page) << r.method << " " << r.says;
        EXPECT_TRUE(says(r.says)) << r.says << ": " << ipsec_result_buf;
        // The second character separates "/error_back.htm" from the pages that begin with
        // "/ipsec"; a page to go back to is set only for a refusal.
        if (r.page[1] == 'e') {
            EXPECT_EQ(CommonWizardInfo.errorBackPage, 60u);
        }
    }
    // The identity kinds by option; an unknown option is a distinguished name.
    const PmIkeP1Info &ike = ipsecConfigInfo.policy.keying.ike;
    struct Kind {
        const char *option;
        uint32_t kind;
    } kinds[] = {{"DN", 1}, {"IPSEC_IPADDR", 2}, {"FQDN", 3}, {"MAIL", 4}, {"KEYID", 5}};
    for (const Kind &k : kinds) {
        // Back stores the fields without judging them, so "id" will do for all five types. The
        // asterisks leave the keys as they are.
        Post p = pskIdentity("Back", "id", "**********", "10.99.0.1", "**********");
        p.option("ipsec_LCLIdenType", k.option).option("ipsec_RMIdenType", k.option);
        EXPECT_EQ(answer(p, ewaFormSubmit_IPsecIdenAuth), "/ipsec_creipsec.htm");
        EXPECT_EQ(ike.localId.type, k.kind) << k.option;
        EXPECT_EQ(ike.remoteId.type, k.kind) << k.option;
        Post shown(&vorawebForm_IPsecIdenAuth);
        shown.serve(ewaFormServe_IPsecIdenAuth);
        // The stored number must lead back to the option it came from when the page is served.
        EXPECT_EQ(shown.value("ipsec_LCLIdenType"), netpages::optionId(k.option)) << k.option;
    }
    Post unknown = pskIdentity("Back", "id", "**********", "10.99.0.1", "**********");
    // Sends the bare number 3, which stands for no option of this field. The type falls back to 1,
    // the distinguished name, instead of keeping the raw number.
    unknown.word("ipsec_LCLIdenType", 3);
    answer(unknown, ewaFormSubmit_IPsecIdenAuth);
    EXPECT_EQ(ike.localId.type, 1u);

    // The Kerberos detour gives the working copy its defaults; the certificate detour starts the
    // certificate wizard from this page.
    Post krb = post(&vorawebForm_IPsecIdenAuth, "Krb_configure");
    krb.option("IPsec_Dynakey", "KRBSEL");
    EXPECT_EQ(answer(krb, ewaFormSubmit_IPsecIdenAuth), "/kerberos_config.htm");
    // Notes where the detour started, so that the Kerberos page can lead back to the identity
    // page.
    EXPECT_EQ(certwizard.origin, 6u);
    Post cert = post(&vorawebForm_IPsecIdenAuth, "IPsec_caconfigure");
    cert.option("IPsec_Dynakey", "CERTSEL");
    EXPECT_EQ(answer(cert, ewaFormSubmit_IPsecIdenAuth), "/websecurity/cert_option.html");
    EXPECT_EQ(certwizard.certKind, 2u);
    // Marks in the working copy that the wizard was left for a certificate.
    EXPECT_EQ(ipsecConfigInfo.certificateStep, 1u);
    // The method chosen on the page is taken over before the detour, so the choice is not lost
    // while the certificate is installed.
    EXPECT_EQ(ike.auth, (uint32_t)PM_AUTH_CERT);
    EXPECT_EQ(ike.cert.idCertKey, mirlKeySSLCertificate);
    // Without a certificate the identity list says so in one row.
    Request q;
    VorawebOption o{};
    void *h = ewaFormSelect_LocalCertIdentityType(&q, &o, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(o.text, "Not Available");
    // The one row is a notice and not a choice, and the list ends right after it.
    EXPECT_EQ(ewaFormSelect_LocalCertIdentityType(&q, &o, h), nullptr);
}

// Follows the pre-shared keys from the form to the working copy and back. The page must show the
// placeholder, and the placeholder posted back must not be taken for a key.
TEST_F(IpsecTemplates, PreSharedKeysNeverReachThePage)
{
    ASSERT_NO_FATAL_FAILURE(toIdentityPage("Keyed by IKE"));
    Post p = pskIdentity("Back", "printer.example.test", "local secret", "10.99.0.1", "peer secret");
    // Back has stored the identities and both keys in the working copy, which the page is then
    // served from.
    ASSERT_EQ(answer(p, ewaFormSubmit_IPsecIdenAuth), "/ipsec_creipsec.htm");
    Post shown(&vorawebForm_IPsecIdenAuth);
    shown.serve(ewaFormServe_IPsecIdenAuth);
    EXPECT_EQ(shown.shown("IPsec_presharekey"), "**********");
    EXPECT_EQ(shown.shown("IPsec_RM_key"), "**********");
    EXPECT_EQ(shown.shown("IPsec_LCLIdentity"), "printer.example.test");
    EXPECT_EQ(shown.value("IPsec_Dynakey"), netpages::optionId("PRESHARE"));
    // The mask posted back keeps both keys; a certificate detour and back keeps the local one.
    Post cert = pskIdentity("Back", "printer.example.test", "", "10.99.0.1", "**********");
    // The method changes to certificates while the page has no local key to send. The key entered
    // before has to survive this, since the user may return to the pre-shared key.
    cert.option("IPsec_Dynakey", "CERTSEL");
    answer(cert, ewaFormSubmit_IPsecIdenAuth);
    // The local field holds the placeholder again. Next accepts it because the working copy still
    // has a real key behind it.
    Post again = pskIdentity("Next", "printer.example.test", "**********", "10.99.0.1", "**********");
    EXPECT_EQ(answer(again, ewaFormSubmit_IPsecIdenAuth), "/ipsec_ikeauth.htm") << ipsec_result_buf;
    const PmIkeP1Info &ike = ipsecConfigInfo.policy.keying.ike;
    EXPECT_STREQ(ike.localPsk.key, "local secret");
    // The local key is kept in two places of the record, and both have to agree.
    EXPECT_STREQ(ike.psk, "local secret");
    EXPECT_STREQ(ike.remotePsk.key, "peer secret");
    // The length is stored beside the text and must be that of the real key. The placeholder would
    // have given 10.
    EXPECT_EQ(ike.remotePsk.length, 11u);
    // A key of 200 characters is cut at 127.
    Post longKey = pskIdentity("Back", "printer.example.test", std::string(200, 'k').c_str(), "10.99.0.1", "x");
    answer(longKey, ewaFormSubmit_IPsecIdenAuth);
    // The length must follow the shortened text; if it stayed at 200 it would reach past the
    // stored key.
    EXPECT_EQ(ike.localPsk.length, 127u);
    EXPECT_EQ(strlen(ike.localPsk.key), 127u);
}

// Goes through the phase 1 page, the page of the Diffie-Hellman groups, which also serves the PFS
// setting, and the advanced page. The order matters, as each step starts from what the one before
// left in the working copy.
TEST_F(IpsecTemplates, IkePhaseOneGroupsAndAdvanced)
{
    ASSERT_NO_FATAL_FAILURE(toIdentityPage("Keyed by IKE"));
    Post id = pskIdentity("Next", "printer.example.test", "local secret", "10.99.0.1", "peer secret");
    ASSERT_EQ(answer(id, ewaFormSubmit_IPsecIdenAuth), "/ipsec_ikeauth.htm") << ipsec_result_buf;
    // Not const, because the version and the groups are also set by hand further down.
    PmIkeP1Info &ike = ipsecConfigInfo.policy.keying.ike;
    struct Lifetime {
        const char *text;
        bool ok;
    } lifetimes[] = {{"3600", true}, {"0600", false}, {"abc", false}, {"", false}, {"86401", false}, {"600", true}};
    // The limits are 600 and 86400 seconds, so 86401 is refused by one. 0600 is refused for its
    // leading zero. The last row is a valid one, which gives the working copy the value read after
    // the loop.
    for (const Lifetime &l : lifetimes) {
        ipsec_result_buf[0] = 0;
        ipsec_result_flag = 0;
        Post p = post(&vorawebForm_IKEAuthcfg, "Next");
        p.text("IPsec_satime", l.text).word("IPsec_aes256", 1).word("IPsec_sha256", 1);
        EXPECT_EQ(answer(p, ewaFormSubmit_IKEAuthcfg), l.ok ? "/ipsec_proto.htm" : "/error_back.htm") << l.text;
        if (!l.ok) {
            EXPECT_TRUE(says("Invalid SA lifetime.")) << l.text << ": " << ipsec_result_buf;
            EXPECT_TRUE(says("at least 600 seconds and at most 86400")) << ipsec_result_buf;
            EXPECT_EQ(CommonWizardInfo.errorBackPage, 41u);
        }
    }
    EXPECT_EQ(ike.lifetime.seconds, 600u);
    // The same bits as on the protocol page: 32 for AES-256 and 16 for SHA-256.
    EXPECT_EQ(ike.encryption, 32u);
    EXPECT_EQ(ike.integrity, 16u);
    // No box checked: the masks are "none", refused with their messages.
    ipsec_result_buf[0] = 0;
    Post none = post(&vorawebForm_IKEAuthcfg, "Next");
    none.text("IPsec_satime", "3600");
    EXPECT_EQ(answer(none, ewaFormSubmit_IKEAuthcfg), "/error_back.htm");
    // Without a box the mask becomes 1, the value for none, and not 0. The user gets both messages
    // in one go, not one after the other.
    EXPECT_EQ(ike.encryption, 1u);
    EXPECT_TRUE(says("Invalid encryption algorithm")) << ipsec_result_buf;
    EXPECT_TRUE(says("Invalid integrity algorithm")) << ipsec_result_buf;

    // The groups: Edit opens them for phase 1; IKEv2 takes groups 19 to 24, IKEv1 never.
    Post edit = post(&vorawebForm_IKEAuthcfg, "IPsec_edit");
    edit.text("IPsec_satime", "3600").word("IPsec_aes256", 1).word("IPsec_sha256", 1);
    ASSERT_EQ(answer(edit, ewaFormSubmit_IKEAuthcfg), "/ipsec_dhgroup.htm");
    struct Groups {
        uint32_t version;
        std::initializer_list<const char *> boxes;
        // Group 2 is bit 2, group 14 is bit 4 and group 19 is bit 9, so groups 14 and 19 give 16 +
        // 512 = 528. For IKEv1 the boxes of group 19 and above are dropped, and without any box
        // bit 0 stands for none.
        uint32_t mask;
    } groups[] = {{2, {"IPsec_dh14", "IPsec_dh19"}, (1u << 4) | (1u << 9)},
                  {1, {"IPsec_dh14", "IPsec_dh19"}, 1u << 4},
                  {2, {}, 1},
                  {1, {"IPsec_dh2", "IPsec_dh24"}, 1u << 2}};
    for (const Groups &g : groups) {
        // The page goes by the version in the working copy, so setting it there is enough to
        // switch between the two sets of groups.
        ike.version = g.version;
        Post p = post(&vorawebForm_DHGrpcfg, "Ok");
        for (const char *b : g.boxes)
            p.word(b, 1);
        EXPECT_EQ(answer(p, ewaFormSubmit_DHGrpcfg), "/ipsec_ikeauth.htm");
        EXPECT_EQ(ike.dhGroups, g.mask) << g.version;
        Post shown(&vorawebForm_DHGrpcfg);
        shown.serve(ewaFormServe_DHGrpcfg);
        // This is true for IKEv2 even in the row without a ticked box, so it shows whether the
        // page offers group 19 at all, not whether it is chosen.
        EXPECT_EQ(shown.set("IPsec_dh19"), g.version == 2) << g.version;
    }
    // The list shows the groups in their order: 1 to 18, none, 19 to 24.
    ike.version = 2;
    ike.dhGroups = (1u << 9) | (1u << 2) | 1u;
    Request q;
    VorawebOption o{};
    std::vector<int32_t> values;
    for (void *h = ewaFormSelect_IPsec_diffgroup(&q, &o, nullptr); h != nullptr;
         h = ewaFormSelect_IPsec_diffgroup(&q, &o, h))
        values.push_back(*(const int32_t *)o.value);
    // The values are places in the list and not bits. Bit 2 is place 2; none, which is bit 0, is
    // place 9 after the groups up to 18; and bit 9, group 19, follows at place 10.
    EXPECT_EQ(values, (std::vector<int32_t>{2, 9, 10}));

    // Advanced: 64-bit sequence numbers need replay detection; PFS off keeps no groups.
    PmIpsecPolicy &w = ipsecConfigInfo.policy;
    ipsec_result_buf[0] = 0;
    ipsec_result_flag = 0;
    // Replay detection is an unticked box here, so the form asks for 64-bit numbers alone.
    Post esn = post(&vorawebForm_IKEAdvanced, "Ok");
    esn.option("IPsec_ESN", "BITB");
    EXPECT_EQ(answer(esn, ewaFormSubmit_IKEAdvanced), "/error_back.htm");
    EXPECT_TRUE(says("64-bit sequence numbers need replay detection.")) << ipsec_result_buf;
    EXPECT_EQ(CommonWizardInfo.errorBackPage, 57u);
    ipsec_result_buf[0] = 0;
    ipsec_result_flag = 0;
    Post off = post(&vorawebForm_IKEAdvanced, "Ok");
    off.option("IPsec_ESN", "BITB").word("IPsec_replay", 1);
    EXPECT_EQ(answer(off, ewaFormSubmit_IKEAdvanced), "/ipsec_proto.htm") << ipsec_result_buf;
    EXPECT_EQ(w.esn, 2u);
    // Without the session box PFS is off, and its groups fall to 1, the value for none, so that no
    // groups stay behind for a setting that is not in use.
    EXPECT_EQ(w.pfs.on, 0u);
    EXPECT_EQ(w.pfs.groups, 1u);
    // Edit keeps the choices made so far and opens the PFS groups.
    Post pfs = post(&vorawebForm_IKEAdvanced, "IPsec_PFSedit");
    pfs.word("IPsec_session", 1).word("IPsec_replay", 1);
    ASSERT_EQ(answer(pfs, ewaFormSubmit_IKEAdvanced), "/ipsec_dhgroup.htm");
    // The choice of the session box waits here while the groups page is open, and is found again
    // as the PFS mode after Ok.
    EXPECT_EQ(ipsecConfigInfo.pfsSession, 4u);
    Post grp = post(&vorawebForm_DHGrpcfg, "Ok");
    grp.word("IPsec_dh14", 1);
    // The same groups page now fills the PFS mask and returns to the advanced page. Which mask and
    // which page it uses depends on the Edit button that opened it.
    EXPECT_EQ(answer(grp, ewaFormSubmit_DHGrpcfg), "/ipsec_ikeadvanced.htm");
    EXPECT_EQ(w.pfs.groups, 1u << 4);
    ipsec_result_buf[0] = 0;
    Post on = post(&vorawebForm_IKEAdvanced, "Ok");
    on.word("IPsec_session", 1).word("IPsec_replay", 1).option("IPsec_ESN", "BITA");
    EXPECT_EQ(answer(on, ewaFormSubmit_IKEAdvanced), "/ipsec_proto.htm") << ipsec_result_buf;
    EXPECT_EQ(w.pfs.on, 1u);
    EXPECT_EQ(w.pfs.mode, 4u);
    EXPECT_EQ(w.esn, 1u);
}

// The way of a protect rule whose template uses IKE with a pre-shared key, through all the pages
// of a template that is not complete by its predefined setting.
TEST_F(IpsecTemplates, ProtectRuleWithAPreSharedKeyTemplate)
{
    HeldClock held;
    // Replaces the address pages by a stored template chosen in the working copy, so that the test
    // can begin at the action page.
    ASSERT_NO_FATAL_FAILURE(chooseCustomAddress());
    Post act = post(&vorawebForm_IPsecAction, "Next");
    act.option("ipsec_action", "PROTECT");
    ASSERT_EQ(answer(act, ewaFormSubmit_IPsecAction), "/ipsec_tmpl.htm");
    ASSERT_NO_FATAL_FAILURE(toIdentityPage("Peer IKE"));
    // The peer is a subnet: it names itself by host name.
    Post id = pskIdentity("Next", "printer.example.test", "local secret", "peer.example.test", "peer secret");
    // Replaces the address type set by the helper; with a subnet as the remote side, one address
    // could not name the peer.
    id.option("ipsec_RMIdenType", "FQDN");
    ASSERT_EQ(answer(id, ewaFormSubmit_IPsecIdenAuth), "/ipsec_ikeauth.htm") << ipsec_result_buf;
    Post p1 = post(&vorawebForm_IKEAuthcfg, "Next");
    p1.text("IPsec_satime", "3600").word("IPsec_aes256", 1).word("IPsec_sha256", 1);
    ASSERT_EQ(answer(p1, ewaFormSubmit_IKEAuthcfg), "/ipsec_proto.htm") << ipsec_result_buf;
    Post pr = post(&vorawebForm_IPsecProtocfg, "Next");
    // Transport mode, so no tunnel end points are given, unlike in the manually keyed template of
    // toKeysPage.
    pr.option("IPsec_EncType", "TRANS").text("IPsec_saltime", "3600").text("IPsec_salkb", "0");
    pr.word("IPsec_ESP", 1).word("IPsec_aes128", 1).word("IPsec_hashsha256", 1);
    // For an IKE template this page is the last one: Next stores the template and returns to the
    // list.
    ASSERT_EQ(answer(pr, ewaFormSubmit_IPsecProtocfg), "/ipsec_tmpl.htm") << ipsec_result_buf;
    PmIpsecPolicy stored = storedPolicy(0);
    EXPECT_STREQ(stored.name, "Peer IKE");
    EXPECT_EQ(stored.keying.keyingMode, (uint32_t)PM_KEYING_IKE);
    EXPECT_EQ(stored.keying.ike.auth, (uint32_t)PM_AUTH_PSK);
    EXPECT_STREQ(stored.keying.ike.localPsk.key, "local secret");
    // The host name must have been stored as typed and not turned into an address.
    EXPECT_STREQ(stored.keying.ike.remoteId.value, "peer.example.test");
    Post t = post(&vorawebForm_IPsectmplcfg, "Next");
    t.word("ipsecTemplates", 1).text("CfgIdName", "Peer IKE");
    ASSERT_EQ(answer(t, ewaFormSubmit_IPsectmplcfg), "/ipsec_summary.htm") << ipsec_result_buf;
    PmRule r;
    // Finish has to accept the template together with the subnet, which shows that the checks on
    // the pages and those of the commit agree.
    ASSERT_NO_FATAL_FAILURE(finishProtectRule(&r));
}

TEST_F(IpsecTemplates, PredefinedIkeTemplateStoredFromTheIdentityPage)
{
    // The predefined IKEv2 setting 1 is complete after the identities: Next stores it.
    ASSERT_NO_FATAL_FAILURE(toIdentityPage("Quick IKE", "v2", 1));
    // Option 1 of IKEv2 loads 512. This setting already has its phase 1 and protocol values.
    EXPECT_EQ(ipsecConfigInfo.defaultIkeTemplate, 512u);
    Post id = pskIdentity("Next", "printer.example.test", "local secret", "10.99.0.1", "peer secret");
    // The phase 1 and protocol pages are skipped: with setting 5 the same form would lead to the
    // phase 1 page.
    ASSERT_EQ(answer(id, ewaFormSubmit_IPsecIdenAuth), "/ipsec_tmpl.htm") << ipsec_result_buf;
    EXPECT_STREQ(storedPolicy(0).name, "Quick IKE");
}
