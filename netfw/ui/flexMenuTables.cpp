// The flex menu's selection tables and the binder base classes.
#include <string.h>

#include "flexMenuSession.h"
#include "flexMenuWidgets.h"
#include "pruiNls.h"

const MenuSelectionElement MenuEntryOnOffTable[2] = {{1, nullptr, 1805}, {0, nullptr, 1806}};
const MenuSelectionElement MenuEntryYesNoTable[2] = {{1, nullptr, 1804}, {0, nullptr, 1803}};
const MenuSelectionElement MenuEntryKeepResetTable[2] = {{1, nullptr, 1860}, {0, nullptr, 1870}};
const MenuSelectionElement MenuEntryProtocolEnbaleTable[2] = {{1, nullptr, 1938}, {0, nullptr, 1939}};
const MenuSelectionElement MenuEntryOnOffRebootTable[2] = {{1, nullptr, 642}, {0, nullptr, 1806}};
const MenuSelectionElement MenuEntryLinkSpeedTable[7] = {{0, nullptr, 148},  {2, nullptr, 1932}, {1, nullptr, 1933},
                                                         {4, nullptr, 1935}, {3, nullptr, 1936}, {6, nullptr, 1937},
                                                         {5, nullptr, 211}};
const MenuSelectionElement MenuEntryKeepDisableTable[2] = {{0, nullptr, 1870}, {1, nullptr, 1929}};
const MenuSelectionElement MenuEntryEnableDisableTable[2] = {{1, nullptr, 2073}, {0, nullptr, 1929}};
const MenuSelectionElement FlexMenuLoopbackTestRunningTable[1] = {{0, nullptr, 1949}};
const MenuSelectionElement MenuEntryDHCPv6PolicyTable[3] = {{2, nullptr, 1910}, {1, nullptr, 1911}, {0, nullptr, 1912}};
const MenuSelectionElement FlexMenuTcpDefaultIpTable[2] = {{1, nullptr, 1872}, {2, nullptr, 1898}};
const MenuSelectionElement FlexMenuNotAvailableTable[1] = {{0, nullptr, 1800}};
const MenuSelectionElement MenuEntryTcpConfigSource[4] = {
    {8, nullptr, 8238}, {16, nullptr, 8237}, {128, nullptr, 1872}, {32768, nullptr, 1844}};
const MenuSelectionElement MenuEntryHttpsHttpTableFlex[2] = {{1, nullptr, 1868}, {2, nullptr, 1867}};
const MenuSelectionElement MenuEntryIpxFrameTypeTable[5] = {
    {0, nullptr, 1940}, {1, "EN_8023", 0}, {2, "EN_II", 0}, {3, "EN_8022", 0}, {4, "EN_SNAP", 0}};
const MenuSelectionElement MenuEntryPingDestTable[2] = {{0, "IPV4", 0}, {1, "IPV6", 0}};

char prefixTableTexts[MENU_PREFIX_ELEMENTS][MENU_PREFIX_TEXT];
MenuSelectionElement prefixTable[MENU_PREFIX_ELEMENTS] = {
    {0, prefixTableTexts[0], 0}, {1, prefixTableTexts[1], 0}, {2, prefixTableTexts[2], 0},  {3, prefixTableTexts[3], 0},
    {4, prefixTableTexts[4], 0}, {5, prefixTableTexts[5], 0}, {6, prefixTableTexts[6], 0},  {7, prefixTableTexts[7], 0},
    {8, prefixTableTexts[8], 0}, {9, prefixTableTexts[9], 0}, {10, prefixTableTexts[10], 0}};

const MenuSelectionTable MenuSelectionDummyTable(MenuEntryYesNoTable, 2);

bool MenuSelectionTable::isYesNoTable() const { return elements == MenuEntryYesNoTable; }

void MenuSelectionTable::elementText(uint32_t k, qvTools::string &out, qvUtf8Struct_t &request) const
{
    out.clear();
    if (k >= count)
        return;
    if (elements[k].text != nullptr)
        out = elements[k].text;
    else
        pruiGetNLS(elements[k].textId, out, request);
}

// ---------------------------------------------------------------- binders

void *MenuSystemData::session() const { return context != nullptr ? context->session() : nullptr; }

MESysChoice::MESysChoice(const MenuSelectionElement *elements, uint32_t count, uint32_t start)
    : table(elements != nullptr ? new MenuSelectionTable(elements, count) : nullptr), current(start)
{}

const MenuSelectionTable *MESysChoice::getTable() const { return table != nullptr ? table : &MenuSelectionDummyTable; }

void MESysChoice::init(MenuChoiceWidget *w)
{
    if (table == nullptr)
        return;
    w->highest = table->count > 0 ? table->count - 1 : 0;
    w->index = 0;
    for (uint32_t k = 0; k < table->count; k++)
        if (table->elements[k].value == current) {
            w->index = k;
            break;
        }
}

uint32_t MESysChoice::chosen(const MenuChoiceWidget *w) const
{
    const MenuSelectionTable *t = getTable();
    return w->index < t->count ? t->elements[w->index].value : current;
}
