// The IPsec view pages over their compiled forms and the real policy tables: the template
// details page of a stored rule (its items and conditions, never a key), the service template
// view and the custom services page, the two "Modify Template..." wizards, the view copies
// that a serve leaves the running wizard's working copy alone, and the wizard pages' flow check.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "dmKeys43.h"
#include "dmKeys4F.h"
#include "dmLib.h"
#include "iosLib.h"
#include "pmPolicyEdit.h"
#include "webuiForms.h"
#include "webuiIpsec.h"
#include "webuiIpsecTestKit.h"
#include "webuiNetPages.h"
#include "webuiNetPagesTest.h"
#include "webuiPage.h"
#include "webuiRequest.h"
#include "webuiWizard.h"

using netpages::Post;

namespace netpages {
extern std::string replied;
}

namespace {

std::string answer(Post &p, VorawebFormFn fn)
{
    Request r;
    netpages::replied.clear();
    void *out = fn(&r, p.block.data());
    return out != nullptr ? std::string("redirect ") + (const char *)out : netpages::replied;
}

std::string text(void *v) { return v != nullptr ? (const char *)v : "(null)"; }

const char kEncKey[] = "0123456789abcdef0123456789abcdef";

struct IpsecViews : testing::Test {
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(webuiCardUp());
        nlsInit();
        ASSERT_EQ(vantorNLSInit(), 0);
        pmPolicyConnect();
        static uint32_t fips;
        ASSERT_TRUE(webuiKeyWord(mirlKeyFipsModeStatus, &fips, 0));
    }
    void SetUp() override
    {
        ASSERT_TRUE(webuiIpsecFreshPolicy());
        memset(&ipsecPolicyview, 0, sizeof ipsecPolicyview);
    }
    void TearDown() override { webuiWizardEnd(); }

    // A stored address template: the card's address and a remote prefix (or single address).
    static void storeAddress(uint32_t index, const char *name, bool prefix)
    {
        PmIdPolicy a;
        memset(&a, 0, sizeof a);
        a.kind = PM_KIND_CUSTOM;
        snprintf(a.name, sizeof a.name, "%s", name);
        a.local = {PM_ID_V4_ADDR, "10.0.0.5", "0"};
        a.remote = prefix ? PmIpId{PM_ID_V4_PREFIX, "10.99.0.0", "24"} : PmIpId{PM_ID_V4_ADDR, "10.99.0.1", "0"};
        ASSERT_GE(dmSetStruct(cKeyPmIdPolicy, &a, sizeof a, index), 0) << name;
    }
    // A stored custom service template of one service in the IPsec service table's first entry.
    static void storeService(uint32_t index, const char *name, const PmService &s)
    {
        PmService in = s;
        in.status = PM_STATUS_IN_POLICY;
        ASSERT_GE(dmSetStruct(cKeyPmIpsecService, &in, sizeof in, 0), 0) << std::hex << errnoGet();
        PmServicePolicy t;
        memset(&t, 0, sizeof t);
        t.useMark = PM_TEMPLATE_USED;
        t.kind = PM_KIND_CUSTOM;
        snprintf(t.name, sizeof t.name, "%s", name);
        for (int32_t &x : t.services)
            x = PM_INDEX_NONE;
        t.services[0] = 0;
        ASSERT_GE(dmSetStruct(cKeyPmServiceTemplate, &t, sizeof t, index), 0) << name;
    }
    static void storeRule(uint32_t slot, int32_t address, int32_t service, int32_t ipsecTemplate)
    {
        PmRule r{ipsecTemplate >= 0 ? (uint32_t)PM_ACTION_IPSEC : (uint32_t)PM_ACTION_DROP,
                 PM_RULE_ACTIVE,
                 PM_KIND_CUSTOM,
                 13 - (slot - 1),
                 address,
                 ipsecTemplate >= 0 ? ipsecTemplate : PM_INDEX_NONE,
                 service};
        ASSERT_GE(dmSetStruct(cKeyPmRule, &r, sizeof r, slot), 0);
    }
    static PmIpsecPolicy manualTemplate(const char *name)
    {
        PmIpsecPolicy p;
        memset(&p, 0, sizeof p);
        pmGetDefaultTemplate(&p, 2, PM_FAMILY_IPSEC, 0);
        snprintf(p.name, sizeof p.name, "%s", name);
        p.keying.manual.espInSpi = 300;
        p.keying.manual.espOutSpi = 301;
        memcpy(p.keying.manual.encIn, kEncKey, 32);
        memcpy(p.keying.manual.encOut, kEncKey, 32);
        memset(p.keying.manual.intIn, 'b', 64);
        memset(p.keying.manual.intOut, 'b', 64);
        snprintf(p.tunnelPeer, sizeof p.tunnelPeer, "10.99.0.1");
        return p;
    }
    static PmIpsecPolicy ikeTemplate(const char *name, uint32_t version, uint32_t localIdType)
    {
        PmIpsecPolicy p;
        memset(&p, 0, sizeof p);
        // The IKE version is named before the predefined setting is applied.
        p.keying.ike.version = version;
        pmGetDefaultTemplate(&p, version == 2 ? 128 : 1, PM_FAMILY_IPSEC, 0);
        snprintf(p.name, sizeof p.name, "%s", name);
        PmIkeP1Info &k = p.keying.ike;
        if (version == 1) {
            strcpy(k.psk, "shared secret");
        } else {
            k.localPsk = {1, 6, "secret"};
            k.remotePsk = {1, 6, "secret"};
            k.localId = localIdType == 2 ? PmIkeIdentity{2, 8, "10.0.0.5"} : PmIkeIdentity{4, 13, "me@host.local"};
            k.remoteId = {4, 15, "you@peer.domain"};
        }
        return p;
    }
    // The policy rows in the table directly: the stored record as the store keeps it.
    static void storeTemplate(uint32_t index, const PmIpsecPolicy &p)
    {
        ASSERT_GE(dmSetStruct(cKeyPmIpsecPolicy, &p, sizeof p, index), 0) << p.name << std::hex << " " << errnoGet();
    }
    static Post post(const VorawebFormRow *form, const char *button)
    {
        Post p(form);
        p.text(button, "x").word("Hide", CommonWizardInfo.wizardId);
        return p;
    }
    static void serve(VorawebFormFn fn, const char *query, Post &out)
    {
        Request r(query);
        fn(&r.context, out.block.data());
    }
};

