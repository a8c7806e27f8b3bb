// The standard menu's branches, its session and the channel's entry points.
#include "stdMenuSession.h"

#include <string.h>

#include "dmKeys01.h"
#include "dmKeys09.h"
#include "lmLib.h"
#include "menuSessionSupport.h"
#include "netcfgBase.h"
#include "qvPlatformData.h"
#include "securityLib.h"
#include "tmLib.h"
#include "uiLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"

SEM_ID semStdMenuSession = nullptr;

namespace {

constexpr uint32_t kRefreshTcp = 1, kRefreshDirect = 2, kRefreshImmediate = 4, kRefreshSession = 8;
// Hidden answers skipped in one step at most (a tree has fewer entries).
constexpr int kSkipLimit = 64;

int checkNotifications() { return 0; }

void *openSession(uint32_t configurator) { return menuOpenSession(configurator); }

int securityResetTask(int, int, int, int, int, int, int, int, int, int) { return secUtils_securityReset(nullptr); }
int dot1xResetTask(int, int, int, int, int, int, int, int, int, int) { return secUtils_resetDot1x(); }

int spawnTask(const char *name)
{
    TASK_ENTRY task = strcmp(name, "tsecurityReset") == 0 ? securityResetTask : dot1xResetTask;
    return taskSpawn(name, 51, 0, 16384, task, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

// The data-manager reads of a refresh and the whole commit.
using SemHold = MenuCommitLock;

} // namespace

// ---------------------------------------------------------------- branches

StdMenuBranch::StdMenuBranch(const char *name) : StdMenuEntry(0), current(0), count(0), slots{}, hiddenName(nullptr)
{
    if (name != nullptr) {
        size_t n = strlen(name);
        hiddenName = new char[n + 1];
        memcpy(hiddenName, name, n + 1);
    }
}

StdMenuBranch::~StdMenuBranch()
{
    for (int k = 0; k < count; k++)
        delete slots[k];
    delete[] hiddenName;
}

int StdMenuBranch::addEntry(StdMenuEntry *e)
{
    if (e == nullptr)
        return -1;
    if (e->getSize() <= 0 || count >= STD_MENU_BRANCH_SLOTS) {
        delete e;
        return -1;
    }
    slots[count++] = e;
    return 0;
}

int StdMenuBranch::sysDataAttach(int k, DM_LIST_ID direct, DM_LIST_ID tcp, DM_LIST_ID immediate)
{
    int sum = 0;
    for (int i = 0; i < count; i++)
        sum += slots[i]->sysDataAttach(k, direct, tcp, immediate);
    return sum;
}

int StdMenuBranch::sysDataInitialize()
{
    int sum = 0;
    for (int i = 0; i < count; i++)
        sum += slots[i]->sysDataInitialize();
    return sum;
}

int StdMenuBranch::sysDataSetTcpData(void *transaction)
{
    int sum = 0;
    for (int i = 0; i < count; i++)
        sum += slots[i]->sysDataSetTcpData(transaction);
    return sum;
}

void StdMenuBranch::userValueReset(int backwards)
{
    current = 0;
    if (count > 0)
        slots[0]->userValueReset(backwards);
}

void StdMenuBranch::userValueSetData()
{
    if (count > 0)
        slots[current]->userValueSetData();
}

void StdMenuBranch::userValueSetData(const char *text, MenuResponse *r)
{
    if (count > 0)
        slots[current]->userValueSetData(text, r);
}

void StdMenuBranch::userValueGetReport(MenuResponse *r)
{
    if (count > 0)
        slots[current]->userValueGetReport(r);
}

void StdMenuBranch::userValueGetReport(const char *text, MenuResponse *r)
{
    if (count > 0)
        slots[current]->userValueGetReport(text, r);
}

int StdMenuBranch::command(MenuCmd c)
{
    if (count == 0)
        return 1;
    if (slots[current]->command(c) == 0)
        return 0;
    if (c == MenuCmd::next) {
        if (current == count - 1 || slots[current]->isClosed(0))
            return 1;
        current++;
        slots[current]->userValueReset(0);
        return 0;
    }
    if (c == MenuCmd::previous) {
        if (current == 0)
            return 1;
        current--;
        slots[current]->userValueReset(1);
        return 0;
    }
    return 0;
}

bool StdMenuBranch::isFirst() { return count == 0 || (current == 0 && slots[0]->isFirst()); }
bool StdMenuBranch::isLast() { return count == 0 || (current == count - 1 && slots[current]->isLast()); }

bool StdMenuBranch::isClosed(int last)
{
    if (last != 1 || count == 0)
        return false;
    return slots[current]->isClosed(current == count - 1 ? 1 : 0);
}

void StdMenuBranch::bindSession(StdMenuSessionWords *s)
{
    for (int i = 0; i < count; i++)
        slots[i]->bindSession(s);
}

const char *StdMenuBranch::getHiddenName() { return hiddenName != nullptr ? hiddenName : "(no hidden name)"; }

void LinkedBranch::hideWhenSwitched(MenuResponse *r)
{
    if (switchEntry == nullptr)
        return;
    bool denied = switchEntry->isSwitchDenied();
    if (invert ? !denied : denied)
        r->hide();
}

void LinkedBranch::userValueGetReport(MenuResponse *r)
{
    StdMenuBranch::userValueGetReport(r);
    hideWhenSwitched(r);
}

void LinkedBranch::userValueGetReport(const char *text, MenuResponse *r)
{
    StdMenuBranch::userValueGetReport(text, r);
    hideWhenSwitched(r);
}

void StdMenuTcpCfgDNS::hideWhenAutomatic(MenuResponse *r)
{
    if (session == nullptr || !autoConfigured)
        return;
    uint32_t m = session->configMethod;
    if (m == kStdMethodManual)
        return;
    bool automatic =
        m == kStdMethodBootp || m == kStdMethodDhcp || m == kStdMethodAutoIp || session->bootpFlag || session->dhcpFlag;
    if (automatic)
        r->hide();
}

void StdMenuTcpCfgDNS::userValueGetReport(MenuResponse *r)
{
    StdMenuBranch::userValueGetReport(r);
    hideWhenAutomatic(r);
}

void StdMenuTcpCfgDNS::userValueGetReport(const char *text, MenuResponse *r)
{
    StdMenuBranch::userValueGetReport(text, r);
    hideWhenAutomatic(r);
}

// ---------------------------------------------------------------- session

int (*StdMenuSession::spawnReset)(const char *) = spawnTask;

StdMenuSession::StdMenuSession()
    : modified(0),
      transaction(nullptr),
      root(nullptr),
      quickSet(0),
      directList(nullptr),
      tcpList(nullptr),
      sessionList(nullptr),
      immediateList(nullptr),
      pending(1),
      valid(0),
      lastCommitResult(0),
      refreshedMask(0)
{}

StdMenuSession *StdMenuSession::create(StdMenuBranch *tree, int)
{
    auto *s = new StdMenuSession;
    if (tree == nullptr || tree->getSize() <= 0) {
        delete tree;
        tree = new StdMenuBranch("Netvora Menu");
        tree->addEntry(new StdMenuEntryNumber(1800, 0, 0, 0, 0));
    }
    s->root = tree;
    DM_LIST_ID *lists[4] = {&s->directList, &s->tcpList, &s->sessionList, &s->immediateList};
    s->valid = 1;
    for (DM_LIST_ID *l : lists)
        if (dmListCreate(l) != 0) {
            *l = nullptr;
            s->valid = 0;
        }
    if (!s->valid) {
        s->cleanup();
        return s;
    }
    dmListAddUint32(s->sessionList, cKeySuProtoStateExt, &s->words.protocolMask, 0);
    dmListAddUint32(s->sessionList, mirlKeyTcpConfigMethod, &s->words.configMethod, 0);
    dmListAddUint32(s->sessionList, mirlKeyTcpConfigBootpEnable, &s->words.bootpFlag, 0);
    dmListAddUint32(s->sessionList, mirlKeyTcpConfigDhcpEnable, &s->words.dhcpFlag, 0);
    s->root->sysDataAttach(-1, s->directList, s->tcpList, s->immediateList);
    return s;
}

StdMenuSession::~StdMenuSession()
{
    cleanup();
    delete root;
}

void StdMenuSession::cleanup()
{
    DM_LIST_ID *lists[4] = {&directList, &tcpList, &sessionList, &immediateList};
    for (DM_LIST_ID *l : lists)
        if (*l != nullptr) {
            dmListDestroy(*l);
            *l = nullptr;
        }
    if (transaction != nullptr) {
        tmAbort(transaction);
        transaction = nullptr;
    }
}

void StdMenuSession::refresh(uint32_t mask)
{
    {
        SemHold hold;
        int n = 0;
        if ((mask & kRefreshDirect) && directList != nullptr)
            dmListGet(directList, &n);
        if ((mask & kRefreshTcp) && tcpList != nullptr)
            dmListGet(tcpList, &n);
        if ((mask & kRefreshSession) && sessionList != nullptr)
            dmListGet(sessionList, &n);
        if ((mask & kRefreshImmediate) && immediateList != nullptr)
            dmListGet(immediateList, &n);
    }
    refreshedMask = words.protocolMask;
    root->sysDataInitialize();
    modified = 0;
    pending = 0;
}

void StdMenuSession::report(MenuResponse *r)
{
    root->userValueGetReport(r);
    r->dde.id = -1;
    r->expand();
    r->firstFlag = root->isFirst() ? 1 : 0;
    r->lastFlag = root->isLast() || root->isClosed(1) ? 1 : 0;
}

int StdMenuSession::sessionCommand(MenuCmd c, MenuResponse *r)
{
    r->init();
    if (c == MenuCmd::home) {
        root->userValueReset(0);
        c = MenuCmd::report;
    } else if (c == MenuCmd::select) {
        modified = 1;
        if (quickSet) {
            root->command(MenuCmd::select);
            c = MenuCmd::next;
        }
    } else if (c == MenuCmd::showTree) {
        root->showTree(0);
        c = MenuCmd::report;
    }
    if (root->command(c) != 0)
        root->userValueReset(0);
    report(r);
    pending |= checkNotifications();
    return pending ? 2 : 0;
}

int StdMenuSession::sessionCommand(const char *text, MenuResponse *r)
{
    r->init();
    modified = 1;
    root->userValueSetData(text, r);
    int error = r->errorFlag;
    report(r);
    r->errorFlag = error;
    pending |= checkNotifications();
    return pending ? 2 : 0;
}

int StdMenuSession::commit(int force)
{
    SemHold hold;
    pending |= checkNotifications();
    int answer = 0;
    if ((!pending || force) && modified) {
        if (transaction == nullptr)
            transaction = openSession(eCfgUser);
        if (transaction == nullptr) {
            // Nothing is written without the transaction and its validators.
            lastCommitResult = -1;
            answer = -1;
        } else {
            int count = 0;
            if (words.protocolMask != refreshedMask)
                count += stdMenuWritten(qvTools::platformDataSet(words.protocolMask, transaction, cKeySuProtoStateExt));
            if (words.methodChanged)
                count +=
                    stdMenuWritten(qvTools::platformDataSet(words.configMethod, transaction, mirlKeyTcpConfigMethod));
            count += root->sysDataSetTcpData(transaction);
            if (count < 0) {
                // A value the configuration refused: none of the others is written either.
                tmAbort(transaction);
                transaction = nullptr;
                lastCommitResult = -1;
                answer = -1;
            } else if (count > 0 || words.resetSecurity) {
                int error = 0;
                lastCommitResult = tmCommit(transaction, &error);
                transaction = nullptr;
                if (lastCommitResult != 0)
                    answer = -1;
                else if (words.resetSecurity) {
                    spawnReset("tsecurityReset");
                    spawnReset("t8021XReset");
                }
            } else {
                lastCommitResult = tmAbort(transaction);
                transaction = nullptr;
            }
        }
    }
    if (answer == 0)
        answer = pending ? 2 : 0;
    if (force)
        pending = 0;
    return answer;
}

int StdMenuSession::isIpKeyAutoConfigured(uint32_t key)
{
    void *s = openSession(eCfgReadOnly);
    if (s == nullptr)
        return 0;
    qvInaddr a;
    int answer = qvTools::platformDataGet(a, s, key) >= 0 ? 1 : 0;
    int error = 0;
    tmDestroySession(s, &error);
    return answer;
}

// ---------------------------------------------------------------- entry points

extern "C" int menuInit(void)
{
    if (semStdMenuSession == nullptr)
        semStdMenuSession = semBCreate(0, 1);
    if (semStdMenuSession == nullptr) {
        static const LmSource source = {0, 0, __FILE__, 0};
        lmcReport(&source, LM_LEVEL_FATAL, __LINE__, "semaphore is null");
        return -1;
    }
    return 0;
}

StdMenuSession *menuCreate(int unused)
{
    StdMenuSession *s = StdMenuSession::create(stdMenuBuildTree(), unused);
    s->root->bindSession(&s->words);
    s->refresh(0xFFFF);
    // The visit starts on the root's first entry, entered afresh: the gate is closed until YES
    // is selected on it, from the first key on.
    s->root->userValueReset(0);
    return s;
}

int menuCommand(StdMenuSession *s, MenuCmd c, MenuResponse *r)
{
    if (s == nullptr || r == nullptr) {
        if (r != nullptr)
            r->init();
        return -1;
    }
    int rc = s->sessionCommand(c, r);
    if (c != MenuCmd::next && c != MenuCmd::previous)
        return rc;
    for (int k = 0; k < kSkipLimit && r->isHidden(); k++) {
        bool end = c == MenuCmd::next ? r->lastFlag != 0 : r->firstFlag != 0;
        rc = s->sessionCommand(end ? MenuCmd::home : c, r);
        if (end)
            break;
    }
    return rc;
}

int menuCommand(StdMenuSession *s, const char *text, MenuResponse *r)
{
    if (s == nullptr || r == nullptr) {
        if (r != nullptr)
            r->init();
        return -1;
    }
    return s->sessionCommand(text, r);
}

int menuCommit(StdMenuSession *s, int force) { return s != nullptr ? s->commit(force) : -1; }

int menuRefresh(StdMenuSession *s)
{
    if (s == nullptr)
        return -1;
    s->refresh(0xFFFF);
    return 0;
}

int menuToggleQuickSet(StdMenuSession *s, MenuResponse *r)
{
    if (s == nullptr || r == nullptr) {
        if (r != nullptr)
            r->init();
        return -1;
    }
    s->quickSet = !s->quickSet;
    return menuCommand(s, MenuCmd::select, r);
}

int menuDestroy(StdMenuSession *s)
{
    if (s == nullptr)
        return -1;
    delete s;
    return 0;
}
