/* The flex menu tree: MenuEntry (what every element of a tree is), FlexMenuPage (a page of
 * entries with its navigation, text commands and XML reports) and MenuSearchInfo (the element
 * search behind XML ids). Each tree has a uid table of its own: the entry registered last
 * under a uid owns the slot, and two trees never take each other's slots. */
#ifndef FLEX_MENU_PAGE_H
#define FLEX_MENU_PAGE_H

#include <stdint.h>

#include <vector>

#include "flexMenu.h"

class MenuContext;
class FlexMenuPage;

#define FLEX_MENU_UIDS 256

class MenuEntry {
public:
    explicit MenuEntry(uint32_t labelId);
    MenuEntry(uint32_t labelId, int32_t uid, uint32_t helpId);
    virtual ~MenuEntry() {}
    MenuEntry(const MenuEntry &) = delete;
    MenuEntry &operator=(const MenuEntry &) = delete;
    virtual void sysDataBind(MenuContext *context) = 0;
    virtual void sysDataInit() = 0;
    virtual void resetGUI(int) {}
    /* A lookup on an entry that is no selection: its own description, and the error flag. */
    virtual void LookupSelectionDDE(const char *text, MenuResponse *response);
    virtual void GetDDE(MenuResponse *response) = 0;
    virtual void SetDDE(const char *text, MenuResponse *response) = 0;
    virtual void ShortReportXML(XMLReportInfo &report) { GetXML(report); }
    virtual void GetXML(XMLReportInfo &report) = 0;
    virtual void SetXML(qvTools::string &value, XMLReportInfo &report) = 0;
    virtual FlexMenuPage *getPagePointer() { return nullptr; }

    uint32_t labelId;
    uint32_t helpId;
    int32_t uid;
    /* The entry's XML id: non-zero, two low bits clear, unique while the process runs. */
    const uint32_t elementId;
};

class FlexMenuPage : public MenuEntry {
public:
    enum ReportSize { reportFull = 0, reportShort = 1, reportLabel = 2 };
    FlexMenuPage(uint32_t labelId, int32_t uid, uint32_t helpId);
    explicit FlexMenuPage(uint32_t labelId);
    ~FlexMenuPage() override;

    /* Appends the entry (the page owns it) and files it under its uid in the tree's table. */
    void addEntry(MenuEntry *entry);
    void getFirstElement(MenuResponse *response);
    void getNextElement(MenuResponse *response);
    void getPrevElement(MenuResponse *response);
    /* "id=0x%x": opens the page of that entry of the current page. */
    void setNewPage(const char *text, MenuResponse *response);
    /* Closes the innermost open page: 1, or 0 when none was open. */
    int exitPage();
    virtual void getTitle(MenuResponse *response);
    int getSize();
    virtual bool decideToHide() { return false; }
    void CoreReportXML(XMLReportInfo &report, ReportSize size);
    /* The entry with that XML id in this page's subtree (pages included), or null. */
    MenuEntry *locateEntryDepthFirst(uint32_t elementId, const FlexMenuPage *skip, FlexMenuPage **holder);

    void sysDataBind(MenuContext *context) override;
    void sysDataInit() override;
    void resetGUI(int argument) override;
    void LookupSelectionDDE(const char *text, MenuResponse *response) override;
    void GetDDE(MenuResponse *response) override;
    void SetDDE(const char *text, MenuResponse *response) override;
    void ShortReportXML(XMLReportInfo &report) override { CoreReportXML(report, reportShort); }
    void GetXML(XMLReportInfo &report) override { CoreReportXML(report, reportFull); }
    void SetXML(qvTools::string &value, XMLReportInfo &report) override;
    FlexMenuPage *getPagePointer() override { return this; }

    /* The innermost open page from here. */
    FlexMenuPage *current();
    int focus() const { return focus_; }
    int selected() const { return selected_; }
    FlexMenuPage *openSubPage() const { return openSub_; }
    const std::vector<MenuEntry *> &entries() const { return entries_; }
    /* The entry of the tree's table under the uid (null when none or out of range). */
    MenuEntry *uidEntry(int uid) const;

    qvTools::string remark;

protected:
    MenuContext *context_;

private:
    struct Slot {
        MenuEntry *entry;
        uint32_t order;
    };
    void answer(MenuResponse *response);
    int indexOfUid(unsigned uid);
    FlexMenuPage *top();

    std::vector<MenuEntry *> entries_;
    int selected_;
    int focus_;
    FlexMenuPage *openSub_;
    FlexMenuPage *parent_;
    Slot uids_[FLEX_MENU_UIDS];
};

class MenuSearchInfo {
public:
    explicit MenuSearchInfo(FlexMenuPage *root) : wanted_(0), last_(root), root_(root), secondPass_(false) {}
    /* The entry of the tree with that XML id, or null: first from the page where the last
     * search ended, then from the root without that page's subtree. */
    MenuEntry *locate(uint32_t elementId);
    bool visited(const FlexMenuPage *page) const { return secondPass_ && page == last_; }

private:
    uint32_t wanted_;
    FlexMenuPage *last_;
    FlexMenuPage *root_;
    bool secondPass_;
};

#endif
