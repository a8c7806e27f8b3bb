// The flex menu's widgets over a scripted binder: DDE and XML reports and sets per widget kind,
// the limits, the text boxes' character sets and length, read-only refusals, the selection
// tables and their lookups, a binder that refuses a store and one that hides its entry.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "flexTestSupport.h"
#include "flexMenuWidgets.h"
#include "nls.h"

namespace {

// A binder that fills the widgets from its own fields and answers stores with `answer`.
class ScriptedBinder : public MESysChoice {
public:
    // With no arguments the binder offers the two-element YES/NO table, so one class serves each
    // widget kind in these tests. The choice tests pass other tables.
    explicit ScriptedBinder(const MenuSelectionElement *elements = MenuEntryYesNoTable, uint32_t count = 2)
        : MESysChoice(elements, count)
    {}
    using MESysChoice::init;
    // The widget gets its limits as well as its value from the binder, so the range checks in the
    // number test run against 0 to 100, both ends included.
    void init(MenuNumberWidget *w) override
    {
        w->minimum = 0;
        w->maximum = 100;
        w->value = number;
    }
    void set(MenuNumberWidget *w) override { store(w, w->value); }
    void init(MenuIpAddrWidget *w) override { memcpy(w->octets, octets, 4); }
    // The answer is recorded in the widget before anything is copied. A negative answer leaves the
    // binder's octets alone and runs init, which overwrites the refused address in the widget with
    // the stored one.
    void set(MenuIpAddrWidget *w) override
    {
        w->result = answer;
        stores++;
        if (answer >= 0)
            memcpy(octets, w->octets, 4);
        else
            init(w);
    }
    void init(MenuTextBoxWidget *w) override { w->text = text.c_str(); }
    void set(MenuTextBoxWidget *w) override
    {
        w->result = answer;
        stores++;
        if (answer >= 0)
            text = w->text.c_str();
        else
            init(w);
    }
    // What is stored is the value of the chosen element, not its index: picking NO, at index 1 of
    // the YES/NO table, stores 0.
    void set(MenuChoiceWidget *w) override { store(w, chosen(w)); }
    bool isOpaque() override { return hidden; }

    // Shared by the number and choice widgets. A taken value goes to both `number`, which the
    // tests read, and `current`, which selects the element of a choice. On refusal the overload of
    // init for W restores the widget. For a choice that is the base class's, visible here through
    // the using declaration.
    template <typename W> void store(W *w, uint32_t v)
    {
        w->result = answer;
        stores++;
        if (answer >= 0) {
            number = v;
            current = v;
        } else {
            init(w);
        }
    }

    uint32_t number = 7;
    uint8_t octets[4] = {10, 1, 2, 3};
    std::string text = "lab";
    // Zero or above takes a store, below zero refuses it. The number itself lands in the widget's
    // `result`, so a test can recognise its own -5.
    int answer = 0;
    // Counts refused stores too, so zero means that set was never reached.
    int stores = 0;
    bool hidden = false;
};

// Google Test builds a new fixture for each test, but within one test `r` and `report` are reused.
// The set helpers and getXML therefore reset them first, while direct GetDDE and lookup calls need
// an r.init() of their own.
class Widgets : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(flexCardUp()); }
    MenuResponse r{20};
    XMLReportInfo report;
    // Call it after a report has been written into `r`: expand() turns the fields held there into
    // the text returned.
    std::string dde()
    {
        r.expand();
        return r.output.c_str();
    }
    // The verdict comes from the response's error flag alone. The widget's `result` is not
    // consulted, which is why a store refused by the binder can still read "taken" for a number.
    std::string setDDE(MenuEntry &w, const char *text)
    {
        r.init();
        r.dde.id = -1;
        w.SetDDE(text, &r);
        return r.errorFlag ? "refused" : "taken";
    }
    std::string setXML(MenuEntry &w, const char *text)
    {
        report.init();
        qvTools::string v = text;
        w.SetXML(v, report);
        return report.errorFlag ? "refused" : "taken";
    }
    std::string getXML(MenuEntry &w)
    {
        report.init();
        w.GetXML(report);
        return report.writer.output.c_str();
    }
};

