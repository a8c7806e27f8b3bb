/* The flex menu's system-data binders: each connects one widget to a configuration value, a
 * list element or an action. Values go through the menu context's configuration session (they
 * take effect at the menu's commit) unless said otherwise. A "checked store" leaves the
 * write's result in the widget and re-reads the widget when it is negative. */
#ifndef FLEX_MENU_BINDERS_H
#define FLEX_MENU_BINDERS_H

#include <stdint.h>

#include <atomic>

#include "flexMenuWidgets.h"

/* ---- value binders */
class MESysNumber : public MenuSystemData {
public:
    /* Without a minimum the range starts at 0. All parameters have the same type, so a key and a
       maximum passed in the wrong order still compile. */
    MESysNumber(uint32_t maximum, uint32_t key) : MESysNumber(0, maximum, key) {}
    MESysNumber(uint32_t minimum, uint32_t maximum, uint32_t key);
    /* A binder overrides the init and set overloads for the one widget type it serves; override
       makes the compiler reject a signature that matches no virtual of the base. */
    void init(MenuNumberWidget *w) override;
    void set(MenuNumberWidget *w) override;
    uint32_t key, value, minimum, maximum;
};

class MESysIpAddress : public MenuSystemData {
public:
    explicit MESysIpAddress(uint32_t key);
    void init(MenuIpAddrWidget *w) override;
    void set(MenuIpAddrWidget *w) override;
    /* The DNS keys only: hidden unless the method is manual, while another configurator holds
     * the key. */
    bool isOpaque() override;
    /* The same type as MenuIpAddrWidget's address and setAddress use, so the value passes between
       widget and binder without conversion. */
    qvInaddr value;
    uint32_t key;
};

class MESysText : public MenuSystemData {
public:
    /* The key comes first here, whereas MESysNumber takes it last. */
    MESysText(uint32_t key, int maximum);
    void init(MenuTextBoxWidget *w) override;
    void set(MenuTextBoxWidget *w) override;
    /* When true, the widget marks its DDE answer hidden and adds the hidden control element to its
       XML, but still writes the value. Both reports ask anew each time, so the answer may change
       while the menu is open. */
    bool isOpaque() override;
    uint32_t key;
    qvTools::string text;
    /* Separate from the widget's own maxLength, which is the one SetDDE and SetXML test. The
       widget replaces an out-of-range length by 64, so the two can differ. */
    int maxLength;
};

/* Loading and storing come unchanged from MESysText; only the visibility rule differs. */
class MESysPingIPv6Address : public MESysText {
public:
    explicit MESysPingIPv6Address(int maximum);
    bool isOpaque() override;
};

/* Selected by an index instead of a key, so it cannot build on MESysText and carries its own text
   and length. Both constructor parameters are int: index first, then maximum. */
class MESysIPv6DNSText : public MenuSystemData {
public:
    MESysIPv6DNSText(int index, int maximum);
    void init(MenuTextBoxWidget *w) override;
    void set(MenuTextBoxWidget *w) override;
    bool isOpaque() override;
    qvTools::string text;
    int maxLength;
    int index;
};

class MESysIPv6ManualAddress : public MenuSystemData {
public:
    explicit MESysIPv6ManualAddress(int maximum) : maxLength(maximum) {}
    void init(MenuTextBoxWidget *w) override;
    void set(MenuTextBoxWidget *w) override;
    qvTools::string text;
    int maxLength;
};

/* ---- choice binders that store a key */
class MESysKeyChoice : public MESysChoice {
public:
    /* The classes derived from this one take no arguments, so the code that creates them never
       handles a table or key. A new stored choice can be added the same way, overriding only what
       differs. */
    MESysKeyChoice(const MenuSelectionElement *elements, uint32_t count, uint32_t key, uint32_t start = 0);
    void init(MenuChoiceWidget *w) override;
    void set(MenuChoiceWidget *w) override;
    uint32_t key;
};

/* Has its own init, while set remains that of MESysKeyChoice; a change to the base's store affects
   this class too. */
class MESysTcpConfigSource : public MESysKeyChoice {
public:
    MESysTcpConfigSource();
    void init(MenuChoiceWidget *w) override;
};

class MESysTcpDefaultIp : public MESysKeyChoice {
public:
    MESysTcpDefaultIp();
};

