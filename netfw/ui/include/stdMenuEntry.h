/* The standard control-panel menu's entries: numbers, IPv4 addresses edited octet by octet,
 * selections over choice tables, prompts and switches, the IPv4 auto-configuration switches,
 * the gate with its hidden setting, selections whose value belongs to an action, and the
 * letter-by-letter text editor. An entry keeps a stored value (the configuration's, or the last
 * selected) and a shown value (what the panel displays while keys step it); a select stores the
 * shown value and marks the entry for the commit. Used by the printer-UI task alone. */
#ifndef STD_MENU_ENTRY_H
#define STD_MENU_ENTRY_H

#include <stdint.h>

#include "dmLib.h"
#include "flexMenu.h"
#include "flexMenuWidgets.h"
#include "qvString.h"

/* One control-panel request of the standard menus. */
enum class MenuCmd : uint32_t {
    showTree = 2,
    report = 3,
    home = 4,
    next = 5,
    previous = 6,
    increment = 8,
    decrement = 9,
    largeIncrement = 10,
    largeDecrement = 11,
    select = 12,
};

class StdMenuSession;

/* What sysDataSetTcpData and an action's commit answer for one write into the transaction: 1,
 * or a negative value that keeps any sum negative when the transaction refused it. */
constexpr int kStdMenuWriteRefused = -(1 << 20);
inline int stdMenuWritten(int result) { return result == 0 ? 1 : kStdMenuWriteRefused; }

/* The session words the entries read and change (the session binds them to their keys). */
struct StdMenuSessionWords {
    uint32_t protocolMask = 0; /* cKeySuProtoStateExt */
    uint32_t configMethod = 32768; /* mirlKeyTcpConfigMethod */
    uint32_t bootpFlag = 0; /* mirlKeyTcpConfigBootpEnable */
    uint32_t dhcpFlag = 0; /* mirlKeyTcpConfigDhcpEnable */
    int methodChanged = 0;
    uint32_t resetSecurity = 0;
};

/* IPv4 configuration methods. */
constexpr uint32_t kStdMethodBootp = 8, kStdMethodDhcp = 16, kStdMethodAutoIp = 128, kStdMethodManual = 32768;

class StdMenuEntry {
public:
    explicit StdMenuEntry(int16_t label) : labelId(label) {}
    virtual ~StdMenuEntry() {}
    StdMenuEntry(const StdMenuEntry &) = delete;
    StdMenuEntry &operator=(const StdMenuEntry &) = delete;
    /* Binds the stored value into the direct, TCP/IP or immediate list. */
    virtual int sysDataAttach(int, DM_LIST_ID, DM_LIST_ID, DM_LIST_ID) { return 0; }
    /* The stored value read (after a refresh): turned into what is shown. */
    virtual int sysDataInitialize() { return 0; }
    /* What the entry puts into the commit's transaction: the writes (stdMenuWritten), else 0. */
    virtual int sysDataSetTcpData(void *) { return 0; }
    /* Entering the entry: 0 from before it, 1 backwards from after it. */
    virtual void userValueReset(int) {}
    virtual void userValueSetData() {}
    virtual void userValueSetData(const char *, MenuResponse *) {}
    virtual void userValueGetReport(MenuResponse *) {}
    virtual void userValueGetReport(const char *, MenuResponse *) {}
    /* 0 when the entry consumed the command, 1 when navigation goes on to the branch. */
    virtual int command(MenuCmd) { return 1; }
    virtual bool isFirst() { return true; }
    virtual bool isLast() { return true; }
    virtual bool isClosed(int) { return false; }
    virtual const char *getHiddenName() { return "(no hidden name)"; }
    virtual void showTree(int) {}
    virtual int getSize() { return 1; }
    /* The session's words, for the entries that read or change them. */
    virtual void bindSession(StdMenuSessionWords *) {}

    int16_t labelId;
};

class StdMenuEntryNumber : public StdMenuEntry {
public:
    StdMenuEntryNumber(int16_t label, uint32_t minimum, uint32_t maximum, uint32_t key, int immediate);
    int sysDataAttach(int, DM_LIST_ID direct, DM_LIST_ID tcp, DM_LIST_ID immediateList) override;
    int sysDataInitialize() override;
    int sysDataSetTcpData(void *transaction) override;
    void userValueReset(int) override;
    void userValueSetData() override;
    void userValueSetData(const char *text, MenuResponse *r) override;
    void userValueGetReport(MenuResponse *r) override;
    void userValueGetReport(const char *text, MenuResponse *r) override;
    int command(MenuCmd c) override;
    virtual void userValueIncrement();
    virtual void userValueDecrement();
    virtual bool isSet() { return shown == stored; }

    uint32_t largeStep;
    uint32_t stored, shown;
    uint32_t minimum, maximum;
    uint32_t key;
    int setFlag;
    int listSelector;
    int immediate;

protected:
    /* The label's text and its quoted form, the current flag. */
    void reportLabel(MenuResponse *r, const qvTools::string &label);
    /* A value taken by a text command: stored as by a select, or at once for an immediate
     * entry (a refused write sets the error flag). */
    void takeText(uint32_t value, MenuResponse *r);
};