PmService espRange()
{
    PmService s;
    pmSetSimpleService(&s, "Tunnel udp", 0, 1, 65535, 17, PM_SOURCE_ADMIN, 0);
    s.localKind = PM_RANGE_RANGE;
    s.remoteKind = PM_RANGE_ANY;
    return s;
}

TEST_F(IpsecViews, TemplateDetailsOfAStoredRule)
{
    storeAddress(0, "Peer net", true);
    storeService(0, "Web svc", espRange());
    storeTemplate(0, manualTemplate("Peer keys"));
    storeRule(2, 0, 0, 0);
    // The running wizard's working copy is not the view's.
    snprintf(ipsecConfigInfo.addressTemplate.name, sizeof ipsecConfigInfo.addressTemplate.name, "Working");
    ipsecConfigInfo.selectedAddressTemplate = 3;

    Post v(&vorawebForm_IPsecPoldetails);
    serve(ewaFormServe_IPsecPoldetails, "1", v);
    EXPECT_EQ(v.shown("tmplName"), "Peer keys");
    EXPECT_EQ(v.value("bkpge"), 1u);
    EXPECT_EQ(v.value("ruleidx"), 2u);
    EXPECT_STREQ(ipsecConfigInfo.addressTemplate.name, "Working");
    EXPECT_EQ(ipsecConfigInfo.selectedAddressTemplate, 3u);
    Request r("1");
    EXPECT_EQ(text(webuiIpsecPolicyViewValue(&r.context, 2896)), "Peer keys");
    EXPECT_EQ(text(webuiIpsecPolicyViewValue(&r.context, 2901)), nls(4496));
    EXPECT_NE(webuiIpsecPolicyViewValue(&r.context, 2903), nullptr);
    EXPECT_EQ(webuiIpsecPolicyViewValue(&r.context, 2920), nullptr);
    EXPECT_NE(webuiIpsecPolicyViewValue(&r.context, 2945), nullptr);
    EXPECT_EQ(webuiIpsecPolicyViewValue(&r.context, 2894), nullptr);
    EXPECT_EQ(text(webuiIpsecPolicyViewValue(&r.context, 2941)), "300 (" + nls(4953) + ")");
    EXPECT_EQ(text(webuiIpsecPolicyViewValue(&r.context, 2942)), "301 (" + nls(4953) + ")");
    EXPECT_EQ(text(webuiIpsecPolicyViewValue(&r.context, 2907)), "10.99.0.1");
    // The IKE items of a manually keyed template give no text; no item shows a key.
    for (uint32_t id : {2898u, 2922u, 2923u, 2924u, 2925u, 2926u})
        EXPECT_EQ(webuiIpsecPolicyViewValue(&r.context, id), nullptr) << id;
    for (uint32_t id = 2894; id <= 2950; id++) {
        void *t = webuiIpsecPolicyViewValue(&r.context, id);
        if (t != nullptr && t != &r.context) {
            EXPECT_EQ(strstr((const char *)t, kEncKey), nullptr) << id;
        }
    }
    // The rule's service template has a port range, the template is not IKEv1: no note.
    EXPECT_EQ(chkifSrvPortRngSupported(2), 1);
    EXPECT_EQ(webuiIpsecPolicyViewValue(&r.context, 2950), nullptr);

    // "11" names the first default rule: no IPsec template.
    Post d(&vorawebForm_IPsecPoldetails);
    serve(ewaFormServe_IPsecPoldetails, "11", d);
    EXPECT_EQ(d.shown("tmplName"), "");
    EXPECT_EQ(d.value("ruleidx"), 0u);
    Request eleven("11");
    EXPECT_EQ(webuiIpsecPolicyViewValue(&eleven.context, 2903), nullptr);
    EXPECT_NE(webuiIpsecPolicyViewValue(&eleven.context, 2945), nullptr);
}