/* Only the constructor is its own, so loading, storing and visibility all follow the base classes. */
class MESysLinkSpeed : public MESysKeyChoice {
public:
    MESysLinkSpeed();
};

class MESysDHCPv6Policy : public MESysKeyChoice {
public:
    MESysDHCPv6Policy();
    bool isOpaque() override;
};

/* Storing is inherited; loading and visibility are its own. */
class MESysIpxFrameType : public MESysKeyChoice {
public:
    MESysIpxFrameType();
    void init(MenuChoiceWidget *w) override;
    bool isOpaque() override;
};

/* Replaces loading, storing and visibility, so changes to MESysKeyChoice's init or set reach it
   only where its own versions call them. */
class MESysWebSecurityHTTPS : public MESysKeyChoice {
public:
    MESysWebSecurityHTTPS();
    void init(MenuChoiceWidget *w) override;
    void set(MenuChoiceWidget *w) override;
    bool isOpaque() override;
    uint32_t raw;
};

/* Loads like any key choice but stores in its own way. */
class MESysConfigAnnouncementAgent : public MESysKeyChoice {
public:
    MESysConfigAnnouncementAgent();
    void set(MenuChoiceWidget *w) override;
};

/* Built on MESysChoice directly and holds no key, so both directions need their own code. */
class MESysProtocolIPv6Enable : public MESysChoice {
public:
    MESysProtocolIPv6Enable();
    void init(MenuChoiceWidget *w) override;
    void set(MenuChoiceWidget *w) override;
};

/* One class serves several keys: each object is tied to the key given at construction. */
class MESysProtocolEnable : public MESysChoice {
public:
    explicit MESysProtocolEnable(uint32_t key);
    void init(MenuChoiceWidget *w) override;
    void set(MenuChoiceWidget *w) override;
    uint32_t key;
};

/* ---- action binders */
class MESysTcpDhcpRelease : public MESysChoice {
public:
    /* The public constructor fixes the request at 1. The one that takes a request is protected, so
       other code cannot create a binder with an arbitrary number. */
    MESysTcpDhcpRelease() : MESysTcpDhcpRelease(1) {}
    void init(MenuChoiceWidget *w) override;
    void set(MenuChoiceWidget *w) override;
    bool isOpaque() override;

protected:
    explicit MESysTcpDhcpRelease(uint32_t request);
    uint32_t request_;
};

class MESysTcpDhcpRenew : public MESysTcpDhcpRelease {
public:
    /* Differs from its base only in the request, 2 instead of 1; init, set and isOpaque are
       shared, so a change there affects both actions. */
    MESysTcpDhcpRenew() : MESysTcpDhcpRelease(2) {}
};

class MESysSecurityRestoreDefaults : public MESysChoice {
public:
    MESysSecurityRestoreDefaults();
    void init(MenuChoiceWidget *w) override;
    void set(MenuChoiceWidget *w) override;
};

class MESys8021XRestoreDefaults : public MESysChoice {
public:
    MESys8021XRestoreDefaults();
    void init(MenuChoiceWidget *w) override;
    void set(MenuChoiceWidget *w) override;
};

class MESysConfigIPsec : public MESysChoice {
public:
    MESysConfigIPsec();
    void init(MenuChoiceWidget *w) override;
    void set(MenuChoiceWidget *w) override;
};

class MESysEnableWipe : public MESysChoice {
public:
    MESysEnableWipe();
    void init(MenuChoiceWidget *w) override;
    void set(MenuChoiceWidget *w) override;
};

class MESysPrintSecurityPage : public MESysChoice {
public:
    MESysPrintSecurityPage();
    void init(MenuChoiceWidget *w) override;
    void set(MenuChoiceWidget *w) override;
};

/* ---- IPv6 manual address */
class MESysManualSettingsEnable : public MESysChoice {
public:
    MESysManualSettingsEnable();
    /* Adds nothing to the base's init; what is particular to this choice lies in set. */
    void init(MenuChoiceWidget *w) override { MESysChoice::init(w); }
    void set(MenuChoiceWidget *w) override;
};

class MESysIPv6Prefix : public MESysChoice {
public:
    MESysIPv6Prefix();
    /* Frees the array with delete[], so lengths must be null or come from new[]. The object is the
       sole owner: a copy would hold the same pointer and free it a second time. */
    ~MESysIPv6Prefix() override { delete[] lengths; }
    void set(MenuChoiceWidget *w) override;
    uint32_t *lengths;
};

