// The toolkit's objects, batch and event loop (the kernel side is ipsecKernel.cpp).
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>

#include "ipsecInternal.h"
#include "selectLib.h"

// Keeps the policy manager's rules and tunnels, applies changes to them in batches and delivers
// most results through callbacks run by an event loop. Added and deleted rules wait in the manager
// until a commit builds a new rule set, passes its plan to the kernel and swaps it in; a failed
// commit drops the batch. Jobs queued by post() run on the thread in ssh_event_loop_run, outside
// the lock. One process-wide state holds the queue, the watched descriptors and the current
// manager. Its mutex is not recursive, so code that holds it must not call post() or another
// function that locks.
struct SshIkev2ContextRec {
    uint32_t retryLimit = 0, retryTimerMs = 0;
    uint32_t ikev1RetryLimit = 0, ikev1RetryTimer = 0;
};

// A flow of the statistics snapshot with its counters.
struct FlowSnap {
    SshPmFlowInfo info;
    uint32_t stats[10];
};

// Rules live in exactly one of two places: inForce, keyed by id, or added, while they wait for a
// commit. The manager owns them in both. The deleted list holds ids only, and their rules stay in
// force until the commit succeeds.
struct SshPmRec {
    std::vector<FlowSnap> flows; // the snapshot of the flow cursor
    SshEngineSpiFailureCB spiFailure = nullptr;
    void *spiFailureContext = nullptr;
    std::map<uint32_t, SshPmRuleRec *> inForce;
    std::vector<SshPmRuleRec *> added;
    std::vector<uint32_t> deleted;
    uint32_t nextId = 1;
    // Starts at 1 because a tunnel's reqid of 0 means that none has been given yet.
    uint32_t nextReqid = 1;
    // The plan last put in force. The next commit passes it to kernelApply beside the new one, and
    // ssh_pm_destroy clears by it.
    ipsectk::KernelPlan plan;
    // The device of that plan, or 0 when no rule in force named one that exists.
    int planIfindex = 0;
    bool appliedOnce = false;
    SshIkev2ContextRec ike;
    SshPmInspection stats{};
    int externalKey = 0;
    std::string principal;
};

namespace {

// The events mask is 0 after registration, so the loop ignores the descriptor until
// ssh_io_set_fd_request asks for SSH_IO_READ.
struct Watch {
    SshIoCallback callback;
    void *context;
    unsigned events;
};

// The toolkit's state, made at its first use (no static constructors: the firmware runs those
// from its own list, after other code may have called in).
struct State {
    std::mutex lock; // the loop's queue and the inspection's view of the manager
    std::deque<std::function<void()>> posted;
    bool abort = false;
    SshPm current = nullptr;
    bool attached = true;
    std::map<int, Watch> fds;
};

// The object is never deleted, so it remains usable during process exit. Initialisation of a local
// static is thread-safe in C++11 and later.
State &st()
{
    static State *s = new State;
    return *s;
}

uint8_t g_pool[64];
// The pool, this count and g_seeded are touched only with the state's lock held, which the two
// ssh_random functions take.
size_t g_credited = 0;
bool g_seeded = false;

// Can be called from any thread that does not hold the lock. Jobs run in the order they were
// queued.
void post(std::function<void()> f)
{
    std::lock_guard<std::mutex> hold(st().lock);
    st().posted.push_back(std::move(f));
}

void mix(const uint8_t *data, size_t n)
{
    // FNV-style stirring of the pool; the pool is only the toolkit's, not a generator.
    uint32_t h = 2166136261u;
    // The hash runs on across the whole input, so each byte stirred in depends on the bytes before
    // it as well. Input longer than 64 bytes wraps round and is XORed over the earlier positions.
    for (size_t i = 0; i < n; i++) {
        h = (h ^ data[i]) * 16777619u;
        g_pool[i % sizeof g_pool] ^= (uint8_t)(h >> 24);
    }
}

void seedFromHost()
{
    if (g_seeded)
        return;
    // Set before the attempt, so the host is asked once whatever the result. GRND_NONBLOCK returns
    // at once when the host has no randomness ready, and nothing is credited then. Success credits
    // 8 * 32 = 256 bits.
    g_seeded = true;
    uint8_t b[32];
    if (getrandom(b, sizeof b, GRND_NONBLOCK) == (ssize_t)sizeof b) {
        mix(b, sizeof b);
        g_credited += 8 * sizeof b;
    }
}

// Each side of a rule holds one reference, so a tunnel used as both from and to of the same rule
// is counted twice and released twice.
void releaseTunnel(SshPmTunnelRec *t)
{
    if (t != nullptr && --t->refs == 0)
        delete t;
}

// The only place where a rule is deleted, so that its tunnel references are given back with it. A
// tunnel may go away here if this rule was its last user.
void freeRule(SshPmRuleRec *r)
{
    if (r == nullptr)
        return;
    releaseTunnel(r->from);
    releaseTunnel(r->to);
    delete r;
}

// The added rules never came into force and are freed. The ids in deleted are just forgotten,
// which leaves their rules in force.
void discardBatch(SshPm pm)
{
    for (SshPmRuleRec *r : pm->added)
        freeRule(r);
    pm->added.clear();
    pm->deleted.clear();
}

// Highest precedence first. The map yields ascending ids and the sort is stable, so equal
// precedences keep id order: ids 1, 2 and 3 with precedences 10, 20 and 10 come out as 2, 1, 3.
std::vector<SshPmRuleRec *> ordered(const std::map<uint32_t, SshPmRuleRec *> &rules)
{
    std::vector<SshPmRuleRec *> v;
    for (auto &e : rules)
        v.push_back(e.second);
    std::stable_sort(v.begin(), v.end(),
                     [](const SshPmRuleRec *a, const SshPmRuleRec *b) { return a->precedence > b->precedence; });
    return v;
}

// The first rule in the given order whose interface has a positive index decides the device for
// the whole plan.
int deviceOf(const std::vector<SshPmRuleRec *> &rules)
{
    for (SshPmRuleRec *r : rules) {
        int i = ipsectk::kernelDevice(r->ifname);
        if (i > 0)
            return i;
    }
    return 0;
}

// Puts the batch in force: true, or false with the rules in force unchanged.
// The tunnels the rules in force use, each once.
std::vector<SshPmTunnelRec *> tunnelsOf(SshPm pm)
{
    std::vector<SshPmTunnelRec *> seen;
    for (auto &entry : pm->inForce) {
        SshPmTunnelRec *t = entry.second->tunnel();
        // Rules may share a tunnel, so the pointers are compared and later uses skipped.
        if (t != nullptr && std::find(seen.begin(), seen.end(), t) == seen.end())
            seen.push_back(t);
    }
    return seen;
}

// Builds the new rule set on a copy of the map, so a refusal by the kernel leaves pm->inForce as
// it was. It does not free the added rules on failure; ssh_pm_commit does that with discardBatch.
bool commitNow(SshPm pm)
{
    std::map<uint32_t, SshPmRuleRec *> next = pm->inForce;
    std::vector<SshPmRuleRec *> gone;
    for (uint32_t id : pm->deleted) {
        auto at = next.find(id);
        // An id listed twice is found only the first time, so its rule enters gone once and is
        // freed once.
        if (at != next.end()) {
            gone.push_back(at->second);
            next.erase(at);
        }
    }
    for (SshPmRuleRec *r : pm->added)
        next[r->id] = r;
    std::vector<SshPmRuleRec *> rules = ordered(next);
    for (SshPmRuleRec *r : rules) {
        SshPmTunnelRec *t = r->tunnel();
        if (t != nullptr) {
            // A tunnel keeps its number across later commits, so the same tunnel appears under the
            // same reqid in the old plan and the new.
            if (t->reqid == 0)
                t->reqid = pm->nextReqid++;
            // Reset before kernelPlan runs, here and on the failure path, so that no count from an
            // earlier plan remains.
            t->kernelStates = 0;
        }
    }
    ipsectk::KernelPlan plan;
    std::string reason;
    int ifindex = deviceOf(rules);
    bool ok = ipsectk::kernelPlan(rules, plan, reason) == 0;
    uint64_t gate = 0;
    // When the new rules name no device, the old one is used, so the former plan can still be
    // replaced there. With no device before or after, the kernel is left alone and the commit
    // succeeds as bookkeeping.
    if (ok && (ifindex > 0 || pm->planIfindex > 0))
        ok =
            ipsectk::kernelApply(pm->plan, plan, ifindex > 0 ? ifindex : pm->planIfindex, !pm->appliedOnce, &gate) == 0;
    if (ok && (ifindex > 0 || pm->planIfindex > 0))
        pm->appliedOnce = true;
    // Taken only after the kernel work, so inspection is not held up by it and sees the rule map
    // either before or after the swap.
    std::lock_guard<std::mutex> hold(st().lock);
    if (!ok) {
        // What was in force stays; its policy counts are those of its own plan.
        std::vector<SshPmRuleRec *> old = ordered(pm->inForce);
        for (SshPmRuleRec *r : old)
            if (r->tunnel() != nullptr)
                r->tunnel()->kernelStates = 0;
        ipsectk::KernelPlan again;
        // Planning the old rules again restores their counts, which the attempt above had
        // overwritten. The plan itself is thrown away, since pm->plan still describes what is in
        // force.
        ipsectk::kernelPlan(old, again, reason);
        pm->stats.failedCommits++;
        return false;
    }
    pm->inForce.swap(next);
    pm->added.clear();
    pm->deleted.clear();
    // Freed only now, when the kernel has accepted the new plan and inForce no longer points to
    // these rules.
    for (SshPmRuleRec *r : gone)
        freeRule(r);
    pm->plan = plan;
    // Becomes 0 when the last rule with a device is gone, so the next commit without a device does
    // not call kernelApply.
    pm->planIfindex = ifindex;
    pm->stats.kernel = ifindex > 0;
    pm->stats.kernelEsp = ifindex > 0 && ipsectk::kernelHasEsp();
    pm->stats.commits++;
    pm->stats.lastCommitMicroseconds = gate;
    // Runs after the freed rules have released their tunnels, so the list holds only tunnels still
    // in use. The lock is held during the call, so nothing in it may lock again on this thread.
    ipsectk::ikeSync(pm, tunnelsOf(pm));
    return true;
}

} // namespace

