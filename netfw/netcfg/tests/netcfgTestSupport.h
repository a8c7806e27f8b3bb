// What the network configuration's tests share: the card brought up as far as they need it
// (platform, data manager over the test store, change notification, transactions and
// attributes, the objects of other owners the managers read), sessions driven by hand, and
// the card's clock held and stepped.
#ifndef NETCFG_TEST_SUPPORT_H
#define NETCFG_TEST_SUPPORT_H

#include <stdint.h>

#include <functional>
#include <string>

#include "netcfgLib.h"
#include "tcpMgrInternal.h"

// Platform, data manager, notification and transactions, once per binary; with parameters the
// TCP/IP manager's objects and registrations too (no tasks).
void netcfgUp(bool parameters);

// The objects of other owners that the managers read, with their values on a running card:
// IPv4 and IPv6 enabled, the interface ready, one printer port.
void netcfgOtherObjectsUp();

uint32_t ip(const char *text);
std::string text(uint32_t address);
uint32_t u32(uint32_t key, uint32_t index = 0);
uint32_t addr(uint32_t key);

// One read-write session of the configurator: the tests' own handle.
class Session {
public:
    explicit Session(uint32_t configurator);
    ~Session();
    bool open() const { return handle != nullptr; }
    int setU32(uint32_t key, uint32_t value, uint32_t index = 0);
    int setAddr(uint32_t key, uint32_t value);
    int setText(uint32_t key, const char *value);
    // Raw bytes of the given length (for values that come from outside).
    int setBytes(uint32_t key, uint32_t type, const void *value, uint32_t length, uint32_t index = 0);
    uint32_t getU32(uint32_t key, uint32_t index = 0);
    uint32_t getAddr(uint32_t key);
    std::string getText(uint32_t key);
    // Commits; the result, the error word, and whether the session was handed over for a
    // reconfiguration (then the handle stays for the test to look at and release).
    int commit(int *error = nullptr, bool *handedOver = nullptr);
    // A handed-over session: its values saved and the session ended, as the system manager does.
    void saveAndRelease();
    void abort();
    void *get() const { return handle; }
    // A handed-over session belongs to the system manager that runs: left to it.
    void leaveToSystemManager() { keepHanded = true; }

private:
    void *handle;
    bool handed;
    bool keepHanded;
};

// The card's clock held at its present reading, stepped by whole seconds; each step lets the
// watchdog task pass once, so that the timers due have fired when it returns.
class SteppedClock {
public:
    SteppedClock();
    ~SteppedClock();
    void step(uint32_t seconds);

private:
    uint64_t us;
};

// Waits (real time) until cond holds, for at most seconds.
bool within(double seconds, const std::function<bool()> &cond);

#endif
