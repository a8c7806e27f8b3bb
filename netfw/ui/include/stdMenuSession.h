/* The standard control-panel menu: its branches, the session that owns the tree and binds it to
 * the configuration through four value lists, and the C entry points of the backplane menu
 * channel. The tree is built at the channel's first request; a commit writes every change
 * through one configuration transaction opened as the printer side. Used by the printer-UI
 * task alone. */
#ifndef STD_MENU_SESSION_H
#define STD_MENU_SESSION_H

#include <stdint.h>

#include "stdMenuEntry.h"

#define STD_MENU_BRANCH_SLOTS 14

class StdMenuBranch : public StdMenuEntry {
public:
    explicit StdMenuBranch(const char *hiddenName);
    ~StdMenuBranch() override;
    /* 0 when the entry took a slot; -1 (and the entry deleted) when it is null, empty or the
     * branch is full. */
    int addEntry(StdMenuEntry *entry);
    int sysDataAttach(int, DM_LIST_ID direct, DM_LIST_ID tcp, DM_LIST_ID immediate) override;
    int sysDataInitialize() override;
    int sysDataSetTcpData(void *transaction) override;
    void userValueReset(int backwards) override;
    void userValueSetData() override;
    void userValueSetData(const char *text, MenuResponse *r) override;
    void userValueGetReport(MenuResponse *r) override;
    void userValueGetReport(const char *text, MenuResponse *r) override;
    int command(MenuCmd c) override;
    bool isFirst() override;
    bool isLast() override;
    bool isClosed(int last) override;
    const char *getHiddenName() override;
    int getSize() override { return count; }
    void bindSession(StdMenuSessionWords *s) override;
    StdMenuEntry *currentEntry() const { return count > 0 ? slots[current] : nullptr; }

    int current;
    int count;
    StdMenuEntry *slots[STD_MENU_BRANCH_SLOTS];
    char *hiddenName;
};

/* A branch shown only while its switch is open (invert: only while it is denied). */
class LinkedBranch : public StdMenuBranch {
public:
    LinkedBranch(const char *hiddenName, StdMenuEntrySwitch *sw, int invertFlag)
        : StdMenuBranch(hiddenName), switchEntry(sw), invert(invertFlag)
    {}
    void userValueSetData() override {}
    using StdMenuBranch::userValueSetData;
    void userValueGetReport(MenuResponse *r) override;
    void userValueGetReport(const char *text, MenuResponse *r) override;

    StdMenuEntrySwitch *switchEntry;
    int invert;

private:
    void hideWhenSwitched(MenuResponse *r);
};

/* A DNS server's branch: hidden while IPv4 is configured automatically and the server was
 * found configured when the tree was built. */
class StdMenuTcpCfgDNS : public StdMenuBranch {
public:
    explicit StdMenuTcpCfgDNS(int autoConfigured)
        : StdMenuBranch("cfg DNS"), autoConfigured(autoConfigured), session(nullptr)
    {}
    void userValueGetReport(MenuResponse *r) override;
    void userValueGetReport(const char *text, MenuResponse *r) override;
    void bindSession(StdMenuSessionWords *s) override
    {
        session = s;
        StdMenuBranch::bindSession(s);
    }

    int autoConfigured;
    StdMenuSessionWords *session;

private:
    void hideWhenAutomatic(MenuResponse *r);
};

/* The mask bits of refresh: the TCP/IP list 1, the direct list 2, the immediate list 4, the
 * session list 8. */
class StdMenuSession {
public:
    /* The tree (owned; a null or empty one is replaced by the one-entry fallback). */
    static StdMenuSession *create(StdMenuBranch *root, int unused);
    virtual ~StdMenuSession();
    StdMenuSession(const StdMenuSession &) = delete;
    StdMenuSession &operator=(const StdMenuSession &) = delete;
    virtual void cleanup();
    /* 2 while a change is pending, else 0. */
    virtual int sessionCommand(MenuCmd c, MenuResponse *r);
    virtual int sessionCommand(const char *text, MenuResponse *r);
    void refresh(uint32_t mask);
    /* Writes what was changed through one transaction: 2 while a change is pending, else 0;
     * -1 when nothing could be written (the transaction did not open or was refused). */
    int commit(int force);
    /* 1 when the key reads through a read-only session, else 0. */
    static int isIpKeyAutoConfigured(uint32_t key);
    /* Starts the reset task of that name after a commit ("tsecurityReset", "t8021XReset"). */
    static int (*spawnReset)(const char *name);

    StdMenuSessionWords words;
    int modified;
    void *transaction;
    StdMenuBranch *root;
    int quickSet;
    DM_LIST_ID directList, tcpList, sessionList, immediateList;
    int pending;
    int valid;
    int lastCommitResult;
    uint32_t refreshedMask; /* the protocol mask as the last refresh read it */

private:
    StdMenuSession();
    void report(MenuResponse *r);
};

/* The tree of the standard menu, read from the configuration as it stands (presence keys). */
StdMenuBranch *stdMenuBuildTree(void);

/* The channel's entry points: -1 for a null session (or response). */
StdMenuSession *menuCreate(int unused);
int menuCommand(StdMenuSession *session, MenuCmd c, MenuResponse *r);
int menuCommand(StdMenuSession *session, const char *text, MenuResponse *r);
int menuCommit(StdMenuSession *session, int force);
int menuRefresh(StdMenuSession *session);
int menuToggleQuickSet(StdMenuSession *session, MenuResponse *r);
int menuDestroy(StdMenuSession *session);

#endif
