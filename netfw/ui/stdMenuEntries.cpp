// The standard menu's entries and their choice tables.
#include "stdMenuEntry.h"

#include <stdio.h>
#include <string.h>

#include "dmKeys0B.h"
#include "menuDdeText.h"
#include "nls.h"
#include "pruiNls.h"
#include "qvPlatformData.h"

const MenuSelectionElement StdMenuEntryHttpsHttpTable[2] = {{1, "HTTPS", 0}, {2, "HTTP/HTTPS", 0}};
const MenuSelectionElement StdMenuEntryPrintTable[1] = {{24, nullptr, 1871}};
const MenuSelectionElement StdMenuEntryDHCPv6PolicyTable[3] = {
    {2, nullptr, 1926}, {1, nullptr, 1927}, {0, nullptr, 1919}};

namespace {

constexpr uint32_t kGroupTcp = 1;
constexpr uint32_t kCardKindMarked = 5;
constexpr size_t kLabelBytes = 128;

uint32_t keyGroup(uint32_t key) { return (key >> 16) & 0xFF; }
bool isAddressKey(uint32_t key) { return isType(key, DM_TYPE_IPADDR) != 0; }
bool markedCard() { return dmGetUint32Or(cKeyBpType, 0, 0) == kCardKindMarked; }

uint8_t octetOf(uint32_t address, int k)
{
    uint8_t o[4];
    memcpy(o, &address, 4);
    return o[k & 3];
}

uint32_t withOctet(uint32_t address, int k, uint8_t v)
{
    uint8_t o[4];
    memcpy(o, &address, 4);
    o[k & 3] = v;
    memcpy(&address, o, 4);
    return address;
}

// The address entries whose label counts the octet: first id and the description's tag.
struct OctetLabel {
    int16_t first;
    const char *tag;
};
const OctetLabel kOctetLabels[] = {{1818, "IP"}, {1822, "SM"}, {1830, "GW"}, {1826, "LG"}, {1893, "DNS"}};
constexpr int16_t kOctetOutside = 1812;

} // namespace

// ---------------------------------------------------------------- tables

uint32_t StdMenuSelectionTable::getDataAt(uint32_t k) const { return k < table.count ? table.elements[k].value : 0; }

void StdMenuSelectionTable::getTextAt(uint32_t k, qvTools::string &out, qvLanguage_t language) const
{
    qvUtf8Struct_t request{0, language, 102, 0, 0, nullptr};
    table.elementText(k, out, request);
}

uint32_t StdMenuSelectionTable::findIndexForData(uint32_t value) const
{
    for (uint32_t k = 0; k < table.count; k++)
        if (table.elements[k].value == value)
            return k;
    return 0;
}

uint32_t StdMenuSelectionTable::yesIndex() const { return menuDde::yesIndex(&table); }
uint32_t StdMenuSelectionTable::noIndex() const { return menuDde::noIndex(&table); }

// Space to "~" in code order, the comma moved behind "~".
uint32_t MenuTableLetterSet::getDataAt(uint32_t k) const
{
    if (k < 12)
        return ' ' + k;
    if (k < 94)
        return '-' + (k - 12);
    return k == 94 ? ',' : 0;
}

uint32_t MenuTableLetterSet::findIndexForData(uint32_t c) const
{
    if (c >= ' ' && c <= '+')
        return c - ' ';
    if (c == ',')
        return 94;
    if (c >= '-' && c <= '~')
        return c - '-' + 12;
    return endMark;
}

void MenuTableLetterSet::getTextAt(uint32_t k, qvTools::string &out, qvLanguage_t) const
{
    out.clear();
    uint32_t c = getDataAt(k);
    if (k >= endMark)
        out = "(DONE)";
    else if (c >= 'a' && c <= 'z')
        out.format("%c -", (int)(c - 'a' + 'A'));
    else if (c >= 'A' && c <= 'Z')
        out.format("%c +", (int)c);
    else if (c == '"' && markedCard())
        out = "'";
    else
        out.format("%c", (int)c);
}

// ---------------------------------------------------------------- number

StdMenuEntryNumber::StdMenuEntryNumber(int16_t label, uint32_t lo, uint32_t hi, uint32_t k, int imm)
    : StdMenuEntry(label),
      largeStep(10),
      stored(lo),
      shown(lo),
      minimum(lo),
      maximum(hi > lo ? hi : lo),
      key(k),
      setFlag(0),
      listSelector(0),
      immediate(imm)
{}

