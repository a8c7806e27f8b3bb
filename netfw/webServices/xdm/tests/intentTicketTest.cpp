// Intent tickets through the ticket manager with a recording set call, the tag table's
// look-ups, and the library's response tickets and exceptions.
#include "recordingSet.h"
#include "xdmTestSupport.h"

namespace {

const char kHead[] = "<?xml version=\"1.0\"?><ixasi:SetIntent><ixasc:GroupCapabilities><ixasc:Group>";
const char kTail[] = "</ixasc:Group></ixasc:GroupCapabilities></ixasi:SetIntent>";

std::string wrap(const std::string &body) { return kHead + body + kTail; }

std::string nested(int depth)
{
    std::string d;
    for (int i = 0; i < depth; ++i)
        d += "<ipsec:AdvancedPolicyOptions>";
    return d;
}

struct IntentCase {
    const char *what;
    std::string body;
    const char *status; // null: accepted and committed
    const char *inLog; // a record the handlers must show, or null
};

class IntentTicket : public ::testing::Test {
protected:
    static void SetUpTestSuite() { xdmCardUp(); }
    void TearDown() override { ServicesMgr::clear(); }
};

TEST_F(IntentTicket, StatusesAndHandlers)
{
    const IntentCase cases[] = {
        {"accepted", "<dd:PolicyStatus>enabled</dd:PolicyStatus>", nullptr,
         "text 4 dd:PolicyStatus [enabled];end 5 dd:PolicyStatus;"},
        {"unknown element", "<dd:PolicyStatus>enabled</dd:PolicyStatus><dd:Bogus>1</dd:Bogus>", "UnknownElements",
         "end 5 dd:PolicyStatus;"},
        {"value split by a line feed", "<dd:PolicyStatus>\nenabled</dd:PolicyStatus>",
         "Unknown error occurred during ticket processing.", nullptr},
        {"kerberos encryption method",
         "<ipsec:KerberosAuthentication><ipsec:KerberosConfig><dd:EncryptionMethod>AES256</dd:EncryptionMethod>"
         "</ipsec:KerberosConfig></ipsec:KerberosAuthentication>",
         "DataValidationError", "end 12 dd:KerbEncryptionMethod;"},
        {"ipsec encryption method",
         "<ipsec:AccessControlPolicy PolicyType=\"ipsec\"><ipsec:PolicyRule><dd:RuleType>default</dd:RuleType>"
         "</ipsec:PolicyRule><ipsec:IPsecTemplate><ipsec:ProtocolInfo><dd:EncryptionMethod>AES_128"
         "</dd:EncryptionMethod></ipsec:ProtocolInfo></ipsec:IPsecTemplate></ipsec:AccessControlPolicy>",
         "DataValidationError", "end 35 dd:EncryptionMethod;"},
        {"mismatched end", "<ipsec:AdvancedPolicyOptions></ipsec:PFS>",
         "Fatal error during parsing.  Check intent ticket.", nullptr},
        {"deeper than the tag stack", nested(250), "Unknown error occurred during ticket processing.", nullptr},
        {"markup error", "<dd:PolicyStatus>", "Fatal error during parsing.  Check intent ticket.", nullptr},
        {"entity bomb", "", "Fatal error during parsing.  Check intent ticket.", nullptr},
    };
    for (const IntentCase &c : cases) {
        std::string text = c.body.empty() ? std::string(
                                                "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY a \"aaaaaaaaaa\">"
                                                "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                                                "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                                                "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                                                "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
                                                "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
                                                "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">]>"
                                                "<ixasi:SetIntent>&g;&g;&g;&g;&g;&g;&g;&g;</ixasi:SetIntent>")
                                          : wrap(c.body);
        RecordingSet set;
        XdmLib::intentTicketMgr()->processIntentTicket(text.c_str(), &set);
        EXPECT_STREQ(c.status, set.status) << c.what;
        EXPECT_EQ(c.status == nullptr, set.committed) << c.what;
        if (c.inLog != nullptr) {
            EXPECT_NE(std::string::npos, set.log.find(c.inLog)) << c.what << ": " << set.log;
        }
    }
    {
        RecordingSet unknown;
        XdmLib::intentTicketMgr()->processIntentTicket(wrap("<dd:Bogus/>").c_str(), &unknown);
        ASSERT_NE(nullptr, unknown.details);
        ASSERT_EQ(2u, unknown.details->size());
        EXPECT_STREQ("dd:UnknownElementName", (*unknown.details)[1].name.data());
        EXPECT_STREQ("dd:Bogus", (*unknown.details)[1].value.data());
    }
    RecordingSet none;
    XdmLib::intentTicketMgr()->processIntentTicket(nullptr, &none);
    EXPECT_STREQ("Fatal error during parsing.  Check intent ticket.", none.status);
}

