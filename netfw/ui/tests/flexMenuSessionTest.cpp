// Flex menu sessions over the real transaction manager: text and XML commands on a small test
// tree, the locale and set-element documents, ids checked against the tree, commits that
// reach the data manager, and a set while another configurator holds the read-write session
// (it waits 3 s on the stepped clock, then fails).
#include <string.h>
#include <sys/select.h>

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "dmKeys01.h"
#include "flexTestSupport.h"
#include "dmLib.h"
#include "eventually.h"
#include "flexMenuSession.h"
#include "nls.h"
#include "qvApi.h"
#include "qvPlatformData.h"
#include "tmLib.h"
#include "vslPlatform.h"
#include "zvkhost.h"

namespace {

struct FirmwareConstructors : testing::Environment {
    void SetUp() override { ezv_call_ctors(); }
};
testing::Environment *const g_ctors = testing::AddGlobalTestEnvironment(new FirmwareConstructors);

constexpr uint32_t kValueKey = 0x08770001; // the tests' own number
uint32_t g_value = 7;

// A number widget in miniature: shows the key's value, a set goes through the session.
class KeyEntry : public MenuEntry {
public:
    KeyEntry(int32_t uid) : MenuEntry(52, uid, 46) {}
    void sysDataBind(MenuContext *c) override { context = c; }
    void sysDataInit() override
    {
        if (context != nullptr && context->session() != nullptr)
            qvTools::platformDataGet(shown, context->session(), kValueKey);
    }
    void GetDDE(MenuResponse *r) override
    {
        r->dde.label = "\"n\"";
        r->dde.type = "uint32";
        r->dde.parameter.format("value=%u", shown);
    }
    void SetDDE(const char *text, MenuResponse *r) override
    {
        unsigned v;
        if (sscanf(text, "value=%u", &v) != 1 || qvTools::platformDataSet(v, context->session(), kValueKey) < 0)
            r->errorFlag = 1;
        else
            shown = v;
        GetDDE(r);
    }
    void GetXML(XMLReportInfo &report) override
    {
        report.writer.start("value");
        report.writer.text(shown);
        report.writer.end("value");
    }
    void SetXML(qvTools::string &value, XMLReportInfo &report) override
    {
        uint32_t v;
        if (!flexMenuParseNumber(value.c_str(), v) || qvTools::platformDataSet(v, context->session(), kValueKey) < 0)
            report.errorFlag = 1;
        else
            shown = v;
        GetXML(report);
    }
    MenuContext *context = nullptr;
    uint32_t shown = 0;
};

KeyEntry *g_leaf; // of the last tree built
FlexMenuPage *g_sub;

// root { leaf 5, page 6 { leaf 9 } }
FlexMenuPage *testTree(int restricted)
{
    FlexMenuPage *root = new FlexMenuPage(46, 0, 46);
    g_leaf = new KeyEntry(5);
    root->addEntry(g_leaf);
    if (!restricted) {
        g_sub = new FlexMenuPage(68, 6, 46);
        g_sub->addEntry(new KeyEntry(9));
        root->addEntry(g_sub);
    }
    return root;
}

class Sessions : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(flexCardUp());
        ASSERT_EQ(dmCreateUint32(kValueKey, dmGetDefault, dmSetDefault, nullptr, 7, &g_value, 1), 0);
        flexMenuSetRootBuilder(testTree);
    }
    void TearDown() override { EXPECT_EQ(TransactionManager::sTransInProgress, 0u) << "a session left open"; }
    MenuResponse r{20};
    XMLReportInfo report;
    std::string text(int cmd, const char *argument, FlexMenuSession &s)
    {
        EXPECT_EQ(s.command(cmd, argument, &r), 0);
        return r.output.c_str();
    }
    std::string xml(int cmd, const char *argument, FlexMenuSession &s)
    {
        EXPECT_EQ(s.commandXML(cmd, argument, report), 0);
        return report.writer.output.c_str();
    }
};