int StdMenuEntryNumber::sysDataAttach(int, DM_LIST_ID direct, DM_LIST_ID tcp, DM_LIST_ID immediateList)
{
    if (key == 0) {
        stored = minimum;
        return 0;
    }
    bool address = isAddressKey(key);
    DM_LIST_ID list;
    if (keyGroup(key) == kGroupTcp)
        list = address && listSelector != 0 ? direct : tcp;
    else
        list = !address && immediate ? immediateList : direct;
    if (list == nullptr)
        return 0;
    return address ? dmListAddIpAddr(list, key, &stored, 0) : dmListAddUint32(list, key, &stored, 0);
}

int StdMenuEntryNumber::sysDataInitialize()
{
    setFlag = 0;
    return 0;
}

int StdMenuEntryNumber::sysDataSetTcpData(void *transaction)
{
    if (keyGroup(key) != kGroupTcp || !setFlag || key == 0)
        return 0;
    return stdMenuWritten(qvTools::platformDataSet(stored, transaction, key));
}

void StdMenuEntryNumber::userValueReset(int)
{
    if (stored < minimum)
        stored = minimum;
    if (stored > maximum)
        stored = maximum;
    shown = stored;
}

void StdMenuEntryNumber::userValueSetData()
{
    setFlag = 1;
    stored = shown;
}

void StdMenuEntryNumber::takeText(uint32_t value, MenuResponse *r)
{
    shown = value;
    r->errorFlag = 0;
    if (!immediate) {
        userValueSetData();
        return;
    }
    int written = 0;
    if (key != 0 && isAddressKey(key))
        written = dmSetIpAddr(key, value, 0);
    else if (key != 0 && isType(key, DM_TYPE_UINT32))
        written = dmSetUint32(key, value, 0);
    if (written != 0) {
        // Refused by the configuration: the panel shows the failure and the value kept.
        shown = stored;
        r->errorFlag = 1;
        return;
    }
    stored = value;
}

void StdMenuEntryNumber::userValueSetData(const char *text, MenuResponse *r)
{
    uint32_t v;
    if (!menuDde::prefixed(text, "value=", v) || v < minimum || v > maximum) {
        userValueGetReport(r);
        r->errorFlag = 1;
        return;
    }
    takeText(v, r);
    int failed = r->errorFlag;
    userValueGetReport(r);
    r->errorFlag = failed;
}

void StdMenuEntryNumber::reportLabel(MenuResponse *r, const qvTools::string &label)
{
    r->labelText = label;
    r->dde.label.clear();
    menuDde::quoted(r->dde.label, nullptr, label);
    r->currentFlag = isSet() ? 1 : 0;
}

void StdMenuEntryNumber::userValueGetReport(MenuResponse *r)
{
    qvTools::string label;
    pruiGetNLS((uint32_t)labelId, label, r->labelRequest);
    reportLabel(r, label);
    r->valueText.clear();
    r->valueText.format("%u", shown);
    r->dde.type = "uint32";
    menuDde::numberParameter(r->dde.parameter, shown, minimum, maximum, (int)largeStep);
}

void StdMenuEntryNumber::userValueGetReport(const char *, MenuResponse *r)
{
    userValueGetReport(r);
    r->errorFlag = 1;
}

void StdMenuEntryNumber::userValueIncrement() { shown = shown == maximum ? minimum : shown + 1; }
void StdMenuEntryNumber::userValueDecrement() { shown = shown == minimum ? maximum : shown - 1; }

int StdMenuEntryNumber::command(MenuCmd c)
{
    switch (c) {
    case MenuCmd::increment: userValueIncrement(); break;
    case MenuCmd::decrement: userValueDecrement(); break;
    case MenuCmd::largeIncrement:
        for (uint32_t k = 0; k < largeStep; k++)
            userValueIncrement();
        break;
    case MenuCmd::largeDecrement:
        for (uint32_t k = 0; k < largeStep; k++)
            userValueDecrement();
        break;
    case MenuCmd::select: userValueSetData(); break;
    default: break;
    }
    return 1;
}

// ---------------------------------------------------------------- IPv4 address

