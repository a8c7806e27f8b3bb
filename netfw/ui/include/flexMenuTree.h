/* The flex menu tree: the root page (full, or short while restricted or while a LAN test
 * runs) and every page below it, each built completely in its constructor. Pages decide at
 * report time whether they are hidden, from the configuration as the menu's session sees it. */
#ifndef FLEX_MENU_TREE_H
#define FLEX_MENU_TREE_H

#include <stdint.h>

#include "flexMenuPage.h"

/* The version text of the Flex Menu Protocol. */
#define FMP_VERSION_TEXT "0.9"

class FlexMenuRootPage : public FlexMenuPage {
public:
    FlexMenuRootPage(uint32_t titleId, int restricted);
    /* Leaves every open page: navigation starts again at the root. */
    void setFirstPage();
    /* The base title, then ", root=1" while no page below the root is open. */
    void getTitle(MenuResponse *response) override;
    bool restricted() const { return restricted_; }

private:
    bool restricted_;
};

/* The session's root builder for this tree (title 206). */
FlexMenuPage *flexMenuBuildRoot(int restricted);

#define FLEX_PAGE(name)                \
    class name : public FlexMenuPage { \
    public:                            \
        name();                        \
        bool decideToHide() override;  \
    }
FLEX_PAGE(FlexMenuEmptyPage);
FLEX_PAGE(FlexMenuPrintInfoPage);
FLEX_PAGE(FlexMenuTcpPage);
FLEX_PAGE(FlexMenuIPv4SettingsPage);
FLEX_PAGE(FlexMenuTcpManualPage);
FLEX_PAGE(FlexMenuIPv6SettingsPage);
FLEX_PAGE(FlexMenuIPv6AddressPage);
FLEX_PAGE(FlexMenuIPv6ManualPage);
FLEX_PAGE(FlexMenuSecurityPage);
FLEX_PAGE(FlexMenuDiagnosticsPage);
FLEX_PAGE(FlexMenuDiagLoopPage);
FLEX_PAGE(FlexMenuDiagPingPage);
FLEX_PAGE(FlexMenuDiagViewPingPage);
#undef FLEX_PAGE

#endif
