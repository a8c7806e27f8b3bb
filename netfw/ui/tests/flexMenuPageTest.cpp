// The flex menu framework on small test trees: navigation with its flags and errors, opening
// and leaving pages, the text commands' prefixes, one uid table per tree, titles and sizes,
// the XML reports (well-formed for xmllint) and the element search.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "flexMenuPage.h"
#include "nls.h"
#include "vslPlatform.h"

namespace {

// The writer's class constants are built by the firmware's constructor list.
struct FirmwareConstructors : testing::Environment {
    void SetUp() override { ezv_call_ctors(); }
};
testing::Environment *const g_ctors = testing::AddGlobalTestEnvironment(new FirmwareConstructors);

// A leaf that keeps a number and the last texts it was given.
class TestEntry : public MenuEntry {
public:
    TestEntry(uint32_t label, int32_t uid, uint32_t value) : MenuEntry(label, uid, 46), value(value) {}
    void sysDataBind(MenuContext *) override {}
    void sysDataInit() override {}
    void resetGUI(int argument) override { resets += argument == 0 ? "0" : "1"; }
    void GetDDE(MenuResponse *r) override
    {
        r->dde.label = "\"leaf\"";
        r->dde.type = "uint32";
        r->dde.parameter.format("value=%u", value);
    }
    void SetDDE(const char *text, MenuResponse *r) override
    {
        lastSet = text;
        GetDDE(r);
    }
    void GetXML(XMLReportInfo &report) override
    {
        report.writer.start("value");
        report.writer.text(value);
        report.writer.end("value");
    }
    void SetXML(qvTools::string &, XMLReportInfo &) override {}
    uint32_t value;
    std::string lastSet, resets;
};

// The tree: root "Ready" { leaf 5, page 6 "Not In Use" { leaf 9, page 10 { leaf 11 } }, leaf 12 }.
struct Tree {
    Tree()
    {
        root = new FlexMenuPage(46, 0, 46);
        leaf5 = new TestEntry(52, 5, 7);
        pageA = new FlexMenuPage(68, 6, 46);
        leaf9 = new TestEntry(52, 9, 9);
        pageB = new FlexMenuPage(74, 10, 46);
        leaf11 = new TestEntry(52, 11, 11);
        leaf12 = new TestEntry(52, 12, 12);
        pageB->addEntry(leaf11);
        pageA->addEntry(leaf9);
        pageA->addEntry(pageB);
        root->addEntry(leaf5);
        root->addEntry(pageA);
        root->addEntry(leaf12);
    }
    ~Tree() { delete root; }
    FlexMenuPage *root, *pageA, *pageB;
    TestEntry *leaf5, *leaf9, *leaf11, *leaf12;
};

class FlexPages : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        nlsInit();
        vantorNLSInit();
    }
    MenuResponse r{20};
    std::string dde()
    {
        r.expand();
        return r.output.c_str();
    }
};

TEST_F(FlexPages, NavigationFlagsAndEnds)
{
    Tree t;
    struct Step {
        char op; // f first, n next, p previous
        int id, first, last, error;
    } steps[] = {
        {'f', 5, 1, 0, 0}, {'n', 6, 0, 0, 0}, {'n', 12, 0, 1, 0}, {'n', 12, 0, 1, 1},
        {'p', 6, 0, 0, 0}, {'p', 5, 1, 0, 0}, {'p', 5, 1, 0, 1},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(1, s.op) + std::to_string(s.id));
        r.init();
        if (s.op == 'f')
            t.root->getFirstElement(&r);
        else if (s.op == 'n')
            t.root->getNextElement(&r);
        else
            t.root->getPrevElement(&r);
        EXPECT_EQ(r.dde.id, s.id);
        EXPECT_EQ(r.firstFlag, s.first);
        EXPECT_EQ(r.lastFlag, s.last);
        EXPECT_EQ(r.errorFlag, s.error);
    }
    // Stepping back runs the entry's reset with 1, forward with 0.
    EXPECT_EQ(t.leaf5->resets, "01");
    EXPECT_EQ(t.leaf12->resets, "0");
    // The selected entry (the first until one is opened) carries the focus item.
    r.init();
    t.root->getFirstElement(&r);
    EXPECT_EQ(dde(), "id=0x5, label=\"leaf\", type=uint32, value=7, vis=1, access=1, focus=1,help=");
}

