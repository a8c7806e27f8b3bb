// The IPv6 configuration manager "mirlIPv6MGR": it answers the system manager's commands 10,
// 20 and 30, alone raises and drops the IPv6 stack state, runs the start-up sequence once the
// link-local address passed duplicate address detection, keeps the table of the interface's
// IPv6 addresses and decides when the DHCPv6 client runs.
#include <arpa/inet.h>
#include <string.h>

#include <initializer_list>

#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys4B.h"
#include "dmKeys4D.h"
#include "dmKeys50.h"
#include "dmLib.h"
#include "ipv6Internal.h"
#include "lmLib.h"
#include "mirlModule.h"
#include "netcfgBase.h"
#include "netcfgLib.h"
#include "qvApi.h"
#include "resolvLib.h"
#include "tcpMgrInternal.h"
#include "tcpSyslog.h"
#include "tmLib.h"
#include "valLib.h"
#include "vslTaskLib.h"

namespace {

// The one interface state that ready() accepts. At any other value a wireless start-up and the
// raising of the stack are held back.
constexpr uint32_t kInterfaceReady = 3;
// How long a state change waits for the applications. After that the timer stands in for the
// acknowledgements still missing.
constexpr uint32_t kAckSeconds = 3;
// How long command 30 waits for the link-local address to pass DAD.
constexpr uint32_t kBringUpSeconds = 30;
constexpr int kRequestReadTries = 3;

LmSource cfgLogIdv6 = {0, 0x47110000u, __FILE__, 0};

// Applications that asked to be told of state changes. Zero lets waitForApplications() finish at
// once.
int ipv6_eventRegisterees;
// Acknowledgements still outstanding. Command 10 loads it from the registrations, and setting it
// to 1 before handleAppAckEvent() ends the round whatever is missing.
int ipv6_appAcks;
// The command being worked on, or 0. The answer code is derived from it, so it has to stay set
// until the answer is written.
uint32_t curSysMgrCmd;
// Set by command 10 and cleared when command 30 is answered or times out. In between, an interface
// event may not raise the stack on its own.
int curSysMgrSession;
// An interface event that could not be acted on yet. handleSysMgrEvent() tries it again once no
// session is open.
int fpEventPending = 1;
int fDot11EventHappened;
// Filled in by the registration with the system manager. While it is 0, answers are dropped.
uint32_t sysMgrAckKey;
vantor_resource_t *ipv6MgrEventResource;
vantor_resource_t *appAckTimerResource;
vantor_resource_t *bringUpTimer;
bool g_initialised;

// ---------------------------------------------------------------- small helpers

bool enabled() { return dmGetUint32Or(cKeySuIPv6State, 0, 0) == 1; }
bool ready() { return dmGetUint32Or(mirlKeyInterfaceState, 0, 0) == kInterfaceReady; }
uint32_t stateKey() { return dmGetUint32Or(mirlKeyTcpConfigTCPIPv6State, 1, 0); }

bool readEntry(int i, qvIPv6AddrInfo_t *r)
{
    return dmGetStruct(mirlKeyTcpConfigIPv6Addrs, r, sizeof *r, (uint32_t)i) >= 0;
}

bool writeEntry(int i, const qvIPv6AddrInfo_t &r)
{
    return dmSetStruct(mirlKeyTcpConfigIPv6Addrs, &r, sizeof r, (uint32_t)i) >= 0;
}

// The prefix length is part of the identity: the same 16 bytes with /64 and with /128 are two
// different addresses here.
bool sameAddress(const qvInaddr6p_t &a, const qvInaddr6p_t &b)
{
    return memcmp(a.addr, b.addr, 16) == 0 && a.prefixLen == b.prefixLen;
}

bool zeroAddress(const uint8_t *a)
{
    for (int i = 0; i < 16; i++)
        if (a[i] != 0)
            return false;
    return true;
}

// A failed conversion gives an empty text, so callers can print the result without a check. The
// caller owns the buffer.
const char *addressText(const uint8_t *a, char *text, int size)
{
    if (qvInet_ntop(AF_INET6, a, text, size) == nullptr)
        text[0] = '\0';
    return text;
}

void syslogAddress(int number, const char *message, const uint8_t *address)
{
    char text[64];
    TcpSyslog::tcpSyslogFormat(0, number, message, "Address:", addressText(address, text, sizeof text), nullptr,
                               nullptr, 0);
}

void answer(uint32_t code)
{
    SysMgrAnswer a = {code, cKeyIpv6SysMgrCommand};
    if (sysMgrAckKey != 0)
        dmSetStruct(sysMgrAckKey, &a, sizeof a, 0);
}

// The answer is the command plus one: 10 gives 11, 20 gives 21, 30 gives 31. Answering 30 also
// ends the session that command 10 opened and stops the bring-up timer, which would otherwise
// report a failure later.
void answerCurrent()
{
    if (curSysMgrCmd == 30) {
        if (bringUpTimer != nullptr)
            qvTimerCancel(bringUpTimer);
        curSysMgrSession = 0;
    }
    answer(curSysMgrCmd + 1);
    curSysMgrCmd = 0;
}

// ---------------------------------------------------------------- acknowledgements

void handleAppAckEvent()
{
    // With two acknowledgements due, the first leaves 1 and returns, the second reaches 0 and
    // answers the command. One that comes when none is due would make the count -1; it is set back
    // to 0 and ignored.
    ipv6_appAcks--;
    if (ipv6_appAcks < 0) {
        ipv6_appAcks = 0;
        return;
    }
    if (ipv6_appAcks != 0)
        return;
    if (appAckTimerResource != nullptr)
        qvTimerCancel(appAckTimerResource);
    if (curSysMgrCmd == 10 || curSysMgrCmd == 20 || curSysMgrCmd == 30)
        answerCurrent();
    curSysMgrCmd = 0;
}

// With nobody to wait for, or no timer to bound the wait, one acknowledgement is simulated. The
// pending command is then answered before this returns.
void waitForApplications()
{
    if (ipv6_eventRegisterees == 0 || appAckTimerResource == nullptr) {
        ipv6_appAcks = 1;
        handleAppAckEvent();
        return;
    }
    qvTimeout_t t = {kAckSeconds, 0};
    qvTimerSet(appAckTimerResource, &t);
}

// The value is stored before the wait starts, because the wait may complete inside this call and
// answer the command.
void setState(uint32_t value)
{
    dmSetUint32(mirlKeyTcpConfigTCPIPv6State, value, 0);
    waitForApplications();
}

// Only the low byte counts: 1 adds an application, 0 removes one, other values do nothing. The
// count does not fall below zero.
void handleAppRegisterEvent(uint32_t value)
{
    uint32_t low = value & 0xFF;
    if (low == 0 && ipv6_eventRegisterees > 0)
        ipv6_eventRegisterees--;
    else if (low == 1)
        ipv6_eventRegisterees++;
}

// ---------------------------------------------------------------- the address table

int findByAddress(const qvInaddr6p_t &a, qvIPv6AddrInfo_t *record)
{
    // Gives -1 when no entry matches and -2 when the table cannot be read. ipv6_set_address()
    // needs the difference: after -1 it may take a new slot, after -2 it must not write. Free
    // entries are skipped, so an all-zero address does not match an unused slot.
    for (int i = 0; i < kIpv6TableEntries; i++) {
        qvIPv6AddrInfo_t r;
        if (!readEntry(i, &r))
            return -2;
        if (r.kind != QV_IPV6_KIND_FREE && sameAddress(r.addr, a)) {
            if (record != nullptr)
                *record = r;
            return i;
        }
    }
    return -1;
}

// The slot is chosen in this order: the entry with the same address, then an entry of the same
// kind, then the first free one. If none is left the address is logged and not kept.
void ipv6_set_address(const qvInaddr6p_t &a, int kind, int state)
{
    qvIPv6AddrInfo_t entry{};
    entry.addr = a;
    entry.addr.pad[0] = entry.addr.pad[1] = 0;
    entry.state = (uint8_t)state;
    entry.kind = (uint8_t)kind;
    int slot = findByAddress(a, nullptr);
    if (slot == -2)
        return;
    int firstFree = -1;
    for (int i = 0; slot < 0 && i < kIpv6TableEntries; i++) {
        qvIPv6AddrInfo_t r;
        if (!readEntry(i, &r))
            return;
        // Stateless addresses may fill several entries, so a second one takes a free slot. Any
        // other kind has one entry, and a new link-local address overwrites the old one.
        if (kind != QV_IPV6_KIND_STATELESS && r.kind == kind)
            slot = i;
        else if (r.kind == QV_IPV6_KIND_FREE && firstFree < 0)
            firstFree = i;
    }
    if (slot < 0)
        slot = firstFree;
    if (slot < 0) {
        char text[64];
        lmcReport(&cfgLogIdv6, LM_LEVEL_ERROR, __LINE__, "ipv6Mgr: the address table is full, %s/%u not kept",
                  addressText(a.addr, text, sizeof text), a.prefixLen);
        return;
    }
    writeEntry(slot, entry);
}

// Kind -1 means the stack reported the removal: the kind is then taken from the table and a manual
// entry is left alone. DHCPv6 and manual entries keep their address with state 0 so that it can be
// used again; other kinds are wiped.
void ipv6_remove_address(const qvInaddr6p_t &a, int kind)
{
    qvIPv6AddrInfo_t r;
    int slot = findByAddress(a, &r);
    if (slot < 0)
        return;
    if (kind == -1) {
        kind = r.kind;
        if (kind == QV_IPV6_KIND_MANUAL)
            return;
    }
    ipv6_stack_purge_address(a.addr);
    if (kind == QV_IPV6_KIND_DHCPV6 || kind == QV_IPV6_KIND_MANUAL) {
        r.state = 0;
        writeEntry(slot, r);
    } else {
        qvIPv6AddrInfo_t zero{};
        writeEntry(slot, zero);
    }
}

// A null request means start-up: the manual address kept in the table is purged and programmed
// anew. With a request, the new address replaces the kept one.
void ipv6_set_manual_address(const qvIPv6AddrInfo_t *request)
{
    if (!enabled())
        return;
    qvIPv6AddrInfo_t manual;
    int index = 0;
    // The result is the entry's state and -1 also stands for "not found", so the index is checked
    // as well.
    int state = ipv6_address_match_by_type(QV_IPV6_KIND_MANUAL, &manual, &index);
    bool have = index >= 0 && state != -1;
    if (request != nullptr && have && sameAddress(request->addr, manual.addr) && request->state == manual.state)
        return;
    qvIPv6AddrInfo_t subject{};
    if (request != nullptr)
        subject = *request;
    else if (have)
        subject = manual;
    qvIPv6AddrInfo_t holder;
    int held = findByAddress(subject.addr, &holder);
    // An address that the table already holds under another kind is not taken over. The all-zero
    // address passes, as it only replaces the manual entry and is never programmed.
    if (held >= 0 && holder.kind != QV_IPV6_KIND_MANUAL && !zeroAddress(subject.addr.addr))
        return;
    if (have)
        ipv6_stack_purge_address(manual.addr.addr);
    // A manual address kept at start-up is applied again when it was enabled (its state, or
    // a request's).
    bool apply = request != nullptr ? request->state == 1 : have;
    if (!zeroAddress(subject.addr.addr) && apply) {
        qvInaddr6pl_t e{};
        memcpy(e.addr, subject.addr.addr, 16);
        e.prefixLen = subject.addr.prefixLen;
        // All ones is an infinite lifetime in IPv6, so the manual address does not expire.
        e.validLifetime = e.preferredLifetime = 0xFFFFFFFFu;
        if (ipv6_stack_program_address(&e) != 0)
            return;
    }
    if (!have && request == nullptr)
        return;
    // A manual entry (kind 4) is replaced in place.
    for (int i = 0; i < kIpv6TableEntries; i++) {
        qvIPv6AddrInfo_t r;
        if (!readEntry(i, &r))
            return;
        if (r.kind == QV_IPV6_KIND_MANUAL) {
            qvIPv6AddrInfo_t e{};
            e.addr = subject.addr;
            e.kind = QV_IPV6_KIND_MANUAL;
            // State 0 until duplicate address detection passes; code 11 in handle_dad_change()
            // then sets it to 1.
            e.state = 0;
            writeEntry(i, e);
            return;
        }
    }
    ipv6_set_address(subject.addr, QV_IPV6_KIND_MANUAL, 0);
}

// An unreadable policy gives -1. ipv6DhcpStepsOnPolicy() takes no step for it, while
// ipv6DhcpStepsOnRouter() treats it like any policy other than 1.
int dhcpv6_policy()
{
    uint32_t v;
    return dmGetUint32(cKeyDhcpv6Policy, &v, 0) < 0 ? -1 : (int)v;
}

// ---------------------------------------------------------------- DHCPv6 decisions

void run(const Ipv6DhcpSteps &steps)
{
    // The codes are sent in array order and 0 is an empty place: {1, 2} sends 1 and then 2, {0, 3}
    // sends only 3.
    for (int code : steps.codes)
        if (code != 0)
            tcpDHCPv6SetStatus(code);
}

void ipv6_activate_dhcpv6()
{
    if (enabled())
        run(ipv6DhcpStepsOnPolicy(dhcpv6_policy(), tcpDHCPv6GetState()));
}

// The client's state plays no part for code 0, so 0 is passed for it. Only policy 1 leads to a
// step here.
void ipv6_process_rs_failed() { run(ipv6DhcpStepsOnRouter(0, dhcpv6_policy(), 0)); }

void ipv6_process_mo_change(int code)
{
    if (code == 1 && (fDot11EventHappened != 1 || !enabled()))
        return; // no flags: only after a wireless bring-up, which the flag remembers
    // The flag serves one message: a second code 1 is ignored until command 30 sets it again.
    if (code == 1)
        fDot11EventHappened = 0;
    run(ipv6DhcpStepsOnRouter(code, dhcpv6_policy(), tcpDHCPv6GetState()));
}

// ---------------------------------------------------------------- start-up and events

void ipv6_startup_sequence()
{
    // Runs when the link-local address passed its check. A wireless interface that is not ready
    // ends it here, and a waiting command 30 then stays open until its timer expires.
    if (isWLAN() && !ready())
        return;
    ipv6_set_manual_address(nullptr);
    bool slaac = dmGetUint32Or(mirlKeyTcpConfigIPv6Stateless, 1, 0) != 0;
    if (slaac) {
        // Advertisements are accepted before the solicitation goes out, so that the router's reply
        // finds the stack willing to take it.
        ipv6_accept_rtadv(1);
        vantor_start_rtsol();
    } else {
        ipv6_accept_rtadv(0);
    }
    // Going from 0 to 1 answers a waiting command 30 through the acknowledgement round. If the
    // state is already up there is no such round, and without the direct answer the timer would
    // report an error.
    if (stateKey() == 0)
        setState(1);
    else if (curSysMgrCmd == 30) // brought up already: the command waits no more
        answerCurrent();
    int p = dhcpv6_policy();
    // DHCPv6 starts here under policy 0, or under policy 1 when stateless configuration is off.
    // Otherwise the router's flags decide later, and the leased entry is marked not in use until
    // then.
    if (p == 0 || (p == 1 && !slaac)) {
        int s = tcpDHCPv6GetState();
        // In these two states code 1 is sent first, so that the client starts over.
        if (s == 1 || s == 2)
            tcpDHCPv6SetStatus(1);
        tcpDHCPv6SetStatus(2);
    } else {
        qvIPv6AddrInfo_t r;
        int index = 0;
        if (ipv6_address_match_by_type(QV_IPV6_KIND_DHCPV6, &r, &index) == 1 && index >= 0) {
            r.state = 0;
            writeEntry(index, r);
        }
    }
    // Up again after the device was down: the kernel dropped the leased address with it.
    tcpDHCPv6ProgramActiveAgain();
}

// The stack's events come over the link a while after they happened: the link-local address
// may have been put in the stack again since (a restart removes it first), and its new DAD then
// runs. A result of the earlier one is outdated while the address waits for its new DAD (and a
// failure also once the address passed it); the new one's result follows.
bool linkLocalOutdated(const uint8_t *address, bool failure)
{
    Ipv6StackAddress now = ipv6_stack_address_state(address);
    return now == Ipv6StackAddress::Tentative || (failure && now == Ipv6StackAddress::Valid);
}

// A removal is outdated when the stack holds the address again.
bool heldAgain(const uint8_t *address)
{
    // An unknown state counts as not held, so the removal is carried out when the stack cannot
    // tell.
    Ipv6StackAddress now = ipv6_stack_address_state(address);
    return now != Ipv6StackAddress::Absent && now != Ipv6StackAddress::Unknown;
}

// The codes come in pairs, passed and failed: 5 and 6 for the link-local address, 8 and 9 for a
// stateless one, 11 and 12 for a DHCPv6 or manual one. Each pair clears or raises its own warning.
void handle_dad_change(const ipv6Message &m)
{
    qvInaddr6p_t a{};
    memcpy(a.addr, m.addr, 16);
    a.prefixLen = m.prefixLen;
    qvIPv6AddrInfo_t r;
    switch (m.code) {
    case 5:
        if (linkLocalOutdated(a.addr, false))
            break;
        // The entry is written before the start-up sequence, which may set the state to 1; the
        // address is then already in the table when the applications learn of it.
        ipv6_set_address(a, QV_IPV6_KIND_LINK_LOCAL, 1);
        ipv6_startup_sequence();
        statusClear(cKeyTcpStatWarnIPv6, 99, 0);
        break;
    case 6:
        if (linkLocalOutdated(a.addr, true))
            break;
        syslogAddress(56, "Duplicate Address Detection Failed (LL). Restart the system.", a.addr);
        statusWarn(cKeyTcpStatWarnIPv6, 99, 0);
        // A waiting command 30 is not answered here. The state stays down and the bring-up timer
        // ends the command with an error.
        ipv6_remove_address(a, QV_IPV6_KIND_LINK_LOCAL);
        break;
    case 8:
        ipv6_set_address(a, QV_IPV6_KIND_STATELESS, 1);
        statusClear(cKeyTcpStatWarnIPv6, 101, 0);
        break;
    case 9:
        ipv6_remove_address(a, QV_IPV6_KIND_STATELESS);
        syslogAddress(56, "Duplicate Address Detection Failed (Stateless).", a.addr);
        statusWarn(cKeyTcpStatWarnIPv6, 101, 0);
        break;
    case 11:
        // The client's own addresses are looked up first; for these the result goes to the client
        // and the table is not changed here.
        if (tcpDHCPv6GetAddressIndex(a.addr) != -1) {
            tcpDHCPv6SetStatus(4);
        } else if (findByAddress(a, &r) >= 0 && r.kind == QV_IPV6_KIND_MANUAL) {
            ipv6_set_address(a, QV_IPV6_KIND_MANUAL, 1);
            statusClear(cKeyTcpStatWarnIPv6, 102, 0);
        } else {
            statusClear(cKeyTcpStatWarnIPv6, 100, 0);
        }
        break;
    case 12:
        if (tcpDHCPv6GetAddressIndex(a.addr) != -1) {
            tcpDHCPv6SetStatus(5);
            syslogAddress(56, "Duplicate Address Detection Failed (DHCPv6).", a.addr);
            statusWarn(cKeyTcpStatWarnIPv6, 100, 0);
        }
        // Checked in addition to the lease, not instead of it. The manual entry keeps its address
        // with state 0.
        if (findByAddress(a, &r) >= 0 && r.kind == QV_IPV6_KIND_MANUAL) {
            ipv6_remove_address(a, QV_IPV6_KIND_MANUAL);
            syslogAddress(56, "Duplicate Address Detection Failed (Manual).", a.addr);
            statusWarn(cKeyTcpStatWarnIPv6, 102, 0);
        }
        break;
    default: break;
    }
}

// One whole message: the rest of one sent in parts follows at once.
bool receiveMessage(ipv6Message *m)
{
    vantor_resource_t *s = (vantor_resource_t *)get_ipv6_mgr_s_socket();
    if (s == nullptr)
        return false;
    int got = 0;
    // A result of zero or less ends the read, and the bytes received so far are dropped with it.
    while (got < (int)sizeof *m) {
        int n = qvNetRecv(s, (char *)m + got, (int)sizeof *m - got, 0);
        if (n <= 0)
            return false;
        got += n;
    }
    return true;
}

void handleStackEvent()
{
    ipv6Message m;
    if (receiveMessage(&m))
        ipv6MgrStackEvent(&m);
}

void handleFpEvent()
{
    // Cleared first and left cleared when the interface is not ready or IPv6 is off: the next
    // interface event then starts afresh. It is set again when the stack is already up or a
    // session is open.
    fpEventPending = 0;
    if (!ready() || !enabled())
        return;
    // This only switches the protocol on. The state key follows later, from the start-up sequence.
    if (stateKey() == 0 && curSysMgrSession == 0)
        ifConfigSetIPv6Proto(1);
    else
        fpEventPending = 1;
}

// Command 30 waits for the link-local address; it is bounded.
void awaitBringUp()
{
    if (bringUpTimer == nullptr)
        return;
    qvTimeout_t t = {kBringUpSeconds, 0};
    qvTimerSet(bringUpTimer, &t);
}

// An expiry that arrives after the command was answered is ignored. Otherwise this does what
// answerCurrent() does for command 30, with the error bit added to 31. If the address passes
// later, the start-up sequence still sets the state, with no command left to answer.
void bringUpExpired()
{
    if (curSysMgrCmd != 30)
        return;
    lmcReport(&cfgLogIdv6, LM_LEVEL_ERROR, __LINE__, "ipv6Mgr: the link-local address did not pass DAD");
    curSysMgrSession = 0;
    answer(31 | SYSMGR_ERROR);
    curSysMgrCmd = 0;
}

void command10(const SysMgrCommand &c, uint32_t state)
{
    curSysMgrSession = 1;
    // Must be loaded before setState(0), whose wait counts down from it.
    ipv6_appAcks = ipv6_eventRegisterees;
    bool down = false;
    bool f1 = (c.flags & 1) != 0, f2 = (c.flags & 2) != 0, f4 = (c.flags & 4) != 0;
    // The state drops only if it was up. Flag 2 is tested before flag 4: with reason 2 and both
    // set, the stack goes down only if IPv6 has been disabled.
    if (c.reason == 0 || c.reason == 1 || c.reason == 3 || c.reason == 5 || (c.reason == 4 && f1))
        down = state == 1;
    else if (c.reason == 2 && f2)
        down = !enabled() && state == 1;
    else if (c.reason == 2 && f4)
        down = state == 1;
    if (down)
        setState(0);
    else
        answerCurrent();
}

// Command 10 lowered the state key; this takes down the stack itself.
void command20(const SysMgrCommand &c)
{
    bool f2 = (c.flags & 2) != 0, f4 = (c.flags & 4) != 0;
    if (c.reason == 1 || (c.reason == 2 && f4 && !f2) || (c.reason == 2 && f2 && !enabled())) {
        // The client, the solicitation and the acceptance of advertisements are stopped while the
        // protocol still runs, and the protocol goes last.
        tcpDHCPv6SetStatus(1);
        vantor_stop_rtsol();
        ipv6_accept_rtadv(0);
        ifConfigSetIPv6Proto(0);
    }
    answerCurrent();
}

// For reason 1, or reason 2 with flag 4 alone, the answer waits for the link-local address. Reason
// 2 with flag 2 raises protocol and state without that wait. For reasons 3, 4 and 5 command 20
// left the protocol running, so only the state key is raised.
void command30(const SysMgrCommand &c, uint32_t state)
{
    bool f1 = (c.flags & 1) != 0, f2 = (c.flags & 2) != 0, f4 = (c.flags & 4) != 0;
    bool on = enabled();
    if (c.reason == 1 || (c.reason == 2 && f4 && !f2)) {
        if (ready() && on && state == 0) {
            ifConfigSetIPv6Proto(1);
            if (c.reason == 2)
                fDot11EventHappened = 1;
            // No answer yet: the command stays current until the start-up sequence or this timer
            // answers it.
            awaitBringUp();
            return;
        }
        answerCurrent();
    } else if (c.reason == 2 && f2) {
        if (on && state == 0) {
            ifConfigSetIPv6Proto(1);
            setState(1);
        } else {
            answerCurrent();
        }
    } else if (c.reason == 3 || c.reason == 5 || (c.reason == 4 && f1)) {
        if (on && state == 0)
            setState(1);
        else
            answerCurrent();
    } else {
        answerCurrent();
    }
}

void handleSysMgrEvent()
{
    SysMgrCommand c;
    memset(&c, 0, sizeof c);
    if (dmGetStruct(cKeyIpv6SysMgrCommand, &c, sizeof c, 0) < 0)
        return;
    uint32_t state = stateKey();
    // Recorded before the dispatch, since the handlers answer through it.
    curSysMgrCmd = c.code;
    if (c.code == 10)
        command10(c, state);
    else if (c.code == 20)
        command20(c);
    else if (c.code == 30)
        command30(c, state);
    // Picks up an interface event that was held back while the session was open.
    if (fpEventPending == 1 && curSysMgrSession == 0)
        handleFpEvent();
}

void addressRequest()
{
    qvIPv6AddrInfo_t r;
    bool read = false;
    for (int i = 0; i < kRequestReadTries && !read; i++)
        read = dmGetStruct(mirlKeyTcpConfigIPv6MSAddrs, &r, sizeof r, 0) >= 0;
    if (!read) {
        lmcReport(&cfgLogIdv6, LM_LEVEL_ERROR, __LINE__, "ipv6Mgr: the address request cannot be read");
        return;
    }
    if (r.kind == QV_IPV6_KIND_MANUAL)
        ipv6_set_manual_address(&r);
    else if (r.kind == QV_IPV6_KIND_DHCPV6)
        ipv6_set_address(r.addr, QV_IPV6_KIND_DHCPV6, 1);
    // The request is marked free once used. Should this write notify the task again, the second
    // pass finds a free record and does nothing, so it does not loop.
    if (r.kind != QV_IPV6_KIND_FREE) {
        r.kind = QV_IPV6_KIND_FREE;
        dmSetStruct(mirlKeyTcpConfigIPv6MSAddrs, &r, sizeof r, 0);
    }
}

void notification(const qvEvent_t &e)
{
    switch (e.key) {
    case cKeyIpv6SysMgrCommand: handleSysMgrEvent(); break;
    case mirlKeyTcpConfigIPv6AppRegister: handleAppRegisterEvent(e.value); break;
    case cKeyTcpConfigTCPIPv6StateAck: handleAppAckEvent(); break;
    case mirlKeyInterfaceState: handleFpEvent(); break;
    case mirlKeyTcpConfigIPv6MSAddrs: addressRequest(); break;
    case cKeyDhcpv6Policy: ipv6_activate_dhcpv6(); break;
    case mirlKeyTcpConfigKept2035: tcpDhcp6StorePendingSearchList(); break; // the stored suffixes restored
    default: break;
    }
}

// Clears the timer when it has expired, so that one expiry is handled once. A timer that could not
// be opened is null and counts as not expired.
bool expired(qvHandle_t handle, vantor_resource_t *t)
{
    if (t == nullptr || qvHandleQueryResource(handle, t, 1) != 1)
        return false;
    qvTimerClear(t);
    return true;
}

void ipv6WaitForNotif()
{
    qvHandle_t handle = nullptr;
    if (qvHandleCreate(&handle) != 0) {
        lmcReport(&cfgLogIdv6, LM_LEVEL_ERROR, __LINE__, "ipv6Mgr: no blocking handle");
        return;
    }
    qvTimerOpen(&appAckTimerResource);
    qvTimerOpen(&bringUpTimer);
    for (;;) {
        // The link to the stack is opened again before each wait if it is gone. Without it the
        // task still serves notifications and timers.
        vantor_resource_t *link = (vantor_resource_t *)get_ipv6_mgr_s_socket();
        if (link == nullptr)
            link = open_ipv6_mgr_connection() != nullptr ? (vantor_resource_t *)get_ipv6_mgr_s_socket() : nullptr;
        // The set is rebuilt on each pass because the link may have been replaced since the last
        // one.
        qvHandleClearAllResources(handle);
        qvHandleAddResourceMode(handle, ipv6MgrEventResource, 1);
        if (link != nullptr)
            qvHandleAddResourceMode(handle, link, 1);
        for (vantor_resource_t *t : {appAckTimerResource, bringUpTimer})
            if (t != nullptr)
                qvHandleAddResourceMode(handle, t, 1);
        if (qvBlock(handle, nullptr) != 0) {
            // A short pause keeps a failing wait from taking the whole processor.
            taskDelay(1);
            continue;
        }
        // One source is served per pass, in a fixed order: notifications, the stack's link, the
        // acknowledgement timer, the bring-up timer.
        if (qvHandleQueryResource(handle, ipv6MgrEventResource, 1) == 1) {
            qvEvent_t e;
            if (qvEventRead(ipv6MgrEventResource, &e) == 0)
                notification(e);
        } else if (link != nullptr && qvHandleQueryResource(handle, link, 1) == 1) {
            handleStackEvent();
        } else if (expired(handle, appAckTimerResource)) {
            // With three acknowledgements due and one received, 2 are left; setting 1 lets the
            // next call reach 0 and answer.
            ipv6_appAcks = 1;
            handleAppAckEvent();
        } else if (expired(handle, bringUpTimer)) {
            bringUpExpired();
        }
    }
}

// Accepts every commit; the domain name is checked when it is set.
int ipv6MgrCommitValidate(void *, int *) { return 0; }
int ipv6MgrSessionEventHandle(void *, unsigned, int *error)
{
    if (error != nullptr)
        *error = 0;
    return 0;
}

int ipv6MgrTmSetDomainName(void *session, tmSessionObject_t *object)
{
    if (session == nullptr)
        return (int)TM_E_NULL_SESSION;
    char host[34] = {};
    tcpMgrSessionGetText(session, mirlKeyTcpConfigSysName, host, 33);
    const char *name = object != nullptr && object->value != nullptr ? (const char *)object->value : "";
    // The search for the end of the text is bounded by the object's length. A result equal to that
    // length means no terminator was found: "abc" with length 3 is rejected, with length 4 it goes
    // on.
    size_t length = object != nullptr ? strnlen(name, object->length) : 0;
    if (object != nullptr && length == object->length)
        return (int)TM_S_REJECTED;
    // Host and domain name share one limit: a host of 10 characters allows a domain of 248, and
    // 249 is refused.
    if (strnlen(host, 32) + length > 258)
        return (int)0xa0000018u;
    if (tcpMgrValidateDomainName(name) != 1)
        return (int)TM_S_REJECTED;
    return 0;
}

void ipv6TransMgrReg()
{
    tmManagerRegistration_t r = {ipv6MgrCommitValidate, ipv6MgrSessionEventHandle, 2};
    int error = 0;
    tmRegisterManager(eCfgMgrIpv6, &r, &error);
}

void ipv6TransMgrRegDataObjects()
{
    tmObjectRegistration_t r = {mirlKeyTcpConfigIPv6DomainName, 3, ipv6MgrTmSetDomainName, nullptr};
    int error = 0;
    tmRegisterObject(eCfgMgrIpv6, &r, &error);
}

int ipv6_mgr_task(int, int, int, int, int, int, int, int, int, int)
{
    ipv6TransMgrReg();
    // Comes before the command key is registered for events, so that the answer key is known when
    // the first command is read.
    if (sysMgrRegisterConfigManager(cKeyIpv6SysMgrCommand, 5, "ipv6Mgr", &sysMgrAckKey) != 0)
        lmcReport(&cfgLogIdv6, LM_LEVEL_ERROR, __LINE__, "ipv6Mgr: the system manager refused the registration");
    ipv6TransMgrRegDataObjects();
    resolverOnStoredListRestored(tcpDhcp6SearchListWaiting);
    for (uint32_t key : {(uint32_t)mirlKeyInterfaceState, mirlKeyTcpConfigSysName, mirlKeyTcpConfigIPv6MSAddrs,
                         cKeyDhcpv6Policy, cKeyIpv6SysMgrCommand, mirlKeyTcpConfigKept2035})
        qvEventRegister(ipv6MgrEventResource, key);
    open_ipv6_mgr_connection();
    // The interface may have become ready before its key was registered, so its state is checked
    // once by hand.
    handleFpEvent();
    // Cleans up what an earlier run left: stateless entries are wiped and a DHCPv6 entry loses its
    // active state. Manual entries stay for the start-up sequence. The task reads events only
    // after this.
    for (int i = 0; i < kIpv6TableEntries; i++) {
        qvIPv6AddrInfo_t r;
        if (!readEntry(i, &r))
            break;
        if (r.kind == QV_IPV6_KIND_STATELESS) {
            qvIPv6AddrInfo_t zero{};
            writeEntry(i, zero);
        } else if (r.kind == QV_IPV6_KIND_DHCPV6 && r.state == 1) {
            r.state = 0;
            writeEntry(i, r);
        }
    }
    ipv6WaitForNotif();
    return 0;
}

int ipv6CfgMgrModuleTest() { return 0; }

} // namespace