TEST_F(IpsecViews, RangeNotesOfTheIkeVersions)
{
    storeAddress(0, "Peer net", true);
    storeService(0, "Ranges", espRange());
    storeTemplate(0, ikeTemplate("V2 by address", 2, 2));
    storeTemplate(1, ikeTemplate("V1", 1, 3));
    storeTemplate(2, ikeTemplate("V2 by name", 2, 1));
    storeRule(2, 0, 0, 0);
    storeRule(3, 0, 0, 1);
    storeRule(4, 0, 0, 2);
    struct Case {
        const char *query;
        bool v2Note, v1Note;
    } cases[] = {{"1", true, false}, {"2", false, true}, {"3", false, false}, {"11", false, false}};
    for (const Case &c : cases) {
        Request r(c.query);
        EXPECT_EQ(webuiIpsecPolicyViewValue(&r.context, 2949) != nullptr, c.v2Note) << c.query;
        EXPECT_EQ(webuiIpsecPolicyViewValue(&r.context, 2950) != nullptr, c.v1Note) << c.query;
    }
    Post v(&vorawebForm_IPsecPoldetails);
    serve(ewaFormServe_IPsecPoldetails, "2", v);
    Request r("2");
    EXPECT_NE(webuiIpsecPolicyViewValue(&r.context, 2897), nullptr);
    EXPECT_EQ(webuiIpsecPolicyViewValue(&r.context, 2921), nullptr);
    EXPECT_NE(webuiIpsecPolicyViewValue(&r.context, 2908), nullptr);
    EXPECT_EQ(text(webuiIpsecPolicyViewValue(&r.context, 2901)), "IKEv1");
    // Only whether an identity is set is shown; identity kind 2 is an IP address.
    EXPECT_EQ(text(webuiIpsecPolicyViewValue(&r.context, 2913)), nls(497));
    ipsecPolicyview.keying.ike.localId.type = 2;
    EXPECT_EQ(text(webuiIpsecPolicyViewValue(&r.context, 2910)), nls(15));
    // Groups 22 to 24 are named as such.
    ipsecPolicyview.keying.ike.dhGroups = 1u << 12 | 1u << 14;
    EXPECT_EQ(text(webuiIpsecPolicyViewValue(&r.context, 2923)), "DH group 22 DH group 24 ");
}

