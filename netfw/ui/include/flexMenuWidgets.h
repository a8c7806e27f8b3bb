/* The flex menu's leaves: the selection tables of choice widgets, the binder base classes
 * (MenuSystemData, MESysChoice) and the input widgets (number, IPv4 address, choice, text box
 * and their read-only forms). A widget owns its binder; the binder fills the widget from the
 * configuration (init) and stores its value back (set). Used by the printer-UI task alone. */
#ifndef FLEX_MENU_WIDGETS_H
#define FLEX_MENU_WIDGETS_H

#include <stdint.h>

#include "flexMenuPage.h"
#include "qvApi.h"

/* ---- selection tables */
struct MenuSelectionElement {
    uint32_t value;
    const char *text; /* literal text, or null when textId names it */
    uint32_t textId;
};

class MenuSelectionTable {
public:
    constexpr MenuSelectionTable(const MenuSelectionElement *first, uint32_t n) : elements(first), count(n) {}
    virtual ~MenuSelectionTable() {}
    /* True exactly for tables on MenuEntryYesNoTable. */
    virtual bool isYesNoTable() const;
    /* The element's text: its literal, or its text id's text in the request's language. */
    void elementText(uint32_t index, qvTools::string &out, qvUtf8Struct_t &request) const;

    const MenuSelectionElement *elements;
    uint32_t count;
};

#define MENU_TABLE(name, n) extern const MenuSelectionElement name[n]
MENU_TABLE(MenuEntryOnOffTable, 2);
MENU_TABLE(MenuEntryYesNoTable, 2);
MENU_TABLE(MenuEntryKeepResetTable, 2);
MENU_TABLE(MenuEntryProtocolEnbaleTable, 2);
MENU_TABLE(MenuEntryOnOffRebootTable, 2);
MENU_TABLE(MenuEntryLinkSpeedTable, 7);
MENU_TABLE(MenuEntryKeepDisableTable, 2);
MENU_TABLE(MenuEntryEnableDisableTable, 2);
MENU_TABLE(FlexMenuLoopbackTestRunningTable, 1);
MENU_TABLE(MenuEntryDHCPv6PolicyTable, 3);
MENU_TABLE(FlexMenuTcpDefaultIpTable, 2);
MENU_TABLE(FlexMenuNotAvailableTable, 1);
MENU_TABLE(MenuEntryTcpConfigSource, 4);
MENU_TABLE(MenuEntryHttpsHttpTableFlex, 2);
MENU_TABLE(MenuEntryIpxFrameTypeTable, 5);
MENU_TABLE(MenuEntryPingDestTable, 2);
#undef MENU_TABLE
/* The prefix list: 11 elements whose texts the prefix binder writes (43 characters each). */
#define MENU_PREFIX_ELEMENTS 11
#define MENU_PREFIX_TEXT 44
extern MenuSelectionElement prefixTable[MENU_PREFIX_ELEMENTS];
extern char prefixTableTexts[MENU_PREFIX_ELEMENTS][MENU_PREFIX_TEXT];
/* What getTable() gives a binder without a table: the YES/NO elements, two of them. */
extern const MenuSelectionTable MenuSelectionDummyTable;

/* ---- binders */
class MenuNumberWidget;
class MenuIpAddrWidget;
class MenuChoiceWidget;
class MenuTextBoxWidget;

class MenuSystemData {
public:
    MenuSystemData() : context(nullptr) {}
    virtual ~MenuSystemData() {}
    MenuSystemData(const MenuSystemData &) = delete;
    MenuSystemData &operator=(const MenuSystemData &) = delete;
    virtual void init(MenuNumberWidget *) {}
    virtual void init(MenuIpAddrWidget *) {}
    virtual void init(MenuChoiceWidget *) {}
    virtual void init(MenuTextBoxWidget *) {}
    virtual void set(MenuNumberWidget *) {}
    virtual void set(MenuIpAddrWidget *) {}
    virtual void set(MenuChoiceWidget *) {}
    virtual void set(MenuTextBoxWidget *) {}
    virtual bool isOpaque() { return false; }
    virtual const MenuSelectionTable *getTable() const { return &MenuSelectionDummyTable; }
    void bind(MenuContext *c) { context = c; }
    /* The menu's configuration session, null while none is held. */
    void *session() const;