extern "C" {

Ipv6DhcpSteps ipv6DhcpStepsOnPolicy(int policy, int state)
{
    Ipv6DhcpSteps s = {{0, 0}};
    if (policy == 0)
        s = {{1, 2}};
    else if (policy == 1)
        s = {{1, 0}};
    else if (policy == 2)
        s = {{state == 3 ? 2 : 1, 0}}; // a running client ignores the start
    return s;
}

// Works from its arguments alone. Code 2 with policy 0 and state 2 gives {1, 2}; code 3 with
// policy 2 and state 2 gives {0, 3}. With policy 1 the second step is left out, so the client is
// at most sent code 1.
Ipv6DhcpSteps ipv6DhcpStepsOnRouter(int code, int policy, int state)
{
    Ipv6DhcpSteps s = {{0, 0}};
    if (code == 0) {
        if (policy == 1)
            s.codes[0] = 2;
    } else if (code == 1 || code == 2) {
        s.codes[0] = state == 1 || state == 2 ? 1 : 0;
        s.codes[1] = policy != 1 ? 2 : 0;
    } else if (code == 3) {
        s.codes[0] = state == 1 ? 1 : 0;
        s.codes[1] = policy != 1 ? 3 : 0;
    }
    return s;
}

void ipv6MgrStackEvent(const ipv6Message *message)
{
    const ipv6Message &m = *message;
    qvInaddr6p_t a{};
    memcpy(a.addr, m.addr, 16);
    a.prefixLen = m.prefixLen;
    switch ((Ipv6MsgKind)m.kind) {
    case Ipv6MsgKind::RouterDiscovery:
        if (m.code == 0)
            ipv6_process_rs_failed();
        else
            ipv6_process_mo_change(m.code);
        break;
    case Ipv6MsgKind::Dad: handle_dad_change(m); break;
    case Ipv6MsgKind::AddressChange:
        dmIncrement(kIpv6AddrChangeCount, 1, 0);
        // Kind -1 makes the removal look up the kind itself and spare manual entries.
        if (m.code == 14 && !heldAgain(m.addr))
            ipv6_remove_address(a, -1);
        else if (m.code == 13 && m.status < 0)
            syslogAddress(57, "Address Cache Overflow.", a.addr);
        break;
    default: break;
    }
    ipv6_mgr_pending_messages();
}

int ipv6_address_match_by_addr(const qvInaddr6p_t *address, qvIPv6AddrInfo_t *record, int *index)
{
    // Gives the entry's kind, or 0 with a zeroed record and index -1 when there is no match. A
    // null address counts as no match.
    qvIPv6AddrInfo_t r{};
    int slot = address != nullptr ? findByAddress(*address, &r) : -1;
    if (slot < 0) {
        if (record != nullptr)
            memset(record, 0, sizeof *record);
        if (index != nullptr)
            *index = -1;
        return 0;
    }
    if (record != nullptr)
        *record = r;
    if (index != nullptr)
        *index = slot;
    return r.kind;
}

int ipv6_address_match_by_type(int kind, qvIPv6AddrInfo_t *record, int *index)
{
    // The index is read as well as written: the search starts there, so it must be set before the
    // call. Passing the last hit plus one finds the next entry of that kind.
    int from = index != nullptr && *index > 0 ? *index : 0;
    for (int i = from; i < kIpv6TableEntries; i++) {
        qvIPv6AddrInfo_t r;
        if (!readEntry(i, &r))
            break;
        if (r.kind == kind && kind != QV_IPV6_KIND_FREE) {
            if (record != nullptr)
                *record = r;
            if (index != nullptr)
                *index = i;
            // The stored byte is read as signed, so 0xFF comes back as -1, the same as "not
            // found"; the index tells them apart.
            return (int8_t)r.state;
        }
    }
    if (record != nullptr)
        memset(record, 0, sizeof *record);
    if (index != nullptr)
        *index = -1;
    return -1;
}

int ipv6MgrInit(void)
{
    if (g_initialised)
        return 0;
    qvLogModuleRegister(&cfgLogIdv6.moduleId, "IPv6 Config Mgr", ipv6CfgMgrModuleTest);
    if (qvEventOpen(&ipv6MgrEventResource) != 0) {
        lmcReport(&cfgLogIdv6, LM_LEVEL_ERROR, __LINE__, "ipv6Mgr: cannot open the notification device");
        return -1;
    }
    // These two keys are registered here and not in the task, so that applications can register
    // before the task runs.
    qvEventRegister(ipv6MgrEventResource, mirlKeyTcpConfigIPv6AppRegister);
    qvEventRegister(ipv6MgrEventResource, cKeyTcpConfigTCPIPv6StateAck);
    g_initialised = true;
    return 0;
}

int ipv6MgrActv(void)
{
    // The task needs the notification device that ipv6MgrInit() opens. A failed init leaves the
    // flag unset and may be repeated.
    if (!g_initialised)
        return -1;
    return taskSpawn("mirlIPv6MGR", 70, 0, 8192, ipv6_mgr_task, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1 ? -1 : 0;
}

int ipv6MgrTmPTblSetM(void *session, tmSessionObject_t *object)
{
    // Only the value 0 acts: it puts the table from init_prec_tbl() back, entry by entry. Other
    // values succeed without a change.
    if (object == nullptr || object->value == nullptr || object->length < 4)
        return -1;
    uint32_t v;
    memcpy(&v, object->value, 4);
    if (v != 0)
        return 0;
    uint32_t table[5];
    init_prec_tbl(table);
    for (uint32_t i = 0; i < 5; i++) {
        // Each entry is set through a copy, so the caller's object stays as it was. The first
        // failure ends the loop, and the entries set before it are not taken back here.
        tmSessionObject_t set = *object;
        set.value = &table[i];
        set.length = 4;
        set.index = i;
        set.multiBit = 1;
        int r = tmSet(session, &set);
        if (r != 0)
            return r;
    }
    return 0;
}

} // extern "C"