// Every NLS text the details page, the service columns, the Kerberos check and the identity
// page's certificate identities name has an English text (an empty one would be a blank cell).
TEST_F(IpsecViews, TextsOfTheViewsExist)
{
    for (int id :
         {15,   51,   52,   71,   107,  449,  491,  494,  495,  496,  497,  514,  515,  516,  4129, 4201, 4399, 4496,
          4503, 4516, 4517, 4518, 4792, 4836, 4875, 4911, 4924, 4951, 4953, 4962, 4963, 4964, 4965, 6236, 6452})
        EXPECT_FALSE(nls(id).empty()) << id;
}

TEST_F(IpsecViews, TemplateDetailsButtons)
{
    storeAddress(0, "Peer net", false);
    storeService(0, "Web svc", espRange());
    storeTemplate(0, manualTemplate("Peer keys"));
    storeTemplate(1, manualTemplate("Other keys"));
    storeRule(2, 0, 0, 0);
    // From the identity page: OK returns there in the mode it came from.
    for (uint32_t mode : {8u, 9u}) {
        ipsecConfigInfo.wizardMode = mode;
        Request plain;
        EXPECT_NE(webuiIpsecPolicyViewValue(&plain.context, 2894), nullptr);
        Post ok = post(&vorawebForm_IPsecPoldetails, "ok");
        EXPECT_EQ(answer(ok, ewaFormSubmit_IPsecPoldetails), "/ipsec_idenauth.htm");
        EXPECT_EQ(ipsecConfigInfo.wizardMode, mode == 9 ? 5u : 4u);
    }
    Post list = post(&vorawebForm_IPsecPoldetails, "ok");
    EXPECT_EQ(answer(list, ewaFormSubmit_IPsecPoldetails), "/ipsec_tmpl.htm");
    Post main = post(&vorawebForm_IPsecPoldetails, "ok");
    main.word("bkpge", 1);
    EXPECT_EQ(answer(main, ewaFormSubmit_IPsecPoldetails), "redirect /ipsec_main.htm");

    // Modify Template...: only for a rule's stored template, whose name it takes (not the
    // posted one); another browser's running wizard refuses it.
    Post none = post(&vorawebForm_IPsecPoldetails, "MdfyTmpl");
    none.word("ruleidx", 2);
    EXPECT_EQ(answer(none, ewaFormSubmit_IPsecPoldetails), "");
    EXPECT_EQ(CommonWizardInfo.state, 0u);
    Post modify = post(&vorawebForm_IPsecPoldetails, "MdfyTmpl");
    modify.word("bkpge", 1).word("ruleidx", 2).text("tmplName", "Other keys");
    EXPECT_EQ(answer(modify, ewaFormSubmit_IPsecPoldetails), "/ipsec_creipsec.htm");
    EXPECT_EQ(ipsecConfigInfo.wizardMode, 5u);
    EXPECT_STREQ(ipsecConfigInfo.selectedTemplateName, "Peer keys");
    EXPECT_EQ(ipsecConfigInfo.modifiedRule, 2u);
    EXPECT_STREQ(ipsecConfigInfo.addressTemplate.name, "Peer net");
    EXPECT_EQ(CommonWizardInfo.state, 1u);
    Post busy(&vorawebForm_IPsecPoldetails);
    busy.text("MdfyTmpl", "x").word("Hide", 0).word("bkpge", 1).word("ruleidx", 2);
    EXPECT_EQ(answer(busy, ewaFormSubmit_IPsecPoldetails), "/wizard_error.html");
    // A stale page changes nothing.
    Post stale = post(&vorawebForm_IPsecPoldetails, "ok");
    stale.word("Hide", CommonWizardInfo.wizardId + 1);
    EXPECT_EQ(answer(stale, ewaFormSubmit_IPsecPoldetails), "/wizard_error.html");
    EXPECT_EQ(ipsecConfigInfo.wizardMode, 5u);
}