extern "C" {

// The library's start and stop calls have no work to do here. Those that return a value report
// success with 1.
int ssh_global_init(void) { return 1; }
void ssh_global_uninit(void) {}
int ssh_x509_library_initialize_framework(void *) { return 1; }
int ssh_x509_library_register_functions(int, void *, void *) { return 1; }
void ssh_x509_library_uninitialize(void) {}
int ssh_pk_provider_register(const char *name) { return name != nullptr ? 1 : 0; }
void ssh_debug_uninit(void) {}

void ssh_random_add_noise(const void *buffer, size_t bytes, size_t estimatedBits)
{
    std::lock_guard<std::mutex> hold(st().lock);
    // Comes before the null test, so even a call without a buffer triggers the one-time host
    // seeding.
    seedFromHost();
    if (buffer == nullptr)
        return;
    mix(static_cast<const uint8_t *>(buffer), bytes);
    // The caller's estimate cannot exceed the data: 4 bytes with an estimate of 100 bits add 32.
    g_credited += std::min(estimatedBits, bytes * 8);
}

// Reports 0 until noise has been added for the first time, because reading the count does not
// seed.
size_t ssh_random_credited_bits(void)
{
    std::lock_guard<std::mutex> hold(st().lock);
    return g_credited;
}

// ---- Event loop.

void ssh_event_loop_initialize(void)
{
    std::lock_guard<std::mutex> hold(st().lock);
    st().abort = false;
}

// Runs until ssh_event_loop_abort is called. The abort is read only at the top of a pass, so jobs
// already taken from the queue all finish first.
void ssh_event_loop_run(void)
{
    for (;;) {
        std::deque<std::function<void()>> now;
        std::map<int, Watch> fds;
        {
            std::lock_guard<std::mutex> hold(st().lock);
            if (st().abort)
                return;
            // The queue is swapped out so that jobs run without the lock and can themselves post.
            // What they post lands in the fresh queue for the next pass.
            now.swap(st().posted);
            fds = st().fds;
        }
        for (auto &f : now)
            f();
        // Looks at the queue again before waiting, so that jobs posted by jobs do not sit through
        // the select timeout.
        if (!now.empty())
            continue;
        SelFdSet set;
        memset(&set, 0, sizeof set);
        int width = 0;
        for (auto &e : fds)
            if (e.second.events & SSH_IO_READ) {
                // Descriptor 37 is bit 5 of word 1 and raises width to 38, since select() wants
                // the highest descriptor plus one.
                set.bits[e.first / 32] |= 1u << (e.first % 32);
                width = std::max(width, e.first + 1);
            }
        // The loop looks at its queue and the abort at least twice a second.
        struct timeval wait = {0, 500000};
        int n = select(width, reinterpret_cast<fd_set *>(&set), nullptr, nullptr, &wait);
        // On a timeout or an error the set says nothing useful, so the pass starts over.
        if (n <= 0)
            continue;
        for (auto &e : fds) {
            if (!(set.bits[e.first / 32] & (1u << (e.first % 32))))
                continue;
            Watch w;
            {
                std::lock_guard<std::mutex> hold(st().lock);
                // Looked up again because a callback earlier in this pass may have unregistered
                // the descriptor or changed its events. The copy in fds would still name the old
                // callback and context.
                auto at = st().fds.find(e.first);
                if (at == st().fds.end() || !(at->second.events & SSH_IO_READ))
                    continue;
                w = at->second;
            }
            w.callback(SSH_IO_READ, w.context);
        }
    }
}

void ssh_event_loop_abort(void)
{
    std::lock_guard<std::mutex> hold(st().lock);
    st().abort = true;
}

// Jobs still queued are dropped without running, so their callbacks are never called. The watched
// descriptors are forgotten, not closed.
void ssh_event_loop_uninitialize(void)
{
    std::lock_guard<std::mutex> hold(st().lock);
    st().posted.clear();
    st().fds.clear();
}

int ssh_io_register_fd(int fd, SshIoCallback callback, void *context)
{
    std::lock_guard<std::mutex> hold(st().lock);
    // The upper bound exists because the loop sets a bit for the descriptor in a SelFdSet. A
    // second registration is refused and leaves the first in place.
    if (fd < 0 || fd >= SEL_MAX_WIDTH || callback == nullptr || st().fds.count(fd) != 0)
        return 0;
    st().fds[fd] = Watch{callback, context, 0};
    return 1;
}

// An unknown descriptor is ignored. A loop already waiting in select() uses the new mask from its
// next pass.
void ssh_io_set_fd_request(int fd, unsigned int events)
{
    std::lock_guard<std::mutex> hold(st().lock);
    auto at = st().fds.find(fd);
    if (at != st().fds.end())
        at->second.events = events;
}

void ssh_io_unregister_fd(int fd, int)
{
    std::lock_guard<std::mutex> hold(st().lock);
    st().fds.erase(fd);
}

// ---- Policy manager.

void ssh_pm_create(const char *machineContext, const void *, SshPmCreateCB callback, void *context)
{
    SshPm pm = machineContext != nullptr ? new SshPmRec : nullptr;
    {
        std::lock_guard<std::mutex> hold(st().lock);
        if (pm != nullptr)
            st().current = pm;
    }
    post([=] {
        if (callback != nullptr)
            callback(pm, context);
    });
}

// The order matters: the IKE side is stopped while the tunnels still exist, then the kernel plan
// is cleared while pm->plan is still there, and the rules are freed last. Unlike in ssh_pm_create,
// the callback runs directly on the caller's thread before this returns.
void ssh_pm_destroy(SshPm pm, SshPmDestroyCB callback, void *context)
{
    if (pm != nullptr) {
        ipsectk::ikeStop(pm);
        discardBatch(pm);
        ipsectk::kernelClear(pm->plan, pm->planIfindex);
        {
            std::lock_guard<std::mutex> hold(st().lock);
            // A newer manager may already be current, in which case it stays.
            if (st().current == pm)
                st().current = nullptr;
            for (auto &e : pm->inForce)
                freeRule(e.second);
            pm->inForce.clear();
        }
        delete pm;
    }
    if (callback != nullptr)
        callback(context);
}

// The values are only recorded for ssh_pm_inspect; the callback and its context are ignored.
void ssh_pm_set_dpd(SshPm pm, uint16_t interval, uint16_t workers, SshPmDpdCB, void *)
{
    if (pm == nullptr)
        return;
    std::lock_guard<std::mutex> hold(st().lock);
    pm->stats.dpdInterval = interval;
    pm->stats.dpdWorkers = workers;
}

// Points into the manager, so it must not be used after ssh_pm_destroy.
SshIkev2Context ssh_pm_get_ikev2_context(SshPm pm) { return pm != nullptr ? &pm->ike : nullptr; }
void *ssh_pm_get_externalkey(SshPm pm) { return pm != nullptr ? &pm->externalKey : nullptr; }

void ssh_pm_reset_auth_domains(SshPm pm)
{
    if (pm != nullptr)
        pm->stats.caCertificates = 0;
}

// Counts the certificate for inspection without parsing or storing it.
int ssh_pm_auth_domain_add_ca(SshPm pm, void *, const unsigned char *cert, size_t length, uint32_t)
{
    if (pm == nullptr || cert == nullptr || length == 0)
        return 0;
    pm->stats.caCertificates++;
    return 1;
}

int ssh_pm_set_host_kerberos_principal_realm(SshPm pm, const char *principal)
{
    if (pm == nullptr || principal == nullptr)
        return 0;
    pm->principal = principal;
    return 1;
}

// Checks its arguments and keeps nothing. The key a tunnel holds comes through
// ssh_pm_tunnel_set_preshared_key.
int ssh_pm_add_ike_preshared_key(SshPm pm, void *, uint32_t, uint32_t, const unsigned char *id, size_t, uint32_t,
                                 const unsigned char *key, size_t)
{
    return pm != nullptr && id != nullptr && key != nullptr ? 1 : 0;
}

// Encoding 1 copies the bytes, 2 reads hexadecimal with an optional 0x, and others are refused.
// The caller owns *out and releases it with free(). On failure neither output is written.
int ssh_pm_decode_secret(uint32_t encoding, const unsigned char *secret, size_t length, unsigned char **out,
                         size_t *outLength)
{
    if (secret == nullptr || out == nullptr || outLength == nullptr)
        return 0;
    // The extra byte keeps the request above zero, so that an empty secret does not depend on what
    // malloc(0) returns.
    unsigned char *b = static_cast<unsigned char *>(malloc(length + 1));
    if (b == nullptr)
        return 0;
    size_t n = 0;
    if (encoding == 1) {
        memcpy(b, secret, length);
        n = length;
    } else if (encoding == 2) {
        size_t at = 0;
        if (length >= 2 && secret[0] == '0' && (secret[1] == 'x' || secret[1] == 'X'))
            at = 2;
        // Two digits make one byte, so an odd number is refused: "0x1aF" has three digits left
        // after the prefix.
        if ((length - at) % 2 != 0) {
            free(b);
            return 0;
        }
        auto nib = [](unsigned char c) {
            return c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
        };
        // "0x1aF0" starts at index 2 and gives the two bytes 0x1a and 0xF0. The output is at most
        // half the input, so it fits the buffer.
        for (; at < length; at += 2) {
            int hi = nib(secret[at]), lo = nib(secret[at + 1]);
            if (hi < 0 || lo < 0) {
                free(b);
                return 0;
            }
            b[n++] = (unsigned char)(hi << 4 | lo);
        }
    } else {
        free(b);
        return 0;
    }
    *out = b;
    *outLength = n;
    return 1;
}

void ssh_ikev1_update_retry_limit(SshIkev2Context ike, uint32_t limit)
{
    if (ike != nullptr)
        ike->ikev1RetryLimit = limit;
}
void ssh_ikev1_update_retry_timer(SshIkev2Context ike, uint32_t seconds)
{
    if (ike != nullptr)
        ike->ikev1RetryTimer = seconds;
}
// One setting serves both protocol versions, so a later call here overwrites a limit set for IKEv1
// alone.
void ssh_ikev2_update_retry_limit(SshIkev2Context ike, uint32_t limit)
{
    if (ike == nullptr)
        return;
    ike->retryLimit = limit;
    ssh_ikev1_update_retry_limit(ike, limit);
}
void ssh_ikev2_update_retry_timer(SshIkev2Context ike, uint32_t seconds)
{
    if (ike == nullptr)
        return;
    // The two timers have different units: 5 seconds are stored as 5000 here and as 5 for IKEv1.
    ike->retryTimerMs = seconds * 1000u;
    ssh_ikev1_update_retry_timer(ike, seconds);
}

// ---- Addresses and selectors.

int ssh_ipaddr_parse(SshIpAddr address, const char *text)
{
    if (address == nullptr || text == nullptr)
        return 0;
    // For IPv4 only the first four bytes are written afterwards, and this keeps the other bytes at
    // zero.
    memset(address, 0, sizeof *address);
    if (inet_pton(AF_INET, text, address->bytes) == 1) {
        address->family = 4;
        return 1;
    }
    if (inet_pton(AF_INET6, text, address->bytes) == 1) {
        address->family = 6;
        return 1;
    }
    memset(address, 0, sizeof *address);
    return 0;
}

// A null address or one without a family prints as an empty string. The result is always
// terminated, and cut if the buffer is short.
void ssh_ipaddr_print(const SshIpAddrStruct *address, char *buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return;
    char t[INET6_ADDRSTRLEN] = "";
    if (address != nullptr && (address->family == 4 || address->family == 6))
        inet_ntop(address->family == 4 ? AF_INET : AF_INET6, address->bytes, t, sizeof t);
    snprintf(buffer, size, "%s", t);
}

SshIkev2Ts ssh_ikev2_ts_allocate(SshPm pm) { return pm != nullptr ? new SshIkev2TsRec : nullptr; }
void ssh_ikev2_ts_free(SshPm, SshIkev2Ts ts) { delete ts; }

// Adds one range of addresses and ports with both ends included. Both ends must be of one family
// and in order, so equal ends describe a single address or port.
int ssh_ikev2_ts_item_add(SshIkev2Ts ts, uint8_t protocol, const SshIpAddrStruct *start, const SshIpAddrStruct *end,
                          uint16_t portStart, uint16_t portEnd)
{
    if (ts == nullptr || start == nullptr || end == nullptr || start->family == 0 || start->family != end->family)
        return 0;
    int bytes = start->family == 4 ? 4 : 16;
    if (memcmp(start->bytes, end->bytes, bytes) > 0 || portStart > portEnd)
        return 0;
    SshIkev2TsItem it;
    it.protocol = protocol;
    it.start = *start;
    it.end = *end;
    it.portStart = portStart;
    it.portEnd = portEnd;
    ts->items.push_back(it);
    return 1;
}

SshPmService ssh_pm_service_create(SshPm pm, const char *name)
{
    if (pm == nullptr || name == nullptr)
        return nullptr;
    SshPmService s = new SshPmServiceRec;
    if (s != nullptr)
        s->name = name;
    return s;
}
void ssh_pm_service_destroy(SshPmService service) { delete service; }

// ---- Rules.

SshPmRule ssh_pm_rule_create(SshPm pm, uint32_t precedence, uint32_t flags, SshPmTunnel fromTunnel,
                             SshPmTunnel toTunnel, SshPmService service)
{
    if (pm == nullptr)
        return nullptr;
    SshPmRule r = new SshPmRuleRec;
    if (r == nullptr)
        return nullptr;
    r->precedence = precedence;
    r->flags = flags;
    r->from = fromTunnel;
    r->to = toTunnel;
    if (fromTunnel != nullptr)
        fromTunnel->refs++;
    if (toTunnel != nullptr)
        toTunnel->refs++;
    if (service != nullptr)
        r->service = service->name;
    return r;
}

int ssh_pm_rule_set_ts(SshPmRule rule, int index, SshIkev2Ts ts)
{
    if (rule == nullptr || ts == nullptr || index < 0 || index > 1)
        return 0;
    // A copy of the whole selector, so the caller still owns ts and has to free it.
    rule->ts[index] = *ts;
    rule->hasTs[index] = true;
    return 1;
}

int ssh_pm_rule_set_ifname(SshPmRule rule, const char *ifname)
{
    // At most 15 characters, since a Linux interface name takes 16 bytes with its terminator.
    if (rule == nullptr || ifname == nullptr || strlen(ifname) >= 16)
        return 0;
    rule->ifname = ifname;
    return 1;
}

int ssh_pm_rule_set_local_stack(SshPmRule rule, int direction)
{
    if (rule == nullptr)
        return 0;
    rule->inbound = direction == 1;
    return 1;
}

// Takes ownership of the rule in every case: with a null manager it is freed at once. The id is
// valid immediately, but the rule has no effect until a commit.
uint32_t ssh_pm_rule_add(SshPm pm, SshPmRule rule)
{
    if (pm == nullptr || rule == nullptr) {
        freeRule(rule);
        return SSH_IPSEC_INVALID_INDEX;
    }
    rule->id = pm->nextId++;
    // The value that signals failure must never be given out as an id, so the count starts over at
    // 1.
    if (pm->nextId == SSH_IPSEC_INVALID_INDEX)
        pm->nextId = 1;
    pm->added.push_back(rule);
    return rule->id;
}

void ssh_pm_rule_free(SshPm, SshPmRule rule) { freeRule(rule); }

// A rule still in the batch is freed on the spot and never reaches the kernel. One in force is
// only marked for the next commit, and an unknown id is ignored.
void ssh_pm_rule_delete(SshPm pm, uint32_t id)
{
    if (pm == nullptr || id == SSH_IPSEC_INVALID_INDEX)
        return;
    for (auto it = pm->added.begin(); it != pm->added.end(); ++it)
        if ((*it)->id == id) {
            freeRule(*it);
            pm->added.erase(it);
            // Returns at once because erase() has invalidated the iterator.
            return;
        }
    if (pm->inForce.count(id) != 0)
        pm->deleted.push_back(id);
}

// ---- Tunnels.

SshPmTunnel ssh_pm_tunnel_create(SshPm pm, uint32_t algorithms, uint32_t flags, const char *name)
{
    if (pm == nullptr || name == nullptr)
        return nullptr;
    SshPmTunnel t = new SshPmTunnelRec;
    if (t == nullptr)
        return nullptr;
    t->name = name;
    t->algorithms = algorithms;
    t->flags = flags;
    // The port mode is bit 0 of the flags, fixed at creation.
    t->portMode = flags & 0x1 ? 1 : 0;
    return t;
}

// Gives up one reference. While rules still hold theirs, the tunnel lives on until the last of
// them is freed.
void ssh_pm_tunnel_destroy(SshPm, SshPmTunnel tunnel) { releaseTunnel(tunnel); }

int ssh_pm_tunnel_set_algorithm_properties(SshPmTunnel tunnel, uint32_t algorithm, uint32_t minKeySize,
                                           uint32_t maxKeySize, uint32_t defaultKeySize)
{
    if (tunnel == nullptr || minKeySize > maxKeySize || defaultKeySize < minKeySize || defaultKeySize > maxKeySize)
        return 0;
    // The IKE bit wins if both SA bits are set.
    bool ike = algorithm & SSH_PM_ALG_IKE_SA;
    if (!ike && !(algorithm & SSH_PM_ALG_IPSEC_SA))
        return 0;
    uint32_t a = algorithm & 0xFFFFFF;
    // Two algorithms have a slot, 0 and 1 for IPsec and 2 and 3 for IKE. For example, 0x2000 with
    // the IKE bit goes to slot 1 + 2 = 3, and any other algorithm value is refused.
    int slot = a == 0x20 ? 0 : a == 0x2000 ? 1 : -1;
    if (slot < 0)
        return 0;
    slot += ike ? 2 : 0;
    tunnel->minKey[slot] = minKeySize;
    tunnel->maxKey[slot] = maxKeySize;
    tunnel->defaultKey[slot] = defaultKeySize;
    return 1;
}

int ssh_pm_tunnel_set_manual(SshPmTunnel tunnel, uint32_t espSpiIn, uint32_t espSpiOut, uint32_t ahSpiIn,
                             uint32_t ahSpiOut, uint16_t, uint16_t, uint32_t encoding, const unsigned char *keys,
                             size_t keysLength)
{
    if (tunnel == nullptr || keys == nullptr)
        return 0;
    unsigned char *raw = nullptr;
    size_t n = 0;
    // Decoded before the tunnel is changed, so malformed keys leave its earlier settings alone.
    if (!ssh_pm_decode_secret(encoding, keys, keysLength, &raw, &n))
        return 0;
    tunnel->keys.assign(reinterpret_cast<char *>(raw), n);
    free(raw);
    tunnel->manual = true;
    tunnel->espSpiIn = espSpiIn;
    tunnel->espSpiOut = espSpiOut;
    tunnel->ahSpiIn = ahSpiIn;
    tunnel->ahSpiOut = ahSpiOut;
    return 1;
}

int ssh_pm_tunnel_set_ike_groups(SshPmTunnel t, uint32_t groups)
{
    return t != nullptr ? (t->ikeGroups = groups, 1) : 0;
}
int ssh_pm_tunnel_set_pfs_groups(SshPmTunnel t, uint32_t groups)
{
    return t != nullptr ? (t->pfsGroups = groups, 1) : 0;
}
int ssh_pm_tunnel_set_ike_life(SshPmTunnel t, uint32_t seconds) { return t != nullptr ? (t->ikeLife = seconds, 1) : 0; }
int ssh_pm_tunnel_set_ike_algorithms(SshPmTunnel t, uint32_t a) { return t != nullptr ? (t->ikeAlgorithms = a, 1) : 0; }
int ssh_pm_tunnel_set_ike_versions(SshPmTunnel t, uint8_t v)
{
    // The versions are a mask of two bits, so 1, 2 and 3 are accepted, and 0 is refused because it
    // would allow none.
    if (t == nullptr || v == 0 || (v & ~3u) != 0)
        return 0;
    t->ikeVersions = v;
    return 1;
}
int ssh_pm_tunnel_set_preshared_key(SshPmTunnel t, uint32_t, uint32_t encoding, const unsigned char *key, size_t length,
                                    uint32_t)
{
    if (t == nullptr || key == nullptr || length == 0)
        return 0;
    // Encoding 2 is hexadecimal; anything else is the key's own bytes.
    unsigned char *raw = nullptr;
    size_t n = 0;
    // Also done before any change, so a malformed key does not replace the one already held.
    if (!ssh_pm_decode_secret(encoding == 2 ? 2 : 1, key, length, &raw, &n))
        return 0;
    t->psk = true;
    t->pskKey.assign((const char *)raw, n);
    memset(raw, 0, n);
    free(raw);
    return 1;
}
int ssh_pm_tunnel_set_local_identity(SshPmTunnel t, uint32_t, uint32_t idType, uint32_t, const unsigned char *id,
                                     size_t length, uint32_t)
{
    if (t == nullptr || id == nullptr)
        return 0;
    t->localIdType = idType;
    // Stops at the first zero byte or at length, whichever comes first: "fw1" with its terminator
    // and a length of 4 is stored as three characters.
    t->localId.assign((const char *)id, strnlen((const char *)id, length));
    return 1;
}
int ssh_pm_tunnel_set_remote_identity(SshPmTunnel t, uint32_t, uint32_t idType, uint32_t, const unsigned char *id,
                                      size_t length, uint32_t)
{
    if (t == nullptr || id == nullptr)
        return 0;
    t->remoteIdType = idType;
    t->remoteId.assign((const char *)id, strnlen((const char *)id, length));
    return 1;
}
int ssh_pm_tunnel_add_kerberos(SshPmTunnel t) { return t != nullptr ? (t->kerberos = true, 1) : 0; }

int ssh_pm_tunnel_add_peer(SshPmTunnel t, const char *address)
{
    SshIpAddrStruct a;
    if (t == nullptr || !ssh_ipaddr_parse(&a, address))
        return 0;
    char text[64];
    // Parsing and printing gives one spelling per address: "2001:DB8:0::1" is stored as
    // "2001:db8::1". A second call replaces the peer.
    ssh_ipaddr_print(&a, text, sizeof text);
    t->peer = text;
    return 1;
}

int ssh_pm_tunnel_add_local_ip(SshPmTunnel t, const char *address, uint32_t)
{
    SshIpAddrStruct a;
    if (t == nullptr || !ssh_ipaddr_parse(&a, address))
        return 0;
    char text[64];
    ssh_ipaddr_print(&a, text, sizeof text);
    // isLocal parses this text again when the statistics decide in which direction an SA works.
    t->local = text;
    return 1;
}

// Kind 0 sets the lifetime in seconds and kind 1 in kilobytes.
int ssh_pm_tunnel_set_life(SshPmTunnel t, int kind, uint32_t value)
{
    if (t == nullptr || (kind != 0 && kind != 1))
        return 0;
    (kind == 0 ? t->lifeSeconds : t->lifeKilobytes) = value;
    return 1;
}

uint32_t ssh_pm_tunnel_get_flags(SshPmTunnel t) { return t != nullptr ? t->flags : 0; }
uint32_t ssh_pm_tunnel_get_port_mode(SshPmTunnel t) { return t != nullptr ? t->portMode : 0; }

// ---- The batch.

void ssh_pm_commit(SshPm pm, SshPmStatusCB callback, void *context)
{
    bool ok = pm != nullptr && commitNow(pm);
    if (pm != nullptr && !ok)
        discardBatch(pm);
    post([=] {
        if (callback != nullptr)
            callback(pm, ok ? 1 : 0, context);
    });
}

void ssh_pm_abort(SshPm pm)
{
    if (pm != nullptr)
        discardBatch(pm);
}

// Says whether a commit would have anything to do, be it additions or deletions.
int ssh_pm_batch_open(SshPm pm) { return pm != nullptr && (!pm->added.empty() || !pm->deleted.empty()) ? 1 : 0; }

// ---- Interceptor.

void ssh_rtos_attach_interfaces_job(void)
{
    std::lock_guard<std::mutex> hold(st().lock);
    st().attached = true;
}
void ssh_rtos_detach_interfaces(void)
{
    std::lock_guard<std::mutex> hold(st().lock);
    st().attached = false;
}
void ssh_interceptor_notify_interface_change(void) {}
void ssh_pm_redo_flows(SshPm) {}
void ssh_pm_request_interface_change(SshPm pm)
{
    if (pm == nullptr)
        return;
    std::lock_guard<std::mutex> hold(st().lock);
    pm->stats.interfaceChanges++;
}

// ---- Inspection.

int ssh_pm_inspect(SshPm pm, SshPmInspection *out)
{
    if (pm == nullptr || out == nullptr)
        return -1;
    std::lock_guard<std::mutex> hold(st().lock);
    *out = pm->stats;
    out->interceptorAttached = st().attached;
    out->rules = (uint32_t)pm->inForce.size();
    out->retryLimit = pm->ike.retryLimit;
    out->retryTimerMs = pm->ike.retryTimerMs;
    out->ikev1RetryLimit = pm->ike.ikev1RetryLimit;
    out->ikev1RetryTimer = pm->ike.ikev1RetryTimer;
    return 0;
}

// Returns the number of rules in force even when it exceeds max, so a call with a null array asks
// for the size. The rules come in the order in which commits pass them to kernelPlan.
int ssh_pm_inspect_rules(SshPm pm, SshPmInspectRule *rules, int max)
{
    if (pm == nullptr)
        return 0;
    std::lock_guard<std::mutex> hold(st().lock);
    std::vector<SshPmRuleRec *> v = ordered(pm->inForce);
    for (int i = 0; i < (int)v.size() && i < max && rules != nullptr; i++) {
        const SshPmRuleRec &r = *v[i];
        SshPmInspectRule &o = rules[i];
        memset(&o, 0, sizeof o);
        o.id = r.id;
        o.precedence = r.precedence;
        o.flags = r.flags;
        o.inbound = r.inbound;
        SshPmTunnelRec *t = r.tunnel();
        o.action = !(r.flags & SSH_PM_RULE_PASS)
                       ? (r.flags & SSH_PM_RULE_REJECT ? SSH_PM_INSPECT_REJECT : SSH_PM_INSPECT_DROP)
                   : t != nullptr ? SSH_PM_INSPECT_PROTECT
                                  : SSH_PM_INSPECT_PASS;
        // Reject wins over pass: a rule with both flags, with or without a tunnel, is reported as
        // rejecting.
        if (r.flags & SSH_PM_RULE_REJECT)
            o.action = SSH_PM_INSPECT_REJECT;
        snprintf(o.service, sizeof o.service, "%s", r.service.c_str());
        snprintf(o.tunnel, sizeof o.tunnel, "%s", t != nullptr ? t->name.c_str() : "");
        snprintf(o.ifname, sizeof o.ifname, "%s", r.ifname.c_str());
        for (int s = 0; s < 2; s++) {
            if (!r.hasTs[s] || r.ts[s].items.empty())
                continue;
            o.selectors++;
            // Only the first range of each side is reported, and selectors counts the sides that
            // have one.
            const SshIkev2TsItem &it = r.ts[s].items[0];
            o.side[s].protocol = it.protocol;
            ssh_ipaddr_print(&it.start, o.side[s].start, sizeof o.side[s].start);
            ssh_ipaddr_print(&it.end, o.side[s].end, sizeof o.side[s].end);
            o.side[s].portStart = it.portStart;
            o.side[s].portEnd = it.portEnd;
        }
        o.kernelPolicies = r.kernelPolicies;
    }
    return (int)v.size();
}

int ssh_pm_inspect_tunnels(SshPm pm, SshPmInspectTunnel *tunnels, int max)
{
    if (pm == nullptr)
        return 0;
    std::lock_guard<std::mutex> hold(st().lock);
    std::vector<SshPmTunnelRec *> seen;
    // Walks the rules by precedence, so a tunnel's place is set by the highest rule that uses it.
    // The return value counts the distinct tunnels, even beyond max.
    for (SshPmRuleRec *r : ordered(pm->inForce)) {
        SshPmTunnelRec *t = r->tunnel();
        if (t == nullptr || std::find(seen.begin(), seen.end(), t) != seen.end())
            continue;
        if ((int)seen.size() < max && tunnels != nullptr) {
            // The size of seen is also the next free slot, which is why t is appended only after
            // its entry is filled.
            SshPmInspectTunnel &o = tunnels[seen.size()];
            memset(&o, 0, sizeof o);
            snprintf(o.name, sizeof o.name, "%s", t->name.c_str());
            o.algorithms = t->algorithms;
            o.flags = t->flags;
            o.manual = t->manual;
            o.espSpiIn = t->espSpiIn;
            o.espSpiOut = t->espSpiOut;
            o.ahSpiIn = t->ahSpiIn;
            o.ahSpiOut = t->ahSpiOut;
            o.ikeGroups = t->ikeGroups;
            o.pfsGroups = t->pfsGroups;
            o.ikeAlgorithms = t->ikeAlgorithms;
            o.ikeVersions = t->ikeVersions;
            o.ikeLife = t->ikeLife;
            o.lifeSeconds = t->lifeSeconds;
            o.lifeKilobytes = t->lifeKilobytes;
            memcpy(o.minKey, t->minKey, sizeof o.minKey);
            memcpy(o.maxKey, t->maxKey, sizeof o.maxKey);
            memcpy(o.defaultKey, t->defaultKey, sizeof o.defaultKey);
            snprintf(o.peer, sizeof o.peer, "%s", t->peer.c_str());
            snprintf(o.local, sizeof o.local, "%s", t->local.c_str());
            o.kerberos = t->kerberos;
            // Only whether a key exists is reported; neither this key nor the manual keys are
            // copied out.
            o.presharedKey = t->psk;
            o.localIdType = t->localIdType;
            o.remoteIdType = t->remoteIdType;
            o.kernelStates = t->kernelStates;
        }
        seen.push_back(t);
    }
    return (int)seen.size();
}

SshPm ssh_pm_current(void)
{
    std::lock_guard<std::mutex> hold(st().lock);
    return st().current;
}

} // extern "C"