TEST_F(Widgets, NumberReportsAndSets)
{
    ScriptedBinder *b = new ScriptedBinder;
    MenuNumberWidget w(1842, 36, 1956, b);
    w.sysDataInit();
    r.init();
    r.dde.id = -1;
    w.GetDDE(&r);
    EXPECT_EQ(dde(),
              "label=\"IDLE TIMEOUT\", type=uint32, value=7, min=0, max=100, single-step=1, large-step=10, "
              "wrap=1, format=dec, percent=0, vis=1, access=1,help=\"Please refer to the Netvora "
              "Administrator's Guide\"");
    EXPECT_EQ(r.valueText, "7");
    EXPECT_EQ(getXML(w),
              "<spinner minimum=\"0\" maximum=\"100\">\n<label>IDLE TIMEOUT</label>\n"
              "<value>7</value>\n</spinner>\n");
    struct Case {
        bool xml;
        const char *text;
        const char *outcome;
        uint32_t value;
    } cases[] = {
        {true, "0x10", "taken", 16},          {true, "101", "refused", 16},      {true, "010", "taken", 8},
        {true, "-1", "refused", 8},           {true, "ten", "refused", 8},       {false, "value=100", "taken", 100},
        {false, "value=101", "refused", 100}, {false, "value=", "refused", 100}, {false, "50", "refused", 100},
        {false, "value=0", "taken", 0},
    };
    // The rows run in order on one widget, and `value` is the state after the row, so a refused
    // row repeats the number before it. XML text takes C prefixes: "0x10" gives 16 and "010" gives
    // 8. The DDE form needs "value=" in front, so a bare "50" is refused although it is in range.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.xml ? setXML(w, c.text) : setDDE(w, c.text), c.outcome);
        EXPECT_EQ(w.value, c.value);
        EXPECT_EQ(b->number, c.value);
    }
    // A refused store: the widget shows the stored value again; the XML answer says so, the
    // DDE answer does not look at it.
    b->answer = -5;
    EXPECT_EQ(setXML(w, "33"), "refused");
    // Zero is what the last taken row, "value=0", left in the binder; the refused 33 must not
    // remain.
    EXPECT_EQ(w.value, 0u);
    EXPECT_EQ(w.result, -5);
    EXPECT_EQ(setDDE(w, "value=33"), "taken");
    EXPECT_EQ(w.value, 0u);
}

TEST_F(Widgets, ReadOnlyFormsRefuseEverySet)
{
    // One binder per widget, so that nothing one form does can alter what another shows.
    ScriptedBinder *nb = new ScriptedBinder, *ib = new ScriptedBinder, *cb = new ScriptedBinder,
                   *tb = new ScriptedBinder;
    MenuNumberWidgetReadOnly n(1883, 96, 1956, nb);
    MenuIpAddrWidgetReadOnly i(1843, 44, 1956, ib);
    MenuChoiceWidgetReadOnly c(1889, 102, 1956, cb);
    MenuTextBoxWidgetReadOnly t(1857, 31, 1956, "", 32, tb, "", 0);
    struct Case {
        MenuEntry *widget;
        const char *dde, *xml;
    } cases[] = {
        {&n, "value=50", "50"}, {&i, "value=1.2.3.4", "1.2.3.4"}, {&c, "index=1", "1"}, {&t, "value=\"x\"", "x"}};
    // The texts are well formed and in range (50 lies within 0 to 100, index 1 exists), so the
    // refusal can only come from the widget being read-only.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.dde);
        k.widget->sysDataInit();
        EXPECT_EQ(setDDE(*k.widget, k.dde), "refused");
        EXPECT_EQ(r.dde.access, 0);
        EXPECT_EQ(setXML(*k.widget, k.xml), "refused");
    }
    EXPECT_EQ(n.value, 7u);
    EXPECT_EQ(i.octets[3], 3);
    EXPECT_EQ(c.index, 1u); // the binder's NO
    EXPECT_EQ(t.text, "lab");
    // The counters only grow, so a sum of zero proves that none of the four binders was asked to
    // store.
    EXPECT_EQ(nb->stores + ib->stores + cb->stores + tb->stores, 0);
}

TEST_F(Widgets, IpAddressSets)
{
    ScriptedBinder *b = new ScriptedBinder;
    MenuIpAddrWidget w(1843, 44, 1956, b);
    w.sysDataInit();
    r.init();
    w.GetDDE(&r);
    EXPECT_EQ(r.dde.parameter, "value=10.1.2.3");
    EXPECT_EQ(getXML(w), "<ip-address>\n<label>IP ADDRESS</label>\n<value>10.1.2.3</value>\n</ip-address>\n");
    struct Case {
        bool xml;
        const char *text, *outcome;
        uint8_t last;
    } cases[] = {
        {false, "value=192.168.1.20", "taken", 20}, {false, "value=1.2.3.256", "refused", 20},
        {false, "value=1.2.3", "refused", 20},      {true, "172.16.0.9", "taken", 9},
        {true, "172.16.0.9x", "refused", 9},        {true, "1.2.3.-4", "refused", 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.xml ? setXML(w, c.text) : setDDE(w, c.text), c.outcome);
        EXPECT_EQ(b->octets[3], c.last);
    }
}