TEST_F(IpsecViews, ServiceTemplateViewOfARule)
{
    storeAddress(0, "Peer net", false);
    storeService(0, "Web svc", espRange());
    storeRule(2, 0, 0, -1);
    snprintf(ipsecConfigInfo.serviceTemplate.name, sizeof ipsecConfigInfo.serviceTemplate.name, "Working");

    Post v(&vorawebForm_IPsecSrvTmpdetails);
    serve(ewaFormServe_IPsecSrvTmpdetails, "1", v);
    EXPECT_EQ(v.value("bkpge"), 1u);
    EXPECT_STREQ(ipsecConfigInfo.serviceTemplate.name, "Working");
    Request r("1");
    EXPECT_EQ(text(webuiIpsecServiceViewValue(&r.context, 1880)), "Web svc");
    EXPECT_NE(webuiIpsecServiceViewValue(&r.context, 1888), nullptr);
    ASSERT_NE(webuiIpsecServiceViewValue(&r.context, 1882), nullptr);
    EXPECT_EQ(text(webuiIpsecServiceViewValue(&r.context, 1883)), "Tunnel udp");
    EXPECT_EQ(text(webuiIpsecServiceViewValue(&r.context, 1884)), "UDP");
    EXPECT_EQ(text(webuiIpsecServiceViewValue(&r.context, 1885)), nls(4951));
    EXPECT_EQ(text(webuiIpsecServiceViewValue(&r.context, 1886)), "1 - 65535");
    EXPECT_EQ(text(webuiIpsecServiceViewValue(&r.context, 1887)), nls(6452));

    // Modify Template... runs a wizard of its own on the editor with the viewed template.
    Post modify = post(&vorawebForm_IPsecSrvTmpdetails, "MdfyTmpl");
    modify.word("bkpge", 1);
    EXPECT_EQ(answer(modify, ewaFormSubmit_IPsecSrvTmpdetails), "/ipsec_cresrv.htm");
    EXPECT_EQ(ipsecConfigInfo.wizardMode, 3u);
    EXPECT_STREQ(ipsecConfigInfo.serviceTemplate.name, "Web svc");
    EXPECT_EQ(Counter, 0);
    Post ok = post(&vorawebForm_IPsecSrvTmpdetails, "ok");
    ok.word("bkpge", 1);
    EXPECT_EQ(answer(ok, ewaFormSubmit_IPsecSrvTmpdetails), "/ipsec_main.htm");
    Post back = post(&vorawebForm_IPsecSrvTmpdetails, "ok");
    EXPECT_EQ(answer(back, ewaFormSubmit_IPsecSrvTmpdetails), "/ipsec_sertmpl.htm");
    Post stale = post(&vorawebForm_IPsecSrvTmpdetails, "ok");
    stale.word("Hide", CommonWizardInfo.wizardId + 1);
    EXPECT_EQ(answer(stale, ewaFormSubmit_IPsecSrvTmpdetails), "/wizard_error.html");

    // A rule that names no service template shows no rows and offers no modification.
    Post d(&vorawebForm_IPsecSrvTmpdetails);
    serve(ewaFormServe_IPsecSrvTmpdetails, "11", d);
    Request eleven("11");
    EXPECT_EQ(webuiIpsecServiceViewValue(&eleven.context, 1882), nullptr);
    EXPECT_EQ(webuiIpsecServiceViewValue(&eleven.context, 1888), nullptr);
}

TEST_F(IpsecViews, PredefinedTemplateAndCustomServicesPage)
{
    Post m(&vorawebForm_IPsecmain);
    m.text("ipsec_addrule", "Add").option("action_list", "DROP");
    ASSERT_EQ(answer(m, ewaFormSubmit_IPsecmain), "/ipsec_addrtmpl.htm");
    // The list's View of "All Services" (template 1): every registered service, the first in
    // table order.
    ipsecConfigInfo.serviceTemplate.kind = 1;
    snprintf(ipsecConfigInfo.serviceTemplate.name, sizeof ipsecConfigInfo.serviceTemplate.name, "All Services");
    Post v(&vorawebForm_IPsecSrvTmpdetails);
    serve(ewaFormServe_IPsecSrvTmpdetails, nullptr, v);
    Request r;
    PmService first;
    ASSERT_GE(dmGetStruct(mirlKeyPmRegService, &first, sizeof first, 0), 0);
    ASSERT_NE(webuiIpsecServiceViewValue(&r.context, 1882), nullptr);
    EXPECT_EQ(text(webuiIpsecServiceViewValue(&r.context, 1883)), ConvertForHtmlDisplay(first.name));
    EXPECT_EQ(webuiIpsecServiceViewValue(&r.context, 1888), nullptr);
    Post modify = post(&vorawebForm_IPsecSrvTmpdetails, "MdfyTmpl");
    EXPECT_EQ(answer(modify, ewaFormSubmit_IPsecSrvTmpdetails), "");

    // The custom services page lists the administrator's services.
    serv_list_counter = 1;
    allCustomServices[0] = espRange();
    Post s(&vorawebForm_IPsecsrvdetails);
    serve(ewaFormServe_IPsecsrvdetails, nullptr, s);
    EXPECT_EQ(getViewCount(), 1u);
    ASSERT_NE(webuiIpsecServiceViewValue(&r.context, 2850), nullptr);
    EXPECT_EQ(text(webuiIpsecServiceViewValue(&r.context, 1883)), "Tunnel udp");
    Post ok = post(&vorawebForm_IPsecsrvdetails, "ok");
    EXPECT_EQ(answer(ok, ewaFormSubmit_IPsecsrvdetails), "/ipsec_cresrv.htm");
    Post stale = post(&vorawebForm_IPsecsrvdetails, "ok");
    stale.word("Hide", CommonWizardInfo.wizardId + 1);
    EXPECT_EQ(answer(stale, ewaFormSubmit_IPsecsrvdetails), "/wizard_error.html");
    serv_list_counter = 0;
}