// ---- Statistics.

namespace {

// Stops at the maximum instead of wrapping: 5000000000 becomes 4294967295, not 705032704.
uint32_t clamp32(uint64_t v) { return v > 0xffffffffu ? 0xffffffffu : (uint32_t)v; }

// A counter the kernel did not list reads as 0.
uint64_t counter(const ipsectk::XfrmCounters &c, const char *name)
{
    auto it = c.find(name);
    return it == c.end() ? 0 : it->second;
}

std::vector<SshPmTunnelRec *> tunnelsInForce(SshPm pm) { return tunnelsOf(pm); }

// An SPI of 0 means none is set and matches nothing. The number is the position in sas, and the
// pointer is valid only as long as that vector is unchanged.
const ipsectk::KernelSa *saBySpi(const std::vector<ipsectk::KernelSa> &sas, uint8_t protocol, uint32_t spi,
                                 uint32_t *number)
{
    for (size_t k = 0; k < sas.size(); k++)
        if (spi != 0 && sas[k].protocol == protocol && sas[k].spi == spi) {
            *number = (uint32_t)k;
            return &sas[k];
        }
    *number = SSH_IPSEC_INVALID_INDEX;
    return nullptr;
}

// One flow per tunnel in force whose outbound or inbound SA the kernel holds (ESP before AH).
std::vector<FlowSnap> takeFlows(SshPm pm, const std::vector<ipsectk::KernelSa> &sas)
{
    std::vector<FlowSnap> flows;
    for (SshPmTunnelRec *t : tunnelsInForce(pm)) {
        // One ESP SPI in either direction is enough to choose ESP; AH is looked up only when both
        // are 0.
        bool esp = t->espSpiOut != 0 || t->espSpiIn != 0;
        uint8_t protocol = esp ? 50 : 51;
        uint32_t outNumber = 0, inNumber = 0;
        const ipsectk::KernelSa *out = saBySpi(sas, protocol, esp ? t->espSpiOut : t->ahSpiOut, &outNumber);
        const ipsectk::KernelSa *in = saBySpi(sas, protocol, esp ? t->espSpiIn : t->ahSpiIn, &inNumber);
        if (out == nullptr && in == nullptr)
            continue;
        FlowSnap f{};
        const ipsectk::KernelSa &any = out != nullptr ? *out : *in;
        f.info.protocol = any.selProtocol;
        // The flow is described from the card's side. An inbound SA runs from the peer to the
        // card, so when it is the only one its addresses and ports are swapped.
        f.info.src = out != nullptr ? out->src : in->dst;
        f.info.dst = out != nullptr ? out->dst : in->src;
        f.info.srcPort = out != nullptr ? out->selSport : in->selDport;
        f.info.dstPort = out != nullptr ? out->selDport : in->selSport;
        f.info.forwardTransform = outNumber;
        f.info.reverseTransform = inNumber;
        f.info.spiOut = out != nullptr ? out->spi : 0;
        f.info.spiIn = in != nullptr ? in->spi : 0;
        if (out != nullptr) {
            // Slots 4 and 5 hold outbound packets and bytes, 6 and 7 the inbound ones, and 8 the
            // inbound failures and replays added up. The others stay 0 from the initialiser.
            f.stats[4] = clamp32(out->packets);
            f.stats[5] = clamp32(out->bytes);
        }
        if (in != nullptr) {
            f.stats[6] = clamp32(in->packets);
            f.stats[7] = clamp32(in->bytes);
            f.stats[8] = clamp32(in->failed + in->replay);
        }
        flows.push_back(f);
    }
    return flows;
}

// Compares with the local addresses set on the tunnels in force, not with the interfaces. A tunnel
// without one is skipped.
bool isLocal(SshPm pm, const SshIpAddrStruct &a)
{
    for (SshPmTunnelRec *t : tunnelsInForce(pm)) {
        SshIpAddrStruct local{};
        if (!t->local.empty() && ssh_ipaddr_parse(&local, t->local.c_str()) && local.family == a.family &&
            memcmp(local.bytes, a.bytes, local.family == 4 ? 4 : 16) == 0)
            return true;
    }
    return false;
}

} // namespace