TEST_F(Sessions, TextCommands)
{
    FlexMenuSession s(flexMenuLoopback, 0);
    EXPECT_FALSE(s.isBusyMenu());
    EXPECT_EQ(text(fmcTitle, "", s), "title=\"Ready\", elements=2");
    EXPECT_EQ(text(fmcFirst, "", s), "id=0x5, label=\"n\", type=uint32, value=7, vis=1, access=1, focus=1,help=");
    EXPECT_EQ(r.firstFlag, 1);
    EXPECT_EQ(text(fmcNext, "", s).substr(0, 36), "id=0x6, label=\"Not In Use\", type=pag");
    EXPECT_EQ(text(fmcNext, "", s), "");
    EXPECT_EQ(r.errorFlag, 1);
    EXPECT_EQ(text(fmcOpenPage, "id=0x6", s), "");
    EXPECT_EQ(r.errorFlag, 0);
    EXPECT_EQ(text(fmcTitle, "", s), "title=\"Not In Use\", elements=1");
    EXPECT_EQ(text(fmcExitPage, "", s), "");
    EXPECT_EQ(r.errorFlag, 0);
    EXPECT_EQ(text(fmcExitPage, "", s), "");
    EXPECT_EQ(r.errorFlag, 1); // at the root
    EXPECT_EQ(text(fmcLookup, "id=0x5, index=0", s), "");
    EXPECT_EQ(r.errorFlag, 1);
    EXPECT_EQ(s.command(129, "", &r), -1);
    EXPECT_EQ(s.command(140, "", &r), -1);
    EXPECT_EQ(s.command(fmcTitle, nullptr, &r), -1);
    EXPECT_EQ(s.command(fmcTitle, "", nullptr), -1);
    // A set holds the read-write session until the commit, which writes the value.
    EXPECT_EQ(text(fmcSet, "id=0x5, value=42", s).substr(0, 40), "id=0x5, label=\"n\", type=uint32, value=42");
    EXPECT_TRUE(s.context()->readWrite());
    EXPECT_EQ(g_value, 7u);
    EXPECT_EQ(s.commit(), 0);
    EXPECT_EQ(g_value, 42u);
    EXPECT_TRUE(s.isBusyMenu());
    // 139 opens a new read-write session after a commit.
    EXPECT_EQ(text(fmcSet2, "id=0x5, value=43", s).substr(0, 40), "id=0x5, label=\"n\", type=uint32, value=43");
    EXPECT_EQ(s.commit(), 0);
    EXPECT_EQ(g_value, 43u);
}

TEST_F(Sessions, DeletingAnUncommittedSessionWritesNothing)
{
    g_value = 7;
    {
        FlexMenuSession s(flexMenuLoopback, 0);
        text(fmcSet, "id=0x5, value=99", s);
        EXPECT_EQ(r.errorFlag, 0);
        EXPECT_EQ(TransactionManager::sTransInProgress, 1u);
    }
    EXPECT_EQ(g_value, 7u);
    EXPECT_EQ(TransactionManager::sTransInProgress, 0u);
}

TEST_F(Sessions, XmlCommands)
{
    g_value = 7;
    FlexMenuSession s(flexMenuLoopback, 0);
    const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    struct Case {
        int cmd;
        std::string argument;
        int error;
        std::string starts; // what the answer begins with after the declaration
    } cases[] = {
        {fmcXmlLocale, "<locale languageID=\"0x14\" countryID=\"102\"/>", 0, ""},
        {fmcXmlLocale, "<locale language=\"fr\" country=\"fr\"/>", 1, ""},
        {fmcXmlLocale, "<locale languageID=\"13\" countryID=\"102\"><x/></locale>", 1, ""},
        {fmcXmlElement, "id=0", 0, "<elem id=\"0\">\n<menu function=\"configuration\""},
        {fmcXmlElement, "0", 0, "<elem id=\"0\">"},
        {fmcXmlElement, "id=" + std::to_string(s.root()->elementId), 1, ""},
        {fmcXmlElement, "id=" + std::to_string(g_leaf->elementId), 0,
         "<elem id=\"" + std::to_string(g_leaf->elementId) + "\">\n<value>7</value>"},
        {fmcXmlElement, "id=123456", 1, ""},
        {fmcXmlElement, "id=zz", 1, ""},
        {fmcXmlSet, "<elem id=\"" + std::to_string(g_leaf->elementId + 2) + "\"><value>12</value></elem>", 0,
         "<elem id=\"" + std::to_string(g_leaf->elementId) + "\">\n<value>12</value>"},
        {fmcXmlSet, "<elem id=\"0\"><value>1</value></elem>", 1, ""},
        {fmcXmlSet, "<elem id=\"" + std::to_string(g_sub->elementId) + "\"><value>1</value></elem>", 1, ""},
        {fmcXmlSet, "<elem id=\"4000000\"><value>1</value></elem>", 1, ""},
        {fmcXmlSet, "<elem id=\"4\"><value><b/></value></elem>", 1, ""},
        {146, "", 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.cmd) + " " + c.argument);
        std::string got = xml(c.cmd, c.argument.c_str(), s);
        EXPECT_EQ(report.errorFlag, c.error);
        if (c.error || c.starts.empty()) {
            EXPECT_EQ(got, c.cmd == fmcXmlLocale || c.error ? "" : decl);
        } else {
            EXPECT_EQ(got.substr(0, decl.size() + c.starts.size()), decl + c.starts) << got;
        }
    }
    EXPECT_EQ(s.language, 20);
    EXPECT_EQ(s.commandXML(fmcXmlMenu, nullptr, report), -1);
    std::string menu = xml(fmcXmlMenu, "", s);
    EXPECT_EQ(menu.substr(0, decl.size()), decl);
    EXPECT_NE(menu.find("<elem id=\"" + std::to_string(s.root()->elementId) + "\">"), std::string::npos) << menu;
    EXPECT_EQ(s.commit(), 0);
    EXPECT_EQ(g_value, 12u);
}

