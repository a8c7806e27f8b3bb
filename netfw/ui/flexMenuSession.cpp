// Flex menu sessions and their menu contexts.
#include "flexMenuSession.h"

#include <stdlib.h>
#include <string.h>

#include "dmKeys01.h"
#include "dmLib.h"
#include "flexMenuTree.h"
#include "menuSessionSupport.h"
#include "pruiNls.h"
#include "qvApi.h"
#include "securityLib.h"
#include "tmLib.h"
#include "uiLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"

namespace {

const uint32_t kReadOnly = eCfgPanelMenu | eCfgReadOnly; // 0x804
const uint32_t kReadWrite = eCfgPanelMenu | eCfgReadWrite; // 0x802
const uint32_t kPrinterSide = eCfgUser; // 0x8000
FlexMenuRootBuilder g_builder = nullptr;

FlexMenuPage *buildRoot(int restricted) { return (g_builder != nullptr ? g_builder : flexMenuBuildRoot)(restricted); }

void *openSession(uint32_t configurator) { return menuOpenSession(configurator); }

uint32_t sessionStatus()
{
    uint32_t v = 1;
    if (dmGetUint32(mirlKeyTmSessionStatus, &v, 0) < 0)
        return 1;
    return v;
}

// Waits at most 3 s for the transaction manager's session status to change (or to be 0
// already); true when the status then reads 0.
bool waitForRelease()
{
    qvHandle_t handle = nullptr;
    vantor_resource_t *events = nullptr, *timer = nullptr;
    bool released = false;
    if (qvHandleCreate(&handle) != 0)
        return false;
    if (qvEventOpen(&events) == 0 && qvEventRegister(events, mirlKeyTmSessionStatus) == 0 && qvTimerOpen(&timer) == 0) {
        qvTimeout_t limit = {3, 0};
        if (sessionStatus() == 0) {
            released = true;
        } else if (qvTimerSet(timer, &limit) == 0) {
            qvHandleAddResourceMode(handle, events, 1);
            qvHandleAddResourceMode(handle, timer, 1);
            released = qvBlock(handle, nullptr) == 0 && sessionStatus() == 0;
        }
    }
    if (timer != nullptr)
        qvTimerClose(&timer);
    if (events != nullptr)
        qvEventClose(&events);
    qvHandleDestroy(&handle);
    return released;
}

int securityResetTask(int, int, int, int, int, int, int, int, int, int) { return secUtils_securityResetControlPanel(); }

int dot1xResetTask(int, int, int, int, int, int, int, int, int, int) { return secUtils_resetDot1x(); }

} // namespace

void flexMenuSetRootBuilder(FlexMenuRootBuilder builder) { g_builder = builder; }

// ---------------------------------------------------------------- menu context

MenuContext::MenuContext(FlexMenuPage *root, int)
    : securityResetRequest(0),
      dot1xResetRequest(0),
      diagnosticsMask(0),
      root_(root),
      readWrite_(false),
      session_(openSession(kReadOnly))
{
    if (session_ == nullptr)
        return;
    root_->sysDataBind(this);
    refresh();
}

MenuContext::~MenuContext() { drop(); }

void MenuContext::release() { drop(); }

void MenuContext::drop()
{
    if (session_ != nullptr)
        tmAbort(session_);
    session_ = nullptr;
    readWrite_ = false;
}

void MenuContext::refresh()
{
    root_->sysDataInit();
    root_->resetGUI(0);
    readWrite_ = false;
}

void MenuContext::refresh_menu()
{
    root_->sysDataInit();
    readWrite_ = true;
}

int MenuContext::enableReadWrite()
{
    if (readWrite_)
        return 1;
    void *s = openSession(kReadWrite);
    if (s == nullptr) {
        // Another read-write session is open: wait for it to go, then try once more.
        if (!waitForRelease())
            return 0;
        s = openSession(kReadWrite);
        if (s == nullptr)
            return 0;
    }
    drop();
    session_ = s;
    readWrite_ = true;
    return 1;
}