StdMenuEntryIpAddress::StdMenuEntryIpAddress(int16_t label, uint32_t k, int selector, int imm)
    : StdMenuEntryNumber(label, 0, 0xFFFFFFFFu, k, imm), octet(0)
{
    listSelector = selector;
}

int StdMenuEntryIpAddress::sysDataSetTcpData(void *transaction)
{
    if (keyGroup(key) != kGroupTcp || !setFlag || key == 0)
        return 0;
    qvInaddr a;
    a.s_addr = stored;
    return stdMenuWritten(qvTools::platformDataSet(a, transaction, key));
}

void StdMenuEntryIpAddress::userValueReset(int backwards)
{
    shown = stored;
    if (backwards == 0)
        octet = 0;
}

void StdMenuEntryIpAddress::stepOctet(int delta)
{
    shown = withOctet(shown, octet, (uint8_t)(octetOf(shown, octet) + delta));
}

int StdMenuEntryIpAddress::command(MenuCmd c)
{
    switch (c) {
    case MenuCmd::next:
        shown = stored;
        if (octet >= 3)
            return 1;
        octet++;
        return 0;
    case MenuCmd::previous:
        shown = stored;
        if (octet <= 0)
            return 1;
        octet--;
        return 0;
    case MenuCmd::increment: stepOctet(1); return 0;
    case MenuCmd::decrement: stepOctet(-1); return 0;
    case MenuCmd::largeIncrement: stepOctet((int)largeStep); return 0;
    case MenuCmd::largeDecrement: stepOctet(-(int)largeStep); return 0;
    case MenuCmd::select: userValueSetData(); return 0;
    default: return 1;
    }
}

void StdMenuEntryIpAddress::userValueSetData(const char *text, MenuResponse *r)
{
    uint8_t o[4];
    if (text == nullptr || strncmp(text, "value=", 6) != 0 || !menuDde::dotted(text + 6, o)) {
        userValueGetReport(r);
        r->errorFlag = 1;
        return;
    }
    uint32_t a;
    memcpy(&a, o, 4);
    takeText(a, r);
    int failed = r->errorFlag;
    userValueGetReport(r);
    r->errorFlag = failed;
}

void StdMenuEntryIpAddress::userValueGetReport(MenuResponse *r)
{
    qvTools::string label;
    const OctetLabel *counted = nullptr;
    for (const OctetLabel &l : kOctetLabels)
        if (l.first == labelId)
            counted = &l;
    if (counted != nullptr) {
        int16_t id = octet >= 0 && octet <= 3 ? (int16_t)(counted->first + octet) : kOctetOutside;
        pruiGetNLS((uint32_t)id, label, r->labelRequest);
        reportLabel(r, label);
        r->dde.label.clear();
        menuDde::quoted(r->dde.label, nullptr, counted->tag);
    } else {
        pruiGetNLS((uint32_t)labelId, label, r->labelRequest);
        reportLabel(r, label);
    }
    r->valueText.clear();
    r->valueText.format("%u", octetOf(shown, octet));
    r->dde.type = "ipaddr";
    if (octet >= 1 && octet <= 3)
        r->dde.visible = 0;
    r->dde.parameter.clear();
    r->dde.parameter.format("value=%u.%u.%u.%u", octetOf(shown, 0), octetOf(shown, 1), octetOf(shown, 2),
                            octetOf(shown, 3));
}

// ---------------------------------------------------------------- selections

StdMenuEntryDataSelection::StdMenuEntryDataSelection(int16_t label, const MenuSelectionElement *elements,
                                                     uint32_t count, uint32_t k)
    : StdMenuEntryNumber(label, 0, 0, k, 0), table(nullptr), messageArgument(0)
{
    if (elements == nullptr || count == 0)
        takeTable(new StdMenuSelectionTable(MenuEntryYesNoTable, 2));
    else
        takeTable(new StdMenuSelectionTable(elements, count));
}

void StdMenuEntryDataSelection::takeTable(StdMenuSelectionAbstractTable *choices)
{
    delete table;
    table = choices;
    largeStep = 1;
    minimum = 0;
    maximum = table->size() > 0 ? table->size() - 1 : 0;
}

void StdMenuEntryDataSelection::setNewChoices(StdMenuSelectionAbstractTable *choices)
{
    if (choices != nullptr)
        takeTable(choices);
}