class StdMenuEntryIpAddress : public StdMenuEntryNumber {
public:
    StdMenuEntryIpAddress(int16_t label, uint32_t key, int listSelector, int immediate);
    int sysDataSetTcpData(void *transaction) override;
    void userValueReset(int backwards) override;
    void userValueSetData(const char *text, MenuResponse *r) override;
    using StdMenuEntryNumber::userValueSetData;
    void userValueGetReport(MenuResponse *r) override;
    using StdMenuEntryNumber::userValueGetReport;
    int command(MenuCmd c) override;
    bool isFirst() override { return octet == 0; }
    bool isLast() override { return octet == 3; }

    int octet;

private:
    void stepOctet(int delta);
};

/* ---- choice tables */
class StdMenuSelectionAbstractTable {
public:
    virtual ~StdMenuSelectionAbstractTable() {}
    virtual bool isYesNoTable() const { return false; }
    virtual uint32_t getDataAt(uint32_t index) const = 0;
    virtual void getTextAt(uint32_t index, qvTools::string &out, qvLanguage_t language) const = 0;
    void getRawEnglishTextAt(uint32_t index, qvTools::string &out) const { getTextAt(index, out, 20); }
    virtual uint32_t findIndexForData(uint32_t value) const = 0;
    virtual uint32_t size() const = 0;
    /* The YES and NO elements (YES/NO tables only). */
    virtual uint32_t yesIndex() const { return 0; }
    virtual uint32_t noIndex() const { return 0; }
};

/* A table over one of the shared element arrays. */
class StdMenuSelectionTable : public StdMenuSelectionAbstractTable {
public:
    StdMenuSelectionTable(const MenuSelectionElement *elements, uint32_t count) : table(elements, count) {}
    bool isYesNoTable() const override { return table.isYesNoTable(); }
    uint32_t getDataAt(uint32_t index) const override;
    void getTextAt(uint32_t index, qvTools::string &out, qvLanguage_t language) const override;
    uint32_t findIndexForData(uint32_t value) const override;
    uint32_t size() const override { return table.count; }
    uint32_t yesIndex() const override;
    uint32_t noIndex() const override;

    MenuSelectionTable table;
};

/* The printable characters from space to "~" with the comma moved last; 95 is the end mark. */
class MenuTableLetterSet : public StdMenuSelectionAbstractTable {
public:
    static constexpr uint32_t endMark = 95;
    uint32_t getDataAt(uint32_t index) const override;
    void getTextAt(uint32_t index, qvTools::string &out, qvLanguage_t language) const override;
    uint32_t findIndexForData(uint32_t value) const override;
    uint32_t size() const override { return endMark + 1; }
};

#define STD_MENU_TABLE(name, n) extern const MenuSelectionElement name[n]
STD_MENU_TABLE(StdMenuEntryHttpsHttpTable, 2);
STD_MENU_TABLE(StdMenuEntryPrintTable, 1);
STD_MENU_TABLE(StdMenuEntryDHCPv6PolicyTable, 3);
#undef STD_MENU_TABLE

/* ---- selections */
class StdMenuEntryDataSelection : public StdMenuEntryNumber {
public:
    StdMenuEntryDataSelection(int16_t label, const MenuSelectionElement *elements, uint32_t count, uint32_t key);
    ~StdMenuEntryDataSelection() override { delete table; }
    int sysDataAttach(int, DM_LIST_ID, DM_LIST_ID, DM_LIST_ID) override = 0;
    int sysDataInitialize() override = 0;
    void userValueSetData() override = 0;
    void userValueSetData(const char *text, MenuResponse *r) override;
    void userValueGetReport(MenuResponse *r) override;
    void userValueGetReport(const char *text, MenuResponse *r) override;
    int sysDataSetTcpData(void *) override { return 0; }
    uint32_t selectionDecode(uint32_t value) const { return table->findIndexForData(value); }
    uint32_t selectionEncode(uint32_t index) const { return table->getDataAt(index); }
    void setNewChoices(StdMenuSelectionAbstractTable *choices);
    virtual void tableGetReport(MenuResponse *r, uint32_t index);

    StdMenuSelectionAbstractTable *table;
    uint32_t messageArgument;

protected:
    /* Adopts the table (the old one is deleted); the range follows its size. */
    void takeTable(StdMenuSelectionAbstractTable *choices);
    /* A stored index written as by a select. */
    void storeShown();
};

class StdMenuEntrySwitch : public StdMenuEntryDataSelection {
public:
    StdMenuEntrySwitch(int16_t label, const MenuSelectionElement *elements, uint32_t count, uint32_t openValue);
    virtual bool isSwitchDenied() { return stored != openIndex; }

    uint32_t openIndex;
};

class StdMenuEntryPrompt : public StdMenuEntrySwitch {
public:
    StdMenuEntryPrompt(int16_t label, uint32_t openValue, uint32_t argument = 0);
    int sysDataAttach(int, DM_LIST_ID, DM_LIST_ID, DM_LIST_ID) override { return 0; }
    int sysDataInitialize() override;
    void userValueReset(int) override;
    void userValueSetData() override { storeShown(); }
    using StdMenuEntryDataSelection::userValueSetData;
    bool isClosed(int) override { return stored != openIndex; }

protected:
    uint32_t closedIndex() const;
};