TEST_F(Widgets, ChoiceTablesLookupsAndSets)
{
    ScriptedBinder *yn = new ScriptedBinder(MenuEntryYesNoTable, 2);
    yn->current = 0;
    MenuChoiceWidget w(1920, 28, 1956, yn);
    w.sysDataInit();
    // The stored value 0 belongs to NO, the second element, hence index 1. `highest` is the last
    // index, one less than the count.
    EXPECT_EQ(w.index, 1u);
    EXPECT_EQ(w.highest, 1u);
    r.init();
    w.GetDDE(&r);
    EXPECT_EQ(r.dde.parameter, "value=\"NO\", index=1, min=0, max=1, format=no");
    EXPECT_EQ(getXML(w),
              "<choice mode=\"exclusive\" valueType=\"index\">\n<label>PRINT SEC REPORT</label>\n"
              "<value>1</value>\n<optionList>\n<option key=\"0\">YES</option>\n"
              "<option key=\"1\">NO</option>\n</optionList>\n</choice>\n");
    // The lookup reports an element without selecting it.
    r.init();
    w.LookupSelectionDDE("index=0", &r);
    EXPECT_EQ(r.errorFlag, 0);
    EXPECT_EQ(r.dde.type, "lkup_sel");
    EXPECT_EQ(dde(), "id=0x0, index=0, value=\"YES\"");
    EXPECT_EQ(w.index, 1u);
    r.init();
    w.LookupSelectionDDE("index=2", &r);
    EXPECT_EQ(r.errorFlag, 1);

    ScriptedBinder *speed = new ScriptedBinder(MenuEntryLinkSpeedTable, 7);
    speed->current = 99; // no element: the first is shown
    MenuChoiceWidget s(1848, 11, 1956, speed);
    s.sysDataInit();
    EXPECT_EQ(s.index, 0u);
    EXPECT_EQ(s.highest, 6u);
    struct Case {
        MenuChoiceWidget *widget;
        bool xml;
        const char *text, *outcome;
        uint32_t stored;
    } cases[] = {
        {&w, false, "format=yes", "taken", 1}, {&w, false, "format=no", "taken", 0},
        {&w, false, "index=2", "refused", 0},  {&w, true, "0", "taken", 1},
        {&w, true, "2", "refused", 1},         {&s, false, "format=yes", "refused", 7},
        {&s, false, "index=2", "taken", 1},    {&s, true, "0x6", "taken", 5},
        {&s, true, "7", "refused", 5},
    };
    speed->number = 7;
    // `stored` is the element's value in that widget's own binder. In the link speed table index 2
    // stores 1 and "0x6" stores 5. "format=yes" works only on the YES/NO table, so the speed
    // binder keeps its 7.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.xml ? setXML(*c.widget, c.text) : setDDE(*c.widget, c.text), c.outcome);
        EXPECT_EQ(static_cast<ScriptedBinder *>(c.widget->binder)->number, c.stored);
    }
    // A table of one element; the YES/NO table only on its own array.
    MenuSelectionTable one(FlexMenuNotAvailableTable, 1), lookalike(MenuEntryOnOffTable, 2);
    EXPECT_FALSE(one.isYesNoTable());
    // This table also has two elements, so neither the count nor the shape is enough: the array
    // itself must be the YES/NO one.
    EXPECT_FALSE(lookalike.isYesNoTable());
    EXPECT_TRUE(MenuSelectionDummyTable.isYesNoTable());
    EXPECT_EQ(MenuSelectionDummyTable.count, 2u);
    MenuSystemData plain;
    EXPECT_EQ(plain.getTable(), &MenuSelectionDummyTable);
}