// Steps the frozen clock; arming a timer makes the watchdog task look at its timers at once,
// and so fire those the step has passed. Nothing here waits on the frozen clock itself (a wait
// on it ends only with a later step): the task gets 10 ms of real time.
void step(uint32_t seconds, uint32_t microseconds)
{
    zvkhostClockAdvance(seconds, microseconds);
    int poke = qvNgTimerOpen();
    struct timeval tick = {0, 10000};
    qvNgTimerSet(poke, &tick);
    usleep(10000);
    qvNgTimerClose(poke);
}

std::atomic<int> g_setDone{0};
std::atomic<int> g_setError{0};
FlexMenuSession *g_waiting;

int setTask(int)
{
    MenuResponse r(20);
    g_waiting->command(fmcSet, "id=0x5, value=55", &r);
    g_setError = r.errorFlag;
    g_setDone = 1;
    return 0;
}

TEST_F(Sessions, SetWhileAnotherHoldsTheReadWriteSession)
{
    g_value = 7;
    FlexMenuSession s(flexMenuLoopback, 0);
    int error = 0;
    void *telnet = tmOpenSession(eCfgTelnet | eCfgReadWrite, &error);
    ASSERT_NE(telnet, nullptr);
    struct Release {
        void *&session;
        ~Release()
        {
            if (session != nullptr)
                tmAbort(session);
            zvkhostClockRun();
        }
    } release{telnet};
    zvkhostClockFreeze(1000, 0);
    g_waiting = &s;
    for (int released = 0; released < 2; released++) {
        SCOPED_TRACE(released);
        g_setDone = 0;
        int id = 0;
        ASSERT_EQ(qvOSThreadCreate(&id, "tSetWait", 60, 16384, setTask, 0), 0u);
        // The set waits on the clock: real time passes and 2.9 s of the clock, in steps of 0.1 s,
        // and it still waits.
        usleep(300000);
        EXPECT_EQ(g_setDone, 0);
        for (int k = 0; k < 29; k++) {
            step(0, 100000);
            usleep(20000);
        }
        EXPECT_EQ(g_setDone, 0);
        if (released) {
            // The holder lets go within the 3 s: the set goes through.
            void *holder = telnet;
            telnet = nullptr;
            tmAbort(holder);
            ASSERT_TRUE(eventually([&] { return g_setDone == 1; }));
            EXPECT_EQ(g_setError, 0);
        } else {
            // It gives up once 3 s have passed (a step or two for the timer task to see it).
            int steps = 0;
            for (; steps < 10 && g_setDone == 0; steps++) {
                step(0, 100000);
                eventually([&] { return g_setDone == 1; }, 50);
            }
            EXPECT_LE(steps, 3);
            ASSERT_EQ(g_setDone, 1);
            EXPECT_EQ(g_setError, 1);
            EXPECT_FALSE(s.context()->readWrite());
        }
    }
    zvkhostClockRun();
    EXPECT_EQ(s.commit(), 0);
    EXPECT_EQ(g_value, 55u);
}

} // namespace
