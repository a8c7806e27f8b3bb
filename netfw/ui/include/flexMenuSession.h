/* A flex menu session: one user's walk through one copy of the flex menu tree, with the menu
 * context that holds the configuration session behind it. Text commands (the backplane menu
 * channel) and XML commands (the Flex Menu Protocol and its test channel). Used by the
 * printer-UI task alone. */
#ifndef FLEX_MENU_SESSION_H
#define FLEX_MENU_SESSION_H

#include <stdint.h>

#include "flexMenuPage.h"

/* The configuration session behind one tree: read-only after construction, read-write from
 * the first set, none after a commit. */
class MenuContext {
public:
    MenuContext(FlexMenuPage *root, int unused);
    /* Aborts and closes the session held, without committing. */
    virtual ~MenuContext();
    MenuContext(const MenuContext &) = delete;
    MenuContext &operator=(const MenuContext &) = delete;
    bool isActive() const { return session_ != nullptr; }
    /* Gives the configuration session back without committing. */
    void release();
    /* 1 when the session is (now) read-write; 0 when none could be had within 3 seconds. */
    int enableReadWrite();
    /* Writes the changes: the commit's result (0 also when there was nothing to write), -1 when
     * no session could be had for it. */
    int commit();
    int update();
    void refresh();
    void refresh_menu();
    void *session() const { return session_; }
    bool readWrite() const { return readWrite_; }

    int securityResetRequest;
    int dot1xResetRequest;
    uint32_t diagnosticsMask;

private:
    void drop();
    FlexMenuPage *root_;
    bool readWrite_;
    void *session_;
};

enum FlexMenuType { flexMenuBackplane3 = 1, flexMenuBackplane5 = 2, flexMenuLoopback = 3 };

enum FlexMenuCmd {
    fmcRoot = 130,
    fmcTitle = 131,
    fmcOpenPage = 132,
    fmcExitPage = 133,
    fmcFirst = 134,
    fmcNext = 135,
    fmcPrevious = 136,
    fmcLookup = 137,
    fmcSet = 138,
    fmcSet2 = 139,
    fmcXmlLocale = 142,
    fmcXmlMenu = 143,
    fmcXmlElement = 144,
    fmcXmlSet = 145,
};

struct XMLApplyInfo {
    uint32_t elementId;
    qvTools::string value;
};

/* Builds the session's tree: its root page (title text 206), the short tree when restricted. */
typedef FlexMenuPage *(*FlexMenuRootBuilder)(int restricted);
/* The builder sessions use (null: the standard one). */
void flexMenuSetRootBuilder(FlexMenuRootBuilder builder);

class FlexMenuSession {
public:
    FlexMenuSession(FlexMenuType type, int argument);
    virtual ~FlexMenuSession();
    FlexMenuSession(const FlexMenuSession &) = delete;
    FlexMenuSession &operator=(const FlexMenuSession &) = delete;
    bool isBusyMenu() const { return !context_->isActive(); }
    int commit() { return context_->commit(); }
    /* Text commands 130 to 139: 0, or -1 for a missing text or response or another command. */
    int command(int cmd, const char *text, MenuResponse *response);
    /* XML commands 142 to 145: 0 (the outcome in the report's error flag), -1 without a text. */
    int commandXML(int cmd, const char *text, XMLReportInfo &report);
    void xmlGetMenu(XMLReportInfo &report);
    void xmlGetElement(uint32_t elementId, XMLReportInfo &report);
    void xmlSetElement(XMLApplyInfo &apply, XMLReportInfo &report);

    FlexMenuPage *root() const { return root_; }
    MenuContext *context() const { return context_; }
    int language;
    int country;
    FlexMenuType type;

private:
    MenuContext *context_;
    FlexMenuPage *root_;
    MenuSearchInfo *search_;
};

#endif