void StdMenuEntryDataSelection::storeShown() { StdMenuEntryNumber::userValueSetData(); }

void StdMenuEntryDataSelection::userValueSetData(const char *text, MenuResponse *r)
{
    uint32_t k;
    bool taken = false;
    bool yesNo = table->isYesNoTable() && text != nullptr;
    if (menuDde::prefixed(text, "index=", k)) {
        taken = k >= minimum && k <= maximum;
    } else if (yesNo && (strcmp(text, "format=yes") == 0 || strcmp(text, "format=no") == 0)) {
        taken = true;
        k = text[7] == 'y' ? table->yesIndex() : table->noIndex();
    }
    if (taken) {
        shown = k;
        userValueSetData();
    }
    userValueGetReport(r);
    r->errorFlag = taken ? 0 : 1;
}

void StdMenuEntryDataSelection::tableGetReport(MenuResponse *r, uint32_t index)
{
    char message[kLabelBytes + 256];
    message[0] = '\0';
    nlsGetIntMessage(labelId, message, r->labelRequest.language, NLS_SET_UTF8, (int)messageArgument, 0);
    menuDde::cutUtf8(message, kLabelBytes);
    qvTools::string label(message);
    reportLabel(r, label);
    table->getTextAt(index, r->valueText, r->labelRequest.language);
}

void StdMenuEntryDataSelection::userValueGetReport(MenuResponse *r)
{
    tableGetReport(r, shown);
    r->currentFlag = isSet() ? 1 : 0;
    r->dde.type = "selection";
    qvTools::string p;
    menuDde::quoted(p, nullptr, r->valueText);
    qvTools::string tail;
    tail.format(", index=%u, min=%u, max=%u", shown, minimum, maximum);
    p += tail;
    if (table->isYesNoTable())
        p += shown == table->yesIndex() ? ", format=yes" : ", format=no";
    r->dde.parameter = p;
}

void StdMenuEntryDataSelection::userValueGetReport(const char *text, MenuResponse *r)
{
    uint32_t k;
    if (!menuDde::prefixed(text, "index=", k) || k < minimum || k > maximum) {
        userValueGetReport(r);
        r->errorFlag = 1;
        return;
    }
    tableGetReport(r, k);
    r->currentFlag = k == stored && isSet() ? 1 : 0;
    r->errorFlag = 0;
    r->dde.type = "lkup_sel";
    r->dde.parameter.clear();
    r->dde.parameter.format("index=%u, ", k);
    menuDde::quoted(r->dde.parameter, nullptr, r->valueText);
}

// ---------------------------------------------------------------- switches and prompts

StdMenuEntrySwitch::StdMenuEntrySwitch(int16_t label, const MenuSelectionElement *elements, uint32_t count,
                                       uint32_t openValue)
    : StdMenuEntryDataSelection(label, elements, count, 0), openIndex(0)
{
    openIndex = selectionDecode(openValue);
}

StdMenuEntryPrompt::StdMenuEntryPrompt(int16_t label, uint32_t openValue, uint32_t argument)
    : StdMenuEntrySwitch(label, MenuEntryYesNoTable, 2, openValue)
{
    messageArgument = argument;
}

int StdMenuEntryPrompt::sysDataInitialize()
{
    setFlag = 0;
    return 0;
}

uint32_t StdMenuEntryPrompt::closedIndex() const
{
    return selectionEncode(openIndex) == 1 ? table->noIndex() : table->yesIndex();
}

void StdMenuEntryPrompt::userValueReset(int)
{
    stored = closedIndex();
    shown = stored;
}

StdMenuEntryProtocolEnable::StdMenuEntryProtocolEnable(int16_t label, uint32_t b)
    : StdMenuEntrySwitch(label, MenuEntryProtocolEnbaleTable, 2, 1), session(nullptr), enabled(1), bit(b)
{}

int StdMenuEntryProtocolEnable::sysDataInitialize()
{
    if (session != nullptr)
        enabled = (session->protocolMask & bit) != 0 ? 1 : 0;
    stored = selectionDecode(enabled);
    setFlag = 0;
    return 0;
}

void StdMenuEntryProtocolEnable::userValueSetData()
{
    enabled = selectionEncode(shown);
    if (session != nullptr) {
        if (enabled == 1)
            session->protocolMask |= bit;
        else
            session->protocolMask &= ~bit;
    }
    storeShown();
}

