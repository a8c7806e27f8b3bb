// A cloud and XMPP task for the cloud manager's tests: each operation's result is set, each
// call is recorded.
#ifndef PELLOR_MGR_FAKE_H
#define PELLOR_MGR_FAKE_H

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "pellorMgr.h"

struct FakeCloud {
    CloudReturnEnum reg, dereg, tunnel, instr, setCfg, getCfg, email, port;
    std::string address;
    int firmwareChanged;
    std::function<void()> duringRegister;
    void reset();
    void call(const std::string &what);
    // The calls so far, blank-separated.
    std::string callText();
    std::vector<std::string> calls;
    std::mutex lock;
};
extern FakeCloud g_fake;
extern const PellorCloudOps g_fakeCloud;

// The keys of other modules the manager reads, made once.
bool pellorMgrFakeKeys();

#endif