TEST_F(IntentTicket, TableLookups)
{
    XdmLib::intentTicketMgr();
    ASSERT_NE(nullptr, TicketMgr::setTagVector);
    EXPECT_EQ(136u, TicketMgr::setTagVector->size());
    EXPECT_EQ((*TicketMgr::setTagVector)[90], TicketMgr::findTag("dd:EncryptionMethod"));
    EXPECT_EQ((*TicketMgr::setTagVector)[8], TicketMgr::findTag("xdm:Component"));
    EXPECT_EQ(nullptr, TicketMgr::findTag("xdm:component"));
    EXPECT_TRUE(TicketMgr::isPrintable(" ", 1));
    EXPECT_FALSE(TicketMgr::isPrintable("\t\r\n", 3));
    EXPECT_FALSE(TicketMgr::isPrintable("", 0));
}

TEST_F(IntentTicket, ResponseTickets)
{
    char *answer = nullptr;
    // No answer wanted.
    EXPECT_EQ(0, xdmLibSet(eRoleAdmin, 0, wrap("<dd:PolicyStatus>enabled</dd:PolicyStatus>").c_str(), &answer));
    EXPECT_EQ(nullptr, answer);
    const char policy[] =
        "<ipsec:AccessControlPolicy PolicyType=\"ipsec\"><ipsec:PolicyRule><dd:RuleType>default"
        "</dd:RuleType><ipsec:RuleAction><dd:ActionType>allow</dd:ActionType></ipsec:RuleAction>"
        "</ipsec:PolicyRule></ipsec:AccessControlPolicy>";
    EXPECT_EQ(0, xdmLibSet(eRoleAdmin, 1, wrap(policy).c_str(), &answer));
    std::string ok = takeAnswer(answer);
    EXPECT_NE(std::string::npos, ok.find("<xdm:SetIntent xmlns=\"")) << ok;
    EXPECT_NE(std::string::npos, ok.find("<ixasc:Group name=\"AccessControlPolicy\">")) << ok;
    EXPECT_NE(std::string::npos, ok.find("<Result>Success</Result>")) << ok;
    EXPECT_EQ(std::string::npos, ok.find("FailureDetails")) << ok;

    // A failed group: the known failure and the details, no description; the offending text
    // escaped.
    XdmLibCall call(eRoleAdmin);
    mgrMapEntry map[] = {{"on", 1}};
    EXPECT_EQ(-1, call.getMapEntryFromTag("a<b&c", map, 1));
    EXPECT_EQ(0, call.createException("Other", XDM_EXC_DATA));
    call.openResponseTicket();
    xdmLibResultDetails d = {"IPsec", "Failed", nullptr, call.message, call.details};
    call.frameResults(d);
    std::string failed = takeAnswer(call.closeResponseTicket());
    for (const char *e : {"<Result>Failed</Result>", "<KnownFailures>InvalidValue</KnownFailures>",
                          "<dd:ExceptionDetails>", "<dd:UnknownElementValue>a&lt;b&amp;c</dd:UnknownElementValue>"})
        EXPECT_EQ(1, countOf(failed, e)) << e << "\n" << failed;
    EXPECT_EQ(0, countOf(failed, "Description"));

    // Mapping by number, first match.
    mgrMapEntry twice[] = {{"a", 4}, {"b", 4}};
    EXPECT_EQ(0, XdmLibCall::getMapEntryFromMgr(4, twice, 2));
    EXPECT_EQ(-1, XdmLibCall::getMapEntryFromMgr(5, twice, 2));
}

} // namespace