TEST_F(IpsecViews, WizardPagesOutOfTheirFlow)
{
    Request none;
    EXPECT_NE(webuiIpsecFlowBroken(&none.context), nullptr) << "no wizard runs";
    Request starter;
    Post m(&vorawebForm_IPsecmain);
    m.text("ipsec_addrule", "Add").option("action_list", "DROP");
    netpages::replied.clear();
    ASSERT_EQ(ewaFormSubmit_IPsecmain(&starter.context, m.block.data()), nullptr);
    ASSERT_EQ(netpages::replied, "/ipsec_addrtmpl.htm");
    EXPECT_EQ(starter.connection.wizardId, CommonWizardInfo.wizardId);
    EXPECT_EQ(webuiIpsecFlowBroken(&starter.context), nullptr) << "the wizard's own connection";
    Request other;
    EXPECT_NE(webuiIpsecFlowBroken(&other.context), nullptr) << "another connection";
    // Each wizard page's condition shows the main page in its place on another connection; the
    // wizard's id (the cookie, a view's "Hide") reaches only the wizard's own connection.
    for (uint32_t id : {1890u, 1900u, 1906u, 1934u, 1943u, 1951u, 2059u, 2160u, 2167u, 2662u, 2669u, 2742u, 2836u,
                        2845u, 2852u, 2876u, 2883u, 2966u, 2972u}) {
        EXPECT_NE(voraweb_string(&other.context, id), nullptr) << id;
        EXPECT_EQ(voraweb_string(&starter.context, id), nullptr) << id;
    }
    EXPECT_EQ(voraweb_string(&other.context, 1913), nullptr);
    EXPECT_EQ(text(voraweb_string(&starter.context, 1913)), std::to_string(CommonWizardInfo.wizardId));
    EXPECT_EQ(webuiIpsecShownWizardId(&other.context), 0u);
    EXPECT_EQ(webuiIpsecShownWizardId(&starter.context), CommonWizardInfo.wizardId);
    Post view(&vorawebForm_IPsecPoldetails);
    serve(ewaFormServe_IPsecPoldetails, "1", view);
    EXPECT_EQ(view.value("Hide"), 0u);
    // A rule's view takes its OK from any browser; a wizard step's view only from the wizard's.
    Post leave(&vorawebForm_IPsecSrvTmpdetails);
    leave.text("ok", "x").word("bkpge", 1);
    EXPECT_EQ(answer(leave, ewaFormSubmit_IPsecSrvTmpdetails), "/ipsec_main.htm");
    Post step(&vorawebForm_IPsecSrvTmpdetails);
    step.text("ok", "x");
    EXPECT_EQ(answer(step, ewaFormSubmit_IPsecSrvTmpdetails), "/wizard_error.html");
    // Every wizard page's include is the main page.
    for (uint32_t id = 13; id <= 32; id++)
        EXPECT_STREQ(voraweb_include(&other.context, id), id == 22 ? "/wireless_direct.htm" : "/ipsec_main.htm");
    webuiWizardEnd();
    EXPECT_NE(webuiIpsecFlowBroken(&starter.context), nullptr) << "the wizard ended";
}

} // namespace