    MenuContext *context;
};

/* The base of every choice binder: its table (owned) and its current value. */
class MESysChoice : public MenuSystemData {
public:
    MESysChoice(const MenuSelectionElement *elements, uint32_t count, uint32_t start = 0);
    ~MESysChoice() override { delete table; }
    /* Highest index from the table, the selected index the first element of the current value
     * (0 when none is). */
    void init(MenuChoiceWidget *widget) override;
    void set(MenuChoiceWidget *widget) override = 0;
    const MenuSelectionTable *getTable() const override;
    /* The value of the widget's selected element (the current value when out of range). */
    uint32_t chosen(const MenuChoiceWidget *widget) const;

    MenuSelectionTable *table;
    uint32_t current;
};

/* ---- widgets */
class MenuInputWidget : public MenuEntry {
public:
    MenuInputWidget(uint32_t label, int32_t uid, uint32_t help, MenuSystemData *binder);
    MenuInputWidget(uint32_t label, MenuSystemData *binder);
    ~MenuInputWidget() override { delete binder; }
    void sysDataBind(MenuContext *context) override { binder->bind(context); }
    virtual void applyGUIChange() = 0;

    MenuSystemData *binder;
    int changed;
    int32_t result;

    /* The report after an XML set: applied when taken, the error flag when not taken or when
     * the binder refused the store. */
    void answerXML(XMLReportInfo &report, bool taken);
    /* The description after a DDE set: applied; the error flag when the binder refused the
     * store and that is to count. */
    void answerDDE(MenuResponse *response, bool refusedStoreFails);
    /* The description with the error flag. */
    void refuseDDE(MenuResponse *response);

protected:
    /* Label and help texts, the quoted forms, the current flag, hidden when the binder says. */
    void fillResponse(MenuResponse *response, const char *type);
};

/* A widget kind's binding: the binder's init and set for that kind. */
template <class Kind> class MenuWidgetOf : public MenuInputWidget {
public:
    using MenuInputWidget::MenuInputWidget;
    void sysDataInit() override
    {
        binder->init(static_cast<Kind *>(this));
        changed = 0;
    }
    void applyGUIChange() override
    {
        binder->set(static_cast<Kind *>(this));
        changed = 1;
    }
};

/* The read-only form of a widget: reported without access, every set refused (the value and
 * the configuration stay). */
template <class Widget> class MenuReadOnly : public Widget {
public:
    using Widget::Widget;
    void GetDDE(MenuResponse *response) override
    {
        Widget::GetDDE(response);
        response->dde.access = 0;
    }
    void SetDDE(const char *, MenuResponse *response) override { this->refuseDDE(response); }
    void SetXML(qvTools::string &, XMLReportInfo &report) override { this->answerXML(report, false); }
};

class MenuNumberWidget : public MenuWidgetOf<MenuNumberWidget> {
public:
    MenuNumberWidget(uint32_t label, int32_t uid, uint32_t help, MenuSystemData *binder);
    MenuNumberWidget(uint32_t label, MenuSystemData *binder);
    void GetDDE(MenuResponse *response) override;
    void SetDDE(const char *text, MenuResponse *response) override;
    void GetXML(XMLReportInfo &report) override;
    void SetXML(qvTools::string &value, XMLReportInfo &report) override;

    uint32_t value, minimum, maximum;
    int largeStep;
};

class MenuNumberWidgetReadOnly : public MenuReadOnly<MenuNumberWidget> {
public:
    using MenuReadOnly<MenuNumberWidget>::MenuReadOnly;
};