TEST_F(Widgets, TextBoxCharacterSetsAndLength)
{
    struct Case {
        const char *allowed, *denied, *text;
        bool passes;
    } cases[] = {
        {"", "", "ab cd", true},
        {"", "", "a\"b", false},
        {"", "", "a\tb", false},
        {"abcdef", "a", "bcdef", true},
        {"abcdef", "a", "bad", false},
        {"abcdef", "", "abz", false},
        {MENU_TEXT_HOSTNAME_SET, "", "lab-3_X", true},
        {MENU_TEXT_HOSTNAME_SET, "", "lab.3", false},
        {MENU_TEXT_PROXY_SET, "", "PROXY.LAN", true},
        {MENU_TEXT_PROXY_SET, "", "proxy", false},
        {MENU_TEXT_DDE_IPV6_ADDRESS_SET, "", "FE80::1/64", true},
        {MENU_TEXT_DDE_IPV6_ADDRESS_SET, "", "fe80::g", false},
        {nullptr, nullptr, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.allowed ? c.allowed : "(null)") + " / " + c.text);
        // A new widget for each row, since the character sets are fixed at construction. An empty
        // allowed set admits ordinary text but still not a double quote or a tab, and a denied
        // character loses even when it is allowed: "bad" fails for its "a".
        MenuTextBoxWidget w(1857, 31, 1956, c.allowed, 63, new ScriptedBinder, c.denied, 0);
        EXPECT_EQ(w.textValidateString(c.text, (int)strlen(c.text)) == 0, c.passes);
    }
    MenuTextBoxWidget w(1857, 31, 1956, "abcdef", 63, new ScriptedBinder, "a", 1);
    EXPECT_EQ(w.allowedText, "abcdef");
    EXPECT_EQ(w.deniedText, "a");
    // The XML form spells each character as a decimal reference; "a" is code 97.
    EXPECT_EQ(w.deniedXml, "&#97;");
    // The comma expression sets the length and then reads it back. 0 and 63 are kept as given; the
    // values tried outside that range, negative ones included, become 64.
    for (int n : {63, 0})
        EXPECT_EQ((w.textSetMaxLength(n), w.maxLength), n);
    for (int n : {64, -1, 1000})
        EXPECT_EQ((w.textSetMaxLength(n), w.maxLength), 64);
}

TEST_F(Widgets, TextBoxReportsAndSets)
{
    ScriptedBinder *b = new ScriptedBinder;
    // The double quote in the allowed set is dropped: the reports below list only a, b and c.
    MenuTextBoxWidget w(1857, 31, 1956, "ab\"c", 63, b, "", 1);
    w.sysDataInit();
    r.init();
    w.GetDDE(&r);
    EXPECT_EQ(r.dde.parameter, "value=\"lab\", max-length=63, allow=\"abc\", class=\"hostname\"");
    EXPECT_EQ(getXML(w),
              "<textbox maximumLength=\"63\">\n<label>HOST NAME</label>\n"
              "<allow>&#97;&#98;&#99;</allow><value>lab</value>\n</textbox>\n");
    // One text exactly at the maximum of 63 and one a single character over it. `longest` must
    // stay unchanged while the table is in use, because rows point into it.
    std::string longest(63, 'a'), tooLong(64, 'a');
    struct Case {
        bool xml;
        std::string text;
        const char *outcome, *stored;
    } cases[] = {
        {false, "value=\"cab\"", "taken", "cab"},
        {false, "value=\"cab", "refused", "cab"},
        {false, "value=\"cad\"", "refused", "cab"},
        {false, "value=\"" + tooLong + "\"", "refused", "cab"},
        {false, "value=\"" + longest + "\"", "taken", longest.c_str()},
        {true, tooLong, "refused", longest.c_str()},
        {true, "bad", "refused", longest.c_str()},
        {true, "", "taken", ""},
        {true, "abc", "taken", "abc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.xml ? setXML(w, c.text.c_str()) : setDDE(w, c.text.c_str()), c.outcome);
        EXPECT_EQ(b->text, c.stored);
    }
    // A store the binder refuses: both forms answer with the error.
    b->answer = -1;
    // Unlike the number widget, the text box reports a refused store in its DDE answer as well.
    EXPECT_EQ(setDDE(w, "value=\"ba\""), "refused");
    EXPECT_EQ(setXML(w, "ba"), "refused");
    EXPECT_EQ(w.text, "abc");
}

TEST_F(Widgets, HiddenBinderMarksTheReports)
{
    ScriptedBinder *b = new ScriptedBinder;
    b->hidden = true;
    MenuNumberWidget w(1842, 36, 1956, b);
    w.sysDataInit();
    // rfind with position 0 can match only at the start, so this checks the prefix: the hidden
    // mark stands between the opening tag and the label.
    EXPECT_EQ(getXML(w).rfind("<spinner minimum=\"0\" maximum=\"100\">\n<control vis=\"hidden\" />\n<label>", 0), 0u);
    r.init();
    w.GetDDE(&r);
    EXPECT_TRUE(r.isHidden());
    EXPECT_EQ(r.dde.visible, 0);
}

} // namespace
