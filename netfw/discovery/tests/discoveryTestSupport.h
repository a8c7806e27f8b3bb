// What the discovery tests share: the card brought up as far as the Bonjour pieces need it
// (platform, data manager over the test store, change notification), the objects of other
// owners they read with the values of a running card, and a small advertiser of the tests'
// own that runs the core on the platform layer in a task.
#ifndef DISCOVERY_TEST_SUPPORT_H
#define DISCOVERY_TEST_SUPPORT_H

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "mdnsInternal.h"

// Platform, data manager, notification; the others' objects; then (after beforeKeys, when
// given) the Bonjour objects. Once per binary.
void discoveryUp(const std::function<void()> &beforeKeys = nullptr);

// The others' objects as a running card has them: interface up (3), IPv4 up (1), IPv6 off,
// job stream ready (4), IPv4 multicast on, model "Printer", MAC 02:5A:56:A1:B2:C3, the card's
// interface "umac0".
struct OtherValues {
    uint32_t interfaceState = 3, tcpState = 1, ipv6State = 0, jobStream = 4, multicast = 1;
    std::string model = " Printer ";
    std::string urf = "V1.4";
};
void setOthers(const OtherValues &v);

uint32_t word(uint32_t key);
std::string textOf(uint32_t key);
int setWord(uint32_t key, uint32_t value);
int setText(uint32_t key, const std::string &value);

bool within(double seconds, const std::function<bool()> &cond);

// A shell command's output (and its errors).
std::string run(const std::string &command);

// The link-local address the card's IPv6 manager would make from the MAC (EUI-64), put on the
// device by hand where the manager does not run (the attach leaves the device without one).
void addLinkLocal(const char *device, const uint8_t mac[6]);

// A process (of the far side) whose output lines are read as they come; ended with its
// process group.
struct Background {
    pid_t pid = -1;
    FILE *out = nullptr;
    explicit Background(const std::string &command);
    // Waits for a line containing text; what was read is appended to seen.
    bool waitFor(const std::string &text, double seconds, std::string *seen = nullptr);
    ~Background();
    Background(const Background &) = delete;
    Background &operator=(const Background &) = delete;
};

// The tests' advertiser: a task "tMdnsDrv" that initialises the core (the platform waits for
// the start-up conditions), runs it, and registers what it is asked to.
struct DriverService {
    std::string name, type;
    uint16_t port;
    std::vector<uint8_t> txt;
    std::vector<std::string> subtypes;
    bool noSuchService = false;
};
class Driver {
public:
    void start();
    void stop(); // exit (goodbyes), platform closed, task ended
    bool running() const;
    int initResult() const;
    // Asks the task to register or deregister service i; waits until it did.
    int add(const DriverService &s);
    void remove(int index);
    std::vector<MdnsStatus> serviceStatuses(int index);
    std::vector<MdnsStatus> initStatuses();
    std::string instance(int index);
    PlatformStorage &storage();
    MdnsCore &core();
};

#endif