/* ---- diagnostics */
class MESysDiagPing : public MESysChoice {
public:
    MESysDiagPing();
    void init(MenuChoiceWidget *w) override;
    void set(MenuChoiceWidget *w) override;
};

/* The one ping choice here with a visibility rule of its own. */
class MESysDiagDestType : public MESysChoice {
public:
    MESysDiagDestType();
    void init(MenuChoiceWidget *w) override;
    void set(MenuChoiceWidget *w) override;
    bool isOpaque() override;
};

class MESysDiagPrintResults : public MESysChoice {
public:
    MESysDiagPrintResults();
    void init(MenuChoiceWidget *w) override;
    void set(MenuChoiceWidget *w) override;
};

class MESysDiagPingInProgress : public MESysChoice {
public:
    MESysDiagPingInProgress();
    void init(MenuChoiceWidget *w) override;
    /* Display only: the widget may still take an index from a request and answer it, but nothing
       is stored. */
    void set(MenuChoiceWidget *) override {}
};

class MESysDiagRefresh : public MESysChoice {
public:
    MESysDiagRefresh();
    /* init is inherited; the work is done when a choice is set. */
    void set(MenuChoiceWidget *w) override;
};

/* The test choices: YES adds the bit to the context's test mask and writes the mask. */
class MESysDiagTest : public MESysChoice {
public:
    /* Expects a mask value, not a bit number: 8 stands for the fourth bit. Each test needs a bit
       of its own, or choosing one would also choose the other. */
    explicit MESysDiagTest(uint32_t bit);
    void set(MenuChoiceWidget *w) override;
    uint32_t bit;
};
class MESysDiagLoopback : public MESysDiagTest {
public:
    MESysDiagLoopback() : MESysDiagTest(2) {}
};
class MESysDiagLBHTTPTest : public MESysDiagTest {
public:
    MESysDiagLBHTTPTest() : MESysDiagTest(4) {}
};
class MESysDiagLBSNMPTest : public MESysDiagTest {
public:
    MESysDiagLBSNMPTest() : MESysDiagTest(8) {}
};
class MESysDiagLBDataPathTest : public MESysDiagTest {
public:
    /* The four tests use 2, 4, 8 and 16. YES to the first and third adds 2 + 8 = 10 to the mask,
       YES to all four adds 30. */
    MESysDiagLBDataPathTest() : MESysDiagTest(16) {}
};

class MESysDiagEmbedTaskSelectAll : public MESysChoice {
public:
    MESysDiagEmbedTaskSelectAll();
    void set(MenuChoiceWidget *w) override;
};

/* Overrides set alone, so what it shows at first comes from MESysChoice. */
class MESysDiagEmbedTaskExec : public MESysChoice {
public:
    MESysDiagEmbedTaskExec();
    void set(MenuChoiceWidget *w) override;
};

/* ---- fixed displays */
class MESysNotAvailable : public MESysChoice {
public:
    MESysNotAvailable();
    /* The empty body makes the choice read-only in effect: a request that sets it changes no
       configuration and starts nothing. */
    void set(MenuChoiceWidget *) override {}
};

class MESysLoopbackTestRunning : public MESysChoice {
public:
    MESysLoopbackTestRunning();
    void set(MenuChoiceWidget *) override {}
};

/* The IPv6 manual address the menu is building: the prefix picked from the list and its
 * length (0: none picked). Shared by every tree. */
struct FlexMenuIPv6Manual {
    /* Static, so there is one copy for the whole program: a prefix picked in one tree is seen by
       the others. prefix and prefixLen describe the same pick and have to be changed together. */
    static qvTools::string prefix;
    static qvTools::string address;
    static uint32_t prefixLen;
};

/* Whether the IPv6 manual page offers the prefix list (0 at start; for the debug console). */
extern std::atomic<int> menuIPv6PrefixListVisible;
extern "C" {
/* C linkage keeps the names unmangled, so they can be looked up by their plain names. The flag
   above is atomic, so it can be read in one task while another changes it. */
void showFlexMenuPrefixList(void);
void hideFlexMenuPrefixList(void);
}

#endif