extern "C" {

void ssh_pm_get_global_stats(SshPm pm, SshPmGlobalStatsCB callback, void *context)
{
    // The kernel is read when the job runs, not at the time of the call. The arrays live on the
    // job's stack, so the callback must copy what it wants to keep.
    post([=] {
        uint32_t ike[10] = {}, pmStats[22] = {}, engine[64] = {};
        if (pm != nullptr) {
            // A failed read leaves both containers empty, so the kernel's figures come out as 0
            // and the callback still runs.
            ipsectk::XfrmCounters c;
            std::vector<ipsectk::KernelSa> sas;
            (void)ipsectk::readKernelCounters(&c, &sas);
            std::vector<SshPmTunnelRec *> tunnels = tunnelsInForce(pm);
            ipsectk::ikeCounters(pm, ike);
            pmStats[0] = (uint32_t)pm->inForce.size();
            pmStats[1] = (uint32_t)tunnels.size();
            pmStats[2] = pm->stats.commits;
            pmStats[3] = (uint32_t)sas.size();
            engine[12] = (uint32_t)sas.size();
            engine[14] = (uint32_t)takeFlows(pm, sas).size();
            for (const ipsectk::KernelSa &sa : sas) {
                // An SA whose source is the card's sends; else it receives.
                bool sends = isLocal(pm, sa.src);
                uint32_t packets = clamp32(sa.packets);
                if (sa.protocol == 50)
                    engine[sends ? 28 : 27] += packets;
                else if (sa.protocol == 51)
                    engine[sends ? 30 : 29] += packets;
                if (!sends && sa.protocol == 50)
                    engine[42] += clamp32(sa.failed);
                if (!sends && sa.protocol == 51)
                    engine[43] += clamp32(sa.failed);
            }
            // Added up in 64 bits and clamped once at the end. The slots below repeat some of the
            // parts: 3 inbound and 2 outbound policy blocks give 5 in slot 40 and are also in this
            // total.
            engine[35] =
                clamp32(counter(c, "XfrmInError") + counter(c, "XfrmOutError") + counter(c, "XfrmInNoStates") +
                        counter(c, "XfrmInStateProtoError") + counter(c, "XfrmInStateSeqError") +
                        counter(c, "XfrmInPolBlock") + counter(c, "XfrmOutPolBlock") + counter(c, "XfrmInNoPols"));
            engine[40] = clamp32(counter(c, "XfrmInPolBlock") + counter(c, "XfrmOutPolBlock"));
            engine[44] = clamp32(counter(c, "XfrmInStateSeqError"));
            engine[48] = clamp32(counter(c, "XfrmInNoStates"));
            engine[49] = clamp32(counter(c, "XfrmInNoPols"));
        }
        if (callback != nullptr)
            callback(pm, ike, pmStats, engine, context);
    });
}

// Passing SSH_IPSEC_INVALID_INDEX starts a walk and takes a new snapshot; later steps only count
// through it. Three flows give 0, 1, 2 and then the invalid index. The manager has one snapshot,
// so a new walk replaces the one that others may be reading.
void ssh_pm_get_next_flow_index(SshPm pm, uint32_t previous, SshPmIndexCB callback, void *context)
{
    post([=] {
        uint32_t next = SSH_IPSEC_INVALID_INDEX;
        if (pm != nullptr) {
            if (previous == SSH_IPSEC_INVALID_INDEX) {
                ipsectk::XfrmCounters c;
                std::vector<ipsectk::KernelSa> sas;
                (void)ipsectk::readKernelCounters(&c, &sas);
                pm->flows = takeFlows(pm, sas);
                if (!pm->flows.empty())
                    next = 0;
            } else if ((uint64_t)previous + 1 < pm->flows.size()) {
                next = previous + 1;
            }
        }
        if (callback != nullptr)
            callback(pm, next, context);
    });
}

void ssh_pm_get_flow_info(SshPm pm, uint32_t index, SshPmFlowInfoCB callback, void *context)
{
    post([=] {
        // Null for an index outside the snapshot. Otherwise it points into the snapshot, which the
        // next walk replaces.
        const SshPmFlowInfo *info = pm != nullptr && index < pm->flows.size() ? &pm->flows[index].info : nullptr;
        if (callback != nullptr)
            callback(pm, info, context);
    });
}

void ssh_pm_get_flow_stats(SshPm pm, uint32_t index, SshPmFlowStatsCB callback, void *context)
{
    post([=] {
        uint32_t none[10] = {};
        // An unknown index gives ten zeros here, not null, so the callback can read the array
        // without a test.
        const uint32_t *stats = pm != nullptr && index < pm->flows.size() ? pm->flows[index].stats : none;
        if (callback != nullptr)
            callback(pm, stats, context);
    });
}

} // extern "C"