StdMenuEntryTcpAutoConfig::StdMenuEntryTcpAutoConfig(int16_t label, uint32_t method)
    : StdMenuEntryPrompt(label, 0), session(nullptr), ownMethod(method), currentMethod(kStdMethodManual)
{
    if (markedCard()) {
        takeTable(new StdMenuSelectionTable(MenuEntryOnOffTable, 2));
        openIndex = selectionDecode(0);
    }
}

int StdMenuEntryTcpAutoConfig::sysDataInitialize()
{
    if (session != nullptr) {
        uint32_t m = session->configMethod;
        uint32_t inForce;
        if (m == kStdMethodManual || m == kStdMethodAutoIp || m == kStdMethodBootp || m == kStdMethodDhcp)
            inForce = m;
        else if (session->bootpFlag)
            inForce = kStdMethodBootp;
        else if (session->dhcpFlag)
            inForce = kStdMethodDhcp;
        else
            inForce = kStdMethodManual;
        currentMethod = inForce == ownMethod ? ownMethod : kStdMethodManual;
        stored = currentMethod == ownMethod ? table->yesIndex() : table->noIndex();
    }
    setFlag = 0;
    return 0;
}

void StdMenuEntryTcpAutoConfig::userValueReset(int k) { StdMenuEntryNumber::userValueReset(k); }

void StdMenuEntryTcpAutoConfig::userValueSetData()
{
    currentMethod = shown != table->noIndex() ? ownMethod : kStdMethodManual;
    if (session != nullptr) {
        session->methodChanged = 1;
        bool automatic = ownMethod == kStdMethodBootp || ownMethod == kStdMethodDhcp || ownMethod == kStdMethodAutoIp;
        session->configMethod = currentMethod == ownMethod && automatic ? ownMethod : kStdMethodManual;
    }
    storeShown();
}

// ---------------------------------------------------------------- the gate

StdMenuEntryGate::StdMenuEntryGate(int16_t label, uint32_t openValue)
    : StdMenuEntryPrompt(label, openValue), mode(0), counters{0, 0}, hiddenValue(0), hiddenPending(0)
{}

void StdMenuEntryGate::userValueIncrement()
{
    StdMenuEntryNumber::userValueIncrement();
    counters[mode == 1 ? 1 : 0]++;
}

void StdMenuEntryGate::userValueDecrement()
{
    StdMenuEntryNumber::userValueDecrement();
    int &c = counters[mode == 1 ? 1 : 0];
    if (c > 0)
        c--;
}

void StdMenuEntryGate::userValueSetData()
{
    if (mode == 0 && counters[0] == kGateUnlockPresses) {
        mode = 1;
        hiddenValue = dmGetUint32Or(cKeyBpDisableLCB, 0, 0);
        shown = hiddenValue != 0 ? table->yesIndex() : table->noIndex();
    } else if (mode == 1 && counters[1] == kGateUnlockPresses) {
        // Recorded for the commit's transaction, which validates it.
        hiddenValue = shown == table->yesIndex() ? 1 : 0;
        hiddenPending = 1;
    }
    storeShown();
}

int StdMenuEntryGate::sysDataInitialize()
{
    if (mode == 1)
        stored = hiddenValue != 0 ? table->yesIndex() : table->noIndex();
    return StdMenuEntryPrompt::sysDataInitialize();
}

int StdMenuEntryGate::sysDataSetTcpData(void *transaction)
{
    if (!hiddenPending)
        return 0;
    hiddenPending = 0;
    return stdMenuWritten(qvTools::platformDataSet(hiddenValue, transaction, cKeyBpDisableLCB));
}

void StdMenuEntryGate::userValueReset(int k)
{
    StdMenuEntryPrompt::userValueReset(k);
    mode = 0;
    counters[0] = counters[1] = 0;
}

// ---------------------------------------------------------------- action selections

StdMEDataSelection::StdMEDataSelection(int16_t label, StdMESysData *a, const MenuSelectionElement *elements,
                                       uint32_t count)
    : StdMenuEntryDataSelection(label, elements, count, 0), action(a)
{}