TEST_F(FlexPages, OpenAndLeavePages)
{
    Tree t;
    struct Case {
        const char *text;
        int error;
        FlexMenuPage *Tree::*current;
    } cases[] = {
        {"id=0x100", 1, &Tree::root}, {"id=0x9", 1, &Tree::root},  {"id=6", 1, &Tree::root},
        {"id=0x6 ", 1, &Tree::root},  {"id=0x5", 0, &Tree::root},  {"id=0x6", 0, &Tree::pageA},
        {"id=0xa", 0, &Tree::pageB},  {"id=0x6", 1, &Tree::pageB},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        r.init();
        t.root->setNewPage(c.text, &r);
        EXPECT_EQ(r.errorFlag, c.error);
        EXPECT_EQ(t.root->current(), t.*c.current);
    }
    r.init();
    t.root->getFirstElement(&r);
    EXPECT_EQ(r.dde.id, 11);
    EXPECT_EQ(t.root->exitPage(), 1);
    EXPECT_EQ(t.root->current(), t.pageA);
    EXPECT_EQ(t.root->exitPage(), 1);
    EXPECT_EQ(t.root->current(), t.root);
    EXPECT_EQ(t.root->exitPage(), 0);
}

TEST_F(FlexPages, SetAndLookupPrefixes)
{
    Tree t;
    struct Case {
        const char *text;
        int error, id;
        const char *given; // what the entry received; null: nothing
    } cases[] = {
        {"id=0x5, value=3", 0, 5, "value=3"}, {"id=0x5,   value=4", 0, 5, "value=4"},
        {"id=0x5,value=8", 0, 5, "value=8"},  {"id=0x5 value=3", 1, 0, nullptr},
        {"id=0x105, value=3", 1, 0, nullptr}, {"id=0x9, value=3", 1, 0, nullptr},
        {"id=0x, value=3", 1, 0, nullptr},    {"value=3", 1, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        t.leaf5->lastSet = "-";
        r.init();
        t.root->SetDDE(c.text, &r);
        EXPECT_EQ(r.errorFlag, c.error);
        EXPECT_EQ(r.dde.id, c.id);
        EXPECT_EQ(t.leaf5->lastSet, c.given != nullptr ? c.given : "-");
    }
    // A set selects the entry; the flags follow its place.
    r.init();
    t.root->SetDDE("id=0xc, value=1", &r);
    EXPECT_EQ(t.root->selected(), 2);
    EXPECT_EQ(r.lastFlag, 1);
    EXPECT_EQ(r.firstFlag, 0);
    // A lookup on an entry that is no selection: its description, the error flag, no selection.
    r.init();
    t.root->LookupSelectionDDE("id=0x5, index=1", &r);
    EXPECT_EQ(r.errorFlag, 1);
    EXPECT_EQ(r.dde.id, 5);
    EXPECT_EQ(t.root->selected(), 2);
    r.init();
    t.root->LookupSelectionDDE("id=0x5 index=1", &r);
    EXPECT_EQ(r.errorFlag, 1);
    EXPECT_EQ(r.dde.id, 0);
}

TEST_F(FlexPages, EachTreeKeepsItsUids)
{
    Tree first;
    Tree second; // the same uids
    EXPECT_EQ(first.root->uidEntry(5), first.leaf5);
    EXPECT_EQ(second.root->uidEntry(5), second.leaf5);
    EXPECT_EQ(first.root->uidEntry(11), first.leaf11);
    for (Tree *t : {&first, &second}) {
        r.init();
        t->root->SetDDE("id=0x5, value=2", &r);
        EXPECT_EQ(r.errorFlag, 0);
        EXPECT_EQ(t->leaf5->lastSet, "value=2");
    }
    // Within a tree the entry registered last owns a shared uid.
    FlexMenuPage root(46, 0, 46);
    TestEntry *a = new TestEntry(52, 1, 1);
    FlexMenuPage *sub = new FlexMenuPage(68, 1, 46);
    TestEntry *b = new TestEntry(52, 3, 3);
    sub->addEntry(b);
    root.addEntry(a);
    root.addEntry(sub);
    EXPECT_EQ(root.uidEntry(1), sub);
    EXPECT_EQ(root.uidEntry(3), b);
    r.init();
    root.setNewPage("id=0x1", &r);
    EXPECT_EQ(r.errorFlag, 0);
    EXPECT_EQ(root.current(), sub);
}

TEST_F(FlexPages, TitleSizeAndPageDescription)
{
    Tree t;
    r.init();
    t.root->getTitle(&r);
    EXPECT_STREQ(r.output.c_str(), "title=\"Ready\", elements=3");
    t.root->setNewPage("id=0x6", &r);
    t.root->getTitle(&r);
    EXPECT_STREQ(r.output.c_str(), "title=\"Not In Use\", elements=2");
    // One entry labelled "NETVORA MENU" (text 73) reports 7; beside another it does not.
    FlexMenuPage one(46, 0, 46), two(46, 0, 46);
    one.addEntry(new TestEntry(73, 1, 0));
    two.addEntry(new TestEntry(73, 1, 0));
    two.addEntry(new TestEntry(52, 2, 0));
    EXPECT_EQ(one.getSize(), 7);
    EXPECT_EQ(two.getSize(), 2);
    // A page as an entry of its parent.
    r.init();
    t.root->exitPage();
    t.root->getFirstElement(&r);
    r.init();
    t.root->getNextElement(&r);
    // (still the selected entry: it was opened last)
    EXPECT_EQ(dde(), "id=0x6, label=\"Not In Use\", type=page, vis=1, access=1, focus=1,help=\"Ready\"");
}

TEST_F(FlexPages, MenuDocumentIsWellFormed)
{
    Tree t;
    t.root->remark = "R&D <lab>";
    XMLReportInfo report;
    report.writer.pi("xml version=\"1.0\" encoding=\"utf-8\"");
    report.writer.start("elem");
    report.writer.attrib("id", (int)t.root->elementId);
    t.root->GetXML(report);
    report.writer.end("elem");
    std::string xml = report.writer.output.c_str();
    EXPECT_NE(xml.find("<menu function=\"configuration\" security=\"everybody\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<remark>R&amp;D &lt;lab&gt;</remark>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<elem id=\"" + std::to_string(t.leaf11->elementId) + "\">\n<value>11</value>\n</elem>"),
              std::string::npos)
        << xml;
    char path[] = "/tmp/flexMenuXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, xml.data(), xml.size()), (ssize_t)xml.size());
    close(fd);
    std::string command = std::string("xmllint --noout ") + path + " 2>&1";
    FILE *p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[512];
    std::string said;
    while (fgets(line, sizeof line, p) != nullptr)
        said += line;
    EXPECT_EQ(pclose(p), 0) << said << xml;
    unlink(path);

    // The short report: sub-pages as their label alone.
    XMLReportInfo brief;
    t.root->ShortReportXML(brief);
    std::string text = brief.writer.output.c_str();
    EXPECT_EQ(text.find(std::to_string(t.leaf9->elementId)), std::string::npos) << text;
    EXPECT_NE(text.find("<label>Not In Use</label>"), std::string::npos) << text;
}

TEST_F(FlexPages, SearchFindsOnlyTreeEntries)
{
    Tree t;
    Tree other;
    MenuSearchInfo search(t.root);
    for (MenuEntry *e : std::initializer_list<MenuEntry *>{t.leaf11, t.leaf5, t.pageB, t.leaf9, t.leaf12, t.leaf11})
        EXPECT_EQ(search.locate(e->elementId), e);
    EXPECT_EQ(search.locate(t.root->elementId), nullptr); // the root is no entry of a page
    EXPECT_EQ(search.locate(other.leaf5->elementId), nullptr);
    EXPECT_EQ(search.locate(0x7FFFFFFCu), nullptr);
    EXPECT_EQ(search.locate(t.leaf5->elementId + 1), nullptr);
    EXPECT_EQ(search.locate(t.leaf9->elementId), t.leaf9);
}

} // namespace