namespace {

// From the watcher's thread: the packet goes to the loop's task.
void reportSpiFailure(SshPm pm, uint32_t spi, const uint8_t *packet, size_t length)
{
    // The job runs after this function has returned, so it needs its own copy of the bytes.
    std::string copy((const char *)packet, length);
    post([=] {
        // Comparing with the current manager comes first, because pm may have been destroyed while
        // the job was queued and must not be dereferenced then.
        if (ssh_pm_current() != pm || pm->spiFailure == nullptr || copy.empty())
            return;
        SshEngineAuditEvent e{};
        e.type = SSH_AUDIT_SPI_FAILURE;
        // The IP version is the upper half of the first byte: 0x45 gives 4.
        e.version = (uint8_t)((uint8_t)copy[0] >> 4);
        e.flags = SSH_AUDIT_FLAG_LOG;
        e.spi = spi;
        pm->spiFailure(pm, 0, &e, (const unsigned char *)copy.data(), copy.size(), pm->spiFailureContext);
    });
}

} // namespace

extern "C" {

void ssh_pm_set_spi_failure_callback(SshPm pm, SshEngineSpiFailureCB callback, void *context)
{
    if (pm == nullptr)
        return;
    // Both fields are stored before the watch is set up, so the first report already finds them. A
    // null callback passes on a null reporter.
    pm->spiFailure = callback;
    pm->spiFailureContext = context;
    ipsectk::ikeWatchSpis(pm, callback != nullptr ? reportSpiFailure : nullptr);
}

int ssh_pm_get_ike_sa(SshPm pm, uint32_t number, SshPmIkeSaInfo *out)
{
    return pm != nullptr && out != nullptr ? ipsectk::ikeSaInfo(pm, number, out) : 0;
}

// Seconds of the monotonic clock, which changes to the system time do not move. Only differences
// between two calls carry meaning, not the value as a date.
uint32_t ssh_time(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint32_t)ts.tv_sec;
}

} // extern "C"