int MenuContext::commit()
{
    MenuCommitLock lock;
    if (!readWrite_)
        return 0;
    if (session_ == nullptr) {
        session_ = openSession(kPrinterSide);
        if (session_ == nullptr)
            return -1;
    }
    int error = 0;
    int rc = tmCommit(session_, &error);
    session_ = nullptr;
    readWrite_ = false;
    if (securityResetRequest)
        taskSpawn("tsecurityReset", 51, 0, 16384, securityResetTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    else if (dot1xResetRequest)
        taskSpawn("t8021XReset", 51, 0, 16384, dot1xResetTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    return rc;
}

int MenuContext::update()
{
    int rc = commit();
    if (session_ != nullptr)
        return rc;
    if (enableReadWrite()) {
        root_->sysDataInit();
        root_->resetGUI(0);
    } else {
        session_ = openSession(eCfgReadOnly);
    }
    return rc;
}

// ---------------------------------------------------------------- session

FlexMenuSession::FlexMenuSession(FlexMenuType t, int argument)
    : language(20), country(102), type(t), context_(nullptr), root_(buildRoot(0)), search_(nullptr)
{
    context_ = new MenuContext(root_, argument);
    // While another configurator holds the read-write session the menu could change nothing:
    // the short tree, and no configuration session (the session is busy).
    bool held = sessionStatus() != 0;
    if (!context_->isActive() || held) {
        delete context_;
        delete root_;
        root_ = buildRoot(1);
        context_ = new MenuContext(root_, argument);
        if (held)
            context_->release();
    }
    language = pruiPrinterLanguage();
    if (language == 61)
        language = 20;
    search_ = new MenuSearchInfo(root_);
}

FlexMenuSession::~FlexMenuSession()
{
    delete search_;
    delete context_; // aborts and closes its session
    delete root_;
}

int FlexMenuSession::command(int cmd, const char *text, MenuResponse *response)
{
    if (text == nullptr || response == nullptr || cmd < fmcRoot || cmd > fmcSet2)
        return -1;
    response->init();
    response->firstFlag = 0;
    response->lastFlag = 0;
    switch (cmd) {
    case fmcRoot:
        while (root_->exitPage() == 1) {}
        root_->resetGUI(0);
        break;
    case fmcTitle: root_->getTitle(response); break;
    case fmcOpenPage: root_->setNewPage(text, response); break;
    case fmcExitPage:
        if (root_->exitPage() == 0)
            response->errorFlag = 1;
        break;
    case fmcFirst:
        root_->getFirstElement(response);
        response->expand();
        break;
    case fmcNext:
        root_->getNextElement(response);
        response->expand();
        break;
    case fmcPrevious:
        root_->getPrevElement(response);
        response->expand();
        break;
    case fmcLookup:
        root_->LookupSelectionDDE(text, response);
        response->expand();
        break;
    default:
        if (context_->enableReadWrite()) {
            root_->SetDDE(text, response);
            response->expand();
        } else {
            response->errorFlag = 1;
        }
        break;
    }
    if (response->errorFlag)
        response->output.clear();
    return 0;
}

void FlexMenuSession::xmlGetMenu(XMLReportInfo &report)
{
    report.writer.output.reserve(16384);
    report.request.language = language;
    report.request.country = country;
    report.writer.start("elem");
    report.writer.attrib("id", (int)root_->elementId);
    root_->GetXML(report);
    report.writer.end("elem");
}

void FlexMenuSession::xmlGetElement(uint32_t elementId, XMLReportInfo &report)
{
    report.writer.output.reserve(180);
    report.writer.start("elem");
    report.writer.attrib("id", (int)elementId);
    report.request.language = language;
    report.request.country = country;
    if (elementId == 0) {
        root_->ShortReportXML(report);
    } else {
        MenuEntry *e = search_->locate(elementId);
        if (e != nullptr)
            e->ShortReportXML(report);
        else
            report.errorFlag = 1;
    }
    report.writer.end("elem");
}

void FlexMenuSession::xmlSetElement(XMLApplyInfo &apply, XMLReportInfo &report)
{
    uint32_t id = apply.elementId & ~3u;
    report.writer.start("elem");
    report.writer.attrib("id", (int)id);
    report.request.language = language;
    report.request.country = country;
    if (id == 0) {
        root_->SetXML(apply.value, report);
    } else {
        MenuEntry *e = search_->locate(id);
        if (e != nullptr)
            e->SetXML(apply.value, report);
        else
            report.errorFlag = 1;
    }
    report.writer.end("elem");
}

int FlexMenuSession::commandXML(int cmd, const char *text, XMLReportInfo &report)
{
    if (text == nullptr)
        return -1;
    report.writer.output.clear();
    report.errorFlag = 0;
    report.writer.pi("xml version=\"1.0\" encoding=\"utf-8\"");
    switch (cmd) {
    case fmcXmlLocale: {
        FlexMenuXMLParseSetLocale parser;
        if (parser.parse(text, (int)strlen(text)) == 0 && parser.state == FlexMenuXMLParseSetLocale::stateDone &&
            parser.textsGiven == 0) {
            language = (int)parser.languageId;
            country = (int)parser.countryId;
            report.writer.output.clear();
        } else {
            report.errorFlag = 1;
        }
        break;
    }
    case fmcXmlMenu: xmlGetMenu(report); break;
    case fmcXmlElement: {
        const char *at = strstr(text, "id=");
        at = at != nullptr ? at + 3 : text;
        uint32_t id;
        if (flexMenuParseNumber(at, id))
            xmlGetElement(id, report);
        else
            report.errorFlag = 1;
        break;
    }
    case fmcXmlSet: {
        FlexMenuXMLParseSetElement parser;
        if (parser.parse(text, (int)strlen(text)) == 0 && parser.state == FlexMenuXMLParseSetElement::stateDone &&
            context_->enableReadWrite()) {
            XMLApplyInfo apply = {parser.elementId, parser.value};
            xmlSetElement(apply, report);
        } else {
            report.errorFlag = 1;
        }
        break;
    }
    default: report.errorFlag = 1; break;
    }
    if (report.errorFlag)
        report.writer.output.clear();
    return 0;
}