class StdMenuEntryProtocolEnable : public StdMenuEntrySwitch {
public:
    StdMenuEntryProtocolEnable(int16_t label, uint32_t bit);
    int sysDataAttach(int, DM_LIST_ID, DM_LIST_ID, DM_LIST_ID) override { return 0; }
    int sysDataInitialize() override;
    void userValueSetData() override;
    using StdMenuEntryDataSelection::userValueSetData;
    void bindSession(StdMenuSessionWords *s) override { session = s; }

    StdMenuSessionWords *session;
    uint32_t enabled;
    uint32_t bit;
};

class StdMenuEntryTcpAutoConfig : public StdMenuEntryPrompt {
public:
    StdMenuEntryTcpAutoConfig(int16_t label, uint32_t method);
    int sysDataInitialize() override;
    void userValueReset(int) override;
    void userValueSetData() override;
    using StdMenuEntryDataSelection::userValueSetData;
    bool isSwitchDenied() override { return stored == yesIndex(); }
    void bindSession(StdMenuSessionWords *s) override { session = s; }

    StdMenuSessionWords *session;
    uint32_t ownMethod;
    uint32_t currentMethod;

private:
    uint32_t yesIndex() const { return table->yesIndex(); }
};

/* CFG NETWORK: a prompt that also guards the hidden setting of cKeyBpDisableLCB. Pressing
 * increment kGateUnlockPresses times and then select shows the setting; once shown, the same
 * count of presses (odd, so that the shown value flips) and select changes it, written with the
 * commit's transaction. */
class StdMenuEntryGate : public StdMenuEntryPrompt {
public:
    static constexpr int kGateUnlockPresses = 3;
    static constexpr int kGateDenyCount = 8;
    StdMenuEntryGate(int16_t label, uint32_t openValue);
    int sysDataInitialize() override;
    int sysDataSetTcpData(void *transaction) override;
    void userValueReset(int) override;
    void userValueSetData() override;
    using StdMenuEntryDataSelection::userValueSetData;
    void userValueIncrement() override;
    void userValueDecrement() override;
    bool isClosed(int k) override { return mode == 1 || StdMenuEntryPrompt::isClosed(k); }
    bool isSwitchDenied() override { return counters[0] != kGateDenyCount; }

    int mode;
    int counters[2];
    uint32_t hiddenValue;
    int hiddenPending;
};

/* ---- actions */
class StdMESysData {
public:
    explicit StdMESysData(uint32_t start = 0) : value(start) {}
    virtual ~StdMESysData() {}
    StdMESysData(const StdMESysData &) = delete;
    StdMESysData &operator=(const StdMESysData &) = delete;
    virtual void attach(int, DM_LIST_ID, DM_LIST_ID) {}
    virtual uint32_t init() { return value; }
    virtual void set(uint32_t v) { value = v; }
    virtual int commit(void *) { return 0; }
    virtual bool isOpaque() { return false; }
    virtual void setSessionPointer(StdMenuSessionWords *) {}

    uint32_t value;
};

class StdMEDataSelection : public StdMenuEntryDataSelection {
public:
    StdMEDataSelection(int16_t label, StdMESysData *action, const MenuSelectionElement *elements, uint32_t count);
    ~StdMEDataSelection() override { delete action; }
    int sysDataAttach(int, DM_LIST_ID direct, DM_LIST_ID tcp, DM_LIST_ID) override;
    int sysDataInitialize() override;
    int sysDataSetTcpData(void *transaction) override;
    void userValueSetData() override;
    using StdMenuEntryDataSelection::userValueSetData;
    void userValueGetReport(MenuResponse *r) override;
    using StdMenuEntryDataSelection::userValueGetReport;
    void bindSession(StdMenuSessionWords *s) override
    {
        if (action != nullptr)
            action->setSessionPointer(s);
    }

    StdMESysData *action;
};

/* A text edited one letter at a time; the label message gets the cursor position + 1. */
class StdMenuEntryLetterPick : public StdMenuEntryDataSelection {
public:
    enum { stateNew = 0, stateEditing = 1, stateReset = 2, stateAtEnd = 3 };
    StdMenuEntryLetterPick(int16_t label, int maximumLength);
    ~StdMenuEntryLetterPick() override { delete[] buffer; }
    void userValueReset(int backwards) override;
    int command(MenuCmd c) override;
    void userValueIncrement() override;
    void userValueDecrement() override;
    bool isFirst() override { return cursor == 0; }
    bool isLast() override { return cursor == lastPosition; }
    bool isSet() override;
    void tableGetReport(MenuResponse *r, uint32_t index) override;
    virtual void letterPickExit() {}
    /* The edited text. */
    const char *text() const { return buffer; }

    int cursor;
    int lastPosition;
    uint32_t cursorIndex;
    char *buffer;
    qvTools::string textString;
    int state;

protected:
    /* The shown letter into the text at the cursor (the end mark ends the text there). */
    void putShownLetter();
};

#endif