class MenuNumberWidgetWithSuffix : public MenuNumberWidget {
public:
    MenuNumberWidgetWithSuffix(uint32_t label, int32_t uid, uint32_t help, MenuSystemData *binder, uint32_t suffix);
    void GetDDE(MenuResponse *response) override;
    uint32_t suffixId;
};

class MenuIpAddrWidget : public MenuWidgetOf<MenuIpAddrWidget> {
public:
    MenuIpAddrWidget(uint32_t label, int32_t uid, uint32_t help, MenuSystemData *binder);
    MenuIpAddrWidget(uint32_t label, MenuSystemData *binder);
    void GetDDE(MenuResponse *response) override;
    void SetDDE(const char *text, MenuResponse *response) override;
    void GetXML(XMLReportInfo &report) override;
    void SetXML(qvTools::string &value, XMLReportInfo &report) override;
    /* The address as the portability API keeps it (network order) and back. */
    qvInaddr address() const;
    void setAddress(qvInaddr address);

    uint8_t octets[4];
};

class MenuIpAddrWidgetReadOnly : public MenuReadOnly<MenuIpAddrWidget> {
public:
    using MenuReadOnly<MenuIpAddrWidget>::MenuReadOnly;
};

class MenuChoiceWidget : public MenuWidgetOf<MenuChoiceWidget> {
public:
    MenuChoiceWidget(uint32_t label, int32_t uid, uint32_t help, MESysChoice *binder);
    MenuChoiceWidget(uint32_t label, MESysChoice *binder);
    void LookupSelectionDDE(const char *text, MenuResponse *response) override;
    void GetDDE(MenuResponse *response) override;
    void SetDDE(const char *text, MenuResponse *response) override;
    void GetXML(XMLReportInfo &report) override;
    void SetXML(qvTools::string &value, XMLReportInfo &report) override;
    const MenuSelectionTable *table() const { return binder->getTable(); }

    uint32_t index, highest;
};

class MenuChoiceWidgetReadOnly : public MenuReadOnly<MenuChoiceWidget> {
public:
    using MenuReadOnly<MenuChoiceWidget>::MenuReadOnly;
};

/* The character set of a text box: 128 flags, the allowed and denied texts as given and as
 * XML character references. */
#define MENU_TEXT_SET_CHARS 128
#define MENU_TEXT_MAX_LENGTH 63

class MenuTextBoxWidget : public MenuWidgetOf<MenuTextBoxWidget> {
public:
    enum TextClass {
        classNone = 0,
        classHostName = 1,
        classIPv6 = 2,
        classCustomName = 3,
        classPassword = 4,
        classPassword2 = 5
    };
    MenuTextBoxWidget(uint32_t label, int32_t uid, uint32_t help, const char *allowed, int maxLength,
                      MenuSystemData *binder, const char *denied, int textClass);
    MenuTextBoxWidget(uint32_t label, const char *allowed, int maxLength, MenuSystemData *binder, const char *denied,
                      int textClass);
    void GetDDE(MenuResponse *response) override;
    void SetDDE(const char *text, MenuResponse *response) override;
    void GetXML(XMLReportInfo &report) override;
    void SetXML(qvTools::string &value, XMLReportInfo &report) override;

    void textMakeVector(const char *allowed, const char *denied);
    void textSetMaxLength(int n);
    /* 0 when every character of the text is in the set (an empty text passes), -1 otherwise. */
    int textValidateString(const char *text, int length) const;

    bool flags[MENU_TEXT_SET_CHARS];
    qvTools::string allowedText, deniedText, allowedXml, deniedXml;
    int textClass;
    qvTools::string text;
    int maxLength;
};

class MenuTextBoxWidgetReadOnly : public MenuReadOnly<MenuTextBoxWidget> {
public:
    using MenuReadOnly<MenuTextBoxWidget>::MenuReadOnly;
};

/* The text boxes' character sets. */
extern const char MENU_TEXT_HOSTNAME_SET[];
extern const char MENU_TEXT_PROXY_SET[];
extern const char *const MENU_TEXT_DDE_IPV6_ADDRESS_SET;

#endif
