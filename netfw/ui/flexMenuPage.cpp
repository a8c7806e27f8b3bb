// The flex menu tree: entries, pages with their navigation, text commands and XML reports, the
// tree's uid table and the element search.
#include "flexMenuPage.h"

#include <stdlib.h>
#include <string.h>

#include "pruiNls.h"

namespace {

uint32_t g_elementIds = 0;
uint32_t g_registrations = 0;

uint32_t nextElementId()
{
    g_elementIds++;
    if (g_elementIds >= 0x20000000u)
        g_elementIds = 1;
    return g_elementIds << 2;
}

// "id=0x" and hexadecimal digits at the text's start: the uid and where it ends; false when
// the text does not begin so or the number passes 32 bits.
bool parseUid(const char *text, unsigned &uid, const char **end)
{
    if (text == nullptr || strncmp(text, "id=0x", 5) != 0)
        return false;
    const char *p = text + 5;
    unsigned long v = 0;
    int digits = 0;
    for (; (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F'); p++, digits++) {
        if (digits >= 8)
            return false;
        v = v * 16 + (unsigned long)(*p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10);
    }
    if (digits == 0)
        return false;
    uid = (unsigned)v;
    *end = p;
    return true;
}

} // namespace

// ---------------------------------------------------------------- entries

void MenuResponse::quoteTexts(uint32_t labelId, uint32_t helpId)
{
    pruiGetNLS(labelId, helpId, labelText, helpText, labelRequest, helpRequest);
    dde.label = "\"";
    dde.label += labelText;
    dde.label += "\"";
    dde.help = "\"";
    dde.help += helpText;
    dde.help += "\"";
}

MenuEntry::MenuEntry(uint32_t label) : labelId(label), helpId(0), uid(0), elementId(nextElementId()) {}

MenuEntry::MenuEntry(uint32_t label, int32_t u, uint32_t help)
    : labelId(label), helpId(help), uid(u), elementId(nextElementId())
{}

void MenuEntry::LookupSelectionDDE(const char *, MenuResponse *response)
{
    GetDDE(response);
    response->errorFlag = 1;
}

// ---------------------------------------------------------------- pages

FlexMenuPage::FlexMenuPage(uint32_t label, int32_t u, uint32_t help)
    : MenuEntry(label, u, help), context_(nullptr), selected_(0), focus_(0), openSub_(nullptr), parent_(nullptr)
{
    entries_.reserve(200);
    memset(uids_, 0, sizeof uids_);
}

FlexMenuPage::FlexMenuPage(uint32_t label)
    : MenuEntry(label), context_(nullptr), selected_(0), focus_(0), openSub_(nullptr), parent_(nullptr)
{
    entries_.reserve(200);
    memset(uids_, 0, sizeof uids_);
}

FlexMenuPage::~FlexMenuPage()
{
    for (MenuEntry *e : entries_)
        delete e;
}

FlexMenuPage *FlexMenuPage::top()
{
    FlexMenuPage *p = this;
    while (p->parent_ != nullptr)
        p = p->parent_;
    return p;
}

void FlexMenuPage::addEntry(MenuEntry *entry)
{
    if (entry == nullptr)
        return;
    entries_.push_back(entry);
    FlexMenuPage *page = entry->getPagePointer();
    // The tree's table lives in its topmost page: a sub-page brings its own slots along, and
    // of two entries under one uid the one registered later keeps the slot.
    FlexMenuPage *owner = top();
    if (page != nullptr) {
        page->parent_ = this;
        for (int k = 0; k < FLEX_MENU_UIDS; k++)
            if (page->uids_[k].entry != nullptr && page->uids_[k].order >= owner->uids_[k].order)
                owner->uids_[k] = page->uids_[k];
        memset(page->uids_, 0, sizeof page->uids_);
    }
    if (entry->uid >= 0 && entry->uid < FLEX_MENU_UIDS)
        owner->uids_[entry->uid] = {entry, ++g_registrations};
}

MenuEntry *FlexMenuPage::uidEntry(int u) const
{
    const FlexMenuPage *p = this;
    while (p->parent_ != nullptr)
        p = p->parent_;
    return u >= 0 && u < FLEX_MENU_UIDS ? p->uids_[u].entry : nullptr;
}

FlexMenuPage *FlexMenuPage::current()
{
    FlexMenuPage *p = this;
    while (p->openSub_ != nullptr)
        p = p->openSub_;
    return p;
}

void FlexMenuPage::answer(MenuResponse *response)
{
    if (entries_.empty()) {
        response->errorFlag = 1;
        return;
    }
    MenuEntry *e = entries_[focus_];
    response->dde.id = e->uid;
    e->GetDDE(response);
    if (focus_ == selected_)
        response->dde.focus = 1;
    response->firstFlag = focus_ == 0;
    response->lastFlag = focus_ == (int)entries_.size() - 1;
}

void FlexMenuPage::getFirstElement(MenuResponse *response)
{
    FlexMenuPage *p = current();
    p->focus_ = 0;
    if (!p->entries_.empty())
        p->entries_[0]->resetGUI(0);
    p->answer(response);
}

void FlexMenuPage::getNextElement(MenuResponse *response)
{
    FlexMenuPage *p = current();
    if (p->focus_ + 1 >= (int)p->entries_.size()) {
        response->errorFlag = 1;
    } else {
        p->focus_++;
        p->entries_[p->focus_]->resetGUI(0);
    }
    p->answer(response);
}

void FlexMenuPage::getPrevElement(MenuResponse *response)
{
    FlexMenuPage *p = current();
    if (p->focus_ == 0) {
        response->errorFlag = 1;
    } else {
        p->focus_--;
        p->entries_[p->focus_]->resetGUI(1);
    }
    p->answer(response);
}

int FlexMenuPage::indexOfUid(unsigned u)
{
    MenuEntry *owner = uidEntry((int)u);
    if (u >= FLEX_MENU_UIDS || owner == nullptr)
        return -1;
    for (size_t k = 0; k < entries_.size(); k++)
        if (entries_[k] == owner)
            return (int)k;
    return -1;
}

void FlexMenuPage::setNewPage(const char *text, MenuResponse *response)
{
    FlexMenuPage *p = current();
    unsigned u;
    const char *end;
    int k = parseUid(text, u, &end) && *end == '\0' ? p->indexOfUid(u) : -1;
    if (k < 0) {
        response->errorFlag = 1;
        return;
    }
    p->selected_ = k;
    FlexMenuPage *sub = p->entries_[k]->getPagePointer();
    p->openSub_ = sub;
    if (sub != nullptr)
        sub->resetGUI(0);
}

int FlexMenuPage::exitPage()
{
    if (openSub_ == nullptr)
        return 0;
    if (openSub_->exitPage() == 1)
        return 1;
    openSub_ = nullptr;
    return 1;
}

void FlexMenuPage::SetDDE(const char *text, MenuResponse *response)
{
    FlexMenuPage *p = current();
    unsigned u;
    const char *end;
    int k = -1;
    if (parseUid(text, u, &end) && *end == ',')
        k = p->indexOfUid(u);
    if (k < 0) {
        response->errorFlag = 1;
        response->firstFlag = p->focus_ == 0;
        response->lastFlag = p->focus_ == (int)p->entries_.size() - 1;
        return;
    }
    end++;
    while (*end == ' ')
        end++;
    p->selected_ = k;
    response->dde.id = (int32_t)u;
    p->entries_[k]->SetDDE(end, response);
    response->firstFlag = k == 0;
    response->lastFlag = k == (int)p->entries_.size() - 1;
}

void FlexMenuPage::LookupSelectionDDE(const char *text, MenuResponse *response)
{
    FlexMenuPage *p = current();
    unsigned u;
    const char *end;
    int k = -1;
    if (parseUid(text, u, &end) && *end == ',')
        k = p->indexOfUid(u);
    if (k < 0) {
        response->errorFlag = 1;
        response->firstFlag = p->focus_ == 0;
        response->lastFlag = p->focus_ == (int)p->entries_.size() - 1;
        return;
    }
    end++;
    while (*end == ' ')
        end++;
    response->dde.id = (int32_t)u;
    p->entries_[k]->LookupSelectionDDE(end, response);
    response->firstFlag = k == 0;
    response->lastFlag = k == (int)p->entries_.size() - 1;
}

void FlexMenuPage::getTitle(MenuResponse *response)
{
    FlexMenuPage *p = current();
    pruiGetNLS(p->labelId, response->labelText, response->labelRequest);
    qvTools::string text;
    text.format("title=\"%s\", elements=%u", response->labelText.c_str(), (unsigned)p->getSize());
    response->output = text;
}

int FlexMenuPage::getSize()
{
    if (entries_.size() == 1) {
        char label[256];
        pruiNlsGetString(entries_[0]->labelId, label, 20);
        if (strcmp(label, "NETVORA MENU") == 0)
            return 7;
    }
    return (int)entries_.size();
}

void FlexMenuPage::GetDDE(MenuResponse *response)
{
    response->quoteTexts(labelId, helpId);
    if (decideToHide())
        response->hide();
    response->valueText.clear();
    response->dde.type = "page";
}

void FlexMenuPage::resetGUI(int argument)
{
    selected_ = 0;
    focus_ = 0;
    for (MenuEntry *e : entries_)
        e->resetGUI(argument);
}

void FlexMenuPage::sysDataInit()
{
    for (MenuEntry *e : entries_)
        e->sysDataInit();
}

void FlexMenuPage::sysDataBind(MenuContext *context)
{
    context_ = context;
    for (MenuEntry *e : entries_)
        e->sysDataBind(context);
}

void FlexMenuPage::SetXML(qvTools::string &, XMLReportInfo &report) { report.errorFlag = 1; }

void FlexMenuPage::CoreReportXML(XMLReportInfo &report, ReportSize size)
{
    pruiGetNLS(labelId, report.pageLabel, report.request);
    report.scratch.clear();
    qvTools::xmlwriter &w = report.writer;
    w.start("menu");
    w.attrib("function", "configuration");
    w.attrib("security", "everybody");
    if (remark.length() > 0) {
        w.start("remark");
        w.text(remark);
        w.end("remark");
    }
    w.start("label");
    w.text(report.pageLabel);
    w.end("label");
    if (size != reportLabel) {
        w.start("elemList");
        for (MenuEntry *e : entries_) {
            w.start("elem");
            w.attrib("id", (int)e->elementId);
            FlexMenuPage *sub = e->getPagePointer();
            if (size == reportFull)
                e->GetXML(report);
            else if (sub != nullptr)
                sub->CoreReportXML(report, reportLabel);
            else
                e->ShortReportXML(report);
            w.end("elem");
        }
        w.end("elemList");
    }
    w.end("menu");
}

MenuEntry *FlexMenuPage::locateEntryDepthFirst(uint32_t wanted, const FlexMenuPage *skip, FlexMenuPage **holder)
{
    for (MenuEntry *e : entries_) {
        if (e->elementId == wanted) {
            *holder = this;
            return e;
        }
        FlexMenuPage *sub = e->getPagePointer();
        if (sub != nullptr && sub != skip) {
            MenuEntry *found = sub->locateEntryDepthFirst(wanted, skip, holder);
            if (found != nullptr)
                return found;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------- search

MenuEntry *MenuSearchInfo::locate(uint32_t elementId)
{
    wanted_ = elementId;
    secondPass_ = false;
    FlexMenuPage *holder = nullptr;
    MenuEntry *found = last_->locateEntryDepthFirst(elementId, nullptr, &holder);
    if (found == nullptr && last_ != root_) {
        secondPass_ = true;
        found = root_->locateEntryDepthFirst(elementId, last_, &holder);
        secondPass_ = false;
    }
    if (found != nullptr)
        last_ = holder;
    return found;
}