int StdMEDataSelection::sysDataAttach(int k, DM_LIST_ID direct, DM_LIST_ID tcp, DM_LIST_ID)
{
    if (action != nullptr)
        action->attach(k, direct, tcp);
    return 0;
}

int StdMEDataSelection::sysDataInitialize()
{
    if (action != nullptr)
        stored = selectionDecode(action->init());
    setFlag = 0;
    return 0;
}

int StdMEDataSelection::sysDataSetTcpData(void *transaction)
{
    return setFlag && action != nullptr ? action->commit(transaction) : 0;
}

void StdMEDataSelection::userValueSetData()
{
    if (action != nullptr)
        action->set(selectionEncode(shown));
    storeShown();
}

void StdMEDataSelection::userValueGetReport(MenuResponse *r)
{
    StdMenuEntryDataSelection::userValueGetReport(r);
    if (action != nullptr && action->isOpaque())
        r->hide();
}

// ---------------------------------------------------------------- letter pick

StdMenuEntryLetterPick::StdMenuEntryLetterPick(int16_t label, int maximumLength)
    : StdMenuEntryDataSelection(label, nullptr, 0, 0),
      cursor(0),
      lastPosition(maximumLength > 0 ? maximumLength - 1 : 0),
      cursorIndex(MenuTableLetterSet::endMark),
      buffer(new char[(maximumLength > 0 ? maximumLength : 1) + 1]()),
      state(stateNew)
{
    takeTable(new MenuTableLetterSet);
    shown = stored = MenuTableLetterSet::endMark;
}

void StdMenuEntryLetterPick::userValueReset(int backwards)
{
    state = stateReset;
    cursor = (int)strlen(buffer);
    if (cursor > lastPosition)
        cursor = lastPosition;
    shown = stored = cursor > 0 ? selectionDecode((unsigned char)buffer[cursor - 1]) : MenuTableLetterSet::endMark;
    cursorIndex = backwards == 1 && buffer[0] != '\0' ? shown : MenuTableLetterSet::endMark;
    if (backwards == 0 && cursor == lastPosition) {
        shown = stored = MenuTableLetterSet::endMark;
        state = stateAtEnd;
    }
}

void StdMenuEntryLetterPick::putShownLetter()
{
    if (cursor < 0 || cursor > lastPosition)
        return;
    uint32_t c = selectionEncode(shown);
    size_t length = strlen(buffer);
    if (c == 0) {
        buffer[cursor] = '\0';
    } else {
        buffer[cursor] = (char)c;
        if ((size_t)cursor >= length)
            buffer[cursor + 1] = '\0';
    }
    textString = buffer;
}

int StdMenuEntryLetterPick::command(MenuCmd c)
{
    switch (c) {
    case MenuCmd::next:
        if (markedCard() && shown != MenuTableLetterSet::endMark)
            return 0;
        letterPickExit();
        return 1;
    case MenuCmd::previous:
        if (cursor == 0) {
            letterPickExit();
            return 1;
        }
        if (cursor == lastPosition && state != stateAtEnd) {
            state = stateAtEnd;
            return 0;
        }
        if (state == stateAtEnd && cursor != lastPosition)
            return 0;
        shown = MenuTableLetterSet::endMark;
        cursor--;
        userValueSetData();
        userValueReset(1);
        return 0;
    case MenuCmd::increment:
    case MenuCmd::decrement:
    case MenuCmd::largeIncrement:
    case MenuCmd::largeDecrement:
        state = stateEditing;
        StdMenuEntryNumber::command(c);
        return 0;
    case MenuCmd::select: userValueSetData(); return 0;
    default: return 1;
    }
}

void StdMenuEntryLetterPick::userValueIncrement()
{
    if (cursor < lastPosition)
        StdMenuEntryNumber::userValueIncrement();
}

void StdMenuEntryLetterPick::userValueDecrement()
{
    if (cursor < lastPosition)
        StdMenuEntryNumber::userValueDecrement();
}

bool StdMenuEntryLetterPick::isSet()
{
    if (shown == stored)
        return !(state == stateReset && cursor == 0);
    return state == stateReset && cursor != 0;
}

void StdMenuEntryLetterPick::tableGetReport(MenuResponse *r, uint32_t index)
{
    messageArgument = (uint32_t)cursor + 1;
    StdMenuEntryDataSelection::tableGetReport(r, index);
}
